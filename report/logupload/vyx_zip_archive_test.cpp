/*
 * Writes archives with VyxZipArchive in a scratch folder and reads them back with the unzip
 * command, so a separate program judges the format. The tests cover contents and names, the return
 * values for bad sources and closed archives, and an archive finished by its destructor.
 */
#include "report/logupload/vyx_zip_archive.h"

#include <gtest/gtest.h>

#include "report/logupload/logupload_test_util.h"

namespace korvane::av {
namespace {

using namespace logreport::testing;

TEST(VyxZipArchiveTest, EntriesKeepTheirBytesUnderBareNamesAndPassTheArchiveCheck) {
    ScratchDir dir;
    std::string big;
    // The lines add up to 118890 bytes, which is 29 full chunks and a last one of 106, so the
    // partial final read is covered too.
    for (int i = 0; i < 5000; ++i)
        big += "line " + std::to_string(i) + " of a log file\n";  // many 4096-byte chunks
    WriteFile(dir / "KEVSDK_20200913.log", big);
    // The explicit length is needed because the text starts with a zero byte, at which a plain
    // literal would end.
    WriteFile(dir / "imsdk_20200913.xlog", std::string("\x00\x01\xff", 3));
    VyxZipArchive zip;
    ASSERT_TRUE(zip.CreateZipFile(dir / "a_b_1.zip"));
    EXPECT_TRUE(zip.AddFileToZip(dir / "KEVSDK_20200913.log", "KEVSDK_20200913.log"));
    EXPECT_TRUE(zip.AddFileToZip(dir / "imsdk_20200913.xlog", "imsdk_20200913.xlog"));
    ASSERT_TRUE(zip.CloseZipFile());

    int status = 0;
    const std::string check = RunCommand("unzip -t " + (dir / "a_b_1.zip"), status);
    EXPECT_EQ(status, 0) << check;
    EXPECT_EQ(RunCommand("unzip -p " + (dir / "a_b_1.zip") + " KEVSDK_20200913.log", status), big);
    EXPECT_EQ(RunCommand("unzip -p " + (dir / "a_b_1.zip") + " imsdk_20200913.xlog", status),
              std::string("\x00\x01\xff", 3));
    const std::string listing = RunCommand("unzip -Z1 " + (dir / "a_b_1.zip"), status);
    EXPECT_EQ(listing, "KEVSDK_20200913.log\nimsdk_20200913.xlog\n");
}

TEST(VyxZipArchiveTest, EmptyOrMissingSourcesLeaveEmptyEntriesAndClosedArchivesRefuseWork) {
    ScratchDir dir;
    WriteFile(dir / "empty.log", "");
    VyxZipArchive zip;
    EXPECT_FALSE(zip.AddFileToZip(dir / "empty.log", "empty.log"));  // nothing open yet
    EXPECT_FALSE(zip.CloseZipFile());
    ASSERT_TRUE(zip.CreateZipFile(dir / "x.zip"));
    EXPECT_FALSE(zip.AddFileToZip(dir / "empty.log", "empty.log"));
    // The entry is opened before the source, so the missing file still appears in the listing
    // below.
    EXPECT_FALSE(zip.AddFileToZip(dir / "missing.log", "missing.log"));
    EXPECT_TRUE(zip.CloseZipFile());
    EXPECT_FALSE(zip.CloseZipFile());
    int status = 0;
    EXPECT_EQ(RunCommand("unzip -Z1 " + (dir / "x.zip"), status), "empty.log\nmissing.log\n");
    EXPECT_EQ(RunCommand("unzip -p " + (dir / "x.zip") + " empty.log", status), "");
    RunCommand("unzip -t " + (dir / "x.zip"), status);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(zip.CreateZipFile(dir / "no-such-dir/y.zip"));
}

TEST(VyxZipArchiveTest, DestructorFinishesAnOpenArchive) {
    ScratchDir dir;
    WriteFile(dir / "a.log", "abc");
    {
        // The inner scope ends before unzip runs, so the destructor has finished the archive by
        // then.
        VyxZipArchive zip;
        ASSERT_TRUE(zip.CreateZipFile(dir / "d.zip"));
        ASSERT_TRUE(zip.AddFileToZip(dir / "a.log", "a.log"));
    }
    int status = 0;
    RunCommand("unzip -t " + (dir / "d.zip"), status);
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace korvane::av
