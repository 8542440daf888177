/*
 * Exercises the path functions on the real file system, with a fresh temporary folder per test and
 * the two overriding variables unset first, so values inherited from the caller cannot change the
 * results.
 */
#include "platform/paths/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace vyx::platform {
namespace {

class PathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vyx_paths_XXXXXX";
        // mkdtemp writes the final name into tmpl, hence a writable array rather than a literal.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        ::unsetenv("VYX_DATA_DIR");
        ::unsetenv("XDG_DATA_HOME");
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    std::string root_;
};

TEST_F(PathsTest, DocumentsDirFollowsTheSettingsInOrder) {
    ::setenv("HOME", root_.c_str(), 1);
    EXPECT_EQ(DocumentsDir(), root_ + "/.local/share/vyx");
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(DocumentsDir(), root_ + "/.local/share/vyx");
    ::setenv("XDG_DATA_HOME", (root_ + "/xdg").c_str(), 1);
    // HOME is still set here, so this shows precedence and not just use.
    EXPECT_EQ(DocumentsDir(), root_ + "/xdg/vyx");
    ::setenv("VYX_DATA_DIR", (root_ + "/own").c_str(), 1);
    EXPECT_EQ(DocumentsDir(), root_ + "/own");
}

TEST_F(PathsTest, CreatesEveryLevelPrivate) {
    const std::string deep = root_ + "/a/b/c";
    ASSERT_TRUE(CreatePrivateDirectories(deep));
    for (const std::string& dir : {root_ + "/a", root_ + "/a/b", deep}) {
        struct stat info {};
        ASSERT_EQ(::stat(dir.c_str(), &info), 0) << dir;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << dir;
    }
    // Repeating the call must succeed, since directories that already exist are accepted.
    EXPECT_TRUE(CreatePrivateDirectories(deep));
    EXPECT_FALSE(CreatePrivateDirectories(""));
}

TEST_F(PathsTest, ExecutableDirHoldsThisTest) {
    const std::string dir = ExecutableDir();
    // With an empty dir the check below would look in the root folder instead.
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(std::filesystem::exists(dir + "/platform_paths_test"));
}

}  // namespace
}  // namespace vyx::platform
