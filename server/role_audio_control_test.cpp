#include "server/role_audio_control.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <map>

#include "room/protocol/sc_pb_pushes.h"
#include "runtime/sdk/json_text.h"
#include "server/select_ability_push.h"
#include "server/select_ability_push_test_util.h"

namespace {

using namespace korvane::av;

// What a member reads of the audio control pushed for its role in each kind of room, sending or
// listening: the codec, format, signal processing and jitter buffer of the role the configuration
// document serves it (the client picks its role by the same room type and sending), with the bit
// rate and packet length given.
TEST(RoleAudioControlTest, TheMemberReadsItsServedRoleWithTheGivenRateAndPacketLength) {
    const std::string text = vyx::server::ConfigDocument(1, "127.0.0.1");
    Json::Value root;
    ASSERT_TRUE(korvane::av::util::ParseJsonText(text, root)) << text;
    std::map<int, Json::Value> byType;
    for (const Json::Value& role : root["data"]["conf"]) byType[role["type"].asInt()] = role["audio"];
    struct Case {
        uint32_t roomType;
        bool sending;
        int servedType;
    };
    for (const Case& c : {Case{1, true, 1}, Case{1, false, 4}, Case{2, true, 2}, Case{2, false, 3},
                          Case{3, true, 5}, Case{3, false, 6}}) {
        SCOPED_TRACE(testing::Message() << "room type " << c.roomType << (c.sending ? ", sending" : ", listening"));
        const Json::Value& served = byType.at(c.servedType);
        const auto control =
            vyx::server::RoleAudioControl(vyx::server::ServedRoleAudio(c.roomType, c.sending), 12000, 60);
        const std::string body = vyx::server::SelectAbilityPush(&control, nullptr);
        CScopePtr<Sc0x11B_0x11C::tagDataRecv> recv;
        ASSERT_NO_FATAL_FAILURE(vyx::server::testing::DecodeSelectAbilityPush(body, &recv));
        ASSERT_TRUE(recv->pAudioControl);
        const tagAudioControl& a = *recv->pAudioControl;
        EXPECT_EQ(a.dwBitRate, 12000u);
        EXPECT_EQ(a.dwPacketSpan, 60u);
        EXPECT_EQ(a.dwCodecType, served["codec_prof"].asUInt());
        EXPECT_EQ(a.dwSampleRate, served["sample_rate"].asUInt());
        EXPECT_EQ(a.dwChannels, served["channel"].asUInt());
        EXPECT_EQ(a.bAGC, served["agc"].asUInt());
        EXPECT_EQ(a.bNS, served["ans"].asUInt());
        EXPECT_EQ(a.bVAD, served["silence_detect"].asUInt());
        EXPECT_EQ(a.dwJBM0, served["min_antishake"].asUInt());
        EXPECT_EQ(a.dwJBM1, served["max_antishake_min"].asUInt());
        EXPECT_EQ(a.dwJBM2, served["max_antishake_max"].asUInt());
    }
}

}  // namespace
