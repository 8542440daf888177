/*
 * Encodes ability records into protobuf messages and decodes an answer message back, checking
 * field presence as closely as field values, since an unset field and a field sent as 0 mean
 * different things here. The request tests fill a record, run the codec and read the message
 * through its has_ accessors. Where the whole option is encoded, the special parameters also go to
 * a report double that the tests share, so each such test clears it just before encoding. The
 * answer test works the other way, from a hand-built message to a fresh record.
 */
#include "room/protocol/ability_option_codec.h"

#include <gtest/gtest.h>

#include "room/protocol/proto/ability_option.pb.h"
#include "room/protocol/room_cmd_test_util.h"

namespace korvane::av {
namespace {

namespace pb = im::groupvideo::access;
using namespace AVGRoomLogic::PBCmdCodec;
using testing::TwoSecondReportDouble;

CScopePtr<tagAVGAbilityOption> NewOption() {
    return MakeRecord<tagAVGAbilityOption>();
}

TEST(AbilityOptionCodecTest, GeneralLimitLinkTypeRoleTypeAndLowerCase) {
    struct Case {
        uint8_t bTCP;
        uint32_t roleType;
        uint32_t linkType;
        bool hasRole;
    };
    // Flags 1 and 7 both give link type 2, so the flag is tested for non-zero and not copied. Role
    // type 0 is a real value and is sent; kAbilityNotSet leaves the field out.
    const Case cases[] = {{0, kAbilityNotSet, 1, false}, {1, 0, 2, true}, {7, 5, 2, true}};
    for (const Case& c : cases) {
        // A fresh record for each case, because encoding rewrites some of its texts in place and a
        // reused one would already be lower-case.
        tagGeneralLimit general;
        general.bTCP = c.bTCP;
        general.dwGeneralRoleType = c.roleType;
        general.strOS = "Mac OS 10.14.6";
        general.strClientVersion = "1.2.3-RC";
        general.limitCPU.strName = "Intel(R) Core";
        general.limitCPU.strDevName = "MacBookPro";
        // The first letter lies outside ASCII, so its bytes must pass through unchanged; of the
        // rest only B changes, giving "Äbc".
        general.limitCPU.strText6 = "ÄBc";
        pb::GeneralLimit msg;
        ASSERT_TRUE(CodeGeneralLimit(general, &msg));
        EXPECT_EQ(msg.uint32_link_type(), c.linkType) << int(c.bTCP);
        EXPECT_EQ(msg.has_uint32_general_role_type(), c.hasRole);
        if (c.hasRole) {
            EXPECT_EQ(msg.uint32_general_role_type(), c.roleType);
        }
        EXPECT_EQ(msg.str_os(), "mac os 10.14.6");
        EXPECT_STREQ(general.strOS.c_str(), "mac os 10.14.6") << "the record keeps the lower-case text";
        EXPECT_EQ(msg.str_client_version(), "1.2.3-RC");
        EXPECT_EQ(msg.msg_cpu_limit().str_name(), "intel(r) core");
        // The device name keeps its capitals, unlike strName and strText6 of the same CPU record.
        EXPECT_EQ(msg.msg_cpu_limit().str_dev_name(), "MacBookPro");
        EXPECT_EQ(msg.msg_cpu_limit().str_text6(), "Äbc") << "only A-Z change";
    }
    tagGeneralLimit general;
    EXPECT_FALSE(CodeGeneralLimit(general, nullptr));
}

TEST(AbilityOptionCodecTest, DefaultOptionCarriesTenCodecLimitsAndEmptyParts) {
    auto option = NewOption();
    // Drops what earlier encodes wrote, so the empty report checked below speaks for this encode
    // alone.
    TwoSecondReportDouble().writes.clear();
    pb::AbilityOption msg;
    ASSERT_TRUE(CodeAbilityOption(option.get(), &msg));
    ASSERT_TRUE(msg.has_msg_general_limit() && msg.has_msg_audio_limit() && msg.has_msg_video_limit());
    EXPECT_FALSE(msg.has_msg_pstn_audio_proto());
    EXPECT_FALSE(msg.has_msg_function_limit());

    const pb::VideoLimit& video = msg.msg_video_limit();
    EXPECT_FALSE(video.has_msg_camera_limit());
    EXPECT_TRUE(video.has_uint32_width() && video.has_uint32_fec_type());
    ASSERT_EQ(video.rpt_msg_codec_limit_size(), 10);
    for (const pb::VideoCodecLimit& limit : video.rpt_msg_codec_limit()) {
        std::string bytes;
        limit.SerializeToString(&bytes);
        // Nine fields at one tag byte and one zero byte make 18. A tag fits in one byte only up to
        // field number 15, so a higher number would change this sum, as would a field left out.
        EXPECT_EQ(bytes.size(), 18u) << "nine fields, each a tag and a zero";
    }
    EXPECT_EQ(video.rpt_msg_video_pac_size(), 0);
    // Presence and content are separate for bytes fields: these are set on the message although
    // they hold nothing.
    EXPECT_TRUE(video.has_bytes_data1() && video.has_bytes_data4());
    EXPECT_TRUE(video.bytes_data1().empty());
    EXPECT_TRUE(msg.msg_audio_limit().has_bytes_encode());

    ASSERT_TRUE(msg.has_msg_speci_param()) << "present even when empty";
    // The part is set on its parent but has no content of its own, and this zero size goes with
    // the missing report entry checked next.
    EXPECT_EQ(msg.msg_speci_param().ByteSizeLong(), 0u);
    EXPECT_TRUE(TwoSecondReportDouble().Of(TwoSecondReport::kAbilitySpecialParam).empty());
    EXPECT_FALSE(msg.msg_general_limit().has_uint32_general_role_type());

    EXPECT_FALSE(CodeAbilityOption(nullptr, &msg));
    EXPECT_FALSE(CodeAbilityOption(option.get(), nullptr));
}

TEST(AbilityOptionCodecTest, SpecialParametersSkipUnsetValuesAndReachTheReport) {
    auto option = NewOption();
    option->limitSpeci.pUDTParam = std::make_unique<tagSpeciUDTParam>();
    tagSpeciUDTParam& udt = *option->limitSpeci.pUDTParam;
    // Filled by position: all fourteen values carry the unset mark, so the part has nothing to
    // send. The order of fields does not matter only because the values are equal.
    udt = {kAbilityNotSet, kAbilityNotSet, kAbilityNotSet, kAbilityNotSet, kAbilityNotSet,
           kAbilityNotSet, kAbilityNotSet, kAbilityNotSet, kAbilityNotSet, kAbilityNotSet,
           kAbilityNotSet, kAbilityNotSet, kAbilityNotSet, kAbilityNotSet};
    option->limitSpeci.pVidParam = std::make_unique<tagSpeciVidParam>();
    option->limitSpeci.pVidParam->dwMaxqp = 40;
    option->limitSpeci.pVidParam->dwMinqp = 10;
    // Only this video field is marked unset. dwProto is left as the new record has it, which is 0,
    // and the checks below show the difference: param18 is absent while proto is sent.
    option->limitSpeci.pVidParam->dwParam18 = kAbilityNotSet;
    option->limitSpeci.pAudParam = std::make_unique<tagSpeciAudParam>();
    option->limitSpeci.pAudParam->dwSpJitterMinDelayMs = 60;
    TwoSecondReportDouble().writes.clear();

    pb::AbilityOption msg;
    ASSERT_TRUE(CodeAbilityOption(option.get(), &msg));
    const pb::SpeciParam& speci = msg.msg_speci_param();
    ASSERT_TRUE(speci.has_msg_speci_udt_param()) << "an all-unset record is still present";
    EXPECT_EQ(speci.msg_speci_udt_param().ByteSizeLong(), 0u);
    const pb::SpeciVidParam& vid = speci.msg_speci_vid_param();
    EXPECT_EQ(vid.uint32_maxqp(), 40u);
    EXPECT_EQ(vid.uint32_minqp(), 10u);
    EXPECT_TRUE(vid.has_uint32_proto()) << "0 is sent";
    EXPECT_FALSE(vid.has_uint32_param18());
    EXPECT_EQ(speci.msg_speci_aud_param().uint32_jitter_min_delay_ms(), 60u);

    // The report holds one entry with the bytes of the special parameters alone, not of the whole
    // option.
    auto written = TwoSecondReportDouble().Of(TwoSecondReport::kAbilitySpecialParam);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], speci.SerializeAsString());
}

TEST(AbilityOptionCodecTest, AnswerSkipTablesAndPartialRows) {
    pb::AbilityOptionRes res;
    for (uint32_t i = 1; i <= 3; ++i) {
        pb::UdtCodeTable* row = res.add_rpt_msg_udt_skip_table();
        row->set_uint32_data_len(100 * i);
        // Row 2 carries only its data length, here 200, while rows 1 and 3 are complete. Row 3
        // still decodes to 300 and 30, so an absent field is not a failure that ends the table.
        if (i != 2) {
            row->set_uint32_left_frm(i);
            row->set_uint32_total_frm(10 * i);
        }
    }
    res.mutable_msg_video_limit_res()->set_uint32_value1(9);
    tagAbilityOptionRes out;
    ASSERT_TRUE(DecodeAbilityOptionRes(res, &out));
    ASSERT_EQ(out.nSkipInfoCount, 3);
    EXPECT_EQ(out.pSkipInfo[2].DataLen, 300u);
    EXPECT_EQ(out.pSkipInfo[2].TotalFrm, 30u);
    EXPECT_EQ(out.pSkipInfo[1].DataLen, 200u);
    EXPECT_EQ(out.pSkipInfo[1].LeftFrm, 0u) << "an absent field leaves 0";
    // The message has no microphone rows, so the pointer stays null and the count 0; the two must
    // agree for a reader that loops by the count.
    EXPECT_EQ(out.pMicSkipInfo, nullptr);
    EXPECT_EQ(out.nMicSkipInfoCount, 0);
    ASSERT_TRUE(out.pVideoLimitRes);
    EXPECT_EQ(out.pVideoLimitRes->dwValue, 9u);
    EXPECT_FALSE(DecodeAbilityOptionRes(res, nullptr));
}

}  // namespace
}  // namespace korvane::av
