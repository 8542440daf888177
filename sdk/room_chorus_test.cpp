// Two chorus members, each its own process on the SDK context, in one room on the local backend: the
// requester routes its audio to the accompanier and invites it, the accompanier accepts, the requester
// stops and restores its route, and the accompanier learns that the requester ended the chorus.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server/server_process_test_util.h"

extern "C" char** environ;

namespace {

struct Member {
    pid_t pid = -1;
    std::string out;
    int Wait() {
        int status = -1;
        if (pid > 0) waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Output() const {
        std::ifstream in(out, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

Member Spawn(const std::vector<std::string>& args, const std::string& dir) {
    Member m;
    m.out = dir + "/out";
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("VYX_DATA_DIR=", 0) != 0 && entry.rfind("VYX_AUDIO_BACKEND=", 0) != 0)
            env.push_back(entry);
    }
    env.push_back("VYX_DATA_DIR=" + dir);
    env.push_back("VYX_AUDIO_BACKEND=virtual");
    std::vector<std::string> copy = args;
    std::vector<char*> argv, envp;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn(&m.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return m;
}

TEST(RoomChorusTest, RequesterAndAccompanierSingAndStopInOrder) {
    vyx::server::testing::VyxServerProcess server(VYX_SERVER_BIN, {});
    ASSERT_TRUE(server.Ready());
    const std::string port = std::to_string(server.appPort);
    const std::string dirA = server.Dir() + "/a", dirB = server.Dir() + "/b";
    mkdir(dirA.c_str(), 0700);
    mkdir(dirB.c_str(), 0700);
    Member accompanier = Spawn({SDK_ROOM_CHORUS_BIN, port, "4202", "stage", "accompanier"}, dirB);
    Member requester = Spawn({SDK_ROOM_CHORUS_BIN, port, "4201", "stage", "requester", "4202"}, dirA);
    const int codeA = requester.Wait();
    const int codeB = accompanier.Wait();
    const std::string outA = requester.Output(), outB = accompanier.Output();
    EXPECT_EQ(codeA, 0) << outA;
    EXPECT_EQ(codeB, 0) << outB;
    EXPECT_NE(outA.find("chorus: start 0"), std::string::npos) << outA;
    EXPECT_NE(outA.find("chorus: event 3 code 0 with 4202"), std::string::npos) << outA;
    EXPECT_NE(outA.find("chorus: stop 0"), std::string::npos) << outA;
    EXPECT_NE(outA.find("chorus: event 6 code 0 with 4202"), std::string::npos) << outA;
    EXPECT_NE(outA.find("chorus: route 2 2"), std::string::npos) << outA;
    EXPECT_NE(outB.find("chorus: event 7 code 0 with 4201"), std::string::npos) << outB;
    EXPECT_NE(outB.find("chorus: accept 0"), std::string::npos) << outB;
    EXPECT_NE(outB.find("chorus: event 10 code 0 with 4201"), std::string::npos) << outB;
    EXPECT_EQ(server.Stop(), 0);
    const std::string log = server.Log();
    EXPECT_NE(log.find("custom data 0x199"), std::string::npos);
    EXPECT_NE(log.find("command 0x187 answered with result 0"), std::string::npos);
}

}  // namespace
