/*
 * Checks the role-derived parameter builders with small hand-built configuration values and no
 * outside set-up. Helper functions make the objects, integers and server switches, and most tests
 * run a table of cases through one builder. The cases concentrate on the edges: absent keys, wrong
 * types, the -1 sentinel, products beyond 32 bits and corrections that must not apply.
 */
#include "sdk/av_enc_param_builder.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace korvane::av {
namespace {

using EncParamBuilder::BuildAudParam;
using EncParamBuilder::BuildUDTParam;
using EncParamBuilder::RoleInfoOf;
using EncParamBuilder::RoleTypeOf;
using EncParamBuilder::SchemeOf;

constexpr uint32_t kNotSet = static_cast<uint32_t>(-1);

// Builds an object value from name and value pairs. Calls can be nested, which is how a document
// holding "data" and then "scheme" is written below.
AVConfigValue Object(std::initializer_list<std::pair<const char*, AVConfigValue>> members) {
    AVConfigValue v(AVConfigValueType_Object);
    for (const auto& [name, value] : members) v.SetMember(name, value);
    return v;
}

AVConfigValue Int(int n) {
    return AVConfigValue(n);
}

// The arguments follow the order in which the builder tests them: configuration present, LC, then
// standard HEV2. Switches(false, true, true) thus means both switches are on but must be ignored.
ConfigSysInfoNew Switches(bool present, bool lc, bool hev2) {
    ConfigSysInfoNew c;
    c.m_SwitchInfo.bIsBeConfig = present;
    c.m_SwitchInfo.m_isLC = lc;
    c.m_SwitchInfo.m_isStandardHEV2 = hev2;
    return c;
}

TEST(EncParamBuilderTest, RoleTypeOfRoomTypeAndCaptureStream) {
    struct Case {
        int roomType;
        bool send;
        int role;
    };
    // Room types 1 to 3 each give two roles depending on the stream. Types 7, 0 and -1 stand for
    // unknown ones and must give role 1, and 7 is tried with the stream both on and off.
    const Case cases[] = {{1, true, 1},  {1, false, 4}, {2, true, 2},  {2, false, 3}, {3, true, 5},
                          {3, false, 6}, {7, true, 1},  {7, false, 1}, {0, false, 1}, {-1, true, 1}};
    for (const Case& c : cases) EXPECT_EQ(RoleTypeOf(c.roomType, c.send), c.role) << c.roomType << c.send;
}

TEST(EncParamBuilderTest, RoleFiguresTakeIntegersAndFallBackOtherwise) {
    const AVConfigValue doc = Object({{"data", Object({{"scheme", Int(5)}})}});
    const AVConfigValue role = Object({{"type", Int(2)}});
    const AVConfigValue video = Object({{"fps", Int(15)}, {"format_fix_width", Int(0)}});
    // A string holding a digit is still not an integer, so "au_scheme" must come out as 0 and not
    // 7.
    const AVConfigValue audio = Object({{"au_scheme", AVConfigValue(std::string("7"))}});
    const AVConfigValue net = Object({{"rc_anti_dropout", Int(1)}});
    std::map<std::string, int> info = RoleInfoOf(doc, role, video, audio, net);
    EXPECT_EQ(info,
              (std::map<std::string, int>{
                  {"au_scheme", 0}, {"fps", 15}, {"scheme", 5}, {"type", 2}, {"udt_flag", 1}, {"width", 0}}));

    // No argument is an object here, so every figure shows its default. The net value is an
    // integer, which must give -1 for "udt_flag" instead of being taken as the flag itself.
    info = RoleInfoOf(AVConfigValue(), AVConfigValue(), AVConfigValue(), AVConfigValue(), Int(1));
    EXPECT_EQ(
        info,
        (std::map<std::string, int>{
            {"au_scheme", 0}, {"fps", 0}, {"scheme", 3}, {"type", -1}, {"udt_flag", -1}, {"width", 0}}));
    // Two ways to reach the default scheme: the sentinel -1 inside a proper "data" object, and a
    // "data" that is an integer, whose 4 must not be taken for the scheme.
    EXPECT_EQ(SchemeOf(Object({{"data", Object({{"scheme", Int(-1)}})}})), 3);
    EXPECT_EQ(SchemeOf(Object({{"data", Int(4)}})), 3);
}

TEST(EncParamBuilderTest, AudioRecordFieldsAndBitRate) {
    // Each key has its own kind of input: plain integers, the -1 sentinel for "agc" and a boolean
    // for "ans". Codec 4129 is not the one the server switches correct, so it must pass through
    // unchanged.
    const AVConfigValue audio = Object({{"aec", Int(1)},
                                        {"agc", Int(-1)},
                                        {"ans", AVConfigValue(true)},
                                        {"frame", Int(20)},
                                        {"silence_detect", Int(0)},
                                        {"anti_dropout", Int(2)},
                                        {"sample_rate", Int(48000)},
                                        {"channel", Int(2)},
                                        {"codec_prof", Int(4129)},
                                        {"kbps", Int(64)},
                                        {"min_antishake", Int(40)},
                                        {"max_antishake_max", Int(1000)},
                                        {"max_antishake_min", Int(400)}});
    tagAudParam p;
    ASSERT_TRUE(BuildAudParam(audio, ConfigSysInfoNew(), p));
    EXPECT_EQ(p.dwAecFlag, 1u);
    EXPECT_EQ(p.dwAgcFlag, 0u);  // -1 is "not set"
    EXPECT_EQ(p.dwAnsFlag, 0u);  // not an integer
    EXPECT_EQ(p.dwDuration, 20u);
    EXPECT_EQ(p.dwFecFlag, 2u);
    EXPECT_EQ(p.dwFs, 48000u);
    EXPECT_EQ(p.dwCh, 2u);
    EXPECT_EQ(p.dwCodec, 4129u);
    EXPECT_EQ(p.dwBitrate, 64000u);
    EXPECT_EQ(p.dwAudJitterMinDelayMs, 40u);
    EXPECT_EQ(p.dwAudJitterMaxMaxDelayMs, 1000u);
    EXPECT_EQ(p.dwAudJitterMinMaxDelayMs, 400u);
    EXPECT_EQ(p.dwAudJitterDropScalefactor, 100u);

    // The sentinel, a default-constructed value and a fractional number all count as no bit rate.
    // Every other key is absent, which must not make the build fail.
    for (const AVConfigValue& kbps : {Int(-1), AVConfigValue(), AVConfigValue(2.5)}) {
        ASSERT_TRUE(BuildAudParam(Object({{"kbps", kbps}}), ConfigSysInfoNew(), p));
        EXPECT_EQ(p.dwBitrate, 0u);
    }
    // 2147483 times 1000 is 2147483000, just under the signed 32-bit maximum of 2147483647, so it
    // must be kept exactly.
    ASSERT_TRUE(BuildAudParam(Object({{"kbps", Int(2147483)}}), ConfigSysInfoNew(), p));
    EXPECT_EQ(p.dwBitrate, 2147483000u);
    // 5000000 times 1000 is 5000000000, above 4294967295; the result must be 0 and not the wrapped
    // remainder.
    ASSERT_TRUE(BuildAudParam(Object({{"kbps", Int(5000000)}}), ConfigSysInfoNew(), p));
    EXPECT_EQ(p.dwBitrate, 0u);  // beyond 32 bits
}

TEST(EncParamBuilderTest, AudioRecordOnlyFromAnObject) {
    tagAudParam p;
    // A marker value: finding 77 after both refused calls shows that the output record was not
    // written.
    p.dwCodec = 77;
    EXPECT_FALSE(BuildAudParam(AVConfigValue(), ConfigSysInfoNew(), p));
    EXPECT_FALSE(BuildAudParam(Int(3), ConfigSysInfoNew(), p));
    EXPECT_EQ(p.dwCodec, 77u);
}

TEST(EncParamBuilderTest, ServerConfigurationCorrectsTheAacCodec) {
    struct Case {
        int codec;
        ConfigSysInfoNew config;
        uint32_t expected;
    };
    // In order: both switches on, where LC wins; LC alone; HEV2 alone; neither; both on without a
    // server configuration; and a codec other than 4106. The last three must keep the codec they
    // were given.
    const Case cases[] = {
        {4106, Switches(true, true, true), 4108},  {4106, Switches(true, true, false), 4108},
        {4106, Switches(true, false, true), 4107}, {4106, Switches(true, false, false), 4106},
        {4106, Switches(false, true, true), 4106}, {4129, Switches(true, true, true), 4129},
    };
    for (const Case& c : cases) {
        tagAudParam p;
        ASSERT_TRUE(BuildAudParam(Object({{"codec_prof", Int(c.codec)}}), c.config, p));
        EXPECT_EQ(p.dwCodec, c.expected);
    }
}

TEST(EncParamBuilderTest, TransportRecordFromTheNetValue) {
    struct Case {
        AVConfigValue net;
        bool connectH5;
        uint32_t flag, recvq, delta, param14;
    };
    // The first row caps the initial delay, 300 down to 200, and the second leaves 300 under a
    // maximum of 400. The next two lack one delay of the pair, through a missing key and through
    // -1, so both come out unset. The last two have no net object, which shows in dwParam14 being
    // unset instead of 0. Rows with connectH5 must give flag 1 whatever the net value holds.
    const Case cases[] = {
        {Object({{"rc_anti_dropout", Int(2)}, {"rc_max_delay", Int(200)}, {"rc_init_delay", Int(300)}}),
         false, 2, 200, 200, 0},
        {Object({{"rc_anti_dropout", Int(2)}, {"rc_max_delay", Int(400)}, {"rc_init_delay", Int(300)}}),
         false, 2, 400, 300, 0},
        {Object({{"rc_max_delay", Int(200)}}), false, kNotSet, kNotSet, kNotSet, 0},
        {Object({{"rc_max_delay", Int(-1)}, {"rc_init_delay", Int(300)}}), true, 1, kNotSet, kNotSet, 0},
        {AVConfigValue(), false, kNotSet, kNotSet, kNotSet, kNotSet},
        {AVConfigValue(), true, 1, kNotSet, kNotSet, kNotSet},
    };
    for (const Case& c : cases) {
        // The scheme argument only reaches a log line, so the fixed 3 has no effect on the record
        // compared below.
        const tagSpeciUDTParam p = BuildUDTParam(c.net, 3, c.connectH5);
        EXPECT_EQ(p.dwFlag, c.flag);
        EXPECT_EQ(p.dwRecvq, c.recvq);
        EXPECT_EQ(p.dwTimelineDelta, c.delta);
        EXPECT_EQ(p.dwParam14, c.param14);
        EXPECT_EQ(p.dwSwitch, 1u);
        // These nine fields must be unset in every row, whether or not there is a net object.
        for (uint32_t fixed : {p.dwSendq, p.dwMinResend, p.dwMaxResend, p.dwRtt, p.dwReget1, p.dwReget2,
                               p.dwTimeout, p.dwResendCnt, p.dwTimerResendCnt}) {
            EXPECT_EQ(fixed, kNotSet);
        }
    }
}

}  // namespace
}  // namespace korvane::av
