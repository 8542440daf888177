/*
 * Checks the log writer through real files in folders below the test data directory, and its line
 * format through direct calls to FormatLine. Most tests build a writer of their own, point it at a
 * fresh folder, enable writing and read the file back while it is still open, which works because
 * the writer flushes after each line. The file count limit is shared by all writers, so tests that
 * lower it set it back to 3 at the end. One test uses the process writer, since the macros and the
 * runtime hook reach no other.
 */
#include "runtime/sdk/log_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "runtime/sdk/sdk_test_util.h"
#include "runtime/sdk/sdk_util.h"

namespace fs = std::filesystem;

namespace {

using korvane::av::testing::SdkDataDirEnvironment;

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object, so it must not be deleted here.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SdkDataDirEnvironment);

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A writer whose clock the test sets.
class ClockedWriter : public LogWriter {
public:
    // Starts at zero and is not used by the LogWriter constructor, which runs before this member
    // exists. Set it and then call SetLogPath to get a file name from this clock.
    timeval now{};

protected:
    timeval Now() const override { return now; }
};

// Builds the time in the local zone, and the writer converts it back in the same zone, so the
// expected texts do not depend on where the test runs.
time_t LocalTimeOf(int year, int month, int day, int hour, int minute, int second) {
    tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // Lets mktime work out whether daylight saving applies; a fixed 0 could shift summer dates by
    // an hour.
    local.tm_isdst = -1;
    return mktime(&local);
}

// Removes what an earlier run left but does not create the folder. SetLogPath does that, and a
// test that needs files there beforehand has to create it.
std::string FreshDir(const std::string& name) {
    std::string dir = SdkDataDirEnvironment::Dir() + "/" + name;
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return dir;
}

// Wraps FormatLine, which takes a va_list, so that tests can pass plain arguments. It also checks
// for each formatted line that the returned length matches the text up to its terminator.
std::string Format(const timeval& now, uint32_t thread, int level, const char* tag, const char* file,
                   int line, const char* function, const char* format, ...) {
    char buffer[LogWriter::kMaxLineChars + 1];
    va_list arguments;
    va_start(arguments, format);
    const int length =
        LogWriter::FormatLine(buffer, now, thread, level, tag, file, line, function, format, arguments);
    va_end(arguments);
    EXPECT_EQ(length, static_cast<int>(std::strlen(buffer)));
    return buffer;
}

TEST(LogWriterTest, LimitsAndLevels) {
    LogWriter writer;
    // One bad threshold refuses the pair, so the valid 1 beside the 5 must not be stored either;
    // the defaults read back below prove it.
    EXPECT_EQ(writer.SetLogLevel(5, 1), 1004);
    EXPECT_EQ(writer.SetLogLevel(1, -2), 1004);
    int file = 0, console = 0;
    writer.GetLogLevel(file, console);
    EXPECT_EQ(file, LOG_LEVEL_INFO);
    EXPECT_EQ(console, LOG_LEVEL_ERROR);

    const struct {
        int megabytes;
        uint64_t bytes;
    } sizes[] = {{0, 52428800}, {51, 52428800}, {-3, 52428800}, {3, 5242880},
                 {1, 5242880},  {5, 5242880},   {20, 20971520}, {50, 52428800}};
    for (const auto& c : sizes) {
        writer.SetMaxFileSize(c.megabytes);
        EXPECT_EQ(writer.GetMaxFileSize(), c.bytes) << c.megabytes;
    }
    // The last entry leaves the shared count at 3 for the tests that follow.
    const struct { int in, out; } counts[] = {{4, 3}, {0, 3}, {1, 1}, {2, 2}, {3, 3}};
    for (const auto& c : counts) {
        LogWriter::SetMaxFileNum(c.in);
        EXPECT_EQ(LogWriter::GetMaxFileNum(), c.out) << c.in;
    }
}

TEST(LogWriterTest, NamesSuffixesAndTrimming) {
    EXPECT_EQ(LogWriter::GenLogFileName(LocalTimeOf(2021, 8, 7, 12, 0, 0), "KEVSDK", "log"),
              "KEVSDK_20210807.log");
    // The suffixes depend on the shared count, so it is set here and not taken from whichever test
    // ran before.
    LogWriter::SetMaxFileNum(3);
    EXPECT_EQ(LogWriter::GenLogFileSuffix(0), "");
    EXPECT_EQ(LogWriter::GenLogFileSuffix(1), ".1");
    EXPECT_EQ(LogWriter::GenLogFileSuffix(2), ".2");
    EXPECT_EQ(LogWriter::GenLogFileSuffix(3), "");

    EXPECT_EQ(LogWriter::LogTrimUin("123456789"), "*-6789");
    EXPECT_EQ(LogWriter::LogTrimUin("1234"), "*-");
    EXPECT_EQ(LogWriter::LogTrimUin(static_cast<const char*>(nullptr)), "");
    // Adds 2^32 to the number, which the cut to 32 bits removes again: 123456789 modulo 10000 is
    // 6789.
    EXPECT_EQ(LogWriter::LogTrimUin(uint64_t{0x100000000ULL + 123456789}), "*-6789");

    std::vector<std::string> names = {"KEVSDK_20210102.log", "KEVSDK_20210101.log.1", "KEVSDK_20210101.log",
                                      "KEVSDK_20210101.log.2"};
    // Oldest first means the earlier date leads, and within that date ".2" comes before ".1" and
    // the plain name.
    std::sort(names.begin(), names.end(), &LogWriter::CompareLogName);
    EXPECT_EQ(names, (std::vector<std::string>{"KEVSDK_20210101.log.2", "KEVSDK_20210101.log.1",
                                               "KEVSDK_20210101.log", "KEVSDK_20210102.log"}));
}

// Trimming from many threads at once gives each caller its own result.
TEST(LogWriterTest, LogTrimUinIsPerCall) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            // The threads' inputs differ in the last digit, so a result buffer shared between
            // calls would show up as another thread's digit.
            const std::string input = "99999000" + std::to_string(t);
            const std::string expected = "*-000" + std::to_string(t);
            for (int i = 0; i < 2000; ++i) {
                if (LogWriter::LogTrimUin(input.c_str()) != expected) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(LogWriterTest, LineFormat) {
    // The 123456 microseconds are divided by 1000 and appear as ".123".
    const timeval now{LocalTimeOf(2021, 12, 11, 8, 10, 16), 123456};
    const std::string line = Format(now, 1234567, LOG_LEVEL_INFO, "LongTagName", "/a/b/room_logic.cpp", 42,
                                    "korvane::av::CRoom::Enter", "hello %d", 7);
    // This location has 24 characters, so 20 spaces follow it to fill the 44.
    const std::string location = "room_logic.cpp(42):Enter";
    EXPECT_EQ(line, "12/11 08:10:16.123|I|12345|LongTag|" + location +
                        std::string(44 - location.size(), ' ') + "|hello 7\n");

    // Short thread id and tag are padded; a location longer than 44 characters is cut.
    const std::string padded =
        Format(now, 42, LOG_LEVEL_ERROR, "VYX", "/x/a_very_long_source_file_name_for_cutting.cpp", 1234,
               "Function", "x\n");
    // The file name alone is exactly 44 characters long, so the line number and the function are
    // cut off completely.
    EXPECT_EQ(padded.substr(0, 80),
              "12/11 08:10:16.123|E|   42|VYX    |a_very_long_source_file_name_for_cutting.cpp|");
    EXPECT_EQ(padded.substr(80), "x\n");  // already ends in a newline: none added

    const struct {
        int level;
        char letter;
    } letters[] = {{-1, 'F'}, {0, 'U'}, {1, 'E'}, {2, 'I'}, {3, 'D'}, {4, 'V'}};
    for (const auto& c : letters) {
        // Index 19 is the level letter: 18 characters of time and one separator come before it.
        EXPECT_EQ(Format(now, 1, c.level, "t", "f", 1, "g", "m")[19], c.letter);
    }

    // A message too long for the line is cut at 1023 characters without a newline.
    const std::string long_message(2000, 'z');
    const std::string cut = Format(now, 1, 1, "t", "f", 1, "g", "%s", long_message.c_str());
    // The prefix takes 80 characters, which leaves 943 of the 2000 for the message.
    EXPECT_EQ(cut.size(), 1023u);
    EXPECT_EQ(cut.back(), 'z');
}

TEST(LogWriterTest, DefaultDirectoryIsPrivateAndFileGetsLines) {
    LogWriter writer;
    const std::string dir = writer.GetLogFileDir();
    EXPECT_EQ(dir, std::string(getenv("VYX_DATA_DIR")));
    struct stat info {};
    ASSERT_EQ(stat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const std::string base = FreshDir("nested");
    const std::string nested = base + "/a/b";
    ASSERT_EQ(writer.SetLogPath(nested.c_str()), 0);
    // Checks the intermediate folders too, since a private last folder says nothing about the mode
    // of its parents.
    for (const std::string& part : {base, base + "/a", nested}) {
        ASSERT_EQ(stat(part.c_str(), &info), 0) << part;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << part;
    }
    EXPECT_EQ(writer.SetLogPath(""), 1004);

    writer.EnableWriteLog(true);
    ASSERT_TRUE(writer.IsFileOpen());
    EXPECT_EQ(writer.GetLogFilePath(),
              nested + "/" + LogWriter::GenLogFileName(time(nullptr), "KEVSDK", "log"));
    writer.WriteLog(LOG_LEVEL_INFO, "VYX", __FILE__, __LINE__, __func__, "written %s", "line");
    // DEBUG is 3 and the default file threshold is INFO, 2, so this line must not reach the file.
    writer.WriteLog(LOG_LEVEL_DEBUG, "VYX", __FILE__, __LINE__, __func__, "above threshold");
    const std::string text = ReadFile(writer.GetLogFilePath());
    EXPECT_NE(text.find("Start to print log. Process ID["), std::string::npos);
    EXPECT_NE(text.find("|I|"), std::string::npos);
    EXPECT_NE(text.find("|written line\n"), std::string::npos);
    EXPECT_EQ(text.find("above threshold"), std::string::npos);

    // Writing stays enabled throughout: threshold -1 closes the file, and going back to 2 opens it
    // again without another EnableWriteLog.
    EXPECT_EQ(writer.SetLogLevel(-1, -1), 0);
    EXPECT_FALSE(writer.IsFileOpen());
    EXPECT_EQ(writer.SetLogLevel(2, 1), 0);
    EXPECT_TRUE(writer.IsFileOpen());
}

TEST(LogWriterTest, RotationShiftsSuffixes) {
    LogWriter::SetMaxFileNum(3);
    LogWriter writer;
    const std::string dir = FreshDir("rotate");
    ASSERT_EQ(writer.SetLogPath(dir.c_str()), 0);
    writer.SetMaxFileSize(5);
    writer.EnableWriteLog(true);
    const std::string path = writer.GetLogFilePath();
    const std::string payload(900, 'p');
    // Each line is about 990 bytes: 6000 lines pass the 5 MB limit once, 12000 twice.
    for (int i = 0; i < 6000; ++i)
        writer.WriteLog(LOG_LEVEL_ERROR, "R", "f", 1, "g", "first %s", payload.c_str());
    ASSERT_TRUE(fs::exists(path + ".1"));
    EXPECT_FALSE(fs::exists(path + ".2"));
    // A line has 80 + 6 + 900 + 1 = 987 bytes, so the limit of 5242880 is passed after roughly
    // 5300 lines and the current file holds just the last 700 or so.
    EXPECT_LT(fs::file_size(path), 5242880u);
    for (int i = 0; i < 6000; ++i)
        writer.WriteLog(LOG_LEVEL_ERROR, "R", "f", 1, "g", "second %s", payload.c_str());
    ASSERT_TRUE(fs::exists(path + ".2"));
    EXPECT_NE(ReadFile(path + ".2").find("first"), std::string::npos);
    // The first rotated file was filled before the second loop began. The file now at ".1" has the
    // end of the first batch and the start of the second, so only its "second" lines are checked.
    EXPECT_EQ(ReadFile(path + ".2").find("second"), std::string::npos);
    EXPECT_NE(ReadFile(path + ".1").find("second"), std::string::npos);
}

TEST(LogWriterTest, RotationWithOneFileRestartsIt) {
    LogWriter::SetMaxFileNum(1);
    LogWriter writer;
    const std::string dir = FreshDir("rotate1");
    ASSERT_EQ(writer.SetLogPath(dir.c_str()), 0);
    writer.SetMaxFileSize(5);
    writer.EnableWriteLog(true);
    const std::string payload(900, 'p');
    for (int i = 0; i < 6000; ++i) writer.WriteLog(LOG_LEVEL_ERROR, "R", "f", 1, "g", "%s", payload.c_str());
    EXPECT_FALSE(fs::exists(writer.GetLogFilePath() + ".1"));
    // With 981 bytes a line the restart comes after about 5340 lines; the remaining 660 or so need
    // around 650 KB, below the 1 MB bound.
    EXPECT_LT(fs::file_size(writer.GetLogFilePath()), 1024u * 1024u);
    // Undoes the change to the shared count, which would otherwise alter rotation and pruning in
    // later tests.
    LogWriter::SetMaxFileNum(3);
}

TEST(LogWriterTest, DateChangeMovesToNewFileAndPrunesOldest) {
    LogWriter::SetMaxFileNum(2);
    const std::string dir = FreshDir("dates");
    // The folder must exist before the old files are written; an ofstream does not create
    // directories.
    fs::create_directories(dir);
    for (const char* old : {"KEVSDK_20200101.log", "KEVSDK_20200102.log", "KEVSDK_20200103.log"}) {
        std::ofstream(dir + "/" + old) << "old\n";
    }

    ClockedWriter writer;
    // Set before SetLogPath, which takes the file name and the remembered date from this clock.
    writer.now = {LocalTimeOf(2021, 3, 4, 23, 59, 59), 0};
    ASSERT_EQ(writer.SetLogPath(dir.c_str()), 0);
    // Three files for a limit of two: the oldest went.
    EXPECT_FALSE(fs::exists(dir + "/KEVSDK_20200101.log"));
    writer.EnableWriteLog(true);
    writer.WriteLog(LOG_LEVEL_ERROR, "VYX", "f", 1, "g", "before midnight");
    // Two seconds later but on the next day. Nothing else is called, so the write itself has to
    // notice the date and change files.
    writer.now = {LocalTimeOf(2021, 3, 5, 0, 0, 1), 0};
    writer.WriteLog(LOG_LEVEL_ERROR, "VYX", "f", 1, "g", "after midnight");

    EXPECT_EQ(writer.GetLogFilePath(), dir + "/KEVSDK_20210305.log");
    EXPECT_NE(ReadFile(dir + "/KEVSDK_20210305.log").find("after midnight"), std::string::npos);
    EXPECT_NE(ReadFile(dir + "/KEVSDK_20210304.log").find("before midnight"), std::string::npos);
    // The switch pruned down to the two newest files.
    EXPECT_FALSE(fs::exists(dir + "/KEVSDK_20200102.log"));
    // Four files exist at the switch, two from 2020 and two from 2021, so a limit of two removes
    // both older ones.
    EXPECT_FALSE(fs::exists(dir + "/KEVSDK_20200103.log"));
    LogWriter::SetMaxFileNum(3);
}

TEST(LogWriterTest, DeleteFilesReopensCurrentFile) {
    LogWriter writer;
    const std::string dir = FreshDir("delete");
    ASSERT_EQ(writer.SetLogPath(dir.c_str()), 0);
    writer.EnableWriteLog(true);
    std::ofstream(dir + "/KEVSDK_20000101.log") << "uploaded\n";
    // The second name does not exist and has to be skipped without stopping the rest of the work.
    writer.DeleteFiles({"KEVSDK_20000101.log", "missing.log"});
    EXPECT_FALSE(fs::exists(dir + "/KEVSDK_20000101.log"));
    // Shows that the file closed for the deletion was opened again and accepts lines.
    writer.WriteLog(LOG_LEVEL_ERROR, "VYX", "f", 1, "g", "still writing");
    EXPECT_NE(ReadFile(writer.GetLogFilePath()).find("still writing"), std::string::npos);
}

TEST(LogWriterTest, ProcessWriterMacrosAndRuntimeHook) {
    // The macros log through Current, which is null until this call has been made once.
    LogWriter* writer = LogWriter::GetInstance();
    ASSERT_EQ(LogWriter::Current(), writer);
    const std::string dir = FreshDir("process");
    ASSERT_EQ(writer->SetLogPath(dir.c_str()), 0);
    writer->EnableWriteLog(true);
    VYX_LOGE("NET", "macro line %d", 5);
    EXPECT_TRUE(writer->EnableWriteXpLog(true));
    xpsyslog(esyslog_error, "xpnet", 77, "runtime says %s", "hi");

    // Pieces of 800, 800 and 100 characters.
    korvane::av::util::PrintSeparate(std::string(800, 'a') + std::string(800, 'b') + std::string(100, 'c'));

    const std::string text = ReadFile(writer->GetLogFilePath());
    // The tag is padded to seven characters and the source path is reduced to its last part.
    EXPECT_NE(text.find("|NET    |log_writer_test.cpp("), std::string::npos);
    EXPECT_NE(text.find("macro line 5\n"), std::string::npos);
    // The hook passes the module as both tag and function and a fixed word as the file, so the
    // module appears twice.
    EXPECT_NE(text.find("|xpnet  |XPLOG(77):xpnet"), std::string::npos);
    EXPECT_NE(text.find("runtime says hi"), std::string::npos);
    // The separator before and the newline after the run of letters show that this piece was
    // logged as a line of its own and not joined to the next.
    EXPECT_NE(text.find("|" + std::string(800, 'a') + "\n"), std::string::npos);
    EXPECT_NE(text.find("|" + std::string(800, 'b') + "\n"), std::string::npos);
    EXPECT_NE(text.find("|" + std::string(100, 'c') + "\n"), std::string::npos);
}

TEST(LogWriterTest, LogPathQueriesGiveTheDocumentsFolderUnterminated) {
    char plain[1024] = {};
    char other[1024];
    // Filled with a visible character so that a terminator written past the path would be noticed;
    // the zero-filled buffer above can be read as a string directly.
    std::memset(other, 'x', sizeof(other));
    ASSERT_EQ(GetLogPath(plain), 0);
    ASSERT_EQ(GetLogPathForMac(other), 0);
    const std::string folder = getenv("VYX_DATA_DIR");
    EXPECT_EQ(std::string(plain), folder);
    EXPECT_EQ(std::string(other, folder.size()), folder);
    EXPECT_EQ(other[folder.size()], 'x');  // no terminator written
    EXPECT_EQ(GetLogPathForMac(nullptr), -1);
}

}  // namespace
