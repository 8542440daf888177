/*
 * Sends lines through ZoftLogPrintf and compares what arrives at the sink. The fixture installs
 * Capture before each test and removes it afterwards, and Capture collects the lines in g_lines.
 */
#include "engine/os/zoft_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Captured {
    int level;
    std::string tag;
    std::string text;
};
std::vector<Captured> g_lines;

void Capture(int level, const char* tag, const char* text) {
    // Stored as strings because the text lies in a buffer on ZoftLogPrintf's stack and is gone
    // once it returns.
    g_lines.push_back({level, tag, text});
}

class ZoftLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_lines.clear();
        TE::CZOFTExtLog::SetLogMethodEx(&Capture);
    }
    // The sink is global to the process, so leaving Capture installed would affect later tests.
    void TearDown() override { TE::CZOFTExtLog::SetLogMethodEx(nullptr); }
};

TEST_F(ZoftLogTest, InfoLineReachesInstalledFunction) {
    ZoftLogPrintf(2, "a/b/", 278, "Begin CTopo::Stop\n");
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].level, 2);
    EXPECT_EQ(g_lines[0].tag, "ZOFT");
    EXPECT_EQ(g_lines[0].text, "[ZOFT] [INFO] [b:278] $ Begin CTopo::Stop\n");
}

TEST_F(ZoftLogTest, LevelNamesAndDroppedLevels) {
    ZoftLogPrintf(0, "x.cpp", 1, "e");
    ZoftLogPrintf(1, "x.cpp", 2, "w %d", 7);
    ZoftLogPrintf(3, "x.cpp", 3, "debug");
    ZoftLogPrintf(9, "x.cpp", 4, "more");
    // Levels 3 and 9 are dropped before the sink is called, which leaves the first two lines.
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0].text, "[ZOFT] [ERROR] [x.cpp:1] $ e");
    EXPECT_EQ(g_lines[1].level, 1);
    EXPECT_EQ(g_lines[1].text, "[ZOFT] [WARNING] [x.cpp:2] $ w 7");
}

TEST_F(ZoftLogTest, BaseNameOfFileArgument) {
    // Trailing slashes are trimmed while more than one character remains, so "//" ends as "/".
    struct Case {
        const char* file;
        const char* base;
    } cases[] = {{"a/b/", "b"},         {"plain.cpp", "plain.cpp"}, {"/", "/"},
                 {"/x/y.cpp", "y.cpp"}, {"dir//", "dir"},           {"//", "/"}};
    for (const Case& c : cases) {
        g_lines.clear();
        ZoftLogPrintf(2, c.file, 5, "m");
        ASSERT_EQ(g_lines.size(), 1u);
        EXPECT_EQ(g_lines[0].text, std::string("[ZOFT] [INFO] [") + c.base + ":5] $ m") << c.file;
    }
}

TEST_F(ZoftLogTest, OverlongMessageIsCutTo511Characters) {
    std::string big(2000, 'z');
    ZoftLogPrintf(2, "f.cpp", 10, "%s", big.c_str());
    ASSERT_EQ(g_lines.size(), 1u);
    const std::string head = "[ZOFT] [INFO] [f.cpp:10] $ ";
    // The head takes 27 characters, which leaves 484 for the message.
    ASSERT_EQ(g_lines[0].text.size(), 511u);
    EXPECT_EQ(g_lines[0].text.substr(0, head.size()), head);
    EXPECT_EQ(g_lines[0].text.find_first_not_of('z', head.size()), std::string::npos);
}

TEST_F(ZoftLogTest, UninstalledFunctionNoLongerReceivesLines) {
    TE::CZOFTExtLog::SetLogMethodEx(nullptr);
    // The capture redirects the descriptor itself, so it also sees the sink's direct write call.
    testing::internal::CaptureStderr();
    ZoftLogPrintf(1, "s.cpp", 3, "to stderr\n");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(g_lines.empty());
    EXPECT_NE(err.find("[ZOFT] [WARNING] [s.cpp:3] $ to stderr\n"), std::string::npos);
}

}  // namespace
