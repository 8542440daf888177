/*
 * Checks the directory helpers and both level files against a private temporary folder. The
 * fixture points the data directory variable at that folder, so files the tests write there are
 * the ones the configuration objects read. Expected levels cover absent, malformed, unknown and
 * repeated entries.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "cloud/config/av_log_config.h"
#include "cloud/config/av_report_config.h"
#include "cloud/config/local_config_directory.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_test_util.h"

namespace korvane::av {
namespace {

class LocalConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/vyx-local-config-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        // The default log directory follows this variable, which is what brings the reads into the
        // private folder.
        setenv("VYX_DATA_DIR", m_dir.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("VYX_DATA_DIR");
        std::filesystem::remove_all(m_dir);
    }
    void WriteFile(const char* name, const std::string& text) { std::ofstream(m_dir + "/" + name) << text; }

    std::string m_dir;
};

TEST_F(LocalConfigTest, DirectoryIsCopiedWithItsSlashOrRefusedWhenTooLong) {
    char buffer[256];
    // Filled with non-zero bytes so that a missing terminating zero would show up in the string
    // comparison.
    std::memset(buffer, 'x', sizeof buffer);
    unsigned capacity = sizeof buffer;
    ASSERT_TRUE(GetLocalConfigDirectory(buffer, capacity, true));
    EXPECT_EQ(std::string(buffer), m_dir + "/");
    EXPECT_EQ(capacity, m_dir.size() + 1);

    unsigned small = static_cast<unsigned>(m_dir.size() + 1);  // no room for the terminating zero
    EXPECT_FALSE(GetLocalConfigDirectory(buffer, small, true));
    EXPECT_EQ(buffer[0], '\0');

    std::string path;
    EXPECT_TRUE(GetLocalConfigFilePath("a.xml", true, path));
    EXPECT_EQ(path, m_dir + "/a.xml");
    // The directory with its slash takes m_dir.size() + 1 characters, so this name brings the path
    // to exactly 256, leaving no room for the zero.
    EXPECT_FALSE(GetLocalConfigFilePath(std::string(256 - m_dir.size() - 1, 'n'), true, path));
}

TEST_F(LocalConfigTest, LogLevelFile) {
    AVLogConfig absent;
    EXPECT_FALSE(absent.Read());
    EXPECT_EQ(absent.GetLevelString(), "error");
    EXPECT_EQ(absent.GetLevel(), 1);
    EXPECT_FALSE(absent.IsLevelStringExits());

    struct Case {
        const char* file;
        bool accepted;
        bool exists;
        int level;
    } cases[] = {
        {"<config><log><Level>verbose</Level></log></config>", true, true, 4},
        {"<config><log><Level>Debug</Level></log></config>", true, true, 0},
        {"<config><log><Level>3</Level></log></config>", true, false, 1},
        {"<config><log><Level>info</Level></log><log><Level>debug</Level></log></config>", true, true, 3},
        {"<config>verbose</config>", false, false, 1},
        {"<config><report><Level>debug</Level></report></config>", false, false, 1},
        {"not xml <", false, false, 1},
    };
    // "Debug" is a text but not a known word, so its level is 0. "3" is not held as a text, so the
    // default "error" gives 1. With two log elements the later one counts, hence 3 for "debug".
    for (const Case& c : cases) {
        WriteFile(AVLogConfig::kFileName, c.file);
        AVLogConfig config;
        EXPECT_EQ(config.Read(), c.accepted) << c.file;
        EXPECT_EQ(config.IsLevelStringExits(), c.exists) << c.file;
        EXPECT_EQ(config.GetLevel(), c.level) << c.file;
        EXPECT_EQ(config.GetUdtDetail(), c.level == 4) << c.file;
        EXPECT_EQ(config.GetXplatformDetail(), c.level == 4) << c.file;
    }

    AVLogConfig set;
    EXPECT_EQ(set.SetLevel(3), 0);
    EXPECT_EQ(set.GetLevel(), 3);
    EXPECT_TRUE(set.IsLevelStringExits());
    // Levels outside 1 to 4 are refused before the value is touched, so the "debug" from
    // SetLevel(3) is still there below.
    EXPECT_EQ(set.SetLevel(5), 1004);
    EXPECT_EQ(set.SetLevel(0), 1004);
    EXPECT_EQ(set.GetLevelString(), "debug");
}

TEST_F(LocalConfigTest, ReportLevelFile) {
    AVReportConfig absent;
    EXPECT_FALSE(absent.Read());
    EXPECT_EQ(absent.GetLevel(), 1);
    WriteFile(AVReportConfig::kFileName, "<c><report><Level>debug</Level><Other>1</Other></report></c>");
    AVReportConfig config;
    EXPECT_TRUE(config.Read());
    EXPECT_EQ(config.GetLevelString(), "debug");
    EXPECT_EQ(config.GetLevel(), 2);
    AVConfigValue value;
    config.GetValue(value);
    // Elements beside Level survive the conversion, and the numeric text reads back as an integer.
    EXPECT_EQ(value.GetMember("report").GetMember("Other").AsInt32(), 1);
}

}  // namespace
}  // namespace korvane::av
