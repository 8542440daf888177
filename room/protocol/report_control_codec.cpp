/*
 * Copies outgoing audio and video reports into protobuf messages, and incoming control messages
 * into plain records, one named field at a time. On the way out, the audio report converter calls
 * the channel converter once per channel, and small helpers compare most values with a limit as
 * they are written. On the way in, the video control decoder allocates a record for each view that
 * arrived and has the view decoder fill it. No state is kept between calls: results go into the
 * caller's target and the returned bool. A conversion that fails part-way leaves the fields
 * written so far in the target.
 */
#include "room/protocol/report_control_codec.h"

#include <cstdint>

#include "room/protocol/av_assert.h"
#include "room/protocol/proto/group_video_access.pb.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av::AVGRoomLogic::PBCmdCodec {

namespace {
constexpr const char* kTag = "PBCmdCodec";

// Shared end of the three check helpers. It returns nothing and changes nothing, so a value out of
// range cannot stop a conversion; the log line is its only trace.
void CheckFailed(const char* member, const char* comparison, const char* bound) {
    VYX_LOGD(kTag, "Check failed: %s %s %s\n", member, comparison, bound);
}
// Unsigned checks: value <= bound, value >= bound.
void CheckLE(uint32_t value, uint32_t bound, const char* member, const char* boundText) {
    // The numeric limit and its text are separate arguments at every call, so a changed limit
    // needs both edited or the log line will name the old one.
    if (!(value <= bound)) CheckFailed(member, "<=", boundText);
}
// The comparison is unsigned, so a negative number stored in the field would count as very large
// and pass here; only a matching upper check would report it.
void CheckGE(uint32_t value, uint32_t bound, const char* member, const char* boundText) {
    if (!(value >= bound)) CheckFailed(member, ">=", boundText);
}
// Signed check within [0, high].
void CheckRangeSigned(int32_t value, int32_t high, const char* member, const char* highText) {
    // For a positive high the two tests exclude each other, so one value logs at most one line:
    // with high 10000, -5 fails only the first test and 10001 only the second.
    if (!(value >= 0)) CheckFailed(member, ">=", "0");
    if (!(value <= high)) CheckFailed(member, "<=", highText);
}
}  // namespace

// Fills one channel entry. The signed members are cast to uint32_t for the message but checked in
// their signed form, so a negative value goes out as its 32-bit wraparound while the log still
// reports it as below 0. A jitter of -5, for example, is sent as 4294967291 and logged as failing
// ">= 0".
bool CodeChannelInfo(const MEReportDef& in, pbmsg::ChannelInfo* out) {
    if (!out) return false;
    out->set_uint32_key_low(in.dwKeyLow);
    out->set_uint32_key_high(in.dwKeyHigh);
    out->set_uint32_loss_cnt(static_cast<uint32_t>(in.ucLossCnt));
    CheckRangeSigned(in.ucLossCnt, 10000, "oCiIn.ucLossCnt", "10000");
    out->set_uint32_loss_times(static_cast<uint32_t>(in.ucLossTimes));
    CheckRangeSigned(in.ucLossTimes, 2000, "oCiIn.ucLossTimes", "2000");
    out->set_uint32_jitter_ms(static_cast<uint32_t>(in.nJitterms));
    CheckRangeSigned(in.nJitterms, 10000, "oCiIn.nJitterms", "10000");
    // The quality values are compared unsigned, so 0xFFFFFFFF is reported as above 50 rather than
    // as a negative number.
    out->set_uint32_audio_quality(in.audio_quality);
    CheckLE(in.audio_quality, 50, "oCiIn.audio_quality", "50");
    out->set_uint32_audio_quality_eva(in.audio_qualityeva);
    CheckLE(in.audio_qualityeva, 50, "oCiIn.audio_qualityeva", "50");
    out->set_uint32_aud_quality_low(in.nAudQualityLow);
    CheckLE(in.nAudQualityLow, 8, "oCiIn.nAudQualityLow", "8");
    // One row of the table below: the signed value, the generated setter that stores it, and the
    // name to print if its check fails.
    struct Signed {
        int32_t value;
        void (pbmsg::ChannelInfo::*set)(uint32_t);
        const char* name;
    };
    // These members share the range 0 to 10000, which is what lets one loop handle them. A member
    // with another limit needs its own lines, as above. Value, setter and name in a row must
    // belong together, since the compiler cannot notice a row that pairs a value with another
    // field's setter.
    const Signed rest[] = {
        {in.nEstJitterMs, &pbmsg::ChannelInfo::set_uint32_est_jitter_ms, "oCiIn.nEstJitterMs"},
        {in.nTgtJitterMs, &pbmsg::ChannelInfo::set_uint32_tgt_jitter_ms, "oCiIn.nTgtJitterMs"},
        {in.nCurBufferMs, &pbmsg::ChannelInfo::set_uint32_cur_buffer_ms, "oCiIn.nCurBufferMs"},
        {in.nAcceRate, &pbmsg::ChannelInfo::set_uint32_acce_rate, "oCiIn.nAcceRate"},
        {in.nPreemRate, &pbmsg::ChannelInfo::set_uint32_preem_rate, "oCiIn.nPreemRate"},
        {in.nPlcRate, &pbmsg::ChannelInfo::set_uint32_plc_rate, "oCiIn.nPlcRate"},
        {in.nLossRate, &pbmsg::ChannelInfo::set_uint32_loss_rate, "oCiIn.nLossRate"},
        {in.nFECOkRate, &pbmsg::ChannelInfo::set_uint32_fec_ok_rate, "oCiIn.nFECOkRate"},
        {in.nFECUseRate, &pbmsg::ChannelInfo::set_uint32_fec_use_rate, "oCiIn.nFECUseRate"},
        {in.nFECLossRate, &pbmsg::ChannelInfo::set_uint32_fec_loss_rate, "oCiIn.nFECLossRate"},
    };
    for (const Signed& field : rest) {
        (out->*field.set)(static_cast<uint32_t>(field.value));
        // The check takes the original signed value, not the cast one; after the cast, -1 would no
        // longer be recognisable as below 0.
        CheckRangeSigned(field.value, 10000, field.name, "10000");
    }
    return true;
}

// Writes the scalar fields, then one nested message per channel, then the encoder and
// retransmission figures. Channel entries are appended, so a message that already holds some would
// keep them in front of the new ones; pass a fresh message for each report.
bool CodeAudioReportState(const tagAudioReportState& in, pbmsg::AudioReportState* out) {
    if (!out) return false;
    out->set_uint32_recv_expect(in.dwRecvExpect);
    CheckLE(in.dwRecvExpect, 500, "oAudioRsIn.dwRecvExpect", "500");
    out->set_uint32_recved(in.dwRecved);
    CheckLE(in.dwRecved, 500, "oAudioRsIn.dwRecved", "500");
    out->set_uint32_loss_time(in.dwLossTime);
    CheckLE(in.dwLossTime, 10000, "oAudioRsIn.dwLossTime", "10000");
    out->set_uint32_loss_model(in.dwLossModel);
    CheckLE(in.dwLossModel, 10000, "oAudioRsIn.dwLossModel", "10000");
    out->set_uint32_delay(in.dwDelay);
    CheckLE(in.dwDelay, 20000, "oAudioRsIn.dwDelay", "20000");
    out->set_uint32_bytes(in.dwBytes);
    CheckLE(in.dwBytes, 200, "oAudioRsIn.dwBytes", "200");
    out->set_uint32_jitter(in.dwJitter);
    CheckLE(in.dwJitter, 20000, "oAudioRsIn.dwJitter", "20000");
    out->set_uint32_mic_status(in.dwMicStatus);
    // The only value here with a lower limit above zero, hence two checks. The record starts at 0,
    // so a report whose status was never set logs a failed ">= 1" check; 4 logs a failed "<= 3".
    CheckGE(in.dwMicStatus, 1, "oAudioRsIn.dwMicStatus", "1");
    CheckLE(in.dwMicStatus, 3, "oAudioRsIn.dwMicStatus", "3");
    out->set_uint32_quality0(in.dwQuality0);
    CheckLE(in.dwQuality0, 50, "oAudioRsIn.dwQuality0", "50");
    out->set_uint32_quality1(in.dwQuality1);
    CheckLE(in.dwQuality1, 50, "oAudioRsIn.dwQuality1", "50");
    // Sent without a range check: this is a packed flag word, so its size as a number says nothing
    // about whether it is plausible.
    out->set_uint32_audio_flags(in.dwAudioFlags);
    out->set_uint32_in_dev_meter(in.dwInDevMeterVal);
    CheckLE(in.dwInDevMeterVal, 65536, "oAudioRsIn.dwInDevMeterVal", "65536");
    out->set_uint32_out_dev_meter(in.dwOutDevMeterVal);
    CheckLE(in.dwOutDevMeterVal, 65536, "oAudioRsIn.dwOutDevMeterVal", "65536");
    out->set_uint32_value17(in.dwStatValue);

    // A count without an array would make the loop read through null, so it is refused first. A
    // null array with a count of 0 is fine and simply adds no entries.
    if (in.dwChannelCount > 0 && !in.pChannelInfo) return AVAssertFail();
    for (uint32_t i = 0; i < in.dwChannelCount; ++i) {
        // The message owns the entry that the add call returns, so nothing has to be freed here.
        // If an entry fails, the fields below are never written.
        if (!CodeChannelInfo(in.pChannelInfo[i], out->add_rpt_msg_channel_info())) return AVAssertFail();
    }

    out->set_uint32_enc_br(in.dwEncBr);
    CheckLE(in.dwEncBr, 200, "oAudioRsIn.dwEncBr", "200");
    out->set_uint32_enc_pkt_br(in.dwEncPktBr);
    CheckLE(in.dwEncPktBr, 200, "oAudioRsIn.dwEncPktBr", "200");
    out->set_uint32_loss_rate_before_arq(in.dwLossRateBeforeArq);
    CheckLE(in.dwLossRateBeforeArq, 10000, "oAudioRsIn.dwLossRateBeforeArq", "10000");
    out->set_uint32_loss_rate_after_arq(in.dwLossRateAfterArq);
    CheckLE(in.dwLossRateAfterArq, 10000, "oAudioRsIn.dwLossRateAfterArq", "10000");
    out->set_uint32_bit_rate_before_arq(in.dwBitRateBeforeArq);
    CheckLE(in.dwBitRateBeforeArq, 200, "oAudioRsIn.dwBitRateBeforeArq", "200");
    out->set_uint32_bit_rate_after_arq(in.dwBitRateAfterArq);
    CheckLE(in.dwBitRateAfterArq, 1000, "oAudioRsIn.dwBitRateAfterArq", "1000");
    out->set_uint32_arq_max_req_counts(in.dwArqMaxReqCounts);
    CheckLE(in.dwArqMaxReqCounts, 20, "oAudioRsIn.dwArqMaxReqCounts", "20");
    out->set_uint32_arq_avg_req_counts(in.dwArqAvgReqCounts);
    CheckLE(in.dwArqAvgReqCounts, 20, "oAudioRsIn.dwArqAvgReqCounts", "20");
    out->set_uint32_arq_max_cost_time(in.dwArqMaxCostTime);
    CheckLE(in.dwArqMaxCostTime, 2000, "oAudioRsIn.dwArqMaxCostTime", "2000");
    out->set_uint32_arq_avg_cost_time(in.dwArqAvgCostTime);
    CheckLE(in.dwArqAvgCostTime, 2000, "oAudioRsIn.dwArqAvgCostTime", "2000");
    out->set_uint32_arq_request_count(in.dwArqRequestCount);
    CheckLE(in.dwArqRequestCount, 1000, "oAudioRsIn.dwArqRequestCount", "1000");
    out->set_uint32_arq_receive_count(in.dwArqReceiveCount);
    CheckLE(in.dwArqReceiveCount, 1000, "oAudioRsIn.dwArqReceiveCount", "1000");
    return true;
}

// Sets three fields and leaves the rest of the message unset, so the receiver sees the others as
// absent rather than as zero.
bool CodeVideoReportState(const tagVideoReportState& in, pbmsg::VideoReportState* out) {
    if (!out) return AVAssertFail();
    out->set_uint32_up_lost(in.uint32_up_lost);
    CheckLE(in.uint32_up_lost, 10000, "oVideoRsIn.uint32_up_lost", "10000");
    out->set_uint32_send_total_pkg(in.uint32_send_total_pkg);
    CheckLE(in.uint32_send_total_pkg, 10000, "oVideoRsIn.uint32_send_total_pkg", "10000");
    out->set_uint32_send_real_pkg(in.uint32_send_real_pkg);
    CheckLE(in.uint32_send_real_pkg, 10000, "oVideoRsIn.uint32_send_real_pkg", "10000");
    return true;
}

// Neither argument is read or written, so even a null target gives true.
bool DecodeReportRes(const pbmsg::ReportRes& /*in*/, tagReportRes* /*out*/) {
    return true;
}

// Two rules for absent fields apply here. The first group is assigned without a presence test, so
// an absent field overwrites the record with the message's own default. The later group is
// assigned only when present, so those members keep what the record held before the call; for a
// new record that means values such as 2500 for dwVar and 25 for dwKth.
bool DecodeAudioControl(const pbmsg::AudioControl& in, tagAudioControl* out) {
    if (!out) return AVAssertFail();
    out->dwSampleRate = in.uint32_sample_rate();
    out->dwCodecType = in.uint32_codec_type();
    out->dwChannels = in.uint32_channels();
    out->dwBitRate = in.uint32_bit_rate();
    out->dwPacketSpan = in.uint32_packet_span();
    out->dwPacketRedundance = in.uint32_packet_redundance();
    out->dwRSParam2 = in.uint32_rs_param2();
    out->dwRSParam1 = in.uint32_rs_param1();
    out->dwRateCtrlType = in.uint32_rate_control_type();
    out->dwAudioMTU = in.uint32_audio_mtu();
    out->bAEC = in.bool_aec();
    out->bAGC = in.bool_agc();
    out->bNS = in.bool_ns();
    out->bDTX = in.bool_dtx();
    out->bVAD = in.bool_vad();
    out->bRRStat = in.bool_rr_stat();
    out->dwJBM1 = in.uint32_jbm_1();
    out->dwJBM2 = in.uint32_jbm_2();
    out->dwJBM3 = in.uint32_jbm_3();
    out->dwJBM0 = in.uint32_jbm_0();
    out->bRS = in.bool_rs();
    out->bArq = in.bool_arq();
    out->dwArqMode = in.uint32_arq_mode();
    // The same message field feeds both dwArqMode and dwMode, so after decoding the two are equal.
    out->dwMode = in.uint32_arq_mode();
    // The retransmission settings keep the record's defaults when absent.
    if (in.has_uint32_arq_var()) out->dwVar = in.uint32_arq_var();
    if (in.has_uint32_arq_avg()) out->dwAvg = in.uint32_arq_avg();
    if (in.has_uint32_arq_factor()) out->dwFactor = in.uint32_arq_factor();
    if (in.has_uint32_arq_dl()) out->dwArqDl = in.uint32_arq_dl();
    if (in.has_uint32_arq_req_cnt()) out->dwReqCnt = in.uint32_arq_req_cnt();
    if (in.has_uint32_arq_jit_fac()) out->dwJitFac = in.uint32_arq_jit_fac();
    if (in.has_uint32_arq_gap()) out->dwGap = in.uint32_arq_gap();
    if (in.has_uint32_arq_jdelay()) out->dwJDelay = in.uint32_arq_jdelay();
    if (in.has_uint32_arq_kth()) out->dwKth = in.uint32_arq_kth();
    // Logged after the assignments, so the line shows the settings in effect, including those kept
    // from the record.
    VYX_LOGD(kTag,
             "Arq control param. Arq:%u Mode:%u Var:%u Avg:%u Factor:%u ArqDl:%u ReqCnt:%u JitFac:%u Gap:%u "
             "JDelay:%u, Kth:%u",
             out->bArq, out->dwMode, out->dwVar, out->dwAvg, out->dwFactor, out->dwArqDl, out->dwReqCnt,
             out->dwJitFac, out->dwGap, out->dwJDelay, out->dwKth);
    return true;
}

// Maps numbered message fields to array positions, and the position is not always the field number
// minus one. Fields 31, 32, 35 and 36 are not read, and slot 32 is not written, so it keeps the 0
// of a new record.
bool DecodeViewStruct(const pbmsg::ViewStruct& in, tagViewStruct* out) {
    if (!out) return AVAssertFail();
    uint32_t* v = out->dwValue;
    v[0] = in.uint32_value1();
    v[1] = in.uint32_value2();
    // Fields 3 and 4 change places: slot 2 takes field 4 and slot 3 takes field 3. Code that reads
    // the array depends on this order.
    v[2] = in.uint32_value4();
    v[3] = in.uint32_value3();
    const uint32_t fields5to28[] = {
        in.uint32_value5(),  in.uint32_value6(),  in.uint32_value7(),  in.uint32_value8(),
        in.uint32_value9(),  in.uint32_value10(), in.uint32_value11(), in.uint32_value12(),
        in.uint32_value13(), in.uint32_value14(), in.uint32_value15(), in.uint32_value16(),
        in.uint32_value17(), in.uint32_value18(), in.uint32_value19(), in.uint32_value20(),
        in.uint32_value21(), in.uint32_value22(), in.uint32_value23(), in.uint32_value24(),
        in.uint32_value25(), in.uint32_value26(), in.uint32_value27(), in.uint32_value28()};
    // Field n lands in slot n - 1: i = 0 puts field 5 in slot 4, and i = 23 puts field 28 in slot
    // 27. The loop count must match the 24 entries listed above.
    for (int i = 0; i < 24; ++i) v[4 + i] = fields5to28[i];
    v[28] = in.uint32_value29();
    v[29] = in.uint32_value30();
    // From here the offset changes because fields are skipped: field 33 goes to slot 30, field 34
    // to slot 31 and field 37 to slot 33.
    v[30] = in.uint32_value33();
    v[31] = in.uint32_value34();
    v[33] = in.uint32_value37();
    return true;
}

bool DecodeVideoControl(const pbmsg::VideoControl& in, tagVideoControl* out) {
    if (!out) return AVAssertFail();
    // Pairs one message view with the record pointer it fills. Both are references, so assigning
    // to slot changes the caller's record directly.
    struct View {
        bool present;
        const pbmsg::ViewStruct& message;
        std::unique_ptr<tagViewStruct>& slot;
    };
    // Reading an absent view is harmless here, because protobuf then returns a default instance;
    // the presence flag decides whether it is used.
    View views[] = {{in.has_msg_view_1(), in.msg_view_1(), out->pView1},
                    {in.has_msg_view_2(), in.msg_view_2(), out->pView2},
                    {in.has_msg_view_3(), in.msg_view_3(), out->pView3}};
    for (View& view : views) {
        // An absent view leaves its pointer as it was, so it is null afterwards only if it was
        // null before the call.
        if (!view.present) continue;
        view.slot = std::make_unique<tagViewStruct>();
        if (!DecodeViewStruct(view.message, view.slot.get())) return AVAssertFail();
    }
    return true;
}

// Copies every setting without presence tests, because the generated getters already supply the
// default of an absent field. The presence test on the nested message comes first; without it, a
// push lacking that message would overwrite the record with defaults and report success.
bool DecodeNetControl(const pbmsg::NetControl& in, tagNetControl* out) {
    if (!out || !in.has_msg_udt_param()) return false;
    // Absent fields read as the message's defaults: 0 for fields 1-11 and 19-22, the agreed values
    // for the others.
    const pbmsg::UDTParam& p = in.msg_udt_param();
    out->dwSendQ = p.uint32_sendq();
    out->dwMinResend = p.uint32_min_resend();
    out->dwMaxResend = p.uint32_max_resend();
    out->dwRTTDelta = p.uint32_rtt_delta();
    out->dwReget1 = p.uint32_reget1();
    out->dwReget2 = p.uint32_reget2();
    out->dwGetTimeout = p.uint32_get_timeout();
    out->dwRecvQ = p.uint32_recvq();
    out->dwNormalDelay = p.uint32_normal_delay();
    out->dwEnable = p.uint32_enable();
    out->dwMaxResendCnt = p.uint32_max_resend_cnt();
    out->dwTimerResendCnt = p.uint32_timer_resend_cnt();
    out->dwCongestion = p.uint32_congestion();
    out->dwCwndLossRate = p.uint32_cwnd_loss_rate();
    out->dwCwndDownFactor = p.uint32_cwnd_down_factor();
    out->ullCwndUpTable = p.uint64_cwnd_up_table();
    out->dwCwndMin = p.uint32_cwnd_min();
    out->dwMinCwndMax = p.uint32_min_cwnd_max();
    out->dwRTOFactor = p.uint32_rto_factor();
    out->dwOutDelay = p.uint32_out_delay();
    out->dwMinDelay = p.uint32_min_delay();
    out->dwMode = p.uint32_mode();
    out->dwPushGopN = p.uint32_push_gop_n();
    out->dwCongestionLen = p.uint32_congestion_len();
    out->dwCwndLossRateAfterUDT = p.uint32_cwnd_loss_rate_after_udt();
    out->dwRecvMaxResendCnt = p.uint32_recv_max_resend_cnt();
    out->dwScanTime = p.uint32_scan_time();
    out->dwTimeDelta = p.uint32_time_delta();
    out->dwMinLossResend = p.uint32_min_loss_resend();
    out->dwResendCtrl = p.uint32_resend_ctrl();
    out->dwChangeRange = p.uint32_change_range();
    out->dwChangeVal = p.uint32_change_val();
    out->dwExtBig = p.uint32_ext_big();
    out->dwExtSmall = p.uint32_ext_small();
    out->dwJittFactor = p.uint32_jitt_factor();
    out->dwExWaitFactor = p.uint32_ex_wait_factor();
    out->dwStepFactor = p.uint32_step_factor();
    out->dwResetTlVal = p.uint32_reset_tl_val();
    return true;
}

bool DecodeS2CIpRedirectReq(const pbmsg::S2CIpRedirectReq& in, tagS2CIpRedirectReq* out) {
    if (!out || !in.has_str_ip() || !in.has_uint32_redirect_type()) return AVAssertFail();
    // The address is appended, so strIP equals the received text only if it was empty before;
    // decode into a new record. The presence checks run first, so a refused message adds nothing.
    out->strIP += in.str_ip();
    out->dwRedirectType = in.uint32_redirect_type();
    return true;
}

bool DecodeAccount(const pbmsg::AccountInfo& in, tagUserInfo* out) {
    if (!out || !in.has_uint64_uin() || !in.has_uint32_flag()) return AVAssertFail();
    out->u64Uin = in.uint64_uin();
    // Only the low eight bits are kept: 0x1FF becomes 0xFF.
    out->flag = static_cast<uint8_t>(in.uint32_flag());
    // Optional, unlike the two fields above: when it is absent, cState keeps its earlier value.
    if (in.has_uint32_value3()) out->cState = static_cast<uint8_t>(in.uint32_value3());
    return true;
}

}  // namespace korvane::av::AVGRoomLogic::PBCmdCodec
