/*
 * Checks that the debug dump setting gates path building, switch files and dump file creation, and
 * that what gets created is private to the user. The tests steer the code through environment
 * variables, which it must read afresh on each call, since one test changes the setting midway.
 * The fixture gives each test a data directory under a per-process temporary root and starts with
 * dumps off, so a test that needs them sets VYX_DEBUG_DUMPS first.
 */
#include "engine/os/debug_dump.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/os/full_path.h"

namespace {

namespace fs = std::filesystem;

class DebugDumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("vyx_dump_test_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        // Only the path is set here. The directory stays absent, so a test can tell whether the
        // code under test created it.
        docs_ = (root_ / "docs").string();
        ::setenv("VYX_DATA_DIR", docs_.c_str(), 1);
        ::unsetenv("VYX_DEBUG_DUMPS");
    }
    void TearDown() override {
        ::unsetenv("VYX_DATA_DIR");
        ::unsetenv("VYX_DEBUG_DUMPS");
        fs::remove_all(root_);
    }
    static mode_t Mode(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 0777;
    }

    fs::path root_;
    std::string docs_;
};

TEST_F(DebugDumpTest, OffByDefaultEvenWithSwitchFilePresent) {
    fs::create_directories(docs_);
    std::string switchFile = docs_ + "/zoft_net_src.config";
    // The temporary stream is destroyed at the end of the statement, so the file is complete on
    // disk before the checks below.
    std::ofstream(switchFile) << "on";
    EXPECT_FALSE(TE::ZoftDebugDumpsEnabled());
    EXPECT_FALSE(TE::ZoftDebugSwitchExists(switchFile.c_str()));
    EXPECT_EQ(TE::ZoftOpenDumpFile((docs_ + "/x.pcm").c_str(), "wb"), nullptr);
    EXPECT_FALSE(fs::exists(docs_ + "/x.pcm"));
    // Filled beforehand so that the empty string expected later proves the failing call cleared
    // the buffer.
    char out[512] = "garbage";
    EXPECT_EQ(TE::GetFullPath(TE::FULL_PATH_DOCUMENTS, "zoft_net_src.config", out, sizeof(out)), nullptr);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(TE::GetFullPath(TE::FULL_PATH_DEBUG_DUMP, "a.pcm", out, sizeof(out)), nullptr);
    EXPECT_TRUE(TE::ZoftDebugDumpFolder().empty());
    EXPECT_FALSE(fs::exists(docs_ + "/ZOFT_DBG_DUMP"));
}

TEST_F(DebugDumpTest, EnabledSettingCreatesPrivateFolderAndFiles) {
    ::setenv("VYX_DEBUG_DUMPS", "1", 1);
    ASSERT_TRUE(TE::ZoftDebugDumpsEnabled());
    char out[512];
    ASSERT_NE(TE::GetFullPath(TE::FULL_PATH_DEBUG_DUMP, "a.pcm", out, sizeof(out)), nullptr);
    EXPECT_EQ(std::string(out), docs_ + "/ZOFT_DBG_DUMP/a.pcm");
    // Neither level existed before the GetFullPath call, so this also covers the mode of the
    // parent it had to create.
    EXPECT_EQ(Mode(docs_), 0700u);
    EXPECT_EQ(Mode(docs_ + "/ZOFT_DBG_DUMP"), 0700u);
    EXPECT_EQ(TE::ZoftDebugDumpFolder(), docs_ + "/ZOFT_DBG_DUMP");

    FILE* f = TE::ZoftOpenDumpFile(out, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("pcm", f);
    std::fclose(f);
    EXPECT_EQ(Mode(out), 0600u);

    std::string switchFile = docs_ + "/dumpvol.config";
    // The setting alone is not enough: the file must exist too.
    EXPECT_FALSE(TE::ZoftDebugSwitchExists(switchFile.c_str()));
    std::ofstream(switchFile) << "on";
    EXPECT_TRUE(TE::ZoftDebugSwitchExists(switchFile.c_str()));

    ::setenv("VYX_DEBUG_DUMPS", "0", 1);
    // The file is still there, so only the changed setting can turn the answer to false.
    EXPECT_FALSE(TE::ZoftDebugSwitchExists(switchFile.c_str()));
}

TEST_F(DebugDumpTest, GetFullPathFailures) {
    ::setenv("VYX_DEBUG_DUMPS", "1", 1);
    // Exactly full with seven characters and the NUL, and far too short for the joined path.
    char out[8] = "garbage";
    EXPECT_EQ(TE::GetFullPath(TE::FULL_PATH_DEBUG_DUMP, "n", out, sizeof(out)), nullptr);
    EXPECT_STREQ(out, "");
    char big[512];
    EXPECT_EQ(TE::GetFullPath(3, "n", big, sizeof(big)), nullptr);
    EXPECT_STREQ(big, "");
    EXPECT_EQ(TE::GetFullPath(TE::FULL_PATH_DOCUMENTS, nullptr, big, sizeof(big)), nullptr);
    EXPECT_EQ(TE::GetFullPath(TE::FULL_PATH_DOCUMENTS, "n", nullptr, 100), nullptr);
    // An empty name is valid, unlike a null one, and yields the directory with a trailing slash.
    ASSERT_NE(TE::GetFullPath(TE::FULL_PATH_DOCUMENTS, "", big, sizeof(big)), nullptr);
    EXPECT_EQ(std::string(big), docs_ + "/");
    ASSERT_NE(TE::GetFullPath(TE::FULL_PATH_RESOURCES, "r.bin", big, sizeof(big)), nullptr);
    EXPECT_EQ(fs::path(big).filename(), "r.bin");
}

TEST_F(DebugDumpTest, DumpFileRefusesSymlink) {
    ::setenv("VYX_DEBUG_DUMPS", "1", 1);
    fs::create_directories(docs_);
    // Never created, so the link dangles. An open that followed it in "wb" mode would create the
    // target, which the last check would notice.
    std::string target = docs_ + "/target";
    std::string link = docs_ + "/link.pcm";
    fs::create_symlink(target, link);
    EXPECT_EQ(TE::ZoftOpenDumpFile(link.c_str(), "wb"), nullptr);
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(DebugDumpTest, XdgDataHomeIsUsedWithoutOverride) {
    ::unsetenv("VYX_DATA_DIR");
    // Placed under root_ so that TearDown removes whatever is created there.
    std::string xdg = (root_ / "xdg").string();
    ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    ::setenv("VYX_DEBUG_DUMPS", "1", 1);
    char out[512];
    ASSERT_NE(TE::GetFullPath(TE::FULL_PATH_DOCUMENTS, "f", out, sizeof(out)), nullptr);
    EXPECT_EQ(std::string(out), xdg + "/vyx/f");
}

}  // namespace
