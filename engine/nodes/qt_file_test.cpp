/*
 * Checks the packet dump writer against files on disk, byte for byte. The fixture points the dump
 * settings at a temporary folder of its own, and the tests compare what was written with bytes
 * built by separate helpers. They cover the record format, file permissions, refusal while dumps
 * are off, bad targets, and the size limit with its restart, including a restart that fails.
 */
#include "engine/nodes/qt_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/os/debug_dump.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Spelled out by hand instead of built from the QTFILE constants, so a change to the format on
// disk makes the tests fail.
const Bytes kHeader = {'Q', 'T', 'L', 'K', 12, 0, 0, 0, 2, 0, 0, 0};

// Builds the expected record without the writer's own code: a 20-byte head of 8 + 4 + 4 + 4 bytes,
// low byte first, then the packet.
Bytes Record(uint64_t time, uint32_t first, uint32_t second, const Bytes& packet) {
    Bytes out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(time >> (8 * i)));
    for (uint32_t v : {first, second, static_cast<uint32_t>(packet.size())})
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    out.insert(out.end(), packet.begin(), packet.end());
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class QTFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test runs going on at the same time out of each other's folders;
        // remove_all then clears what an earlier process with the same id may have left.
        root_ = fs::temp_directory_path() / ("vyx_qtfile_test_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        ::setenv("VYX_DATA_DIR", (root_ / "docs").c_str(), 1);
        ::setenv("VYX_DEBUG_DUMPS", "1", 1);
        folder_ = TE::ZoftDebugDumpFolder();
        ASSERT_FALSE(folder_.empty());
        path_ = folder_ + "/NetSrcDump--01-02-03.csv";
    }
    void TearDown() override {
        ::unsetenv("VYX_DATA_DIR");
        ::unsetenv("VYX_DEBUG_DUMPS");
        fs::remove_all(root_);
    }
    static Bytes ReadAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    static mode_t Mode(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        // Keeps the permission bits and drops the file type, so the result compares directly with
        // 0600.
        return st.st_mode & 0777;
    }

    fs::path root_;
    std::string folder_;
    std::string path_;
};

TEST_F(QTFileTest, WritesHeaderAndRecordsByteExactPrivateFile) {
    const Bytes eos = {0x10, 0x03, 0x40, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00};
    const Bytes voice = {0x10, 0x03, 0x57, 0xAA, 0xBB, 0xCC};
    {
        // The inner scope closes the file before it is read back; until then records may still sit
        // in the stdio buffer.
        TE::CQTFile file;
        ASSERT_EQ(file.OpenWrite(path_.c_str(), 0, 0), 0);
        EXPECT_EQ(file.Write(eos.data(), static_cast<int>(eos.size()), 0x0102030405060708LL, 0x11223344u,
                             0xAABBCCDDu),
                  0);
        EXPECT_EQ(file.Write(voice.data(), static_cast<int>(voice.size()), 200000, 7, 0), 0);
        // A null packet is accepted with length 0 and yields a bare head, in which the time of -1
        // reads back as all one bits.
        EXPECT_EQ(file.Write(nullptr, 0, -1, 0, 0xFFFFFFFFu), 0);
        // Refused records leave the file as it is.
        EXPECT_EQ(file.Write(nullptr, 4, 0, 0, 0), -1);
        EXPECT_EQ(file.Write(voice.data(), -1, 0, 0, 0), -1);
    }
    const Bytes expected = Concat({kHeader, Record(0x0102030405060708ULL, 0x11223344u, 0xAABBCCDDu, eos),
                                   Record(200000, 7, 0, voice), Record(~0ULL, 0, 0xFFFFFFFFu, {})});
    EXPECT_EQ(ReadAll(path_), expected);
    EXPECT_EQ(Mode(path_), 0600u);
}

TEST_F(QTFileTest, RefusedWhenDumpsAreOff) {
    // The setting changes after SetUp ran with dumps on, so this also shows that it is looked up
    // again when a file is opened.
    for (const char* setting : {"", "0", "true"}) {
        SCOPED_TRACE(setting);
        ::setenv("VYX_DEBUG_DUMPS", setting, 1);
        TE::CQTFile file;
        EXPECT_EQ(file.OpenWrite(path_.c_str(), 0, 0), -1);
        EXPECT_FALSE(file.IsOpen());
        const uint8_t pkt[2] = {1, 2};
        EXPECT_EQ(file.Write(pkt, 2, 0, 0, 0), -1);
        EXPECT_FALSE(fs::exists(path_));
    }
    ::unsetenv("VYX_DEBUG_DUMPS");
    TE::CQTFile file;
    EXPECT_EQ(file.OpenWrite(path_.c_str(), 0, 0), -1);
    EXPECT_FALSE(fs::exists(path_));
}

TEST_F(QTFileTest, OpenRefusesBadTargetsAndTightensLeftoverFile) {
    TE::CQTFile file;
    EXPECT_EQ(file.OpenWrite(nullptr, 0, 0), -1);
    // Missing folders are not created on the way to the file.
    EXPECT_EQ(file.OpenWrite((folder_ + "/missing/dir/x.csv").c_str(), 0, 0), -1);
    EXPECT_FALSE(file.IsOpen());

    // A symbolic link planted at the dump path is not followed.
    const std::string target = (root_ / "elsewhere").string();
    std::ofstream(target) << "keep";
    fs::create_symlink(target, path_);
    EXPECT_EQ(file.OpenWrite(path_.c_str(), 0, 0), -1);
    EXPECT_EQ(ReadAll(target), (Bytes{'k', 'e', 'e', 'p'}));
    // The link has to go first, or the next open would be refused for the same reason.
    fs::remove(path_);

    // A world-readable file from an earlier run is truncated and made private.
    std::ofstream(path_) << "old contents";
    ::chmod(path_.c_str(), 0644);
    ASSERT_EQ(file.OpenWrite(path_.c_str(), 0, 0), 0);
    EXPECT_EQ(Mode(path_), 0600u);
}

TEST_F(QTFileTest, SizeLimitedFileRestartsWithFreshHeader) {
    const Bytes a = {1, 2, 3, 4}, b = {5, 6, 7, 8}, c = {9, 10, 11, 12}, d = {13};
    {
        TE::CQTFile file;
        ASSERT_EQ(file.OpenWrite(path_.c_str(), TE::QTFILE_MODE_SIZE_LIMITED, 10), 0);
        EXPECT_EQ(file.Write(a.data(), 4, 1, 0, 0), 0);  // 4 counted
        EXPECT_EQ(file.Write(b.data(), 4, 2, 0, 0), 0);  // 8 counted
        EXPECT_EQ(file.Write(c.data(), 4, 3, 0, 0), 0);  // 12 reaches 10: restart, then write
        EXPECT_EQ(file.Write(d.data(), 1, 4, 0, 0), 0);
    }
    // The restart truncates the file, so the records of a and b are gone, and c follows a new
    // header.
    EXPECT_EQ(ReadAll(path_), Concat({kHeader, Record(3, 0, 0, c), Record(4, 0, 0, d)}));

    // Other modes, or no positive limit, never restart.
    for (auto [mode, limit] : {std::pair{0, int64_t{4}}, std::pair{1, int64_t{0}}}) {
        {
            TE::CQTFile file;
            ASSERT_EQ(file.OpenWrite(path_.c_str(), mode, limit), 0);
            // Either pair would restart the file here if Write checked less: 4 bytes reach the
            // limit of 4 in mode 0, and also the limit of 0 in mode 1.
            EXPECT_EQ(file.Write(a.data(), 4, 1, 0, 0), 0);
            EXPECT_EQ(file.Write(b.data(), 4, 2, 0, 0), 0);
        }
        EXPECT_EQ(ReadAll(path_), Concat({kHeader, Record(1, 0, 0, a), Record(2, 0, 0, b)}));
    }
}

TEST_F(QTFileTest, FailedRestartWritesNothing) {
    const Bytes a = {1, 2, 3, 4};
    TE::CQTFile file;
    ASSERT_EQ(file.OpenWrite(path_.c_str(), TE::QTFILE_MODE_SIZE_LIMITED, 6), 0);
    EXPECT_EQ(file.Write(a.data(), 4, 1, 0, 0), 0);
    ::setenv("VYX_DEBUG_DUMPS", "0", 1);  // the restart cannot open the file again
    // 4 + 4 = 8 passes the limit of 6. The restart closes the old file before it tries to open the
    // new one, so the failure leaves none open and the next write is refused too.
    EXPECT_EQ(file.Write(a.data(), 4, 2, 0, 0), -1);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Write(a.data(), 4, 3, 0, 0), -1);
}

}  // namespace
