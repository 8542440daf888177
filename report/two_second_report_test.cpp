// The two-second trace files: level gate, line format, buffer growth, types, paths and deletion.
#include "report/two_second_report.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace korvane::av {
namespace {

std::string ReadFile(const std::string& path) {
    // Binary mode lets the tests compare CR LF byte for byte.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test its own temporary directory and a free-standing report, so level, buffer and
// files do not carry over between tests or touch the process-wide instance.
class TwoSecondReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vyx-2s-test-XXXXXX";
        const char* dir = mkdtemp(pattern);
        ASSERT_NE(dir, nullptr);
        dir_ = dir;
        TwoSecondReport* created = nullptr;
        ASSERT_TRUE(TwoSecondReport::CreateInstance(&created));
        // Attach takes over the one reference CreateInstance handed out, so the report is released
        // with the fixture.
        report_.Attach(created);
        report_->SetDir(dir_);
    }
    void TearDown() override {
        // The error_code overload reports failure without throwing, so cleanup cannot fail a test.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string PathOf(int type) const { return dir_ + "/" + TwoSecondReport::FileNameOf(type); }

    std::string dir_;
    AVScopePtr<TwoSecondReport> report_;
};

TEST_F(TwoSecondReportTest, ReleaseLevelOrNoBufferWritesNothing) {
    report_->SetSelfTinyID(7);
    // The buffer exists here, so the level alone is what refuses the write.
    EXPECT_FALSE(report_->WritePBDate("test", 1, "abc", 3));  // level 1 by default
    report_->SetReportLevel(REPORT_LEVEL_NONE);
    EXPECT_FALSE(report_->WritePBDate("test", 1, "abc", 3));
    EXPECT_FALSE(std::filesystem::exists(PathOf(1)));
    // A second report takes the opposite case: debug level is set but no buffer was allocated.
    TwoSecondReport* bare = nullptr;
    ASSERT_TRUE(TwoSecondReport::CreateInstance(&bare));
    AVScopePtr<TwoSecondReport> held;
    held.Attach(bare);
    held->SetDir(dir_);
    held->SetReportLevel(REPORT_LEVEL_DEBUG);
    EXPECT_FALSE(held->WritePBDate("test", 1, "abc", 3));  // no buffer without SetSelfTinyID
    EXPECT_FALSE(std::filesystem::exists(PathOf(1)));
}

TEST_F(TwoSecondReportTest, EachBodyIsOneBase64LineInTheFileOfItsType) {
    report_->SetReportLevel(REPORT_LEVEL_DEBUG);
    report_->SetSelfTinyID(7);
    EXPECT_TRUE(report_->WritePBDate("test", 1, "abc", 3));
    // 0xff splits into the six-bit values 63 and 48, written as / and w, and two padding
    // characters fill the group of four. The second call also shows that lines are appended.
    EXPECT_TRUE(report_->WritePBDate("test", 1, "\xff", 1));
    EXPECT_EQ(ReadFile(PathOf(1)), "YWJj\r\n/w==\r\n");
    EXPECT_TRUE(report_->WritePBDate("test", 2, "ab", 2));
    EXPECT_TRUE(report_->WritePBDate("test", 3, "a", 1));
    EXPECT_TRUE(report_->WritePBDate("test", 4, "abcd", 4));
    EXPECT_EQ(ReadFile(PathOf(2)), "YWI=\r\n");
    EXPECT_EQ(ReadFile(PathOf(3)), "YQ==\r\n");
    EXPECT_EQ(ReadFile(PathOf(4)), "YWJjZA==\r\n");
    // Types just outside 1..4, a null body, and zero and negative lengths; level and buffer are in
    // place, so each row is refused for its own value.
    const struct {
        int type;
        const char* body;
        int length;
    } refused[] = {{0, "abc", 3}, {5, "abc", 3}, {1, nullptr, 3}, {1, "abc", 0}, {1, "abc", -1}};
    for (const auto& row : refused)
        EXPECT_FALSE(report_->WritePBDate("test", row.type, row.body, row.length)) << row.type;
    // Same text as before the refused calls, so none of them added a partial line.
    EXPECT_EQ(ReadFile(PathOf(1)), "YWJj\r\n/w==\r\n");
}

TEST_F(TwoSecondReportTest, LargeBodiesGrowTheBufferAndAreWrittenWhole) {
    report_->SetReportLevel(REPORT_LEVEL_DEBUG);
    report_->SetSelfTinyID(7);
    EXPECT_EQ(report_->GetBufferCapacity(), 65536);
    const std::string medium(40000, 'x');
    EXPECT_TRUE(report_->WritePBDate("test", 2, medium.data(), static_cast<int>(medium.size())));
    // 40000 is more than half of 65536, so the capacity doubles once.
    EXPECT_EQ(report_->GetBufferCapacity(), 131072);
    // 40000 bytes make 13334 groups of three, the last one padded, and 13334 * 4 = 53336.
    EXPECT_EQ(ReadFile(PathOf(2)).size(), 53338u);  // 53336 characters and CR LF
    // A line longer than twice the capacity: the buffer is sized to the line, nothing overruns.
    const std::string large(100000, 'y');
    std::filesystem::remove(PathOf(3));
    // The capacity is 131072 by now and 100000 exceeds its half, so it doubles to 262144, which
    // holds the 133339 bytes needed.
    EXPECT_TRUE(report_->WritePBDate("test", 3, large.data(), static_cast<int>(large.size())));
    const std::string line = ReadFile(PathOf(3));
    // 33334 groups give 133336 characters, and CR LF makes 133338.
    ASSERT_EQ(line.size(), 4u * ((100000 + 2) / 3) + 2);
    // Three y bytes encode to eXl5, so the start of the line repeats that group.
    EXPECT_EQ(line.substr(0, 8), "eXl5eXl5");
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
}

TEST_F(TwoSecondReportTest, SetDirGivesTheSamePathsWithOrWithoutTheSlashAndDeletesTheFiles) {
    report_->SetReportLevel(REPORT_LEVEL_DEBUG);
    report_->SetSelfTinyID(7);
    // All four files must exist first, or their absence after the second SetDir would prove
    // nothing.
    for (int type = 1; type <= 4; ++type) ASSERT_TRUE(report_->WritePBDate("test", type, "abc", 3));
    std::string without[4];
    for (int type = 1; type <= 4; ++type) {
        without[type - 1] = report_->GetPath(type);
        EXPECT_EQ(without[type - 1], PathOf(type));
        EXPECT_TRUE(std::filesystem::exists(PathOf(type)));
    }
    report_->SetDir(dir_ + "/");  // a second start
    for (int type = 1; type <= 4; ++type) {
        // SetDir adds a slash only when the last character is not one, so no double slash appears.
        EXPECT_EQ(report_->GetPath(type), without[type - 1]);
        EXPECT_FALSE(std::filesystem::exists(PathOf(type))) << type;
    }
    EXPECT_EQ(report_->GetPath(0), "");
    report_->SetDir("");
    EXPECT_EQ(report_->GetPath(1), "");
    // Level and buffer are still set, which leaves the cleared path as the reason for the refusal.
    EXPECT_FALSE(report_->WritePBDate("test", 1, "abc", 3));  // empty path: cannot open
}

TEST_F(TwoSecondReportTest, ProcessWideReportIsSlotSeven) {
    TwoSecondReport* a = nullptr;
    TwoSecondReport* b = nullptr;
    ASSERT_TRUE(TwoSecondReport::GetInstance(&a));
    ASSERT_TRUE(TwoSecondReport::GetInstance(&b));
    // Equal pointers show that the second call found the object the first one created.
    EXPECT_EQ(a, b);
    // Each GetInstance call added a reference, so each pointer needs its own Release.
    a->Release();
    b->Release();
}

TEST_F(TwoSecondReportTest, TracesHoldOnlyTheBodiesGiven) {
    // The lines are the bodies' own bytes: nothing of the caller's identity or keys is added.
    report_->SetReportLevel(REPORT_LEVEL_DEBUG);
    // An id of 2^57, far longer than the traced text, together with the name passed below, would
    // be noticed if either reached the file.
    report_->SetSelfTinyID(144115188075855872ull);
    ASSERT_TRUE(report_->WritePBDate("secret-name", 1, "abc", 3));
    const std::string text = ReadFile(PathOf(1));
    EXPECT_EQ(text, "YWJj\r\n");
}

}  // namespace
}  // namespace korvane::av
