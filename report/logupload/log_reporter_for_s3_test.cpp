/*
 * Runs LogReporterForS3 against a local server and a clock set by the test, covering the signed
 * configuration request, an upload done at once, records that must be ignored and a window from
 * its start to its upload. Start and Poll trigger the reporter and wait until it is idle again;
 * the assertions depend on that wait, since the reporter works on another task. Reply times are
 * UTC while the reporter's are eight hours ahead, hence the utc values 28800 seconds below kStart.
 */
#include "report/logupload/log_reporter_for_s3.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "report/logupload/log_report_common.h"
#include "report/logupload/reporter_test_env.h"

namespace korvane::av {
namespace {

using namespace logreport::testing;

class LogReporterForS3Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(env.server.Ready());
        // A static that outlives a single test, so it is reset before and after each one.
        IMChannel::s_testEnv = false;
        reporter = std::make_unique<LogReporterForS3>([this] { return env.now.load(); });
    }
    void TearDown() override {
        IMChannel::s_testEnv = false;
        // The reporter has to go before the fixture, as its clock reads env through this.
        ReporterEnv::Destroy(reporter);
    }
    void Start() {
        reporter->SetAppInfo("1400", "u1", "1.0");
        reporter->ReportLog();
        ASSERT_TRUE(ReporterEnv::WaitIdle(*reporter));
    }
    void Poll(uint64_t at) {
        env.now = at;
        reporter->TimerPoll();
        ASSERT_TRUE(ReporterEnv::WaitIdle(*reporter));
    }
    // A reply naming the object /store/logs/<seq>.zip; times are the service's UTC seconds.
    std::string Reply(const std::string& seq, int64_t start, int64_t end, const std::string& level,
                      bool withDate = true) {
        const std::string path = "/store/logs/" + seq + ".zip";
        std::string reply = R"({"code":0,"region":"r1","url":")" + env.Url(path) + R"(","host":")" +
                            env.Authority() + R"(","signature":")" + ReporterEnv::Sign("upload", path) +
                            R"(",)";
        if (withDate) reply += R"("date":"20200913T122640Z",)";
        // startTime is a JSON string and endTime a number, so tests that use a record also need
        // the parser to take both forms.
        reply += R"("startTime":")" + std::to_string(start) + R"(","endTime":)" + std::to_string(end) +
                 R"(,"seq":")" + seq + R"(")";
        if (!level.empty()) reply += R"(,"logLevel":")" + level + R"(")";
        return reply + "}";
    }
    bool Stored(const std::string& objectPath) {
        const auto answer = env.Object(objectPath);
        return answer.status == 200 && !answer.body.empty() && answer.body[0] == 'P';  // "PK", a zip
    }

    ReporterEnv env;
    std::unique_ptr<LogReporterForS3> reporter;
};

TEST_F(LogReporterForS3Test, SignedGetGoesToTheRegionHostOrItsTestHost) {
    // Must have no effect: the second request below is still expected at env.Authority().
    IMChannel::s_CustomACCHost = "ignored.test";
    IMChannel::s_testEnv = true;
    Start();
    IMChannel::s_testEnv = false;
    // 1800 s are 1800000 ms, exactly the default interval, and the comparison accepts equality.
    Poll(kStart + 1800);
    const Json::Value requests = env.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["host"].asString(), "localhost:" + std::to_string(env.server.appPort));
    EXPECT_EQ(requests[1]["host"].asString(), env.Authority());
    for (const auto& r : requests) {
        EXPECT_EQ(r["method"].asString(), "GET");
        EXPECT_EQ(r["path"].asString(), "/log");
        EXPECT_TRUE(r["signOk"].asBool());
    }
    // The text is compared whole because the signature is made over it, encoded %3D and %26
    // included.
    const std::string query = requests[0]["query"].asString();
    EXPECT_EQ(query,
              "vyxVersion=1.0&localTime%3D1600000000%26localTimeZone%3DUTC8&openId=u1&sdkAppId=1400"
              "&systemType=mac&systemVersion=%26time%3D1600000000");
}

TEST_F(LogReporterForS3Test, PlainUploadIsPutAtOnceAndKeepsTheLogs) {
    WriteFile(env.logDir + "/KEVSDK_20200913.log", "a day of lines\n");
    const int64_t utc = kStart - 8 * 3600;
    env.Script("s3", Reply("s1", utc - 600, utc, kPlainUploadLevel));
    Start();
    EXPECT_TRUE(Stored("/store/logs/s1.zip"));
    EXPECT_TRUE(std::filesystem::exists(env.logDir + "/KEVSDK_20200913.log"));
    EXPECT_FALSE(std::filesystem::exists(env.logDir + "/1400_u1_s1.zip"));
}

TEST_F(LogReporterForS3Test, RepliesWithoutDateOrLevelAndFiveEnablesDoNothing) {
    WriteFile(env.logDir + "/KEVSDK_20200913.log", "a day of lines\n");
    const int64_t utc = kStart - 8 * 3600;
    // n1 has the level for an upload at once but no date; n2 below has a date but no level.
    // Neither may be uploaded or stored.
    env.Script("s3", Reply("n1", utc - 600, utc, kPlainUploadLevel, false));
    Start();
    env.Script("s3", Reply("n2", utc - 600, utc, ""));
    Poll(kStart + 1800);
    for (uint64_t s = 100; s < 105; ++s) reporter->LogReportInitiative(0, s * 1000);
    ASSERT_TRUE(ReporterEnv::WaitIdle(*reporter));
    // One second after the last request the interval has not passed, so this poll must not add a
    // third one.
    Poll(kStart + 1801);
    EXPECT_EQ(env.Requests().size(), 2u);
    EXPECT_FALSE(Stored("/store/logs/n1.zip"));
    EXPECT_FALSE(Stored("/store/logs/n2.zip"));
    EXPECT_TRUE(logreport::ReadS3ConfigText(env.ConfigText()).empty());
}

TEST_F(LogReporterForS3Test, WindowRaisesTheLevelIgnoresTheOtherVariantAndUploadsAfterItEnds) {
    // A window of the other reporter, active now, stays unapplied.
    LogColourParamJson other{static_cast<uint32_t>(kStart - 60),
                             static_cast<uint32_t>(kStart + 600),
                             "c1",
                             env.Url(""),
                             "A",
                             "/store/logs/c1.zip",
                             "LOG_LEVEL_VERBOSE",
                             "LOG_LEVEL_INFO"};
    std::filesystem::create_directories(env.dir / "data");
    WriteFile(env.dir / "data/vyxsdk_push.config", logreport::ColourConfigText("", false, {other}));
    WriteFile(env.logDir + "/KEVSDK_20200913.log", "a day of lines\n");
    const int64_t utc = kStart - 8 * 3600;
    // In the reporter's time w1 runs from kStart - 60 to kStart + 300, so it is active at the
    // start and DEBUG applies; the other window would have asked for VERBOSE.
    env.Script("s3", Reply("w1", utc - 60, utc + 300, "LOG_LEVEL_DEBUG"));
    Start();
    EXPECT_EQ(ReporterEnv::Levels().first, 3);
    const auto stored = logreport::ReadS3ConfigText(env.ConfigText());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].start, kStart - 60);
    EXPECT_EQ(stored[0].date, "20200913T122640Z");
    EXPECT_EQ(stored[0].defaultLogLevel, "LOG_LEVEL_INFO");
    EXPECT_EQ(logreport::ReadColourConfigText(env.ConfigText()).size(), 1u);  // still in the file

    // Once the window has ended the level falls back and the window is uploaded by PUT.
    Poll(kStart + 300);
    // The end is exclusive: at exactly kStart + 300 the window counts as ended, so the level
    // returns to INFO and the upload starts.
    EXPECT_EQ(ReporterEnv::Levels().first, 2);
    EXPECT_TRUE(Stored("/store/logs/w1.zip"));
    EXPECT_FALSE(std::filesystem::exists(env.logDir + "/KEVSDK_20200913.log"));
    EXPECT_TRUE(logreport::ReadS3ConfigText(env.ConfigText()).empty());

    // Checked after the window has left the file, because the stored record has to carry the
    // signature until its upload. The search for sign= covers the configuration request in the
    // same way.
    const std::string secret = ReporterEnv::Sign("upload", "/store/logs/w1.zip");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(env.dir.Path())) {
        if (!entry.is_regular_file()) continue;
        const std::string text = ReadFile(entry.path());
        EXPECT_EQ(text.find(secret), std::string::npos) << entry.path();
        EXPECT_EQ(text.find("sign="), std::string::npos) << entry.path();
    }
}

}  // namespace
}  // namespace korvane::av
