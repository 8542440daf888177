/*
 * Checks the logging core through its public calls: a capturing hook copies each finished line
 * into a mutex-guarded vector, and the tests inspect those copies. Hooks stay installed for the
 * whole process, so the fixture installs them once and resets only the threshold and the captured
 * lines before each test. The cases cover refused reinstallation, line layout, the threshold and
 * the cutting of overlong messages.
 */
#include "runtime/base/xp_syslog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The hook and the regular-time source can be installed once per process; every test shares them.
struct Captured {
    esyslog_type level;
    std::string module;
    int line;
    std::string text;
    int header_length;
};
std::mutex g_mutex;
std::vector<Captured> g_lines;
std::atomic<int> g_regular_time_calls{0};

void CaptureHook(esyslog_type level, const char* module, int line, const char* text, int header_length) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The strings are copied here because the text buffer ends with the logging call.
    g_lines.push_back({level, module, line, text, header_length});
}

void OtherHook(esyslog_type, const char*, int, const char*, int) {
    ADD_FAILURE() << "replaced hook called";
}

// The counter shows whether a line was built, since syslogv asks for this time once per line.
unsigned int RegularTime() {
    ++g_regular_time_calls;
    return 1700000000u;
}

class SyslogTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::once_flag installed;
        std::call_once(installed, [] {
            ASSERT_EQ(syslog_hook(CaptureHook), 0);
            ASSERT_EQ(sysregulartime_hook(RegularTime), 0);
        });
        syslog_setlevel(4);
        std::lock_guard<std::mutex> lock(g_mutex);
        g_lines.clear();
    }
    std::vector<Captured> Lines() {
        std::lock_guard<std::mutex> lock(g_mutex);
        return g_lines;
    }
};

TEST_F(SyslogTest, SecondHookIsRefusedAndFirstStays) {
    errno = 0;
    EXPECT_EQ(syslog_hook(OtherHook), 17);
    EXPECT_EQ(errno, 17);
    // Null is refused as well: the installed flag decides, not the value passed.
    EXPECT_EQ(syslog_hook(nullptr), 17);
    EXPECT_EQ(sysregulartime_hook(RegularTime), 17);
    xpsyslog(esyslog_error, "task", 12, "value %d", 5);
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].module, "task");
    EXPECT_EQ(lines[0].level, esyslog_error);
}

TEST_F(SyslogTest, LineCarriesTimesLevelThreadModuleAndMessage) {
    xpsyslog(esyslog_warning, "xpnet", 77, "connect %s:%u", "1.2.3.4", 80u);
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& text = lines[0].text;
    // "[date time][date time][tick][warning ][unnamed thread:id][xpnet:77]: message"
    int y1, mo1, d1, h1, mi1, s1, y2, mo2, d2, h2, mi2, s2, consumed = 0;
    unsigned long long tick;
    // Thirteen conversions are six fields for each timestamp plus the tick; %n stores the offset
    // of the rest without being counted.
    ASSERT_EQ(std::sscanf(text.c_str(), "[%4d-%2d-%2d %2d:%2d:%2d][%4d-%2d-%2d %2d:%2d:%2d][%llu]%n", &y1,
                          &mo1, &d1, &h1, &mi1, &s1, &y2, &mo2, &d2, &h2, &mi2, &s2, &tick, &consumed),
              13)
        << text;
    std::string rest = text.substr(consumed);
    EXPECT_EQ(rest.rfind("[warning ][unnamed thread:", 0), 0u) << rest;
    EXPECT_NE(rest.find("][xpnet:77]: connect 1.2.3.4:80"), std::string::npos) << rest;
    EXPECT_EQ(text.substr(lines[0].header_length), "connect 1.2.3.4:80");
    EXPECT_EQ(lines[0].line, 77);
}

TEST_F(SyslogTest, ThresholdStopsLinesBeforeTheyAreBuilt) {
    syslog_setlevel(2);
    // Threshold 2 drops notice (3) and admits warning (2), since equal levels pass. An unchanged
    // counter shows that the dropped line never reached formatting.
    int calls_before = g_regular_time_calls.load();
    xpsyslog(esyslog_notice, "task", 1, "dropped");
    EXPECT_EQ(g_regular_time_calls.load(), calls_before);
    EXPECT_TRUE(Lines().empty());
    xpsyslog(esyslog_warning, "task", 2, "kept");
    EXPECT_EQ(g_regular_time_calls.load(), calls_before + 1);
    EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(SyslogTest, OverlongMessageIsCutWithMarker) {
    std::string message(20000, 'x');
    xpsyslog(esyslog_error, "task", 3, "%s", message.c_str());
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& text = lines[0].text;
    ASSERT_GE(text.size(), 3u);
    EXPECT_EQ(text.substr(text.size() - 3), "...");
    // One-byte characters let the cut fall exactly at 10239 bytes; the marker comes on top, 10242
    // in all.
    EXPECT_EQ(text.size() - 3, static_cast<size_t>(kSyslogMaxTextBytes));
}

TEST_F(SyslogTest, CutStepsBackOverMultiByteTail) {
    // Two-byte characters after an odd-length header prefix: the cut must not keep half a character.
    // Both parities of the cut point: with and without a one-byte prefix.
    for (const char* prefix : {"", "a"}) {
        std::string message = prefix;
        // These 12000 bytes exceed the limit in both rounds. With a 100-byte header, 10139 message
        // bytes fit: the empty prefix loses half a character and keeps 10138, while "a" plus 5069
        // characters fills the room exactly.
        for (int i = 0; i < 6000; ++i) message += "\xC3\xA9";
        xpsyslog(esyslog_error, "t", 4, "%s", message.c_str());
    }
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& text = lines[i].text;
        EXPECT_EQ(text.substr(text.size() - 3), "...");
        size_t kept = text.size() - 3;
        EXPECT_LE(kept, static_cast<size_t>(kSyslogMaxTextBytes));
        // Dropping half of a two-byte character costs one byte at most.
        EXPECT_GE(kept, static_cast<size_t>(kSyslogMaxTextBytes - 1));
        // The kept message ends on a whole character.
        size_t message_bytes = kept - lines[i].header_length - i;
        // The index i equals the prefix's length, so subtracting it leaves only the two-byte
        // characters.
        EXPECT_EQ(message_bytes % 2, 0u) << "prefix " << i;
    }
}

}  // namespace
