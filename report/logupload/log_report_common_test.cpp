/*
 * Checks the helpers behind the log reporter one by one: zone arithmetic, request queries and
 * their signature, reply parsing, the push configuration file, archive building and clean-up. The
 * current time is passed in as kT rather than read from the clock, so expected values are fixed
 * numbers. Cases that depend on local time call SetZone first, because the offset comes from the
 * process zone and not from an argument. File cases work in a ScratchDir and look at the disk as
 * well as at the returned result.
 */
#include "report/logupload/log_report_common.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>

#include "report/logupload/logupload_test_util.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av::logreport {
namespace {

using namespace testing;

constexpr time_t kT = 1600000000;  // 2020-09-13 12:26:40 UTC
// POSIX zone strings count hours west of UTC as positive, so the sign is the reverse of the name:
// "-8" means eight hours east.
constexpr const char* kUtcPlus8 = "<+08>-8";
constexpr const char* kUtcMinus5 = "<-05>5";

// The span borrows the string's memory. A temporary passed here lives until the end of the full
// expression, so the parse call must be in that same expression and the span must not be stored.
std::span<const uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Local and UTC hours can fall on different dates, so subtracting the hour fields is not enough.
// At 16:30 UTC it is 00:30 in UTC+8, where 0 - 16 = -16 has to fold to 8. At 00:00 UTC it is 19:00
// in UTC-5, where 19 - 0 = 19 has to fold to -5.
TEST(LogReportCommonTest, ZoneOffsetFoldsAcrossMidnight) {
    const struct {
        const char* tz;
        time_t t;
        int hours;
    } cases[] = {
        {kUtcPlus8, kT, 8},
        {kUtcPlus8, 1600014600, 8},    // 16:30 UTC, 00:30 the next day locally
        {kUtcPlus8, 1600041599, 8},    // 23:59:59 UTC
        {kUtcMinus5, 1600038000, -5},  // 23:00 UTC, 18:00 locally
        {kUtcMinus5, 1600041600, -5},  // 00:00 UTC, 19:00 locally the day before
        {kUtcMinus5, 1600055999, -5},  // 23:59:59 locally
        {"UTC0", kT, 0},
    };
    for (const auto& c : cases) {
        SetZone(c.tz);
        EXPECT_EQ(ZoneOffsetHours(c.t), c.hours) << c.tz << " " << c.t;
    }
    SetZone(kUtcPlus8);
    // 8 h x 3600 s = 28800 s, added to 1600000000.
    EXPECT_EQ(gmtTimeToLocalTime(1600000000, kT), 1600028800);
    // Times near the ends of the range stay there (a server may answer any number).
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
    EXPECT_EQ(gmtTimeToLocalTime(kMax, kT), kMax);
    // This is the largest input that still fits: adding 28800 lands exactly on kMax. One more
    // would overflow a signed 64-bit value, which C++ leaves undefined, so the sum has to be held
    // at the limit.
    EXPECT_EQ(gmtTimeToLocalTime(kMax - 28800, kT), kMax);
    EXPECT_EQ(gmtTimeToLocalTime(kMin, kT), kMin + 28800);
    // A negative offset swaps the two ends: now the minimum is held, while the maximum moves down
    // by 5 x 3600 = 18000.
    SetZone(kUtcMinus5);
    EXPECT_EQ(gmtTimeToLocalTime(kMin, kT), kMin);
    EXPECT_EQ(gmtTimeToLocalTime(kMax, kT), kMax - 18000);
}

// The reporter signs the query text itself, so key order and encoding are part of the contract: a
// changed character gives another signature.
TEST(LogReportCommonTest, QueriesKeepTheirKeyOrderAndEncoding) {
    SetZone(kUtcPlus8);
    // The values hold spaces and an '&' on purpose, to show which characters the builders touch.
    const QueryFields fields{"1.2 beta", "u&1", "1400", "Linux 6.1"};
    EXPECT_EQ(BuildQuery(fields, kT, false),
              "vyxVersion=1.2 beta&localTime=1600000000&localTimeZone=UTC8&openId=u&1&sdkAppId=1400"
              "&systemType=mac&systemVersion=Linux 6.1&time=1600000000");
    // With the flag set, spaces become '+' and nothing else changes; the '&' inside the openId
    // value stays raw.
    EXPECT_EQ(BuildQuery(fields, kT, true),
              "vyxVersion=1.2+beta&localTime=1600000000&localTimeZone=UTC8&openId=u&1&sdkAppId=1400"
              "&systemType=mac&systemVersion=Linux+6.1&time=1600000000");
    // In the S3 form the '=' of localTime, localTimeZone and time is written %3D, and the '&'
    // before localTimeZone and before time is written %26. The other separators stay plain, as
    // does the '&' in front of localTime, so this is not a uniform encoding of the query.
    const std::string s3 = BuildS3Query(fields, kT);
    EXPECT_EQ(s3,
              "vyxVersion=1.2+beta&localTime%3D1600000000%26localTimeZone%3DUTC8&openId=u&1&sdkAppId=1400"
              "&systemType=mac&systemVersion=Linux+6.1%26time%3D1600000000");
    SetZone(kUtcMinus5);
    // 1600041600 is 00:00 UTC and 19:00 the day before locally, so an unfolded hour difference
    // would show up here as UTC19.
    EXPECT_NE(BuildQuery(fields, 1600041600, false).find("&localTimeZone=UTC-5&"), std::string::npos);
    EXPECT_NE(BuildS3Query(fields, 1600041600).find("%26localTimeZone%3DUTC-5&"), std::string::npos);
}

// SignQuery joins the query and the key, hashes them, then hashes the resulting hex text again.
// Here "a" + "bc" gives "abc". The case of the digits matters because the first hex text is itself
// the input of the second hash.
TEST(LogReportCommonTest, Md5TextsAreLowerCaseHex) {
    EXPECT_EQ(genMd5String(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(genMd5String("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // md5hex("abc") followed by md5hex of that text.
    EXPECT_EQ(SignQuery("a", "bc"), genMd5String("900150983cd24fb0d6963f7d28e17f72"));
}

// The numbers have a gap: NONE is -1 and ERROR starts at 1, so 0 is no level.
TEST(LogReportCommonTest, LevelNames) {
    const struct {
        const char* name;
        int level;
    } cases[] = {{"LOG_LEVEL_NONE", -1},
                 {"LOG_LEVEL_ERROR", 1},
                 {"LOG_LEVEL_INFO", 2},
                 {"LOG_LEVEL_DEBUG", 3},
                 {"LOG_LEVEL_VERBOSE", 4}};
    for (const auto& c : cases) {
        EXPECT_EQ(logLevelConvertToInt(c.name), c.level);
        EXPECT_EQ(logLevelConvertToStr(c.level), c.name);
    }
    // Names are matched exactly and with case, and digits are not read as a level. Unknown names
    // give -1, the same number as LOG_LEVEL_NONE, so a caller cannot tell the two apart by the
    // result.
    for (const char* other : {"", "LOG_LEVEL_debug", "LOG_LEVEL_NON-STANING", "3"})
        EXPECT_EQ(logLevelConvertToInt(other), -1) << other;
    // Numbers in the gap or outside the range fall back to the NONE name rather than to a
    // neighbouring level.
    for (int other : {0, -2, 5}) EXPECT_EQ(logLevelConvertToStr(other), "LOG_LEVEL_NONE");
}

// The host has to match as a whole. An allowed name that is just the start of a longer host, or
// that stands before an '@' as user information, does not count. A URL without a path is refused
// too.
TEST(LogReportCommonTest, UploadTargetsMustBeHttpsToAnAllowedHost) {
    // An entry without a port matches store.test on port 9000 as well, while an entry with a port
    // needs that very port: 8443 passes, 8444 or no port does not.
    const std::vector<std::string> hosts = {"store.test", "127.0.0.1:8443"};
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://store.test/a.zip", true},
        {"https://store.test:9000/a.zip", true},
        {"https://127.0.0.1:8443/store/x", true},
        {"https://127.0.0.1:8444/store/x", false},
        {"https://127.0.0.1/store/x", false},
        {"http://store.test/a.zip", false},
        {"https://evil.test/a.zip", false},
        {"https://store.test.evil.test/a", false},
        {"https://store.test@evil.test/a", false},
        {"https://store.test", false},
        {"store.test/a", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(UploadUrlAllowed(c.url, hosts), c.allowed) << c.url;
    // The log form ends before the '?', so the signature in the query stays out of the log.
    EXPECT_EQ(UrlForLog("https://h/p?a=1&sign=2#f"), "https://h/p");
}

TEST(LogReportCommonTest, MaskingHidesCredentialsAtAnyDepth) {
    // The values to hide sit at the top level, inside an object and inside an array element, so
    // masking has to walk the whole tree.
    const std::string masked = MaskSecrets(
        R"({"code":0,"signature":"S1","data":{"vltInfo":[{"authorization":"A1","seq":"7","host":"h"}],)"
        R"("ticket":"T1","sign":"G1"}})");
    for (const char* secret : {"S1", "A1", "T1", "G1"})
        EXPECT_EQ(masked.find(secret), std::string::npos) << masked;
    // Ordinary fields must stay readable, otherwise the masked text would be useless for tracing
    // an upload by its seq.
    EXPECT_NE(masked.find(R"("seq":"7")"), std::string::npos);
    // Text that does not parse has no keys to mask by, so its length is given in place of its
    // content.
    EXPECT_EQ(MaskSecrets("authorization: A1"), "(17 bytes, not JSON)");
}

// Idle ends the round. ReportPending takes nothing from the reply but lets uploads queued earlier
// go on, and Proceed takes the reply's data as well. A body that is valid JSON but no object, or
// that has code 0 and no "data", counts as ReportPending.
TEST(LogReportCommonTest, RefusedRepliesGoIdleAndOthersGoOnWithThePendingUploads) {
    // The text around the padding is 27 characters before and 2 after, 29 in all, so the reply is
    // exactly 102400 bytes long, the largest size accepted.
    const std::string padded = R"({"code":0,"data":{},"pad":")" + std::string(102400 - 29, 'x') + "\"}";
    ASSERT_EQ(padded.size(), 102400u);
    // One byte over the limit: the same well-formed reply is now refused.
    const std::string tooLong = R"({"code":0,"data":{},"pad":")" + std::string(102401 - 29, 'x') + "\"}";
    const struct {
        std::string reply;
        ReplyOutcome outcome;
    } cases[] = {
        {"", ReplyOutcome::Idle},
        {"{", ReplyOutcome::Idle},
        {R"({"data":{}})", ReplyOutcome::Idle},
        {R"({"code":"0","data":{}})", ReplyOutcome::Idle},
        {R"({"code":0.5,"data":{}})", ReplyOutcome::Idle},
        {R"({"code":7,"message":"no","data":{}})", ReplyOutcome::Idle},
        {R"({"code":0,"data":[]})", ReplyOutcome::Idle},
        {tooLong, ReplyOutcome::Idle},
        {"[1,2]", ReplyOutcome::ReportPending},
        {R"({"code":0})", ReplyOutcome::ReportPending},
        {R"({"code":0,"data":{}})", ReplyOutcome::Proceed},
        {padded, ReplyOutcome::Proceed},
    };
    // The first 40 characters are enough to name a failing case without printing the 100 KB
    // replies.
    for (const auto& c : cases) {
        EXPECT_EQ(ParseConfigReply(Bytes(c.reply), kT).outcome, c.outcome) << c.reply.substr(0, 40);
        EXPECT_EQ(ParseInitiativeReply(Bytes(c.reply), kT).outcome,
                  c.outcome == ReplyOutcome::Proceed ? ReplyOutcome::Idle : c.outcome)
            << c.reply.substr(0, 40);  // an empty "data" lacks the four texts
    }
}

TEST(LogReportCommonTest, ConfigurationReplyKeepsCompleteSafeElementsShiftedByTheZone) {
    SetZone(kUtcPlus8);
    // One element of each list is complete. In vltInfo the others have a numeric seq, a seq with
    // path characters and no authorization; in logLevel the second lacks its level. A bad element
    // is dropped alone and does not spoil the reply.
    const std::string reply = R"({"code":0,"data":{"interval":60,
      "vltInfo":[{"host":"https://s","authorization":"A","path":"/p","logStartTime":1600000000,"logEndTime":1600003600,"seq":"s1"},
                 {"host":"https://s","authorization":"A","path":"/p","logStartTime":1,"logEndTime":2,"seq":7},
                 {"host":"https://s","authorization":"A","path":"/p","logStartTime":1,"logEndTime":2,"seq":"../x"},
                 {"host":"https://s","path":"/p","logStartTime":1,"logEndTime":2,"seq":"s2"}],
      "logLevel":[{"seq":"w1","host":"https://s","authorization":"B","path":"/q","logStartTime":1600000000,"logEndTime":1600000600,"logLevel":"LOG_LEVEL_DEBUG"},
                  {"seq":"w2","host":"https://s","authorization":"B","path":"/q","logStartTime":1,"logEndTime":2}]}})";
    const ConfigReply r = ParseConfigReply(Bytes(reply), kT);
    ASSERT_EQ(r.outcome, ReplyOutcome::Proceed);
    EXPECT_TRUE(r.hasVltInfo);
    EXPECT_TRUE(r.vltNonEmpty);
    ASSERT_EQ(r.uploads.size(), 1u);
    EXPECT_EQ(r.uploads[0].seq, "s1");
    // Times are moved to local time while parsing: 1600000000 + 28800 = 1600028800, and the end
    // 1600003600 becomes 1600032400.
    EXPECT_EQ(r.uploads[0].start, 1600028800u);
    EXPECT_EQ(r.uploads[0].end, 1600032400u);
    EXPECT_EQ(r.intervalS, 60);
    ASSERT_EQ(r.windows.size(), 1u);
    EXPECT_EQ(r.windows[0].seq, "w1");
    EXPECT_EQ(r.windows[0].start, 1600028800u);
    EXPECT_EQ(r.windows[0].logLevel, "LOG_LEVEL_DEBUG");

    // An empty list is still a list: hasVltInfo is true and vltNonEmpty false, which lets the
    // reporter clear its m_logsRequested flag.
    const ConfigReply empty =
        ParseConfigReply(Bytes(R"({"code":0,"data":{"vltInfo":[],"interval":-3}})"), kT);
    EXPECT_TRUE(empty.hasVltInfo);
    EXPECT_FALSE(empty.vltNonEmpty);
    // The parser hands on the interval as it came; the reporter is the one that ignores values of
    // 0 or less.
    EXPECT_EQ(empty.intervalS, -3);
    // A vltInfo of another type counts as absent, so the reporter leaves m_logsRequested as it
    // was.
    EXPECT_FALSE(ParseConfigReply(Bytes(R"({"code":0,"data":{"vltInfo":{}}})"), kT).hasVltInfo);
}

TEST(LogReportCommonTest, UserTriggeredReplyCoversTheLastSevenDays) {
    const InitiativeReply r = ParseInitiativeReply(
        Bytes(R"({"code":0,"data":{"seq":"u1","host":"https://s","authorization":"A","path":"/p"}})"), kT);
    ASSERT_EQ(r.outcome, ReplyOutcome::Proceed);
    // The reply carries no times, so the window is counted back from the passed time: 7 x 86400 =
    // 604800 s. No zone shift is added.
    EXPECT_EQ(r.entry.start, kT - 604800);
    EXPECT_EQ(r.entry.end, kT);
    EXPECT_EQ(r.entry.host + r.entry.path, "https://s/p");
    // The three replies fail on a numeric seq, on a seq with a slash and on a missing
    // authorization.
    for (const char* bad : {R"({"code":0,"data":{"seq":1,"host":"h","authorization":"A","path":"/p"}})",
                            R"({"code":0,"data":{"seq":"a/b","host":"h","authorization":"A","path":"/p"}})",
                            R"({"code":0,"data":{"seq":"u1","host":"h","path":"/p"}})"})
        EXPECT_EQ(ParseInitiativeReply(Bytes(bad), kT).outcome, ReplyOutcome::Idle) << bad;
}

TEST(LogReportCommonTest, S3ReplyNeedsItsSevenKeysAndReadsTimesAsTextOrNumber) {
    SetZone(kUtcPlus8);
    // Holds the fields common to the cases below and ends with a comma, so that a case only adds
    // its times and optional keys.
    const std::string base =
        R"("code":0,"region":"r","url":"https://s/o","host":"s","signature":"G","date":"D",)";
    const S3Reply number = ParseS3Reply(
        Bytes(
            "{" + base +
            R"("startTime":1600000000,"endTime":1600000600,"logLevel":"LOG_LEVEL_NON-STANING","seq":"q","interval":60})"),
        kT);
    const S3Reply text = ParseS3Reply(
        Bytes(
            "{" + base +
            R"("startTime":"1600000000","endTime":"1600000600","logLevel":"LOG_LEVEL_NON-STANING","seq":"q"})"),
        kT);
    ASSERT_TRUE(number.hasRecord);
    ASSERT_TRUE(text.hasRecord);
    EXPECT_EQ(number.record.start, 1600028800);
    // Both notations must give the same shifted second, since the service may send either.
    EXPECT_EQ(text.record.start, number.record.start);
    EXPECT_EQ(text.record.end, number.record.end);
    EXPECT_EQ(number.record.logLevel, kPlainUploadLevel);
    EXPECT_EQ(number.intervalS, 60);
    // Times beyond the 64-bit range, as numbers (kept as doubles by the reader) and as text, are
    // read alike, held to the range.
    for (const auto& [beyond, digits] : {std::pair<std::string, std::string>{"1e62", "1" + std::string(62, '0')},
                                         {"-1e62", "-1" + std::string(62, '0')}}) {
        const S3Reply asNumber = ParseS3Reply(
            Bytes("{" + base + R"("startTime":1600000000,"endTime":)" + beyond + R"(,"seq":"q"})"), kT);
        // The text form spells out the same value as the number, a 1 followed by 62 zeros.
        // Converting such a double straight to a 64-bit integer is undefined in C++, so it has to
        // be limited first.
        const S3Reply asText = ParseS3Reply(
            Bytes("{" + base + R"("startTime":1600000000,"endTime":")" + digits + R"(","seq":"q"})"), kT);
        ASSERT_TRUE(asNumber.hasRecord) << beyond;
        ASSERT_TRUE(asText.hasRecord) << beyond;
        EXPECT_EQ(asNumber.record.end, asText.record.end) << beyond;
    }

    const S3Reply noDate = ParseS3Reply(
        Bytes(R"({"code":0,"region":"r","url":"u","host":"s","signature":"G","startTime":1,"endTime":2})"),
        kT);
    // A reply with code 0 but an incomplete record asks for the pending work to be cleared, unlike
    // the refusal with code 3 below, which leaves it in place.
    EXPECT_EQ(noDate.outcome, ReplyOutcome::Idle);
    EXPECT_TRUE(noDate.clearPending);
    const S3Reply noSeq = ParseS3Reply(Bytes("{" + base + R"("startTime":1,"endTime":2})"), kT);
    // seq and logLevel are optional: when missing they become empty strings and the record still
    // counts.
    EXPECT_TRUE(noSeq.hasRecord);
    EXPECT_EQ(noSeq.record.seq, "");
    EXPECT_EQ(noSeq.record.logLevel, "");
    const S3Reply refused = ParseS3Reply(Bytes(R"({"code":3})"), kT);
    EXPECT_EQ(refused.outcome, ReplyOutcome::Idle);
    EXPECT_FALSE(refused.clearPending);
}

// Both kinds of entry share one file. A reader takes the elements that have its own fields and
// passes over the rest, so neither kind disturbs the other.
TEST(LogReportCommonTest, PushConfigurationTextsRoundTripAndSkipTheOtherVariant) {
    LogColourParamJson w{1600028800,        1600029400,      "w1", "https://s", "A", "/q",
                         "LOG_LEVEL_DEBUG", "LOG_LEVEL_INFO"};
    const std::string colour = ColourConfigText("", false, {w});
    EXPECT_EQ(
        colour,
        R"([{"authorization":"A","defaultLogLevel":"LOG_LEVEL_INFO","host":"https://s","logEndTime":1600029400,)"
        R"("logLevel":"LOG_LEVEL_DEBUG","logStartTime":1600028800,"path":"/q","seq":"w1"}])"
        "\n");
    LogParamJsonForS3 r{1600028800,        1600029400,       "reg", "https://s/o", "s", "G", "D",
                        "LOG_LEVEL_DEBUG", "LOG_LEVEL_INFO", ""};
    // With append set, the text already in the file is kept and the new entry joins the same
    // array.
    const std::string both = S3ConfigText(colour, true, {r});
    // The first newline is also the last character, so the result is still one array on one line
    // and not two arrays one after the other.
    EXPECT_EQ(both.find("\n"), both.size() - 1);
    const auto colours = ReadColourConfigText(both);
    ASSERT_EQ(colours.size(), 1u);
    EXPECT_EQ(colours[0].seq, "w1");
    EXPECT_EQ(colours[0].defaultLogLevel, "LOG_LEVEL_INFO");
    EXPECT_EQ(colours[0].end, 1600029400u);
    const auto s3 = ReadS3ConfigText(both);
    ASSERT_EQ(s3.size(), 1u);
    EXPECT_EQ(s3[0].date, "D");
    EXPECT_EQ(s3[0].start, 1600028800);

    // With no old text and no windows the result is empty text, not an empty array.
    EXPECT_EQ(ColourConfigText("", true, {}), "");
    EXPECT_EQ(ColourConfigText("", false, {}), "");
    EXPECT_EQ(ColourConfigText(colour, false, {}), "");  // a rewrite without windows empties the file
    // Old text that cannot be parsed is dropped when appending, leaving an empty array.
    EXPECT_EQ(ColourConfigText("not json", true, {}), "[]\n");
    // The last text has all its fields, so its seq alone is what gets it refused.
    for (const char* text :
         {"", "{}", "[]", "[1,\"a\"]",
          R"([{"seq":"../x","logStartTime":1,"logEndTime":2,)"
          R"("host":"h","authorization":"a","path":"p","logLevel":"l","defaultLogLevel":"d"}])"})
        EXPECT_TRUE(ReadColourConfigText(text).empty()) << text;
}

TEST(LogReportCommonTest, WindowsCoverAtMostEightLocalDays) {
    SetZone(kUtcPlus8);
    // 2020-09-13 20:26:40 local: the first day starts at local midnight.
    const auto days = WindowDayStarts(1600000000, 1600000000 + 30 * 86400);
    ASSERT_EQ(days.size(), 8u);
    EXPECT_EQ(days[0], 1599926400);  // 2020-09-13 00:00 at UTC+8
    EXPECT_EQ(days[7] - days[0], 604800);
    // A window of zero length still covers the day it falls on, while one that ends before it
    // starts covers none.
    EXPECT_EQ(WindowDayStarts(1600000000, 1600000000).size(), 1u);
    EXPECT_TRUE(WindowDayStarts(1600000000, 1599000000).empty());
    EXPECT_TRUE(WindowDayStarts(4294967295u, 4294967295u).empty());  // no week fits after it
    // Two local days with four names each give eight, day by day and with the .xlog name last.
    const auto names = WindowLogNames(1600000000, 1600000000 + 86400);
    ASSERT_EQ(names.size(), 8u);
    EXPECT_EQ(names[0], "KEVSDK_20200913.log");
    EXPECT_EQ(names[1], "KEVSDK_20200913.log.1");
    EXPECT_EQ(names[2], "KEVSDK_20200913.log.2");
    EXPECT_EQ(names[3], "imsdk_20200913.xlog");
    EXPECT_EQ(names[4], "KEVSDK_20200914.log");
}

TEST(LogReportCommonTest, ArchiveHoldsTheWindowsFilesAndNothingElse) {
    SetZone(kUtcPlus8);
    ScratchDir dir;
    for (const char* name : {"KEVSDK_20200913.log", "KEVSDK_20200913.log.2", "imsdk_20200913.xlog",
                             "KEVSDK_20200915.log", "KEVSDK_20200916.log", "other.log"})
        WriteFile(dir / name, std::string("content of ") + name);
    // An empty log file is still collected; being empty is not the same as being unreadable.
    WriteFile(dir / "KEVSDK_20200913.log.1", "");
    std::vector<std::string> collected;
    // 2020-09-13 20:26:40 to 2020-09-15 00:00:00 local.
    ASSERT_EQ(BuildLogArchive(dir.Path(), 1600000000, 1600099200, dir / "a_b_s.zip", collected),
              ArchiveResult::Built);
    EXPECT_EQ(collected, (std::vector<std::string>{"KEVSDK_20200913.log", "KEVSDK_20200913.log.1",
                                                   "KEVSDK_20200913.log.2", "imsdk_20200913.xlog",
                                                   "KEVSDK_20200915.log"}));
    int status = 0;
    // Lets the separate unzip tool judge the archive, so a mistake in the zip writer cannot hide
    // behind a matching reader. The tool must be installed where the tests run.
    const std::string check = RunCommand("unzip -t " + (dir / "a_b_s.zip"), status);
    EXPECT_EQ(status, 0) << check;
    EXPECT_EQ(RunCommand("unzip -p " + (dir / "a_b_s.zip") + " KEVSDK_20200915.log", status),
              "content of KEVSDK_20200915.log");
    // collected still holds the names of the first call, so the check below also proves that a
    // call starts by emptying it.
    EXPECT_EQ(BuildLogArchive(dir.Path(), 1500000000, 1500000100, dir / "none.zip", collected),
              ArchiveResult::NoFiles);
    EXPECT_TRUE(collected.empty());
    EXPECT_EQ(BuildLogArchive(dir.Path(), 1600000000, 1600099200, dir / "missing/dir.zip", collected),
              ArchiveResult::Failed);
    // An unreadable log file spoils the archive instead of being zipped as empty.
    chmod((dir / "KEVSDK_20200915.log").c_str(), 0);
    // Root can read the file despite mode 0, so the case would not fail as intended there.
    if (geteuid() != 0) {
        EXPECT_EQ(BuildLogArchive(dir.Path(), 1600000000, 1600099200, dir / "c.zip", collected),
                  ArchiveResult::Failed);
        // A failed build must not leave a partial archive behind.
        EXPECT_FALSE(std::filesystem::exists(dir / "c.zip"));
    }
}

TEST(LogReportCommonTest, OnlyTheReportersOwnArchivesAreDeleted) {
    ScratchDir dir;
    // A match needs the app id, the user id and the .zip ending, with no further dot in the last
    // part. That part may be empty. Longer ids such as x1400 or 14001 must not match.
    const char* names[] = {"1400_u1_5.zip",  "1400_u1_.zip",   "1400_u1_a-b.zip",
                           "x1400_u1_5.zip", "1400_u2_5.zip",  "1400_u1_a.b.zip",
                           "other.zip",      "14001_u1_5.zip", "1400_u1_5.log"};
    for (const char* name : names) WriteFile(dir / name, "z");
    // Without an app id nothing is deleted, as the name pattern would no longer be tied to one
    // application.
    EXPECT_TRUE(DeleteOldReportFiles(dir.Path(), "", "u1").empty());
    auto deleted = DeleteOldReportFiles(dir.Path(), "1400", "u1");
    // A directory listing comes in no fixed order.
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, (std::vector<std::string>{"1400_u1_.zip", "1400_u1_5.zip", "1400_u1_a-b.zip"}));
    for (const char* name : names) {
        const bool gone = std::find(deleted.begin(), deleted.end(), name) != deleted.end();
        // Compares the returned list with the disk in both directions: listed files are gone and
        // the others are still there.
        EXPECT_EQ(std::filesystem::exists(dir / name), !gone) << name;
    }
}

TEST(LogReportCommonTest, PushConfigurationFileIsPrivate) {
    ScratchDir dir;
    setenv("VYX_DATA_DIR", (dir / "data").c_str(), 1);
    const std::string path = PushConfigPath();
    ASSERT_EQ(path, dir / "data/vyxsdk_push.config");
    // The test never creates "data" itself, so asking for the path is what made the directory,
    // with access for the owner alone.
    struct stat st {};
    ASSERT_EQ(stat((dir / "data").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    WriteFile(path, "old");
    // Starts from a file that others can read. A mode given when opening a file applies only on
    // creation, so rewriting has to tighten the mode of an existing file explicitly.
    chmod(path.c_str(), 0644);
    ASSERT_TRUE(WritePushConfig(path, "[]\n"));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadPushConfig(path), "[]\n");
    // The variable belongs to the whole process, so it is removed to keep later path lookups out
    // of this test's directory.
    unsetenv("VYX_DATA_DIR");
}

}  // namespace
}  // namespace korvane::av::logreport
