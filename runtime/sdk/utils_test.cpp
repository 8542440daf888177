/*
 * Exercises the SDK's base services: error code mapping, version text, utility functions, the ring
 * buffer, Base64 and file search. Most cases are tables of input and expected output, with the
 * failing input printed beside the mismatch. Some tests touch process-wide state, namely the
 * application version, the context pointer and the device record, so the first two are put back
 * before the test ends.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <list>

#include "runtime/sdk/error_base.h"
#include "runtime/sdk/file_util.h"
#include "runtime/sdk/oi_base64.h"
#include "runtime/sdk/ring_buffer.h"
#include "runtime/sdk/sdk_util.h"
#include "runtime/sdk/version_help.h"

namespace korvane::av {
namespace {

// Several application codes share one result: 80, 27 and 34 all give 7006, while 35 and -1 both
// give 7004.
TEST(ErrorBaseTest, ApplicationCodes) {
    AVScopePtr<ErrorBase> mapper;
    ASSERT_TRUE(ErrorBase::GetInstance(mapper));
    const struct {
        int in, out;
    } cases[] = {{0, 0},     {79, 1004}, {80, 7006}, {27, 7006}, {34, 7006},
                 {88, 7005}, {89, 7012}, {35, 7004}, {-1, 7004}};
    for (const auto& c : cases) EXPECT_EQ(mapper->ToAVErrorImpl(AppMultiCsReturnCode{c.in}), c.out) << c.in;
}

// Room codes 0 and -1 both count as success, and -21 and 5 both give 10001.
TEST(ErrorBaseTest, RoomCodesAndTexts) {
    AVScopePtr<ErrorBase> mapper;
    ASSERT_TRUE(ErrorBase::GetInstance(mapper));
    const struct {
        int in, out;
    } codes[] = {{0, 0},        {-1, 0},       {-2, 10007},  {-7, 10012},  {-8, 1005},
                 {-9, 10013},   {-13, 10017},  {-14, 10003}, {-15, 10018}, {-20, 10023},
                 {-100, 10024}, {-101, 10025}, {-21, 10001}, {5, 10001}};
    for (const auto& c : codes) EXPECT_EQ(mapper->ToAVErrorImpl(InterMuLtiCsReturnCode{c.in}), c.out) << c.in;

    // The three kinds of text are covered: -1 leaves the caller's string alone, -8 gives a fixed
    // sentence that ignores command and message, and -14 and -3 build a sentence from code,
    // command and message.
    const struct {
        int code;
        int result;
        const char* text;
    } texts[] = {
        {-1, 0, "unchanged"},
        {-8, 1005, "waiting timeout, please check your network"},
        {-14, 10003, "server response error error = -14 cmd = (0x109_0x10A) message = unknown error"},
        {-3, 10001, "server response error error = -3 cmd = (0x109_0x10A) message = unknown error"},
    };
    for (const auto& c : texts) {
        // Preset for every row, so that the success row can show the string was not written.
        std::string out = "unchanged";
        EXPECT_EQ(mapper->ToAVErrorwithStrImpl(InterMuLtiCsReturnCode{c.code}, "(0x109_0x10A)",
                                               "unknown error", out),
                  c.result);
        EXPECT_EQ(out, c.text);
    }
}

TEST(VersionHelpTest, NumberAndTextFromBuildDate) {
    EXPECT_EQ(VersionHelp::BuildDayFromDate("Aug 27 2021"), 827u);
    // The compiler's date pads a one-digit day with a space, hence the two blanks; January 5
    // becomes 100 + 5.
    EXPECT_EQ(VersionHelp::BuildDayFromDate("Jan  5 2022"), 105u);
    // Major 2, minor 8 and patch 3 fill the upper half as 0x0283, and 827 is 0x033B in the lower
    // half.
    EXPECT_EQ(VersionHelp::MakeVersion(827), 0x0283033Bu);
    EXPECT_EQ(VersionHelp::MakeVersionText("0a1b2c3d", 827), "2.8.3.0a1b2c3d@827");

    // This build: the text carries eight lower-case hex digits and the build day of the number.
    const std::string text = VersionHelp::GetVersionText();
    const uint32_t day = VersionHelp::GetVersion() & 0xFFFF;
    EXPECT_EQ(VersionHelp::GetVersion() & 0xFFFF0000u, 0x02830000u);
    ASSERT_EQ(text.rfind("2.8.3.", 0), 0u);
    // "2.8.3." takes 6 characters and the build id 8, so the "@" stands at index 14.
    EXPECT_EQ(text.substr(14), "@" + std::to_string(day));
    EXPECT_EQ(text.substr(6, 8).find_first_not_of("0123456789abcdef"), std::string::npos);

    EXPECT_EQ(VersionHelp::GetAppVersion(), "Unknown");
    VersionHelp::SetAppVersion(nullptr);
    EXPECT_EQ(VersionHelp::GetAppVersion(), "");
    // The application version is process-wide: put the default back for whatever runs next.
    VersionHelp::SetAppVersion("Unknown");
}

TEST(UtilTest, HashFormatAndTime) {
    EXPECT_EQ(util::calc_string_hash(""), 0u);
    EXPECT_EQ(util::calc_string_hash("a"), 97u);
    EXPECT_EQ(util::calc_string_hash("ab"), (97u << 19) + 98u);
    // Bytes above 0x7F count negative.
    EXPECT_EQ(util::calc_string_hash("\xff"), 0xFFFFFFFFu);

    EXPECT_EQ(util::FormatString("%d-%s", 4, "x"), "4-x");
    // The formatter's buffer is 1024 bytes, one of them for the terminator, so 2000 characters are
    // cut to 1023.
    EXPECT_EQ(util::FormatString("%s", std::string(2000, 'q').c_str()).size(), 1023u);

    EXPECT_EQ(util::TimeTick2LocalTime(util::GetCurTimeTick()).size(), 12u);
    // Only the length is compared, because the local date of time 0 depends on the time zone: it
    // may be 1969/12/31 or 1970/01/01.
    EXPECT_EQ(util::TimeTick2LocalDate(0).size(), 10u);
    // The date, a blank, the time and the dot take 10 + 1 + 8 + 1 = 20 characters, which leaves
    // the milliseconds, 1234 % 1000.
    EXPECT_EQ(util::TimeTick2LocalDateTime(1234).substr(20), "234");
    EXPECT_TRUE(util::IsUseHttps());
}

TEST(UtilTest, ContextQueriesWithoutAndWithContext) {
    // Runs before any registration, so it covers the null context; it relies on no earlier test
    // leaving one behind.
    EXPECT_FALSE(util::IsAVCoreRoomMultiEntered());
    // Reports both context and room as 2, the started and entered states, but the room as not
    // inited, so that IsAVCoreRoomMultiInit fails on that last condition alone.
    struct Context : AVCoreContextQuery {
        int GetState() override { return 2; }
        int GetRoomState() override { return 2; }
        bool IsCurrentRoomInited() override { return false; }
        bool IsRoomLogicConnected() override { return true; }
    } context;
    util::SetAVCoreContext(&context);
    EXPECT_TRUE(util::IsAVContextStartOK());
    EXPECT_TRUE(util::IsAVCoreRoomMultiEntered());
    EXPECT_FALSE(util::IsAVCoreRoomMultiInit());
    EXPECT_TRUE(util::IsAVCoreRoomMultiConnected());
    // Needed before the local context goes out of scope, because the registration is a raw pointer
    // to it.
    util::SetAVCoreContext(nullptr);
    EXPECT_EQ(util::GetAVCoreContext(), nullptr);
}

TEST(UtilTest, DeviceInfoIsCopied) {
    util::tagDeviceInfo info;
    info.device_name = "box";
    info.cpu_score = 7;
    util::SetDeviceInfo(info);
    // Changing the caller's record after the call must not reach the stored one.
    info.device_name = "changed";
    EXPECT_EQ(util::GetDeviceInfo().device_name, "box");
    EXPECT_EQ(util::GetDeviceInfo().cpu_score, 7);
}

TEST(RingBufferTest, AllOrNothingWithWrap) {
    CRingBuffer ring(8);
    uint8_t in[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Nine bytes exceed the capacity of 8, so nothing is stored; a partial push would return 8.
    EXPECT_EQ(ring.Push(in, 9), 0);
    EXPECT_EQ(ring.Push(in, 0), 0);
    EXPECT_EQ(ring.Push(in, 8), 8);
    EXPECT_EQ(ring.GetRemain(), 0);
    uint8_t out[9] = {};
    // Leaves 4 to 8 in the ring, five bytes, and frees exactly the three places that the next push
    // needs.
    EXPECT_EQ(ring.Pop(out, 3), 3);
    EXPECT_EQ(out[2], 3);
    uint8_t more[3] = {10, 11, 12};
    EXPECT_EQ(ring.Push(more, 3), 3);  // wraps at the end of the storage
    EXPECT_EQ(ring.GetLenght(), 8);
    // Asking for more than the ring holds takes nothing, and the length stays at 8.
    EXPECT_EQ(ring.Pop(out, 9), 0);
    EXPECT_EQ(ring.GetLenght(), 8);
    EXPECT_EQ(ring.Pop(out, 8), 8);
    // The order of arrival survives the wrap: the five older bytes come first, then 10, 11 and 12.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{4, 5, 6, 7, 8, 10, 11, 12}));
    EXPECT_TRUE(ring.IsEmpty());
    ring.Push(in, 2);
    ring.Clear();
    EXPECT_TRUE(ring.IsEmpty());
}

TEST(Base64Test, EncodesAndChecksCapacityIncludingTerminator) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"abc", "YWJj"}, {"a", "YQ=="}, {"ab", "YWI="}, {"", ""}, {"hello!", "aGVsbG8h"}};
    for (const auto& c : cases) {
        char out[32];
        // Goes in as the capacity of the buffer and comes back as the text length without the
        // terminator.
        int size = sizeof(out);
        ASSERT_EQ(OI_base64_encode(reinterpret_cast<const unsigned char*>(c.in),
                                   static_cast<int>(strlen(c.in)), out, &size),
                  0);
        EXPECT_STREQ(out, c.out);
        EXPECT_EQ(size, static_cast<int>(strlen(c.out)));
    }
    // Four text bytes need five bytes of capacity: four is refused and nothing is written.
    char guard[6] = {'#', '#', '#', '#', '#', '#'};
    int size = 4;
    EXPECT_EQ(OI_base64_encode(reinterpret_cast<const unsigned char*>("abc"), 3, guard, &size), -1);
    EXPECT_EQ(guard[4], '#');
    size = 5;
    EXPECT_EQ(OI_base64_encode(reinterpret_cast<const unsigned char*>("abc"), 3, guard, &size), 0);
    EXPECT_STREQ(guard, "YWJj");
    // The sixth byte is still the marker, so the call wrote four characters and one terminator and
    // no more.
    EXPECT_EQ(guard[5], '#');
    // A missing size pointer and a negative input length are both refused with -1.
    EXPECT_EQ(OI_base64_encode(reinterpret_cast<const unsigned char*>("abc"), 3, guard, nullptr), -1);
    size = 5;
    EXPECT_EQ(OI_base64_encode(reinterpret_cast<const unsigned char*>("abc"), -3, guard, &size), -1);
}

TEST(Base64Test, DecodesWhatEncodeWrites) {
    const char* samples[] = {"abc", "a", "ab", "", "hello!"};
    for (const char* sample : samples) {
        const int n = static_cast<int>(strlen(sample));
        char text[32];
        int textSize = sizeof(text);
        ASSERT_EQ(OI_base64_encode(reinterpret_cast<const unsigned char*>(sample), n, text, &textSize), 0);
        unsigned char back[32];
        int backSize = sizeof(back);
        // The length written by the encoder is passed on as the decoder's input length, so the
        // terminator is not decoded.
        ASSERT_EQ(OI_base64_decode(text, textSize, back, &backSize), 0) << text;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back), size_t(backSize)),
                  std::string(sample, size_t(n)));
    }
    // Binary with zero bytes inside.
    const unsigned char bin[] = {0xff, 0x00, 0xfe, 0x01, 0x00};
    char text[16];
    int textSize = sizeof(text);
    ASSERT_EQ(OI_base64_encode(bin, 5, text, &textSize), 0);
    unsigned char back[8];
    int backSize = sizeof(back);
    ASSERT_EQ(OI_base64_decode(text, textSize, back, &backSize), 0);
    ASSERT_EQ(backSize, 5);
    // Compared with memcmp because the data contains zero bytes, at which a string comparison
    // would stop.
    EXPECT_EQ(memcmp(back, bin, 5), 0);
}

TEST(Base64Test, DecodeRefusesMalformedTextAndShortCapacity) {
    unsigned char out[16];
    int size = sizeof(out);
    ASSERT_EQ(OI_base64_decode("YWJj", 4, out, &size), 0);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "abc");
    // In order: a length that is no multiple of four, padding before data, too much padding, data
    // after padding, a blank, two texts with leftover bits set, padding alone, and a trailing
    // newline. In "YR==" the R is 17, binary 010001, whose low four bits belong to no byte and
    // must be zero; "YQ==" with Q as 16 is the accepted spelling.
    const char* bad[] = {"YWJ", "YW=j", "Y===", "YQ==YWJj", "YW J", "YR==", "YWK=", "====", "YWJj\n"};
    for (const char* text : bad) {
        // Restored for each text because the size is an in-out argument.
        size = sizeof(out);
        EXPECT_EQ(OI_base64_decode(text, static_cast<int>(strlen(text)), out, &size), -1) << text;
    }
    // "YWI=" holds two bytes: a capacity of 1 is refused, 2 is enough.
    size = 1;
    EXPECT_EQ(OI_base64_decode("YWI=", 4, out, &size), -1);
    size = 2;
    EXPECT_EQ(OI_base64_decode("YWI=", 4, out, &size), 0);
    EXPECT_EQ(size, 2);
    // Empty text decodes to nothing, so even a capacity of 0 is enough.
    size = 0;
    EXPECT_EQ(OI_base64_decode("", 0, out, &size), 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(OI_base64_decode("YWJj", 4, out, nullptr), -1);
    size = sizeof(out);
    EXPECT_EQ(OI_base64_decode("YWJj", -4, out, &size), -1);
}

// The rows fix the rules: "*" matches zero or more characters, "?" exactly one, letters are
// case-sensitive, and an empty pattern matches only an empty name.
TEST(FileUtilTest, WildcardMatch) {
    const struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.log", "a.log", true},
        {"*.log", ".log", true},
        {"*.log", "a.txt", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"abc*", "abc", true},
        {"", "", true},
        {"", "a", false},
        {"a", "", false},
        {"KEVSDK_*.log*", "KEVSDK_20210101.log.2", true},
        {"A*", "abc", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::SafeFNMatch(c.pattern, strlen(c.pattern), c.name, strlen(c.name)), c.match)
            << c.pattern << " " << c.name;
    }
}

TEST(FileUtilTest, FindFilesSkipsDirectoriesAndLinks) {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/vyx-find-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    std::ofstream(dir + "/a.log") << "x";
    std::ofstream(dir + "/b.txt") << "x";
    // The directory and the link below both have names that fit "*.log", so only their file type
    // can keep them out of the result.
    fs::create_directory(dir + "/c.log");
    fs::create_symlink(dir + "/a.log", dir + "/d.log");
    std::list<std::string> found;
    util::FindFiles(found, dir, "*.log");
    EXPECT_EQ(found, (std::list<std::string>{"a.log"}));
    // A missing directory adds nothing and leaves the earlier result in the list, so the size is
    // still 1.
    util::FindFiles(found, dir + "/missing", "*");
    EXPECT_EQ(found.size(), 1u);
    // An empty path and a null mode each give a null file instead of a crash.
    EXPECT_EQ(util::vyx_fopen("", "r"), nullptr);
    EXPECT_EQ(util::vyx_fopen((dir + "/a.log").c_str(), nullptr), nullptr);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace korvane::av
