/*
 * Runs the dump functions against real files in a temporary folder made for each test. The fixture
 * points the environment at that folder, empties the global tables and sets the debug directory,
 * since the tables outlive a single test. The tests then create marker files, write samples and
 * examine the .pcm files that result. Sizes and contents are read only after the dumps are closed,
 * when buffered data has reached the files.
 */
#include "engine/dsp/qdsp_dump.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class QdspDump : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep runs side by side out of each other's folders.
        root_ = fs::temp_directory_path() / ("vyx_dsp_dump_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        // The dumps' folder is found through XDG_DATA_HOME here, without the override.
        ::unsetenv("VYX_DATA_DIR");
        ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
        ::setenv("VYX_DEBUG_DUMPS", "1", 1);
        VYX_CloseDumps_QDSP();
        VYX_SetDebugDirectory_QDSP();
        dir_ = VYX_gappfilepath_QDSP;
        ASSERT_FALSE(dir_.empty());
        ASSERT_EQ(dir_.back(), '/');
        // A prefix test: rfind from position 0 matches only at the start. It makes sure the dumps
        // land below the temporary folder and not in a real data folder.
        ASSERT_EQ(dir_.rfind(root_.string(), 0), 0u) << dir_;
    }
    void TearDown() override {
        VYX_CloseDumps_QDSP();
        ::unsetenv("VYX_DEBUG_DUMPS");
        fs::remove_all(root_);
    }
    void Marker(const std::string& name) { std::ofstream(dir_ + name).put('x'); }
    std::vector<fs::path> Dumps() {
        std::vector<fs::path> out;
        for (auto& e : fs::directory_iterator(dir_)) {
            // Marker files share the folder but have no extension, so they are not counted.
            if (e.path().extension() == ".pcm") out.push_back(e.path());
        }
        return out;
    }
    fs::path root_;
    std::string dir_;
};

TEST_F(QdspDump, WithoutAMarkerNothingIsWritten) {
    const int16_t data[4] = {1, 2, 3, 4};
    VYX_fwrite_findordef(data, 2, 4, "agcout", 0);
    EXPECT_TRUE(Dumps().empty());
    // The answer is cached: a marker created afterwards is ignored until the dumps are closed.
    Marker("agcout");
    VYX_fwrite_findordef(data, 2, 4, "agcout", 0);
    EXPECT_TRUE(Dumps().empty());
    VYX_CloseDumps_QDSP();
    // The tables are empty again, so the marker made above is found now.
    VYX_fwrite_findordef(data, 2, 4, "agcout", 0);
    EXPECT_EQ(Dumps().size(), 1u);
}

TEST_F(QdspDump, MarkerAloneIsNotEnoughWithoutTheSetting) {
    Marker("agcout");
    ::setenv("VYX_DEBUG_DUMPS", "0", 1);
    const int16_t data[4] = {1, 2, 3, 4};
    VYX_fwrite_findordef(data, 2, 4, "agcout", 0);
    EXPECT_EQ(VYX_findfile("agcout"), 0);
    // The full-path write needs no marker, so here only the setting stops it.
    EXPECT_EQ(VYX_fwrite_t_QDSP(data, 2, 4, (dir_ + "other").c_str(), 0), 0u);
    EXPECT_TRUE(Dumps().empty());
}

TEST_F(QdspDump, NoDebugDirectoryMeansNoDumps) {
    // Before the engine sets the directory, a marker in the working directory must not count.
    const fs::path cwd = fs::current_path();
    fs::current_path(dir_);
    Marker("agcout");
    std::memset(VYX_gappfilepath_QDSP, 0, sizeof(VYX_gappfilepath_QDSP));
    const int16_t data[2] = {1, 2};
    EXPECT_EQ(VYX_findfile("agcout"), 0);
    VYX_fwrite_findordef(data, 2, 2, "agcout", 0);
    // Restored before TearDown deletes the folder, which would otherwise still be the working
    // directory.
    fs::current_path(cwd);
    EXPECT_TRUE(Dumps().empty());
}

TEST_F(QdspDump, DumpFileIsNamedAfterTheMarkerAndTheTime) {
    Marker("agcout");
    EXPECT_EQ(VYX_findfile("agcout"), 1);
    std::time_t before = std::time(nullptr);
    const int16_t data[3] = {100, -2, 7};
    VYX_fwrite_findordef(data, 2, 3, "agcout", 0);
    VYX_fwrite_findordef(data, 2, 3, "agcout", 0);
    std::time_t after = std::time(nullptr);
    auto dumps = Dumps();
    ASSERT_EQ(dumps.size(), 1u);
    bool matched = false;
    // The second may change between the two clock readings, so each second in the range is tried.
    for (std::time_t t = before; t <= after; ++t) {
        std::tm local{};
        localtime_r(&t, &local);
        char name[32];
        std::snprintf(name, sizeof(name), "agcout%02d-%02d-%02d.pcm", local.tm_hour, local.tm_min,
                      local.tm_sec);
        matched = matched || dumps[0].filename() == name;
    }
    EXPECT_TRUE(matched) << dumps[0];
    VYX_CloseDumps_QDSP();
    // Two writes of 3 samples of 2 bytes went into one file.
    EXPECT_EQ(fs::file_size(dumps[0]), 12u);
    EXPECT_EQ(fs::status(dumps[0]).permissions() & fs::perms::others_read, fs::perms::none);
}

TEST_F(QdspDump, FiftyNamesFillTheTableAndNullDataWritesFill) {
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(VYX_fwrite_t_QDSP(nullptr, 2, 50, (dir_ + "d" + std::to_string(i)).c_str(), 3), 50u) << i;
    }
    EXPECT_EQ(VYX_fwrite_t_QDSP(nullptr, 2, 50, (dir_ + "d50").c_str(), 3), 0u);
    // d0 is open, but null data with 4-byte items is refused.
    EXPECT_EQ(VYX_fwrite_t_QDSP(nullptr, 4, 50, (dir_ + "d0").c_str(), 3), 0u);
    // More fill samples than the local buffer holds are written in pieces.
    EXPECT_EQ(VYX_fwrite_t_QDSP(nullptr, 2, 5000, (dir_ + "d1").c_str(), -9), 5000u);
    VYX_CloseDumps_QDSP();
    EXPECT_EQ(Dumps().size(), 50u);
    int found = 0;
    for (auto& p : Dumps()) {
        // d10 to d19 start with d1 too; the 12 characters of HH-MM-SS.pcm give d1 a length of 14
        // and those 15.
        if (p.filename().string().rfind("d1", 0) == 0 &&
            p.filename().string().size() == std::string("d1").size() + 12) {
            // 50 samples of 3 from the loop, then 5000 of -9: 10100 bytes in one file.
            EXPECT_EQ(fs::file_size(p), 2u * 5050u);
            std::ifstream f(p, std::ios::binary);
            std::vector<int16_t> v(5050);
            f.read(reinterpret_cast<char*>(v.data()), 2 * 5050);
            EXPECT_EQ(v[0], 3);
            EXPECT_EQ(v[5049], -9);
            ++found;
        }
    }
    EXPECT_EQ(found, 1);
}

}  // namespace
