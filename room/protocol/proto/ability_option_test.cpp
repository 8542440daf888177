/*
 * Pins the ability messages of the room protocol to fixed bytes in both directions: hand-written
 * wire bytes are parsed and read through the accessors, and filled messages are serialised and
 * compared byte for byte. The cases centre on presence, so that an absent field and one explicitly
 * set to zero or empty stay distinguishable.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "room/protocol/proto/ability_option.pb.h"

namespace pb = korvane::im::groupvideo::access;

namespace {

// Built from iterators, so zero bytes inside the list are kept; a C string would end at the first
// one.
std::string Bytes(std::initializer_list<uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(AppCryptoParam, AbsentTypeReadsAsOne) {
    pb::AppCryptoParam param;
    ASSERT_TRUE(param.ParseFromString(std::string()));
    EXPECT_FALSE(param.has_enum_crypto_type());
    EXPECT_EQ(param.enum_crypto_type(), 1);

    // Bytes 08 64 are field 1 as a varint, 0x64 = 100. The number reaches the accessor only
    // because the enum declares it: proto2 moves undeclared enum numbers to the unknown fields.
    ASSERT_TRUE(param.ParseFromString(Bytes({0x08, 0x64})));
    EXPECT_EQ(param.enum_crypto_type(), pb::APP_CRYPTO_TYPE_100);

    EXPECT_TRUE(pb::AppCryptoType_IsValid(2));
    EXPECT_FALSE(pb::AppCryptoType_IsValid(3));
}

TEST(AbilityOptionRes, SkipTablesKeepTheirStreams) {
    // Field 2: one row {1, 2, 3}; field 4 (microphone): one row {4}; field 1
    // holds VideoLimitRes {value1 = 9}.
    const std::string wire = Bytes({0x0A, 0x02, 0x08, 0x09,                          //
                                    0x12, 0x06, 0x08, 0x01, 0x10, 0x02, 0x18, 0x03,  //
                                    0x22, 0x02, 0x08, 0x04});
    pb::AbilityOptionRes res;
    ASSERT_TRUE(res.ParseFromString(wire));
    EXPECT_EQ(res.msg_video_limit_res().uint32_value1(), 9u);
    ASSERT_EQ(res.rpt_msg_udt_skip_table_size(), 1);
    EXPECT_EQ(res.rpt_msg_udt_skip_table(0).uint32_data_len(), 1u);
    EXPECT_EQ(res.rpt_msg_udt_skip_table(0).uint32_left_frm(), 2u);
    EXPECT_EQ(res.rpt_msg_udt_skip_table(0).uint32_total_frm(), 3u);
    ASSERT_EQ(res.rpt_msg_udt_skip_table_mic_size(), 1);
    EXPECT_EQ(res.rpt_msg_udt_skip_table_mic(0).uint32_data_len(), 4u);
    EXPECT_FALSE(res.rpt_msg_udt_skip_table_mic(0).has_uint32_left_frm());

    pb::AbilityOptionRes empty;
    // Field 1 with length zero: a present but empty limit message parses and adds no row to either
    // table.
    ASSERT_TRUE(empty.ParseFromString(Bytes({0x0A, 0x00})));
    EXPECT_EQ(empty.rpt_msg_udt_skip_table_size(), 0);
    EXPECT_EQ(empty.rpt_msg_udt_skip_table_mic_size(), 0);
}

// Fields are written in field-number order, not in the order of the setters: link type (6) is set
// first but follows os (5).
TEST(AbilityOption, SetZeroesAndEmptyTextsAreOnTheWire) {
    pb::AbilityOption option;
    pb::GeneralLimit* general = option.mutable_msg_general_limit();
    general->set_uint32_link_type(2);
    general->set_str_os("");
    pb::VideoLimit* video = option.mutable_msg_video_limit();
    video->add_rpt_msg_codec_limit()->set_uint32_value9(0);
    video->set_bytes_data4("");
    option.mutable_msg_speci_param()->mutable_msg_speci_udt_param()->set_uint32_param14(0);
    EXPECT_EQ(option.SerializeAsString(),
              Bytes({0x0A, 0x04, 0x2A, 0x00, 0x30, 0x02,              // general: 5 "", 6 = 2
                     0x1A, 0x06, 0x4A, 0x02, 0x48, 0x00, 0x72, 0x00,  // video: 9 {9 = 0}, 14 ""
                     0x22, 0x04, 0x0A, 0x02, 0x70, 0x00}));           // speci: udt {14 = 0}
}

}  // namespace
