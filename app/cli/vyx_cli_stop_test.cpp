// vyx-cli stopped by a signal: the run ends within a second of it, whatever the client was doing.
// The cases claim the whole machine from CTest (see CMakeLists.txt), since a machine busy with other
// real-time cases starves the exit past the second. The member runs without the leak scan at exit:
// in the test build that scan of every loaded library takes 0.3-0.9 s of the second by itself, work
// a shipped client never does; every other vyx-cli run of the suite keeps it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "sdk/member_process_test_util.h"
#include "server/server_process_test_util.h"
#include "testing/build_tree.h"

namespace {

korvane::av::testing::Member Spawn(const std::vector<std::string>& args, const std::string& dataDir,
                                   const vyx::server::testing::VyxServerProcess& server) {
    return korvane::av::testing::SpawnMember(args, dataDir,
                                             {{"VYX_APP_HOST", "127.0.0.1:" + std::to_string(server.appPort)},
                                              {"VYX_CA_FILE", server.Dir() + "/ca.pem"},
                                              {"ASAN_OPTIONS", "detect_leaks=0"}});
}

// A stop signal at any moment of a client's start-up or call ends the run within a second. The test
// itself ignores SIGINT, as a shell does for its background jobs; the member is started with the
// signal at its default action, so before the client's own handlers are in the default action ends
// it, after that the handlers stop the run.
TEST(StopSignalTest, ASignalAtAnyMomentOfStartUpEndsTheRun) {
    vyx::server::testing::VyxServerProcess server(VYX_SERVER_BIN, {});
    ASSERT_TRUE(server.Ready()) << server.Log();
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &previous);
    for (const int delayMs : {0, 90, 300, 800, 1500, 3000}) {
        SCOPED_TRACE(delayMs);
        const std::string dir = server.Dir() + "/signal-" + std::to_string(delayMs);
        std::filesystem::create_directories(dir);
        auto member = Spawn({VYX_CLI_BIN, "--uin", "1001", "--room", "signal", "--seconds", "30", "--quiet"},
                            dir, server);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        kill(member.pid, SIGINT);
        const auto signalled = std::chrono::steady_clock::now();
        int status = 0;
        pid_t ended = 0;
        while (ended == 0 && std::chrono::steady_clock::now() - signalled < std::chrono::seconds(5)) {
            ended = waitpid(member.pid, &status, WNOHANG);
            if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const double tookS =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
        if (ended == 0) {
            kill(member.pid, SIGKILL);
            member.Wait();
        }
        member.pid = -1;
        EXPECT_NE(ended, 0) << "still running " << tookS << " s after the signal:\n" << member.Output();
        EXPECT_LT(tookS, 1.0) << "the run ended " << tookS << " s after the signal:\n" << member.Output();
        // Either the default action (before the handlers) or a clean end of the run.
        EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) ||
                    (WIFEXITED(status) && WEXITSTATUS(status) <= 1))
            << status << "\n"
            << member.Output();
    }
    sigaction(SIGINT, &previous, nullptr);
}

}  // namespace
