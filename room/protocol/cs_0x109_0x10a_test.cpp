/*
 * Drives the enter-room codec in both directions without a connection. Encode builds a request
 * from a few inputs and parses the bytes back, so the tests inspect what really goes out. Decode
 * feeds a serialized answer to the codec and returns the outcome with the reply record. The answer
 * tests also read the quality statistics, which are shared between cases and therefore reset
 * first.
 */
#include "room/protocol/cs_0x109_0x10a.h"

#include <gtest/gtest.h>

#include "room/protocol/proto/group_video_access.pb.h"
#include "room/protocol/room_cmd_test_util.h"

namespace korvane::av {
namespace {

namespace pb = im::groupvideo::access;
using testing::Bytes;
using testing::QualityStatistics;
using testing::QualityStatisticsNow;

pb::CreateRoomAndInReq Encode(int32_t scene, int64_t team = 0, uint32_t mode = 0, uint32_t roomType = 0) {
    auto send = MakeRecord<Cs0x109_0x10A::tagDataSend>();
    // A default option is enough to pass the required conversion, so the tests vary only the other
    // fields.
    send->pAbilityOption = MakeRecord<tagAVGAbilityOption>();
    send->nScene = scene;
    send->llTeamID = team;
    send->dwGameAudioMode = mode;
    send->dwRoomType = roomType;
    Cs0x109_0x10A::CCmdCodec codec;
    CBIBuffer out;
    EXPECT_TRUE(codec.CodeST(static_cast<tag_st_obj*>(send.get()), out));
    pb::GroupVideoBodyReq body;
    EXPECT_TRUE(body.ParseFromArray(out.GetNativeBuf(), static_cast<int>(out.GetSize())));
    EXPECT_EQ(send->wSendCmd, 0x109);
    // The record's default number of tries, untouched by encoding.
    EXPECT_EQ(send->dwTryCount, 3u);
    return body.msg_create_room_and_in_req();
}

TEST(EnterRoomCodecTest, SceneAndAlwaysWrittenFields) {
    pb::CreateRoomAndInReq none = Encode(-1);
    EXPECT_FALSE(none.has_uint32_scene());
    // Covers no scene, scene 0 and a full set. The has_ tests matter because team id, audio mode
    // and room type must be present even when their value is 0.
    for (const pb::CreateRoomAndInReq& req : {none, Encode(0), Encode(3, -5, 2, 4)}) {
        EXPECT_TRUE(req.has_msg_ability_option());
        EXPECT_TRUE(req.has_uint64_team_id());
        EXPECT_TRUE(req.has_uint32_game_audio_mode());
        EXPECT_TRUE(req.has_uint32_room_type());
        EXPECT_FALSE(req.has_bool_value2() || req.has_uint32_value3() || req.has_str_value13());
    }
    pb::CreateRoomAndInReq zero = Encode(0);
    ASSERT_TRUE(zero.has_uint32_scene());
    // Presence and value are checked apart, since an absent field would also read as 0.
    EXPECT_EQ(zero.uint32_scene(), 0u);
    pb::CreateRoomAndInReq full = Encode(3, -5, 2, 4);
    EXPECT_EQ(full.uint64_team_id(), static_cast<uint64_t>(-5));
    EXPECT_EQ(full.uint32_room_type(), 4u);

    // This record never gets a pAbilityOption, so CodeAbilityOption is handed null and the whole
    // encode has to fail.
    auto noOption = MakeRecord<Cs0x109_0x10A::tagDataSend>();
    Cs0x109_0x10A::CCmdCodec codec;
    CBIBuffer out;
    EXPECT_FALSE(codec.CodeST(static_cast<tag_st_obj*>(noOption.get()), out))
        << "the ability option is required";
}

struct Decoded {
    bool ok = false;
    CScopePtr<Cs0x109_0x10A::tagDataReply> reply;
};

Decoded Decode(const pb::GroupVideoBodyRes& res) {
    std::string bytes = res.SerializeAsString();
    Cs0x109_0x10A::CCmdCodec codec;
    Cs0x109_0x10A::tagDataReply* reply = nullptr;
    Decoded d;
    d.ok = codec.DecodeBuffer(reinterpret_cast<const uint8_t*>(bytes.data()),
                              static_cast<uint32_t>(bytes.size()), &reply, nullptr);
    // Attached whatever ok says, so that a test can also check that a failed decode produced no
    // record.
    d.reply.Attach(reply);
    return d;
}

TEST(EnterRoomCodecTest, AnswerFillsTheReplyAndTheQualityStatistics) {
    struct Case {
        uint32_t roomId, extId;
        uint64_t roomIdEx;
    };
    // The expected combined ids show that the extra value is appended with as many digits as it
    // has: 7 and 42 give 742, 1234 and 5 give 12345.
    for (const Case& c : {Case{7, 42, 742}, Case{1234, 5, 12345}}) {
        pb::GroupVideoBodyRes res;
        pb::CreateRoomAndInRes* in = res.mutable_msg_create_room_and_in_res();
        in->set_uint32_room_id(c.roomId);
        in->set_uint32_room_ext_id(c.extId);
        in->set_uint32_room_sub_id(9);
        in->set_uint32_room_flag(3);
        in->set_uint32_svr_value(11);
        // Without this the second case could see values that the first one left, and the list of
        // server values is expected to hold just one 11.
        QualityStatistics().Reset();
        Decoded d = Decode(res);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.reply->wReplyCmd, 0x10A);
        EXPECT_EQ(d.reply->dwRoomID, c.roomId);
        EXPECT_EQ(d.reply->dwRoomSubID, 9u);
        EXPECT_EQ(d.reply->dwExisted, 0u) << "absent: a new room";
        EXPECT_EQ(d.reply->dwRoomType, 0u) << "without field 14";
        EXPECT_FALSE(d.reply->pAbilityOptionRes);
        EXPECT_EQ(QualityStatisticsNow().roomId, c.roomId);
        EXPECT_EQ(QualityStatisticsNow().roomIdEx, c.roomIdEx);
        EXPECT_EQ(QualityStatisticsNow().basicValue, 3u);
        EXPECT_EQ(QualityStatisticsNow().serverValues, std::vector<uint32_t>{11});
    }

    pb::GroupVideoBodyRes res;
    pb::CreateRoomAndInRes* in = res.mutable_msg_create_room_and_in_res();
    in->set_uint32_room_type(2);
    // A single microphone row is enough to create the ability record; its count and its frame
    // total are then checked through the reply.
    in->mutable_msg_ability_option_res()->add_rpt_msg_udt_skip_table_mic()->set_uint32_total_frm(6);
    Decoded d = Decode(res);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.reply->dwRoomType, 2u);
    ASSERT_TRUE(d.reply->pAbilityOptionRes);
    EXPECT_EQ(d.reply->pAbilityOptionRes->nMicSkipInfoCount, 1);
    EXPECT_EQ(d.reply->pAbilityOptionRes->pMicSkipInfo[0].TotalFrm, 6u);

    pb::GroupVideoBodyRes other;
    // The bytes parse as a valid body but carry a different answer, so it is the missing container
    // that fails the decode, not the parser.
    other.mutable_msg_change_ability_res();
    Decoded missing = Decode(other);
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.reply) << "no reply record without field 1";
}

}  // namespace
}  // namespace korvane::av
