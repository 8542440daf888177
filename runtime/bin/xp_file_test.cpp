/*
 * Tests the file and directory classes and the xpio functions against the real file system. Each
 * test works in a fresh temporary directory that the fixture creates before it and deletes after
 * it, so tests share no files. They cover creation and listing, copying, stream access with name
 * splitting, and finally the same operations through 16-bit paths.
 */
#include "runtime/bin/xp_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "runtime/bin/xp_directory.h"
#include "runtime/bin/xpio.h"

namespace korvane::av::xp::io {
namespace {

class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/vyx_bin_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf " + root_).c_str()); }
    std::string P(const std::string& rel) const { return root_ + "/" + rel; }
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the next line of a test runs.
    void Write(const std::string& rel, const std::string& text) const { std::ofstream(P(rel)) << text; }
    std::string root_;
};

TEST_F(FileTest, CreateMakesMissingParents) {
    ASSERT_TRUE(CDirectory::Create(P("a").c_str()));
    // Neither "a/b" nor "a/b/c" exists yet, so this call has to make both.
    EXPECT_TRUE(CDirectory::Create(P("a/b/c").c_str()));
    EXPECT_TRUE(CDirectory::IsDir(P("a/b/c").c_str()));
    // The directory was made as a parent above, and Create reports false for one that is already
    // there.
    EXPECT_FALSE(CDirectory::Create(P("a/b").c_str()));
    EXPECT_FALSE(CDirectory::Create(nullptr));
}

TEST_F(FileTest, ListDepthHiddenAndOrder) {
    CDirectory::Create(P("d").c_str());
    CDirectory::Create(P("d/sub").c_str());
    Write("d/zeta", "z");
    Write("d/alpha", "a");
    Write("d/.hidden", "h");
    Write("d/sub/inner", "i");

    xpstl::vector<strutf8> top;
    // Depth 1 keeps "sub" itself but not "sub/inner", and ".hidden" is dropped because its flag is
    // missing: three entries remain.
    ASSERT_TRUE(CDirectory::List(P("d").c_str(), top, 1, CDirectory::ListFiles | CDirectory::ListDirs));
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(std::string(top.data()[0].c_str()), P("d/alpha"));
    EXPECT_EQ(std::string(top.data()[1].c_str()), P("d/sub"));
    EXPECT_EQ(std::string(top.data()[2].c_str()), P("d/zeta"));

    xpstl::vector<strutf8> all;
    // Depth 0 sets no limit, and without ListDirs "sub" is entered but not listed. The sorted
    // result is .hidden, alpha, sub/inner, zeta, since '.' comes before the letters.
    ASSERT_TRUE(CDirectory::List(P("d").c_str(), all, 0, CDirectory::ListFiles | CDirectory::ListHidden));
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(std::string(all.data()[0].c_str()), P("d/.hidden"));
    EXPECT_EQ(std::string(all.data()[2].c_str()), P("d/sub/inner"));
    EXPECT_FALSE(CDirectory::List(P("missing").c_str(), all, 0, 1));
}

TEST_F(FileTest, CopyFileKeepsDestinationWhenSourceIsMissing) {
    Write("dst", "keep me");
    EXPECT_EQ(xpio_copyfile(P("nosuch").c_str(), P("dst").c_str()), 0);
    // The 7 bytes of "keep me" must survive, so a copy may not empty the destination before it
    // knows that the source can be read.
    EXPECT_EQ(xpio_fsize(P("dst").c_str()), 7u);
    Write("empty", "");
    // An empty source is still a successful copy and must leave an existing file of 0 bytes.
    EXPECT_EQ(xpio_copyfile(P("empty").c_str(), P("copy").c_str()), 1);
    EXPECT_TRUE(CFile::IsExisted(P("copy").c_str()));
    EXPECT_EQ(xpio_fsize(P("copy").c_str()), 0u);
    EXPECT_EQ(xpio_copyfile(P("dst").c_str(), P("copy").c_str()), 1);
    EXPECT_EQ(xpio_fsize(P("copy").c_str()), 7u);
    // A file copied onto itself (also by another name) keeps its bytes.
    EXPECT_EQ(xpio_copyfile(P("copy").c_str(), P("copy").c_str()), 1);
    EXPECT_EQ(xpio_fsize(P("copy").c_str()), 7u);
    EXPECT_EQ(xpio_copyfile(P("copy").c_str(), (root_ + "/./copy").c_str()), 1);
    EXPECT_EQ(xpio_fsize(P("copy").c_str()), 7u);
}

TEST_F(FileTest, FileReadWriteAndNames) {
    CFile f;
    // The closed object answers -1 before the buffer is touched, so the null pointer does no harm.
    EXPECT_EQ(f.Read(nullptr, 1), -1);
    ASSERT_TRUE(f.Open(P("f.bin").c_str(), "w+b"));
    // The object still holds its first stream, so the second Open is refused whatever the mode.
    EXPECT_FALSE(f.Open(P("f.bin").c_str(), "rb"));
    EXPECT_EQ(f.Write("hello", 5), 5);
    EXPECT_EQ(f.GetSize(), 5);
    // Besides setting the offset, a seek is required by C between writing to and reading from the
    // same stream.
    ASSERT_TRUE(f.Seek(1, CFile::SeekBegin));
    char buf[16] = {};
    // Of 5 bytes, 4 are left after offset 1, so the read stops at the end of file. The zeroed
    // buffer ends the string for the next check.
    EXPECT_EQ(f.Read(buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "ello");
    EXPECT_TRUE(f.SetSize(2));
    EXPECT_EQ(f.GetSize(), 2);
    EXPECT_EQ(strutf8(f.GetFolderName()).view(), root_);
    f.Close();
    EXPECT_EQ(CFile::GetFolderName("plain").view(), "");
    // Both separators count, and the last one decides.
    EXPECT_EQ(CFile::GetFileName("a\\b/c.txt").view(), "c.txt");
    EXPECT_TRUE(CFile::Move(P("f.bin").c_str(), P("g.bin").c_str()));
    EXPECT_TRUE(CFile::Remove(P("g.bin").c_str()));
    EXPECT_FALSE(CFile::IsExisted(P("g.bin").c_str()));
    ASSERT_NE(xpio_getinstalldir(), nullptr);
    EXPECT_EQ(std::string(xpio_getinstalldir()).back(), '/');
    uint64_t total = 0;
    EXPECT_GT(xpio_fsinfo(root_.c_str(), &total), 0u);
    EXPECT_GT(total, 0u);
}

TEST_F(FileTest, SixteenBitPathsReachTheSameFiles) {
    // Neither directory exists, so Create has to make the accented parent as well. In these
    // literals a hex escape runs on over following hex digits; the '/' or '.' after it ends it.
    const strutf16 dir(P("d\xC3\xA9/sub").c_str());  // "dé/sub": not ASCII, so conversion matters
    EXPECT_TRUE(CDirectory::Create(dir));
    EXPECT_TRUE(CDirectory::IsDir(P("d\xC3\xA9/sub").c_str()));
    EXPECT_TRUE(CDirectory::IsExisted(dir));
    EXPECT_EQ(CDirectory::ExpandDir(dir).view(), P("d\xC3\xA9/sub"));
    const strutf16 file(P("d\xC3\xA9/sub/f\xC3\xBC.txt").c_str());
    {
        // The inner scope destroys the file object, which closes the stream, so all 7 bytes are on
        // disk when the size is asked for below.
        CFile f;
        ASSERT_TRUE(f.Open(file, "wb"));
        EXPECT_EQ(f.Write("seven b", 7), 7);
    }
    EXPECT_EQ(xpio_fsize(P("d\xC3\xA9/sub/f\xC3\xBC.txt").c_str()), 7u);
    EXPECT_EQ(xpio_fsize(file), 7u);
    EXPECT_EQ(CFile::GetFileName(file).view(), "f\xC3\xBC.txt");
    EXPECT_EQ(CFile::GetFolderName(file).view(), P("d\xC3\xA9/sub"));
    const strutf16 copy(P("d\xC3\xA9/copy.txt").c_str());
    EXPECT_EQ(xpio_copyfile(file, copy), 1);
    struct stat info {};
    ASSERT_TRUE(CFile::Stat(copy, &info));
    EXPECT_EQ(info.st_size, 7);
    xpstl::vector<strutf8> listed;
    ASSERT_TRUE(CDirectory::List(strutf16(P("d\xC3\xA9").c_str()), listed, 0, CDirectory::ListFiles));
    // The files are "copy.txt" and the one in "sub"; the directory is not counted, and 'c' sorts
    // before 's'.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].view(), P("d\xC3\xA9/copy.txt"));
    EXPECT_TRUE(CFile::Move(copy, strutf16(P("moved.txt").c_str())));
    EXPECT_TRUE(CFile::IsExisted(strutf16(P("moved.txt").c_str())));
    EXPECT_TRUE(CFile::Remove(strutf16(P("moved.txt").c_str())));
    EXPECT_FALSE(CFile::IsExisted(P("moved.txt").c_str()));
    uint64_t total = 0;
    EXPECT_GT(xpio_fsinfo(dir, &total), 0u);
    CDirectory folder;
    // Read mode matters: fopen can open a directory for reading but not for writing. The
    // destructor closes the stream.
    EXPECT_TRUE(folder.Open(dir, "r"));
}

}  // namespace
}  // namespace korvane::av::xp::io
