/*
 * Checks UserDefaults against real files: what one object stores must be read back by a second one
 * on the same path, and damaged content must read as empty yet accept the next write. Each test
 * gets its own temporary folder from SetUp, and TearDown deletes it with everything inside.
 */
#include "platform/userdefaults/user_defaults.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace vyx::platform {
namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vyx-defaults-test-XXXXXX";
        dir = mkdtemp(pattern);
        // The sub folder does not exist yet, so the first test also needs SetDictionary to create
        // it.
        path = dir + "/sub/user_defaults.json";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir, path;
};

TEST_F(UserDefaultsTest, DictionariesSurviveAndKeepOtherKeys) {
    UserDefaults defaults(path);
    EXPECT_TRUE(defaults.GetDictionary("A").empty());
    ASSERT_TRUE(defaults.SetDictionary("A", {{"x", "1"}}));
    ASSERT_TRUE(defaults.SetDictionary("B", {{"y", "2"}, {"z", ""}}));
    UserDefaults again(path);
    EXPECT_EQ(again.GetDictionary("A"), (UserDefaults::Dictionary{{"x", "1"}}));
    EXPECT_EQ(again.GetDictionary("B"), (UserDefaults::Dictionary{{"y", "2"}, {"z", ""}}));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(UserDefaultsTest, MalformedFilesReadEmptyAndAreReplaced) {
    std::filesystem::create_directories(dir + "/sub");
    for (const char* text : {"not json", "[1,2]", "{\"A\": 5}", "{\"A\": {\"x\": 1, \"y\": \"ok\"}}"}) {
        std::ofstream(path) << text;
        UserDefaults defaults(path);
        const auto dict = defaults.GetDictionary("A");
        EXPECT_EQ(dict.count("x"), 0u) << text;
        EXPECT_LE(dict.size(), 1u) << text;
    }
    UserDefaults defaults(path);
    ASSERT_TRUE(defaults.SetDictionary("C", {{"k", "v"}}));
    EXPECT_EQ(defaults.GetDictionary("C").at("k"), "v");
    // The last text of the loop is still in the file, so its text value y must outlive the write
    // of C.
    EXPECT_EQ(defaults.GetDictionary("A").at("y"), "ok");
    EXPECT_FALSE(UserDefaults("").SetDictionary("C", {}));
}

}  // namespace
}  // namespace vyx::platform
