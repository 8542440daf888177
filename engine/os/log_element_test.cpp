/*
 * Captures log output through a callback and checks the text that LogElement and
 * CSysCalcTimeConsumption produce. The fixture clears the captured lines and installs the callback
 * before each test, then removes it afterwards. Two tests rely on destructors, so inner blocks end
 * the objects' lives before the lines are examined.
 */
#include "engine/os/log_element.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/os/sys_calc_time_consumption.h"
#include "engine/os/zoft_log.h"

namespace {

std::vector<std::string> g_lines;
void Capture(int, const char*, const char* text) {
    g_lines.push_back(text);
}

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_lines.clear();
        TE::CZOFTExtLog::SetLogMethodEx(&Capture);
    }
    void TearDown() override { TE::CZOFTExtLog::SetLogMethodEx(nullptr); }
};

TEST_F(TraceTest, MethodTraceWithValuesPrintsOnce) {
    int obj = 0;
    bool b = true;
    int n = -4;
    char text[] = "hi";
    char* p = text;
    unsigned long ul = 9;
    {
        // Two print calls and the destructor at the block's end must yield one line.
        TE::LogElement e(TE::LogElement::kMethod, 12, &obj, "E_S");
        EXPECT_EQ(e.add(&b, "b"), 0);
        EXPECT_EQ(e.add(&n, "n"), 0);
        EXPECT_EQ(e.add(&p, "p"), 0);
        EXPECT_EQ(e.add(&ul, "ul"), 0);
        EXPECT_EQ(e.add(static_cast<int*>(nullptr), "none"), 0);
        e.print();
        e.print();
    }
    ASSERT_EQ(g_lines.size(), 1u);
    const std::string& line = g_lines[0];
    EXPECT_NE(line.find("12 PM "), std::string::npos);
    EXPECT_NE(line.find("|M|E_S "), std::string::npos);
    EXPECT_NE(line.find("|V|b|true"), std::string::npos);
    EXPECT_NE(line.find("|V|n|-4"), std::string::npos);
    EXPECT_NE(line.find("|V|p|'hi'"), std::string::npos);
    EXPECT_NE(line.find("|V|ul|9"), std::string::npos);
    // A null pointer leaves the name with no value after it, so the line ends there.
    EXPECT_EQ(line.substr(line.size() - 7), "|V|none");
}

TEST_F(TraceTest, FullBufferRefusesMoreValues) {
    TE::LogElement e(TE::LogElement::kFunction, 1, nullptr, nullptr);
    int v = 1;
    std::string name(600, 'n');
    // The 600-character name is cut so that the line holds 511 characters, yet the call returns 0
    // because there was room when it began.
    EXPECT_EQ(e.add(&v, name.c_str()), 0);
    EXPECT_EQ(std::string(e.text()).size(), 511u);
    EXPECT_EQ(e.add(&v, "x"), -1);
}

TEST_F(TraceTest, TimeConsumptionNamesFromSignature) {
    {
        TE::CSysCalcTimeConsumption t("a/topo.cpp", 40, "int TE::CQTTopo::Start()", nullptr);
        EXPECT_EQ(t.MethodName(), "TE::CQTTopo::Start");
        EXPECT_EQ(t.TargetName(), "Start");
        TE::CSysCalcTimeConsumption u("f.cpp", 1, "void run(int)", "");
        EXPECT_EQ(u.MethodName(), "run");
        EXPECT_EQ(u.TargetName(), "run");
    }
    ASSERT_EQ(g_lines.size(), 2u);
    // Locals are destroyed in reverse order: u logs first, so t's line is at index 1.
    EXPECT_EQ(g_lines[1].rfind(
                  "[ZOFT] [INFO] [topo.cpp:40] $ [Method - TE::CQTTopo::Start] [Target - Start] -- ", 0),
              0u);
    // The milliseconds vary, so only the text around them is compared.
    EXPECT_EQ(g_lines[1].substr(g_lines[1].size() - 7), " (MS).\n");
}

}  // namespace
