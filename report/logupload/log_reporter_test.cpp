/*
 * Drives a LogReporter end to end against a local vyx-server and checks what reached the service,
 * what the object store holds, which log level is in force and which files remain on disk. The
 * reporter's clock is env.now, in seconds, and stands still until a test moves it, so intervals
 * and windows pass without real waiting. A test queues the service's next reply before the start
 * or poll that fetches it, then waits for the reporter to be idle before looking at results. The
 * last test works on the process-wide reporters and their shared task instead, without a server.
 */
#include "report/logupload/log_reporter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/settings/settings.h"
#include "report/logupload/log_report_common.h"
#include "report/logupload/log_reporter_for_s3.h"
#include "report/logupload/reporter_test_env.h"
#include "runtime/sdk/xp_task_manager.h"
#include "runtime/task/task_test_util.h"

namespace korvane::av {
namespace {

using namespace logreport::testing;
using logreport::ReadColourConfigText;

// One reporter in its own ReporterEnv. The identity is set and ReportLog called, mostly through
// Start, before any Poll; replies and logs that the first request should meet have to be in place
// before that.
class LogReporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(env.server.Ready());
        // The callback reads env.now afresh on each call, so storing a new value moves the
        // reporter's time. It captures the fixture, which therefore has to outlive the reporter.
        reporter = std::make_unique<LogReporter>([this] { return env.now.load(); });
    }
    // The reporter goes while env still exists, since its clock and its requests depend on env. If
    // SetUp stopped before creating it, Destroy finds null and returns.
    void TearDown() override { ReporterEnv::Destroy(reporter); }
    void Start() {
        reporter->SetAppInfo("1400", "u1", "1.0");
        reporter->ReportLog();
        ASSERT_TRUE(ReporterEnv::WaitIdle(*reporter));
    }
    // The time is absolute, in seconds like kStart. The clock moves first so that this poll sees
    // it, and the wait lets the requests and uploads it sets off finish before the test checks
    // them.
    void Poll(uint64_t at) {
        env.now = at;
        reporter->TimerPoll();
        ASSERT_TRUE(ReporterEnv::WaitIdle(*reporter));
    }
    // A window (times as the service sends them: UTC seconds) to the object store path /store/logs/<seq>.zip.
    std::string Window(const std::string& seq, int64_t start, int64_t end, const std::string& level) {
        // The signature is made over this same path, so the two have to agree. The level name goes
        // in as given, which lets a test send one the reporter does not know.
        const std::string path = "/store/logs/" + seq + ".zip";
        return R"({"seq":")" + seq + R"(","host":")" + env.Url("") + R"(","path":")" + path +
               R"(","authorization":")" + ReporterEnv::Sign("upload", path) + R"(","logStartTime":)" +
               std::to_string(start) + R"(,"logEndTime":)" + std::to_string(end) + R"(,"logLevel":")" +
               level + R"("})";
    }
    // The files are never empty, because AddFileToZip reports an empty source as a failure.
    void WriteLogs(const std::vector<std::string>& names) {
        for (const auto& name : names) WriteFile(env.logDir + "/" + name, "lines of " + name + "\n");
    }
    bool LogExists(const std::string& name) { return std::filesystem::exists(env.logDir + "/" + name); }
    // Names in a stored archive.
    std::string ArchiveNames(const std::string& objectPath) {
        const auto answer = env.Object(objectPath);
        const std::string body(answer.body.begin(), answer.body.end());
        if (answer.status != 200) return "status " + std::to_string(answer.status);
        // A missing object comes back with status 200 and a JSON error body, so the status alone
        // cannot tell it from an archive.
        if (body.rfind("{\"errorcode\"", 0) == 0) return "missing";
        const std::string file = env.dir / "fetched.zip";
        WriteFile(file, body);
        int status = 0;
        // Testing comes before listing: a damaged archive then yields unzip's own message, and the
        // caller's comparison fails with the reason in view.
        const std::string check = RunCommand("unzip -t " + file, status);
        if (status != 0) return "unzip -t: " + check;
        return RunCommand("unzip -Z1 " + file, status);
    }

    ReporterEnv env;
    std::unique_ptr<LogReporter> reporter;
};

TEST_F(LogReporterTest, FirstReportAsksAtOnceSignedAndLaterPollsWaitTheInterval) {
    env.Script("token", R"({"code":0,"data":{"interval":60}})");
    Start();
    Json::Value requests = env.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"].asString(), "POST");
    EXPECT_EQ(requests[0]["path"].asString(), "/vyx/vlt/token");
    EXPECT_EQ(requests[0]["body"].asString(), "{}");
    EXPECT_TRUE(requests[0]["signOk"].asBool());
    // The app info "1400", "u1", "1.0" becomes sdkAppId, openId and vyxVersion, and both times
    // come from the test clock, so the whole query can be compared as one fixed text.
    EXPECT_EQ(requests[0]["query"].asString(),
              "vyxVersion=1.0&localTime=1600000000&localTimeZone=UTC8&openId=u1&sdkAppId=1400&systemType=mac"
              "&systemVersion=&time=1600000000");
    EXPECT_EQ(reporter->IntervalMs(), 60000u);

    Poll(kStart + 59);
    EXPECT_EQ(env.Count("/vyx/vlt/token"), 1);
    // Zero here and -5 below are ignored and the 60 seconds in force stay, so each poll exactly 60
    // seconds after the last request sends another.
    env.Script("token", R"({"code":0,"data":{"interval":0}})");
    Poll(kStart + 60);
    EXPECT_EQ(env.Count("/vyx/vlt/token"), 2);
    env.Script("token", R"({"code":0,"data":{"interval":-5}})");
    Poll(kStart + 120);
    EXPECT_EQ(env.Count("/vyx/vlt/token"), 3);
    EXPECT_EQ(reporter->IntervalMs(), 60000u);
    // A refused reply changes nothing either; the next request still waits the interval.
    env.Script("token", R"({"code":5,"message":"busy"})");
    Poll(kStart + 180);
    Poll(kStart + 200);
    EXPECT_EQ(env.Count("/vyx/vlt/token"), 4);
    EXPECT_EQ(reporter->State(), 0u);
}

TEST_F(LogReporterTest, CustomHostsPickTheServicePaths) {
    // These host settings are process-wide and outlast the test; the constructor of the next
    // ReporterEnv clears them. With s_CustomHost alone the configuration request goes to /log.
    IMChannel::s_CustomHost = env.Authority();
    reporter->SetAppInfo("1400", "u1", "1.0 b");
    reporter->ReportLog();
    ASSERT_TRUE(ReporterEnv::WaitIdle(*reporter));
    // Setting the ACC host as well brings back the path /vyx/vlt/token. Both other host settings
    // name the test server, so the request still arrives there.
    IMChannel::s_CustomACCHost = "acc.test";
    IMChannel::s_CustomAccDomainLogReportHost = env.Authority();
    Poll(kStart + 1799);  // the default interval, 1800000 ms, has not passed yet
    EXPECT_EQ(env.Requests().size(), 1u);
    Poll(kStart + 1800);
    const Json::Value requests = env.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["path"].asString(), "/log");
    EXPECT_EQ(requests[0]["query"].asString().rfind("vyxVersion=1.0+b&", 0),
              0u);  // encoded with a custom host
    EXPECT_EQ(requests[1]["path"].asString(), "/vyx/vlt/token");
    for (const auto& r : requests) EXPECT_TRUE(r["signOk"].asBool());
    IMChannel::s_CustomACCHost.clear();
    // Five calls for one switch, a second apart, ask for a user upload. With the ACC host cleared
    // the custom host's paths apply again, here /log_token.
    for (int i = 0; i < 5; ++i) reporter->LogReportInitiative(2, (100 + i) * 1000);
    ASSERT_TRUE(ReporterEnv::WaitIdle(*reporter));
    EXPECT_EQ(env.Count("/log_token"), 1);
}

TEST_F(LogReporterTest, WindowRaisesTheFileLevelThenItsLogsAreZippedUploadedAndDeleted) {
    // Levels() returns the file level, then the console level. The window's DEBUG raises the file
    // level from 2 to 3 and its end restores 2, while the console level stays at 4.
    LogWriter::GetInstance()->SetLogLevel(LOG_LEVEL_INFO, LOG_LEVEL_VERBOSE);
    const int64_t utcNow = kStart - 8 * 3600;  // the service's UTC seconds for a window around now
    env.Script("token", R"({"code":0,"data":{"logLevel":[)" +
                            Window("w1", utcNow - 60, utcNow + 600, "LOG_LEVEL_DEBUG") + "]}}");
    const std::vector<std::string> day = {"KEVSDK_20200913.log", "KEVSDK_20200913.log.1",
                                          "KEVSDK_20200913.log.2", "imsdk_20200913.xlog"};
    WriteLogs(day);
    // The window runs from 20:25:40 to 20:36:40 local time on 09-13, so the log of the day before
    // must be neither sent nor deleted.
    WriteLogs({"KEVSDK_20200912.log"});
    Start();
    EXPECT_EQ(ReporterEnv::Levels(), std::make_pair(3, 4));
    const auto stored = ReadColourConfigText(env.ConfigText());
    ASSERT_EQ(stored.size(), 1u);
    // Stored times are shifted to local time: the start was sent as 1600000000 - 28800 - 60 =
    // 1599971140, and adding the 28800 of UTC+8 gives 1599999940.
    EXPECT_EQ(stored[0].start, kStart - 60);
    EXPECT_EQ(stored[0].end, kStart + 600);
    EXPECT_EQ(stored[0].defaultLogLevel, "LOG_LEVEL_INFO");
    for (const char* key : {"\"authorization\"", "\"defaultLogLevel\"", "\"host\"", "\"logEndTime\"",
                            "\"logLevel\"", "\"logStartTime\"", "\"path\"", "\"seq\""})
        EXPECT_NE(env.ConfigText().find(key), std::string::npos) << key;
    struct stat st {};
    ASSERT_EQ(stat((env.dir / "data/vyxsdk_push.config").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Every poll inside the window applies its level again.
    LogWriter::GetInstance()->SetLogLevel(LOG_LEVEL_INFO, LOG_LEVEL_VERBOSE);
    Poll(kStart + 30);
    EXPECT_EQ(ReporterEnv::Levels(), std::make_pair(3, 4));
    EXPECT_EQ(ArchiveNames("/store/logs/w1.zip"), "missing");

    // Reaching the end second is enough to close the window. Only 600 of the default 1800 seconds
    // have passed, so the second token request counted below comes from the upload, not from the
    // interval.
    Poll(kStart + 600);
    EXPECT_EQ(ReporterEnv::Levels(), std::make_pair(2, 4));
    EXPECT_EQ(ArchiveNames("/store/logs/w1.zip"),
              "KEVSDK_20200913.log\nKEVSDK_20200913.log.1\nKEVSDK_20200913.log.2\nimsdk_20200913.xlog\n");
    for (const auto& name : day) EXPECT_FALSE(LogExists(name)) << name;
    EXPECT_TRUE(LogExists("KEVSDK_20200912.log"));
    EXPECT_FALSE(LogExists("1400_u1_w1.zip"));
    EXPECT_TRUE(ReadColourConfigText(env.ConfigText()).empty());
    EXPECT_EQ(env.Count("/vyx/vlt/token"), 2);  // a configuration request follows the last window upload

    // Nothing written by the reporter holds a credential.
    const std::string secret = ReporterEnv::Sign("upload", "/store/logs/w1.zip");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(env.dir.Path())) {
        if (!entry.is_regular_file()) continue;
        const std::string text = ReadFile(entry.path());
        EXPECT_EQ(text.find(secret), std::string::npos) << entry.path();
        EXPECT_EQ(text.find(vyx::settings::LogSignKey()), std::string::npos) << entry.path();
        EXPECT_EQ(text.find("sign="), std::string::npos) << entry.path();
    }
}

TEST_F(LogReporterTest, FailedOrUnzippableWindowUploadsKeepTheWindowAndItsLogs) {
    const int64_t utcNow = kStart - 8 * 3600;
    env.Script("token", R"({"code":0,"data":{"logLevel":[)" +
                            Window("w2", utcNow - 600, utcNow - 60, "LOG_LEVEL_DEBUG") + "]}}");
    WriteLogs({"KEVSDK_20200913.log", "imsdk_20200913.xlog"});
    // The store answers 500 for this object until ClearFault, so the window has to survive failed
    // uploads.
    env.Fault("/store/logs/w2.zip", 500);
    Start();  // the window has already ended: nothing raised
    EXPECT_EQ(ReporterEnv::Levels().first, 2);
    Poll(kStart + 30);
    EXPECT_EQ(ReadColourConfigText(env.ConfigText()).size(), 1u);
    EXPECT_TRUE(LogExists("KEVSDK_20200913.log"));

    // An archive that cannot be written (a folder stands in its place) aborts the upload: the window
    // and its logs stay.
    env.ClearFault("/store/logs/w2.zip");
    std::filesystem::remove(env.logDir + "/1400_u1_w2.zip");  // the failed upload's archive
    // A file cannot be opened for writing where a folder stands, so CreateZipFile returns false.
    // The leftover archive had to go first to make room for the folder.
    ASSERT_TRUE(std::filesystem::create_directory(env.logDir + "/1400_u1_w2.zip"));
    Poll(kStart + 60);
    EXPECT_EQ(ReadColourConfigText(env.ConfigText()).size(), 1u);
    EXPECT_TRUE(LogExists("KEVSDK_20200913.log"));
    EXPECT_TRUE(LogExists("imsdk_20200913.xlog"));
    EXPECT_EQ(ArchiveNames("/store/logs/w2.zip"), "missing");
    std::filesystem::remove(env.logDir + "/1400_u1_w2.zip");
    // With the folder gone the same window is tried again and succeeds, 30 seconds after the last
    // attempt and without waiting for the request interval.
    Poll(kStart + 90);
    EXPECT_EQ(ArchiveNames("/store/logs/w2.zip"), "KEVSDK_20200913.log\nimsdk_20200913.xlog\n");
    EXPECT_TRUE(ReadColourConfigText(env.ConfigText()).empty());
    EXPECT_FALSE(LogExists("KEVSDK_20200913.log"));
}

TEST_F(LogReporterTest, WindowPushedDuringAnotherFallsBackToTheBaseLevel) {
    const int64_t utcNow = kStart - 8 * 3600;
    env.Script("token", R"({"code":0,"data":{"interval":60,"logLevel":[)" +
                            Window("a", utcNow - 60, utcNow + 100, "LOG_LEVEL_DEBUG") + "]}}");
    Start();
    EXPECT_EQ(ReporterEnv::Levels().first, 3);
    // This reply arrives while window a holds the level at DEBUG. Window b must still record INFO
    // as its default; had it recorded the raised level, file logging could stay at DEBUG after
    // both ended.
    env.Script("token", R"({"code":0,"data":{"logLevel":[)" +
                            Window("b", utcNow, utcNow + 600, "LOG_LEVEL_LOUD") + "]}}");
    // The request is due after 60 seconds, and a runs until kStart + 100, so both windows are
    // active here.
    Poll(kStart + 60);
    EXPECT_EQ(ReporterEnv::Levels().first, -1);  // an unknown name switches file logging off while active
    const auto stored = ReadColourConfigText(env.ConfigText());
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].defaultLogLevel, "LOG_LEVEL_INFO");
    Poll(kStart + 700);  // both ended, no logs: both leave the file, the base level is back
    EXPECT_EQ(ReporterEnv::Levels().first, 2);
    EXPECT_TRUE(ReadColourConfigText(env.ConfigText()).empty());
}

TEST_F(LogReporterTest, RequestedUploadsGoOnlyToAllowedHostsAndKeepTheLogs) {
    WriteLogs({"KEVSDK_20200913.log"});
    const int64_t utcNow = kStart - 8 * 3600;
    const auto entry = [&](const std::string& seq, const std::string& host) {
        const std::string path = "/store/logs/" + seq + ".zip";
        return R"({"seq":")" + seq + R"(","host":")" + host + R"(","path":")" + path +
               R"(","authorization":")" + ReporterEnv::Sign("upload", path) + R"(","logStartTime":)" +
               std::to_string(utcNow - 60) + R"(,"logEndTime":)" + std::to_string(utcNow) + "}";
    };
    // r1 names a host that is not allowed, r2 the allowed host over http, and r3 the same host
    // over https. They share one reply, so r3 also shows that refused entries do not stop a later
    // one.
    env.Script("token", R"({"code":0,"data":{"vltInfo":[)" + entry("r1", "https://evil.test") + "," +
                            entry("r2", "http://" + env.Authority()) + "," + entry("r3", env.Url("")) +
                            "]}}");
    Start();
    EXPECT_EQ(ArchiveNames("/store/logs/r3.zip"), "KEVSDK_20200913.log\n");
    EXPECT_EQ(ArchiveNames("/store/logs/r2.zip"), "missing");
    // Unlike a window's upload, a requested one leaves the logs in place; its own archive is still
    // removed.
    EXPECT_TRUE(LogExists("KEVSDK_20200913.log"));
    EXPECT_FALSE(LogExists("1400_u1_r3.zip"));
    // The reply asked for logs: a log directory change now asks for a user-triggered upload.
    reporter->LogReportInitiativeForLogPathChange();
    ASSERT_TRUE(ReporterEnv::WaitIdle(*reporter));
    EXPECT_EQ(env.Count("/vyx/vlt/vlt-token"), 1);
}

TEST_F(LogReporterTest, FiveEnablesOfOneSwitchInFiveSecondsAskForAUserUpload) {
    Start();
    // These times go to LogReportInitiative in milliseconds and have nothing to do with env.now.
    // Five calls spread over 8 seconds (200 to 208) ask, while 9 seconds (300 to 309), one single
    // instant, or a mix of two switches do not. The rows share one reporter, so the last one also
    // shows that the refused calls of switch 3 do not spoil a later gesture.
    const struct {
        std::vector<int> kinds;
        std::vector<uint64_t> seconds;
        bool asks;
    } cases[] = {
        {{0, 0, 0, 0, 0}, {100, 101, 102, 103, 104}, true},
        {{1, 1, 1, 1, 1}, {200, 202, 204, 206, 208}, true},
        {{2, 2, 2, 2, 2}, {300, 302, 304, 306, 309}, false},
        {{3, 3, 3, 3, 3}, {400, 400, 400, 400, 400}, false},
        {{0, 0, 0, 0, 1}, {500, 501, 502, 503, 504}, false},
        {{3, 3, 3, 3, 3}, {600, 601, 602, 603, 604}, true},
    };
    int expected = 0;
    for (const auto& c : cases) {
        env.now += 700;  // past the limit between user-triggered requests
        for (size_t i = 0; i < 5; ++i) reporter->LogReportInitiative(c.kinds[i], c.seconds[i] * 1000);
        ASSERT_TRUE(ReporterEnv::WaitIdle(*reporter));
        expected += c.asks;
        EXPECT_EQ(env.Count("/vyx/vlt/vlt-token"), expected) << c.seconds[0];
    }
    // Within 600000 ms of the last one a gesture does nothing, even when idle.
    env.now += 599;
    for (uint64_t s = 700; s < 705; ++s) reporter->LogReportInitiative(0, s * 1000);
    ASSERT_TRUE(ReporterEnv::WaitIdle(*reporter));
    EXPECT_EQ(env.Count("/vyx/vlt/vlt-token"), expected);
    reporter->LogReportInitiative(9, 1000);  // no such switch
    reporter->LogReportInitiative(-1, 1000);
}

TEST_F(LogReporterTest, UserUploadCoversEightCalendarDaysAndKeepsTheLogs) {
    // kStart is 2020-09-13 locally: the days from 09-06 to 09-13 go, 09-05 does not.
    const std::vector<std::string> inside = {"KEVSDK_20200906.log", "imsdk_20200908.xlog",
                                             "KEVSDK_20200913.log.2"};
    WriteLogs(inside);
    // Today is one of the eight days, so the first is 13 - 7 = 6. The log dated tomorrow is left
    // out as well.
    WriteLogs({"KEVSDK_20200905.log", "KEVSDK_20200914.log"});
    Start();
    for (uint64_t s = 100; s < 105; ++s) reporter->LogReportInitiative(1, s * 1000);
    ASSERT_TRUE(ReporterEnv::WaitIdle(*reporter));
    ASSERT_EQ(env.Count("/vyx/vlt/vlt-token"), 1);
    EXPECT_EQ(ArchiveNames("/store/logs/u1.zip"),
              "KEVSDK_20200906.log\nimsdk_20200908.xlog\nKEVSDK_20200913.log.2\n");
    for (const auto& name : inside) EXPECT_TRUE(LogExists(name)) << name;
}

TEST_F(LogReporterTest, StartRemovesOnlyThisIdentitysArchives) {
    // Archive names join app id, user and seq with underscores. The names to keep include another
    // user and an app id that merely begins with 1400, so matching on less than "1400_u1_" would
    // delete too much.
    WriteLogs({"1400_u1_7.zip", "1400_u2_7.zip", "14001_u1_7.zip", "notes.zip"});
    Start();
    EXPECT_FALSE(LogExists("1400_u1_7.zip"));
    for (const char* kept : {"1400_u2_7.zip", "14001_u1_7.zip", "notes.zip"})
        EXPECT_TRUE(LogExists(kept)) << kept;
}

TEST(LogReporterInstanceTest, EachKindHasOneProcessReporterWhichAStoppingTaskStillDeletes) {
    LogReporter* reporter = LogReporter::GetInstance();
    LogReporterForS3* s3 = LogReporterForS3::GetInstance();
    EXPECT_EQ(LogReporter::GetInstance(), reporter);
    EXPECT_EQ(LogReporterForS3::GetInstance(), s3);
    EXPECT_NE(static_cast<LogReporterBase*>(reporter), static_cast<LogReporterBase*>(s3));
    CXPTaskBase* task = reporter->Task();
    ASSERT_EQ(task, s3->Task());
    // The test holds a use of the shared task, as the task's users do, so that the task outlives
    // both reporters; it gives the use back at the end, which stops the task if it was the last.
    CXPTaskShared use(XPTaskManager::kDefaultTask);
    ASSERT_EQ(use.get(), task);
    ASSERT_TRUE(task->AcceptsCalls());
    // A hop bound to a reporter runs only while the reporter exists.
    std::atomic<bool> reporterAlive{false}, s3Alive{false};
    // The probes are bound while both reporters exist and called from this thread after each
    // deletion.
    CScopeCall reporterProbe = reporter->BindClosure(MakeClosure("probe", [&] { reporterAlive = true; }));
    CScopeCall s3Probe = s3->BindClosure(MakeClosure("probe", [&] { s3Alive = true; }));

    // The deletion is queued behind a call that holds the task until its stop refuses calls: the
    // stop deletes the reporter instead of leaving it for a later start.
    std::atomic<bool> entered{false};
    // The hold is bound to s3 because that reporter has to outlive this part of the test.
    CXPTaskBase::PushTask(task, s3->BindClosure(MakeClosure("hold", [&] {
        entered = true;
        while (task->AcceptsCalls()) std::this_thread::yield();
    })));
    // Without this wait, Stop could come before the hold has begun, and the deletion would not be
    // tested behind a running call.
    ASSERT_TRUE(korvane::av::testing::WaitFor([&] { return entered.load(); }));
    LogReporter::DestroyInstance();
    // Refusing calls ends the hold, and the reporter is gone by the time Stop returns, so its
    // probe does nothing.
    EXPECT_TRUE(task->Stop());
    reporterProbe();
    EXPECT_FALSE(reporterAlive.load());

    // With the task stopped the deletion is at once.
    LogReporterForS3::DestroyInstance();
    s3Probe();
    EXPECT_FALSE(s3Alive.load());
    // The task runs again for its other users.
    EXPECT_TRUE(task->Start());
}

}  // namespace
}  // namespace korvane::av
