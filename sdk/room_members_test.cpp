// Two members, each its own process on the SDK context, enter one room on the local backend: both
// enter with 0, each room notes the other's join, every hello raises room event 500, and leaving
// gives event 100 before the exit result.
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

int Count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

TEST(RoomMembersTest, TwoMembersEnterSeeEachOtherAndLeave) {
    vyx::server::testing::VyxServerProcess server(VYX_SERVER_BIN, {});
    ASSERT_TRUE(server.Ready());
    const std::string port = std::to_string(server.appPort);
    const std::string dirA = server.Dir() + "/a", dirB = server.Dir() + "/b";
    mkdir(dirA.c_str(), 0700);
    mkdir(dirB.c_str(), 0700);
    // A stays long enough to see B join and a few hellos (one every 2000 ms).
    Member a = Spawn({SDK_ROOM_MEMBER_BIN, port, "4101", "hall", "6"}, dirA);
    sleep(1);
    Member b = Spawn({SDK_ROOM_MEMBER_BIN, port, "4102", "hall", "4"}, dirB);
    const int codeA = a.Wait();
    const int codeB = b.Wait();
    const std::string outA = a.Output(), outB = b.Output();
    EXPECT_EQ(codeA, 0) << outA;
    EXPECT_EQ(codeB, 0) << outB;
    for (const std::string* out : {&outA, &outB}) {
        EXPECT_NE(out->find("member: enter 0"), std::string::npos) << *out;
        // Leaving: the enter-time record before the exit result.
        const size_t record = out->find("member: event 100 1");
        const size_t exit = out->find("member: exit");
        EXPECT_NE(record, std::string::npos) << *out;
        EXPECT_NE(exit, std::string::npos) << *out;
        EXPECT_LT(record, exit) << *out;
    }
    // A hello every 2000 ms, each with event 500: A is in the room for 6 s, B for 4 s.
    EXPECT_GE(Count(outA, "member: event 500"), 2) << outA;
    EXPECT_GE(Count(outB, "member: event 500"), 1) << outB;
    // Each room's sink heard of the other member.
    EXPECT_NE(outA.find("RoomLogic_OnUserJoin *-4102"), std::string::npos) << outA;
    EXPECT_NE(outB.find("RoomLogic_OnUserJoin *-4101"), std::string::npos) << outB;
}

}  // namespace
