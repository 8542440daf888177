/*
 * Exercises the role check by taking a role that passes, changing one setting or a related pair,
 * and comparing the result, the captured log text and the values left in the role. Because the
 * check modifies its argument, the tests build a new role for each attempt. Expected log lines are
 * searched as substrings of the captured text, so the order of assertions matters where a test
 * expects a line to be absent.
 */
#include <gtest/gtest.h>

#include "cloud/cloud_test_util.h"
#include "cloud/config/av_config_value.h"

namespace korvane::av {
namespace {

// A role that passes every check.
AVConfigValue ValidRole() {
    // The role starts as null and turns into an object at the first bracket access. The references
    // to its parts stay valid while further parts are added, because std::map does not move its
    // elements.
    AVConfigValue role;
    AVConfigValue& audio = role["audio"];
    for (const char* key : {"aec", "agc", "ans", "anti_dropout"}) audio[key] = AVConfigValue(1);
    audio["au_scheme"] = AVConfigValue(1);
    audio["channel"] = AVConfigValue(2);
    audio["codec_prof"] = AVConfigValue(4102);
    audio["frame"] = AVConfigValue(40);
    audio["kbps"] = AVConfigValue(32);
    audio["sample_rate"] = AVConfigValue(48000);
    audio["silence_detect"] = AVConfigValue(0);
    AVConfigValue& video = role["video"];
    // -1 is in the accepted set of each of these keys and matches no format pair, so a test can
    // set the few keys it is about and leave the rest alone.
    for (const char* key :
         {"anti_dropout", "codec_prof", "fps", "fqueue_time", "format_fix_width", "format_fix_height",
          "format_max_width", "format_max_height", "maxqp", "minqp", "live_adapt", "qclear"}) {
        video[key] = AVConfigValue(-1);
    }
    video["maxkbps"] = AVConfigValue(800);
    video["minkbps"] = AVConfigValue(400);
    video["small_video_upload"] = AVConfigValue(0);
    AVConfigValue& net = role["net"];
    net["rc_anti_dropout"] = AVConfigValue(1);
    net["rc_init_delay"] = AVConfigValue(0);
    net["rc_max_delay"] = AVConfigValue(10000);
    return role;
}

struct KeyCase {
    const char* part;
    const char* key;
    int value;
    bool passes;
};

TEST(RoleCheckTest, SingleKeysAcceptTheirSetsAndRanges) {
    testing::SdkLogCapture log;
    AVConfigValue valid = ValidRole();
    // The unchanged role has to pass first; otherwise a rejected row below could be failing on
    // some other key.
    ASSERT_TRUE(AVConfigValue::CheckRoleConfigValue(valid));
    const KeyCase cases[] = {
        {"audio", "kbps", 9, false},
        {"audio", "kbps", 10, true},
        {"audio", "kbps", 64, true},
        {"audio", "kbps", 65, false},
        {"audio", "kbps", -1, true},
        {"audio", "aec", 2, false},
        {"audio", "silence_detect", -1, false},
        {"audio", "sample_rate", 16000, false},
        {"audio", "codec_prof", 4129, false},
        {"video", "fps", 30, true},
        {"video", "fps", 31, false},
        {"video", "small_video_upload", -1, false},
        {"video", "format_max_width", 720, false},
        {"net", "rc_init_delay", 10000, true},
        {"net", "rc_init_delay", -2, false},
        {"net", "rc_max_delay", 10001, false},
        {"net", "rc_max_delay", 0, true},
    };
    // The rows sit on the edges of the accepted sets: for kbps, 10 and 64 are the ends of the
    // range, 9 and 65 lie just outside it, and -1 passes through the list of single values.
    for (const KeyCase& c : cases) {
        AVConfigValue role = ValidRole();
        role[c.part][c.key] = AVConfigValue(c.value);
        EXPECT_EQ(AVConfigValue::CheckRoleConfigValue(role), c.passes) << c.key << " " << c.value;
        if (!c.passes) {
            const std::string line =
                std::string("CHECK error ") + c.key + "(" + std::to_string(c.value) + ")";
            // No two failing rows share both key and value, so a line left by an earlier row
            // cannot satisfy this search.
            EXPECT_NE(log.Text().find(line), std::string::npos) << line;
        }
    }
}

TEST(RoleCheckTest, MissingPartsAndKeys) {
    testing::SdkLogCapture log;
    AVConfigValue no_net = ValidRole();
    no_net.RemoveMember("net");
    EXPECT_FALSE(AVConfigValue::CheckRoleConfigValue(no_net));
    // This has to be asserted before the next role is checked, which does write a CHECK line. A
    // missing part is rejected without one.
    EXPECT_EQ(log.Text().find("CHECK"), std::string::npos);

    AVConfigValue no_aec = ValidRole();
    no_aec["audio"].RemoveMember("aec");
    EXPECT_FALSE(AVConfigValue::CheckRoleConfigValue(no_aec));
    // aec is the first key examined. Its absence inserts a null, which is not an integer and reads
    // 0 in the message.
    EXPECT_NE(log.Text().find("CHECK error aec(0)"), std::string::npos);
    // The looked-up key was inserted as null; nothing after it was touched.
    EXPECT_TRUE(no_aec.GetMember("audio").IsMember("aec"));
    // min_antishake is written only after the last audio key has passed, so its absence shows that
    // the check stopped early.
    EXPECT_FALSE(no_aec.GetMember("audio").IsMember("min_antishake"));
}

TEST(RoleCheckTest, RelationsAndFormatPairs) {
    testing::SdkLogCapture log;
    struct Case {
        int maxkbps, minkbps, fix_w, fix_h;
        bool passes;
        const char* line;
    } cases[] = {
        {-1, 100, -1, -1, false, "CHECK maxkbps(-1) < minkbps(100)"},
        {-1, -1, -1, -1, true, nullptr},
        {800, 400, 640, 368, true, nullptr},
        {800, 400, 640, 480, true, nullptr},
        {800, 400, 640, 360, false, "CHECK error format_fix_width(640) and format_fix_height(360)"},
        {800, 400, 720, 1280, true, nullptr},
    };
    // Row one shows that -1 gets no special treatment in the comparison. In the 640 x 360 row both
    // numbers are accepted singly, so the rejection comes from the pair table; 720 x 1280 is the
    // portrait pair that the fixed format allows.
    for (const Case& c : cases) {
        AVConfigValue role = ValidRole();
        role["video"]["maxkbps"] = AVConfigValue(c.maxkbps);
        role["video"]["minkbps"] = AVConfigValue(c.minkbps);
        role["video"]["format_fix_width"] = AVConfigValue(c.fix_w);
        role["video"]["format_fix_height"] = AVConfigValue(c.fix_h);
        EXPECT_EQ(AVConfigValue::CheckRoleConfigValue(role), c.passes) << c.maxkbps << " " << c.fix_w;
        // Passing rows carry a null line and expect no particular text.
        if (c.line) {
            EXPECT_NE(log.Text().find(c.line), std::string::npos) << c.line;
        }
    }

    // 20 and 30 both lie within 10 to 51, so only the comparison between them can reject this
    // role.
    AVConfigValue qp = ValidRole();
    qp["video"]["maxqp"] = AVConfigValue(20);
    qp["video"]["minqp"] = AVConfigValue(30);
    EXPECT_FALSE(AVConfigValue::CheckRoleConfigValue(qp));
    EXPECT_NE(log.Text().find("CHECK maxqp(20) < minqp(30)"), std::string::npos);
}

TEST(RoleCheckTest, WritesJitterBoundsAndClearsTheMaximumFormat) {
    AVConfigValue role = ValidRole();
    role["video"]["format_fix_width"] = AVConfigValue(640);
    role["video"]["format_fix_height"] = AVConfigValue(368);
    role["video"]["format_max_width"] = AVConfigValue(1280);
    role["video"]["format_max_height"] = AVConfigValue(720);
    // 1280 x 720 is a valid maximum, so the -1 values read below come from the clearing step and
    // not from the input.
    EXPECT_TRUE(AVConfigValue::CheckRoleConfigValue(role));
    EXPECT_EQ(role["video"]["format_max_width"].AsInt32(), -1);
    EXPECT_EQ(role["video"]["format_max_height"].AsInt32(), -1);

    // fps 0 falls between the single value -1 and the range starting at 1. It is examined after
    // the audio part, so the 7 has already been replaced by 120 when the role is rejected.
    AVConfigValue failing = ValidRole();
    failing["audio"]["min_antishake"] = AVConfigValue(7);
    failing["video"]["fps"] = AVConfigValue(0);
    EXPECT_FALSE(AVConfigValue::CheckRoleConfigValue(failing));
    EXPECT_EQ(failing["audio"]["max_antishake_max"].AsInt32(), 1000);
    EXPECT_EQ(failing["audio"]["max_antishake_min"].AsInt32(), 400);
    EXPECT_EQ(failing["audio"]["min_antishake"].AsInt32(), 120);
}

}  // namespace
}  // namespace korvane::av
