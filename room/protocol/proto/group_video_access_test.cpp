/*
 * Fixes the wire format of the room access protocol: the head, the request and answer containers,
 * some of the messages inside them and the numbers of their enums. Expected bytes are written out
 * by hand, so a renumbered field or a changed type in the schema fails here even though both ends
 * of a round trip would still agree. EmptyLengthField() supplies a minimal input for a chosen
 * container field, which the container tests use to probe declared numbers and required fields.
 * The remaining tests look at presence, defaults and the skipping of unknown fields. The tests
 * share no state.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "room/protocol/proto/group_video_access.pb.h"

namespace pb = korvane::im::groupvideo::access;

namespace {

std::string Bytes(std::initializer_list<uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The tag of a length-delimited field, followed by a zero length.
std::string EmptyLengthField(uint32_t number) {
    // The tag is a varint: seven bits per byte, lowest first, with the high bit set on all but the
    // last. Numbers up to 15 fit one byte; number 38 gives 38 * 8 + 2 = 306, written as B2 02, and
    // the zero length makes it B2 02 00.
    std::string out;
    uint32_t tag = (number << 3) | 2;
    while (tag >= 0x80) {
        out.push_back(static_cast<char>((tag & 0x7F) | 0x80));
        tag >>= 7;
    }
    out.push_back(static_cast<char>(tag));
    out.push_back('\0');
    return out;
}

// The leading bytes are the container's own tag. 9A 02 is 0x1A + 2 * 128 = 282, which is field 35
// with wire type 2; the next byte, 04, is the length of the two varint fields that follow.
TEST(GroupVideoBodyReq, SerialisesRequestsToExactBytes) {
    pb::GroupVideoBodyReq changeRoomType;
    auto* type = changeRoomType.mutable_msg_change_room_type_req();
    type->set_uint32_room_type(2);
    type->set_uint32_udt_flag(1);
    EXPECT_EQ(changeRoomType.SerializeAsString(), Bytes({0x9A, 0x02, 0x04, 0x08, 0x02, 0x10, 0x01}));

    pb::GroupVideoBodyReq cancelConnRoom;
    // Calling the mutable accessor is enough to make the sub-message present. With nothing set
    // inside, it still goes out as tag BA 01 (field 23) and length 0, which is how a request
    // without parameters is told from no request.
    cancelConnRoom.mutable_msg_cancel_conn_room_req();
    EXPECT_EQ(cancelConnRoom.SerializeAsString(), Bytes({0xBA, 0x01, 0x00}));

    pb::GroupVideoBodyReq gameAudioMode;
    gameAudioMode.mutable_msg_game_audio_mode_req()->set_uint32_game_audio_mode(1);
    EXPECT_EQ(gameAudioMode.SerializeAsString(), Bytes({0x8A, 0x02, 0x02, 0x08, 0x01}));
}

// The container field number is the only information in these answers, so the tag is what matters:
// 22 is field 4, C2 01 is field 24 and 82 01 is field 16.
TEST(GroupVideoBodyRes, AcknowledgementsCarryEmptyAnswers) {
    pb::GroupVideoBodyRes selectAbility;
    selectAbility.mutable_msg_select_ability_res();
    EXPECT_EQ(selectAbility.SerializeAsString(), Bytes({0x22, 0x00}));

    pb::GroupVideoBodyRes userList;
    userList.mutable_msg_s2c_push_spec_userlist_res();
    EXPECT_EQ(userList.SerializeAsString(), Bytes({0xC2, 0x01, 0x00}));

    pb::GroupVideoBodyRes redirect;
    redirect.mutable_msg_s2c_ip_redirect_res();
    EXPECT_EQ(redirect.SerializeAsString(), Bytes({0x82, 0x01, 0x00}));
}

TEST(GroupVideoBody, ContainersDeclareExactlyTheirFieldNumbers) {
    // A field the container declares is parsed into it; any other lands in
    // the unknown fields. Partial parsing keeps required-field checks out of
    // this test.
    for (uint32_t number = 1; number <= 40; ++number) {
        const std::string wire = EmptyLengthField(number);
        // Both containers share the numbers 1 to 38 except 17 and 21; 21 exists in the request
        // alone. Running on to 40 also checks that 39 and 40 are undeclared, so a field added
        // there must be reflected here.
        const bool inBoth = number <= 38 && number != 17 && number != 21;

        pb::GroupVideoBodyReq req;
        ASSERT_TRUE(req.ParsePartialFromString(wire)) << number;
        EXPECT_EQ(req.unknown_fields().empty(), inBoth || number == 21) << "Req field " << number;

        pb::GroupVideoBodyRes res;
        ASSERT_TRUE(res.ParsePartialFromString(wire)) << number;
        EXPECT_EQ(res.unknown_fields().empty(), inBoth) << "Res field " << number;
    }

    // A full parse this time: field 21 is accepted even when empty, so its message has no required
    // field.
    pb::GroupVideoBodyReq req;
    ASSERT_TRUE(req.ParseFromString(EmptyLengthField(21)));
    EXPECT_TRUE(req.has_msg_s2c_probe_summary_req());
}

TEST(GroupVideoBody, RequiredFieldsFailTheWholeContainer) {
    struct Case {
        uint32_t field;
        bool inReq;  // parse as GroupVideoBodyReq, else GroupVideoBodyRes
        // Expected result of ParseFromString, which returns false when a required field is missing
        // at any depth, not just at the top level.
        bool parses;
    };
    // An empty sub-message in each field: fields 25 to 31 hold messages with a
    // required field 1 on both sides, field 38 only on the request side.
    const Case cases[] = {
        {25, false, false}, {25, true, false}, {26, false, false}, {27, true, false},
        {28, false, false}, {29, true, false}, {30, false, false}, {31, true, false},
        {38, true, false},  {38, false, true}, {24, true, true},   {4, false, true},
    };
    for (const Case& c : cases) {
        // The sub-message is present but has no content, so a required field in it is certainly
        // missing. Fields 24 and 4 are the counter-check: they hold no required field and parse
        // when empty.
        const std::string wire = EmptyLengthField(c.field);
        bool parsed = false;
        if (c.inReq) {
            pb::GroupVideoBodyReq req;
            parsed = req.ParseFromString(wire);
        } else {
            pb::GroupVideoBodyRes res;
            parsed = res.ParseFromString(wire);
        }
        EXPECT_EQ(parsed, c.parses) << "field " << c.field << (c.inReq ? " Req" : " Res");
    }
}

TEST(GroupVideoBodyRes, MissingRequiredFieldFailsEvenBesideTheReadField) {
    pb::GroupVideoBodyRes res;
    res.mutable_msg_create_room_and_in_res()->set_uint32_room_id(7);
    res.mutable_msg_video_fast_ctrl_res();
    // The partial variant skips the check for required fields on the sending side; it is needed to
    // produce bytes that lack one.
    const std::string incomplete = res.SerializePartialAsString();

    pb::GroupVideoBodyRes parsed;
    // The room id is complete in these bytes, yet the call returns false: one incomplete
    // sub-message rejects the whole body, so a caller that goes by the return value gets no room
    // id either.
    EXPECT_FALSE(parsed.ParseFromString(incomplete));

    // The accessor returns the sub-message created above, so this fills in the one missing value
    // and the rest of the body stays as it was.
    res.mutable_msg_video_fast_ctrl_res()->set_uint32_value1(3);
    EXPECT_TRUE(parsed.ParseFromString(res.SerializeAsString()));
    EXPECT_EQ(parsed.msg_create_room_and_in_res().uint32_room_id(), 7u);
}

TEST(GroupVideoHead, RoundTripsAndSkipsUnknownFields) {
    pb::GroupVideoHead head;
    head.set_uint32_version(1);
    head.mutable_msg_access_head()->set_uint32_seq(0x1234);
    head.mutable_msg_access_head()->set_uint32_sub_cmd(pb::SUB_CMD_0x115);
    const std::string wire = head.SerializeAsString();
    // Version is 08 01; 12 06 opens the six bytes of the access head. There 0x1234 splits into its
    // low seven bits 0x34, sent as B4, and the rest 0x24; 0x115 likewise becomes 95 02.
    EXPECT_EQ(wire, Bytes({0x08, 0x01, 0x12, 0x06, 0x08, 0xB4, 0x24, 0x10, 0x95, 0x02}));

    // A newer peer's field 99 (varint 5) between the known ones is skipped.
    const std::string withUnknown = wire.substr(0, 2) + Bytes({0x98, 0x06, 0x05}) + wire.substr(2);
    // The extra field goes in after the first two bytes, a field boundary; elsewhere it would
    // corrupt the access head. Its tag is 99 * 8 = 792, written as 98 06. Both inputs must give
    // the same result.
    for (const std::string& bytes : {wire, withUnknown}) {
        pb::GroupVideoHead parsed;
        ASSERT_TRUE(parsed.ParseFromString(bytes));
        ASSERT_TRUE(parsed.has_uint32_version());
        EXPECT_EQ(parsed.uint32_version(), 1u);
        ASSERT_TRUE(parsed.has_msg_access_head());
        const pb::AccessHead& accessHead = parsed.msg_access_head();
        EXPECT_TRUE(accessHead.has_uint32_seq());
        EXPECT_EQ(accessHead.uint32_seq(), 0x1234u);
        EXPECT_EQ(accessHead.uint32_sub_cmd(), 0x115u);
        EXPECT_FALSE(accessHead.has_int32_result());
        EXPECT_FALSE(accessHead.has_uint64_uin());
        EXPECT_FALSE(parsed.has_msg_mixer_head());
    }
}

TEST(AccessHead, ResultZeroIsPresentOnTheWire) {
    // An acknowledgement always carries its result, also 0; a request none.
    pb::AccessHead head;
    head.set_uint32_seq(1);
    EXPECT_EQ(head.SerializeAsString(), Bytes({0x08, 0x01}));
    // Setting the default value still marks the field as present, so field 11 is written as 58 00.
    head.set_int32_result(0);
    EXPECT_EQ(head.SerializeAsString(), Bytes({0x08, 0x01, 0x58, 0x00}));
    // A negative int32 is sign-extended to 64 bits before encoding and takes ten varint bytes: 2
    // for the sequence field, 1 for the tag, 10 for the value.
    head.set_int32_result(-1);
    EXPECT_EQ(head.ByteSizeLong(), 2u + 1u + 10u);
}

TEST(SubCmd, IsValidExactlyForTheListedNumbers) {
    EXPECT_TRUE(pb::SUB_CMD_IsValid(0));
    EXPECT_TRUE(pb::SUB_CMD_IsValid(0x199));
    EXPECT_TRUE(pb::SUB_CMD_IsValid(0x200));
    EXPECT_TRUE(pb::SUB_CMD_IsValid(0x7BA));
    EXPECT_FALSE(pb::SUB_CMD_IsValid(0x19A));
    EXPECT_FALSE(pb::SUB_CMD_IsValid(0x10F));

    // Both ends of a range are inclusive. A new command number has to be added here and to the
    // total below.
    const std::vector<std::pair<int, int>> ranges = {
        {0, 0},         {0x109, 0x10E}, {0x115, 0x116}, {0x11B, 0x11C}, {0x121, 0x12C},
        {0x14F, 0x150}, {0x164, 0x165}, {0x173, 0x174}, {0x187, 0x188}, {0x199, 0x199},
        {0x1B9, 0x1BA}, {0x200, 0x202}, {0x204, 0x204}, {0x209, 0x20C}, {0x211, 0x218},
        {0x300, 0x301}, {0x31F, 0x320}, {0x325, 0x326}, {0x387, 0x388}, {0x501, 0x502},
        {0x511, 0x514}, {0x600, 0x601}, {0x701, 0x704}, {0x711, 0x712}, {0x7B9, 0x7BA},
    };
    // Counted from the generated enum, not from the table, so extending the table and the schema
    // by the same mistake still changes the total.
    int valid = 0;
    for (int value = 0; value <= 0xFFFF; ++value) {
        bool listed = false;
        for (const auto& [low, high] : ranges) {
            listed = listed || (value >= low && value <= high);
        }
        EXPECT_EQ(pb::SUB_CMD_IsValid(value), listed) << std::hex << value;
        valid += pb::SUB_CMD_IsValid(value) ? 1 : 0;
    }
    EXPECT_EQ(valid, 74);
}

// Spot checks at the edges of the enums. Zero is not valid everywhere, so a zeroed integer cannot
// be assumed to be a declared value, and similar enums differ in their upper end: 4 is valid for
// AudioListenCtrlOpType but not for VideoCtrlOpType.
TEST(AccessEnums, IsValidMatchesTheirNumbers) {
    EXPECT_TRUE(pb::TERMINAL_TYPE_IsValid(12));
    EXPECT_TRUE(pb::TERMINAL_TYPE_IsValid(101));
    EXPECT_FALSE(pb::TERMINAL_TYPE_IsValid(10));
    EXPECT_FALSE(pb::TERMINAL_TYPE_IsValid(0));
    EXPECT_TRUE(pb::UIN_TYPE_IsValid(0));
    EXPECT_FALSE(pb::PSTN_STATUS_IsValid(7));
    EXPECT_TRUE(pb::UserNetState_IsValid(3));
    EXPECT_TRUE(pb::ENUM_CONFMASTER_BIZTYPE_IsValid(1002));
    EXPECT_FALSE(pb::ENUM_CONFMASTER_BIZTYPE_IsValid(1003));
    EXPECT_FALSE(pb::ENUM_PURE_AUDIO_PUSH_MOD_IsValid(0));
    EXPECT_TRUE(pb::THIRD_SRV_TYPE_IsValid(1));
    EXPECT_FALSE(pb::VideoCtrlOpType_IsValid(4));
    EXPECT_TRUE(pb::S2CVideoCtrlOpType_IsValid(3));
    EXPECT_TRUE(pb::AudioListenCtrlOpType_IsValid(4));
    EXPECT_TRUE(pb::MIVO_ROOM_TYPE_IsValid(0));
    EXPECT_FALSE(pb::MIVO_ROOM_TYPE_IsValid(4));
    EXPECT_TRUE(pb::CHANNEL_CMD_NO_IsValid(5));
    EXPECT_FALSE(pb::CONF_STATUS_IsValid(5));
}

TEST(CreateRoomAndInReq, DefaultsAndScenePresence) {
    pb::CreateRoomAndInReq req;
    // The getter returns the default without making the field present, hence the has check after
    // it.
    EXPECT_EQ(req.enum_value503(), pb::TERMINAL_TYPE_1);
    EXPECT_FALSE(req.has_enum_value503());

    // Scene 0 is written; an unset scene leaves field 6 off the wire.
    req.set_uint64_team_id(0);
    EXPECT_EQ(req.SerializeAsString(), Bytes({0x40, 0x00}));
    req.set_uint32_scene(0);
    // Scene was set last but is written first, as 30 00, because field 6 precedes field 8.
    EXPECT_EQ(req.SerializeAsString(), Bytes({0x30, 0x00, 0x40, 0x00}));
}

// The defaults live in the schema, not on the wire, so each side fills them in from its own copy.
// Changing one alters what a peer's silence means without altering a single byte.
TEST(UDTParam, AbsentFieldsReadAsTheTransportDefaults) {
    pb::UDTParam param;
    ASSERT_TRUE(param.ParseFromString(Bytes({0x08, 0x0A})));  // field 1 only
    EXPECT_EQ(param.uint32_sendq(), 10u);
    EXPECT_EQ(param.uint32_enable(), 0u);
    EXPECT_EQ(param.uint32_congestion(), 1u);
    EXPECT_EQ(param.uint32_cwnd_loss_rate(), 500u);
    EXPECT_EQ(param.uint32_cwnd_down_factor(), 80u);
    EXPECT_EQ(param.uint64_cwnd_up_table(), 0x101040A14ull);
    EXPECT_EQ(param.uint32_cwnd_min(), 5u);
    EXPECT_EQ(param.uint32_min_cwnd_max(), 20u);
    EXPECT_EQ(param.uint32_rto_factor(), 4u);
    EXPECT_EQ(param.uint32_congestion_len(), 4000u);
    EXPECT_EQ(param.uint32_cwnd_loss_rate_after_udt(), 0u);
    EXPECT_EQ(param.uint32_recv_max_resend_cnt(), 0xFFFFFFFFu);
    EXPECT_EQ(param.uint32_resend_ctrl(), 0xFFFFFFFFu);
    EXPECT_EQ(param.uint32_ex_wait_factor(), 0xFFFFFFFFu);
    EXPECT_EQ(param.uint32_step_factor(), 0xFFFFFFFFu);
    EXPECT_EQ(param.uint32_normal_delay(), 0u);
    // The getter returned 1 above, but only the has method tells a value that was sent from a
    // default.
    EXPECT_FALSE(param.has_uint32_congestion());
    // Defaults are never put on the wire by themselves.
    EXPECT_EQ(param.SerializeAsString(), Bytes({0x08, 0x0A}));
}

TEST(C2CSignalTransferReq, RepeatedReceiversStayUnpacked) {
    pb::C2CSignalTransferReq req;
    req.set_uint32_data_flag(0);
    req.add_rpt_uint64_dst_uin(1);
    req.add_rpt_uint64_dst_uin(2);
    req.set_bytes_data("x");
    // Each receiver has its own tag 18 (field 3, varint). Packed encoding would give 1A 02 01 02
    // instead, which is a different byte sequence for the same list.
    EXPECT_EQ(req.SerializeAsString(), Bytes({0x08, 0x00, 0x18, 0x01, 0x18, 0x02, 0x3A, 0x01, 'x'}));
}

TEST(S2CPushSpecUserlistReq, ParsesMemberStatesWithTheirPresence) {
    // Two members; the second lacks field 3.
    const std::string wire = Bytes({0x0A, 0x07, 0x08, 0x05, 0x10, 0x81, 0x02, 0x18, 0x02,  //
                                    0x0A, 0x06, 0x08, 0x06, 0x10, 0x01, 0x40, 0x01});
    pb::S2CPushSpecUserlistReq push;
    ASSERT_TRUE(push.ParseFromString(wire));
    ASSERT_EQ(push.rpt_msg_account_info_size(), 2);
    const pb::AccountInfo& first = push.rpt_msg_account_info(0);
    EXPECT_EQ(first.uint64_uin(), 5u);
    // The flag arrives as 81 02, that is 1 + 2 * 128 = 257 = 0x101.
    EXPECT_EQ(first.uint32_flag(), 0x101u);
    EXPECT_TRUE(first.has_uint32_value3());
    EXPECT_FALSE(first.has_bool_conn_user());
    // Presence is kept per row: the second row has no field 3 even though the first one does, and
    // carries field 8 (40 01) instead.
    const pb::AccountInfo& second = push.rpt_msg_account_info(1);
    EXPECT_FALSE(second.has_uint32_value3());
    EXPECT_TRUE(second.bool_conn_user());
}

}  // namespace
