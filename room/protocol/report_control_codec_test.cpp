/*
 * Exercises the converters through real protobuf messages, with no connection involved. One test
 * covers the defaults of absent transport settings, one the range checks on outgoing reports, and
 * one the remaining decoders with their refusals. The range test also captures the SDK log, since
 * a failed check shows up nowhere else: the return value and the message stay the same.
 */
#include "room/protocol/report_control_codec.h"

#include <gtest/gtest.h>

#include "runtime/sdk/log_capture_test_util.h"
#include "room/protocol/proto/group_video_access.pb.h"

namespace korvane::av {
namespace {

namespace pb = im::groupvideo::access;
using namespace AVGRoomLogic::PBCmdCodec;
using testing::SdkLogCapture;

// Sets part of the nested transport message and leaves the rest absent, so the non-zero results
// further down can come only from the message's defaults; the record itself starts with zeros.
TEST(ReportControlCodecTest, DecodeNetControlFillsAbsentFieldsWithTheirDefaults) {
    pb::NetControl control;
    pb::UDTParam* p = control.mutable_msg_udt_param();
    p->set_uint32_sendq(2000);
    p->set_uint32_min_resend(200);
    p->set_uint32_max_resend(2000);
    p->set_uint32_rtt_delta(150);
    p->set_uint32_reget1(30);
    p->set_uint32_reget2(40);
    p->set_uint32_get_timeout(500);
    p->set_uint32_recvq(1000);
    p->set_uint32_enable(1);
    p->set_uint32_max_resend_cnt(5);
    p->set_uint32_timer_resend_cnt(10);
    tagNetControl out;
    ASSERT_TRUE(DecodeNetControl(control, &out));
    EXPECT_EQ(out.dwSendQ, 2000u);
    EXPECT_EQ(out.dwRecvQ, 1000u);
    EXPECT_EQ(out.dwTimerResendCnt, 10u);
    // From here to dwStepFactor the fields were never set above. If the decoder skipped absent
    // fields, these members would still be 0 and the expectations would fail.
    EXPECT_EQ(out.dwCongestion, 1u);
    EXPECT_EQ(out.dwCwndLossRate, 500u);
    EXPECT_EQ(out.dwCwndDownFactor, 80u);
    EXPECT_EQ(out.ullCwndUpTable, 0x101040A14ull);
    EXPECT_EQ(out.dwCwndMin, 5u);
    EXPECT_EQ(out.dwMinCwndMax, 20u);
    EXPECT_EQ(out.dwRTOFactor, 4u);
    EXPECT_EQ(out.dwCongestionLen, 4000u);
    EXPECT_EQ(out.dwRecvMaxResendCnt, 0xFFFFFFFFu);  // field 25
    EXPECT_EQ(out.dwResendCtrl, 0xFFFFFFFFu);        // field 29
    EXPECT_EQ(out.dwExWaitFactor, 0xFFFFFFFFu);      // field 35
    EXPECT_EQ(out.dwStepFactor, 0xFFFFFFFFu);        // field 36
    // These two were not set either, but their default is 0, so the result looks the same as an
    // untouched record.
    EXPECT_EQ(out.dwOutDelay, 0u);
    EXPECT_EQ(out.dwNormalDelay, 0u);

    EXPECT_FALSE(DecodeNetControl(pb::NetControl(), &out));  // no field 1
    // The message is valid here, so only the null target can cause the refusal.
    EXPECT_FALSE(DecodeNetControl(control, nullptr));
}

// Each case puts one value out of range and keeps the others acceptable, then checks that the
// conversion succeeds, the value arrives unchanged and one line is logged.
TEST(ReportControlCodecTest, RangeChecksOnlyLogAndSendTheValue) {
    SdkLogCapture log;
    struct Case {
        const char* name;
        uint32_t micStatus;
        int32_t jitter;
        uint32_t quality;
        int32_t lossRate;
        const char* expectedLine;  // null: no check line
    };
    // The channel cases use mic status 2 because 0, the record's default, would log a line of its
    // own. The last two cases tell the comparisons apart: 0xFFFFFFFF must break the upper limit as
    // an unsigned number, while -1 must break the lower limit as a signed one.
    const Case cases[] = {
        {"mic status 0", 0, 0, 0, 0, "Check failed: oAudioRsIn.dwMicStatus >= 1"},
        {"mic status 4", 4, 0, 0, 0, "Check failed: oAudioRsIn.dwMicStatus <= 3"},
        {"negative jitter", 2, -5, 0, 0, "Check failed: oCiIn.nJitterms >= 0"},
        {"quality compared unsigned", 2, 0, 0xFFFFFFFF, 0, "Check failed: oCiIn.audio_quality <= 50"},
        {"loss rate compared signed", 2, 0, 0, -1, "Check failed: oCiIn.nLossRate >= 0"},
    };
    // The capture keeps counting through the whole test, so each case is measured against the
    // total before it.
    int linesBefore = log.Count("Check failed");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new report and a new message per case keep one case's bad value, or its channel entry,
        // out of the next.
        tagAudioReportState report;
        report.dwMicStatus = c.micStatus;
        report.dwChannelCount = 1;
        report.pChannelInfo = std::make_unique<MEReportDef[]>(1);
        report.pChannelInfo[0].nJitterms = c.jitter;
        report.pChannelInfo[0].audio_quality = c.quality;
        report.pChannelInfo[0].nLossRate = c.lossRate;
        report.pChannelInfo[0].dwKeyLow = 0x11;
        report.pChannelInfo[0].dwKeyHigh = 0x22;
        pb::AudioReportState out;
        ASSERT_TRUE(CodeAudioReportState(report, &out));
        EXPECT_EQ(out.uint32_mic_status(), c.micStatus);
        ASSERT_EQ(out.rpt_msg_channel_info_size(), 1);
        // A jitter of -5 must arrive as 0xFFFFFFFB, the plain 32-bit cast, not limited to the
        // range.
        EXPECT_EQ(out.rpt_msg_channel_info(0).uint32_jitter_ms(), static_cast<uint32_t>(c.jitter));
        EXPECT_EQ(out.rpt_msg_channel_info(0).uint32_audio_quality(), c.quality);
        EXPECT_EQ(out.rpt_msg_channel_info(0).uint32_loss_rate(), static_cast<uint32_t>(c.lossRate));
        EXPECT_EQ(out.rpt_msg_channel_info(0).uint32_key_high(), 0x22u);
        // This total also covers the earlier cases, so it can be 1 only while each case expects a
        // different line.
        EXPECT_EQ(log.Count(c.expectedLine), 1);
        EXPECT_EQ(log.Count("Check failed"), linesBefore + 1);  // exactly one line per case
        linesBefore = log.Count("Check failed");
    }
    // Mic status 2 with no channel reports: nothing logged, no field 11.
    tagAudioReportState quiet;
    // Needed for silence: the default 0 would fail the lower limit of 1.
    quiet.dwMicStatus = 2;
    pb::AudioReportState out;
    ASSERT_TRUE(CodeAudioReportState(quiet, &out));
    EXPECT_EQ(out.rpt_msg_channel_info_size(), 0);
    EXPECT_EQ(log.Count("Check failed"), linesBefore);
    EXPECT_FALSE(CodeAudioReportState(quiet, nullptr));

    tagVideoReportState video;
    // One above the limit of 10000, the smallest value that fails.
    video.uint32_send_real_pkg = 10001;
    pb::VideoReportState videoOut;
    ASSERT_TRUE(CodeVideoReportState(video, &videoOut));
    EXPECT_EQ(videoOut.uint32_send_real_pkg(), 10001u);
    EXPECT_FALSE(videoOut.has_uint32_value1());  // only the three named members go out
    EXPECT_EQ(log.Count("Check failed: oVideoRsIn.uint32_send_real_pkg <= 10000"), 1);
}

// Runs each decoder on a small message and, for most of them, on input it must refuse. The records
// are reused after a refusal, which works because these decoders check their input before writing.
TEST(ReportControlCodecTest, ControlPushDecodersAndTheirFailures) {
    pb::AudioControl audio;
    audio.set_uint32_sample_rate(48000);
    audio.set_bool_aec(true);
    audio.set_uint32_arq_mode(3);
    // Differs from the record's default of 25, so the result shows that a present field replaces
    // it.
    audio.set_uint32_arq_kth(30);
    tagAudioControl audioOut;
    ASSERT_TRUE(DecodeAudioControl(audio, &audioOut));
    EXPECT_EQ(audioOut.dwSampleRate, 48000u);
    EXPECT_EQ(audioOut.bAEC, 1);
    EXPECT_EQ(audioOut.dwArqMode, 3u);
    EXPECT_EQ(audioOut.dwMode, 3u);  // field 26 goes to both
    EXPECT_EQ(audioOut.dwKth, 30u);
    EXPECT_EQ(audioOut.dwVar, 2500u);  // absent: the record's default stays
    EXPECT_FALSE(DecodeAudioControl(audio, nullptr));

    pb::VideoControl video;
    pb::ViewStruct* view = video.mutable_msg_view_3();
    // Fields 3 and 4 get different values so that their swapped slots can be told apart below.
    view->set_uint32_value3(3);
    view->set_uint32_value4(4);
    view->set_uint32_value33(33);
    view->set_uint32_value37(37);
    view->set_uint32_value32(32);  // not carried
    tagVideoControl videoOut;
    ASSERT_TRUE(DecodeVideoControl(video, &videoOut));
    // Only the third view was sent, so the first two pointers must stay null.
    EXPECT_EQ(videoOut.pView1, nullptr);
    EXPECT_EQ(videoOut.pView2, nullptr);
    ASSERT_NE(videoOut.pView3, nullptr);
    EXPECT_EQ(videoOut.pView3->dwValue[2], 4u);
    EXPECT_EQ(videoOut.pView3->dwValue[3], 3u);
    EXPECT_EQ(videoOut.pView3->dwValue[30], 33u);
    // Slot 32 has no source field, so it keeps its initial 0 even though field 32 was set.
    EXPECT_EQ(videoOut.pView3->dwValue[32], 0u);
    EXPECT_EQ(videoOut.pView3->dwValue[33], 37u);

    pb::S2CIpRedirectReq redirect;
    redirect.set_uint32_redirect_type(2);
    tagS2CIpRedirectReq redirectOut;
    EXPECT_FALSE(DecodeS2CIpRedirectReq(redirect, &redirectOut));  // no address
    redirect.set_str_ip("10.0.0.1");
    // Reuses the record from the refused call. The address is appended to it, so the exact match
    // below also shows that the refusal left the string empty.
    ASSERT_TRUE(DecodeS2CIpRedirectReq(redirect, &redirectOut));
    EXPECT_EQ(redirectOut.strIP, "10.0.0.1");
    EXPECT_EQ(redirectOut.dwRedirectType, 2u);

    pb::AccountInfo account;
    account.set_uint64_uin(77);
    tagUserInfo user;
    EXPECT_FALSE(DecodeAccount(account, &user));  // no flag
    // Both values exceed one byte: 0x1FF must shrink to 0xFF and 0x102 to 0x02.
    account.set_uint32_flag(0x1FF);
    account.set_uint32_value3(0x102);
    ASSERT_TRUE(DecodeAccount(account, &user));
    EXPECT_EQ(user.u64Uin, 77u);
    EXPECT_EQ(user.flag, 0xFF);
    EXPECT_EQ(user.cState, 0x02);

    tagReportRes res;
    EXPECT_TRUE(DecodeReportRes(pb::ReportRes(), &res));
}

}  // namespace
}  // namespace korvane::av
