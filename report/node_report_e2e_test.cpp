// The node reporter against the local backend: real reports over the signalling channel, decoded and
// kept by vyx-server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "cloud/im_channel.h"
#include "cloud/kev_http_channel.h"
#include "platform/http/http_transfer.h"
#include "report/proto/node_report.pb.h"
#include "report/scripted_context_test_util.h"
#include "runtime/sdk/log_capture_test_util.h"
#include "runtime/sdk/main_thread_help.h"
#include "runtime/task/task_test_util.h"
#include "testing/build_tree.h"

extern "C" char** environ;

namespace korvane::av {
namespace {

namespace pb = opensdk::node::report;

// Runs argv to its end (or its death); the raw wait status.
int RunProgram(std::vector<std::string> args, pid_t* spawned = nullptr, int outFd = -1) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    pid_t pid = -1;
    const int spawnError = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawnError != 0) return -1;
    if (spawned) {
        *spawned = pid;
        return 0;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// vyx-server on free ports for one test; its certificate authority is trusted through the CA setting.
class LocalBackend {
public:
    LocalBackend() {
        char pattern[] = "/tmp/vyx-node-e2e-XXXXXX";
        m_dir = mkdtemp(pattern);
        const std::string caFile = m_dir + "/ca.pem";
        int out[2];
        if (pipe(out) != 0) return;
        RunProgram({VYX_SERVER_BIN, "--ca-file", caFile, "--test-endpoints"}, &m_pid, out[1]);
        close(out[1]);
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (text.find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[512];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<size_t>(n));
        }
        close(out[0]);
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("app https://127.0.0.1:", 0) == 0)
                appPort = static_cast<uint16_t>(std::stoi(line.substr(22)));
        setenv("VYX_CA_FILE", caFile.c_str(), 1);
    }
    ~LocalBackend() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    // The node reports the backend kept, oldest first.
    std::vector<pb::node_report> NodeReports() const {
        vyx::http::HttpRequest get;
        get.url = "https://127.0.0.1:" + std::to_string(appPort) + "/node_reports";
        const vyx::http::HttpResponse response = vyx::http::Perform(get);
        std::vector<pb::node_report> out;
        std::istringstream lines(std::string(response.body.begin(), response.body.end()));
        for (std::string hex; std::getline(lines, hex);) {
            std::string bytes;
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            out.emplace_back();
            EXPECT_TRUE(out.back().ParseFromString(bytes));
        }
        return out;
    }

    uint16_t appPort = 0;

private:
    std::string m_dir;
    pid_t m_pid = -1;
};

class NodeReportEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(backend.appPort, 0);
        MainThreadHelp::GetInstance()->Init();
        IMChannel::_channel = nullptr;
        m_oldHost = IMChannel::s_CustomHost;
        IMChannel::s_CustomHost = "127.0.0.1:" + std::to_string(backend.appPort);
        char pattern[] = "/tmp/vyx-node-client-XXXXXX";
        dir = mkdtemp(pattern);
    }
    void TearDown() override {
        // A report's channel hands itself back on the main thread after its completion ran: poll until
        // every one did, so none is still queued when the test ends.
        EXPECT_TRUE(testing::WaitFor(
            [] {
                MainThreadHelp::GetInstance()->Poll();
                return KEVHttpChannel::LiveCount() == 0;
            },
            10000));
        IMChannel::s_CustomHost = m_oldHost;
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    // Polls the main thread until the backend kept count node reports.
    std::vector<pb::node_report> WaitForReports(size_t count) {
        std::vector<pb::node_report> reports;
        testing::WaitFor(
            [&] {
                MainThreadHelp::GetInstance()->Poll();
                reports = backend.NodeReports();
                return reports.size() >= count;
            },
            15000);
        return reports;
    }
    std::string RoomBackup() const { return dir + "/node_report_seried_data_part_room.dat"; }
    // Polls the main thread until the room report's completion removed the room backup.
    bool WaitForRoomCompletion() {
        return testing::WaitFor(
            [&] {
                MainThreadHelp::GetInstance()->Poll();
                return !std::filesystem::exists(RoomBackup());
            },
            10000);
    }

    // Polls the main thread until text was logged count times.
    bool WaitForLog(const std::string& text, int count) {
        return testing::WaitFor(
            [&] {
                MainThreadHelp::GetInstance()->Poll();
                return log.Count(text) >= count;
            },
            10000);
    }

    LocalBackend backend;
    std::string dir;
    testing::SdkLogCapture log;

private:
    std::string m_oldHost;
};

TEST_F(NodeReportEndToEndTest, EnterAndExitSendRoomPartsInOrderAndRemoveTheBackups) {
    testing::ScriptedContext client(dir);
    client.Start();
    client.Enter(1);
    client.Hello();
    client.Exit(1);
    // The next enter comes once the report went out: a report still in flight would be sent again from
    // its backup.
    ASSERT_TRUE(WaitForRoomCompletion());
    client.Enter(2);
    client.Hello();
    client.Exit(2);
    const std::vector<pb::node_report> reports = WaitForReports(2);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].room().app_room_id(), 1u);
    EXPECT_EQ(reports[1].room().app_room_id(), 2u);
    EXPECT_LE(reports[0].exit_room().end_time(), reports[1].enter_room().start_time());
    for (const pb::node_report& report : reports) {
        EXPECT_LE(report.enter_room().start_time(), report.enter_room().end_time());
        EXPECT_LE(report.enter_room().end_time(), report.exit_room().end_time());
        EXPECT_EQ(report.audio_send().audiosendbitrate(), 24u);
        EXPECT_EQ(report.basic().sappversion(), "scripted-1.0");
    }
    // The completions came back on the main thread and removed the room backup.
    ASSERT_TRUE(WaitForRoomCompletion());
    client.Stop();
    EXPECT_TRUE(std::filesystem::exists(dir + "/node_report_seried_data_part_sdk.dat"));
}

TEST_F(NodeReportEndToEndTest, AKilledClientsHelloSaveIsSentAtTheNextEnter) {
    const int status = RunProgram({VYX_HELLO_CLIENT_BIN, dir, "7"});
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_TRUE(std::filesystem::exists(RoomBackup()));
    EXPECT_TRUE(backend.NodeReports().empty());

    testing::ScriptedContext client(dir);
    client.Start();   // sends the killed run's SDK part
    client.Enter(8);  // sends the killed run's room part
    std::vector<pb::node_report> reports = WaitForReports(2);
    ASSERT_EQ(reports.size(), 2u);
    const pb::node_report* sdk = &reports[0];
    const pb::node_report* room = &reports[1];
    if (sdk->room().app_room_id() != 0) std::swap(sdk, room);
    EXPECT_EQ(sdk->room().apn(), "UNKNOWN");
    EXPECT_EQ(sdk->enter_room().start_time(), 0u);
    EXPECT_EQ(room->room().app_room_id(), 7u);
    // Saved during the room: the exit path reads as if left when the hello round saved it.
    EXPECT_NE(room->exit_room().start_time(), 0u);
    EXPECT_EQ(room->exit_room().end_time(), room->exit_room().start_time());
    EXPECT_EQ(room->audio_send().audiosendbitrate(), 24u);
    ASSERT_TRUE(WaitForRoomCompletion());
    client.Exit(8);
    reports = WaitForReports(3);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[2].room().app_room_id(), 8u);
    EXPECT_LT(reports[1].exit_room().end_time(), reports[2].enter_room().start_time() + 1);
    ASSERT_TRUE(WaitForRoomCompletion());
    EXPECT_TRUE(WaitForLog("ReportSdkBackup_OnComplete. ret_code = 0.", 1));
    // The SDK part saved after that send is newer than what was sent: it stays for the next start.
    EXPECT_TRUE(std::filesystem::exists(dir + "/node_report_seried_data_part_sdk.dat"));
}

}  // namespace
}  // namespace korvane::av
