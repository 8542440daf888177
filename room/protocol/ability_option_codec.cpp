/*
 * Translates ability records to and from their protobuf messages: the Code functions fill an
 * outgoing AbilityOption, the Decode functions fill a tagAbilityOptionRes from the server's
 * answer. CodeAbilityOption walks the record from the top, handing each part a child message taken
 * from mutable_ or add_, and the first failure travels back up through AVAssertFail. Coding is not
 * read-only, since some texts are lowered in the caller's record. The special parameters are also
 * handed in serialized form to the two-second report. Decoding threads one ok flag through both
 * skip tables, so an early failure stops the later rows.
 */
#include "room/protocol/ability_option_codec.h"

#include <string>

#include "report/two_second_report.h"
#include "room/protocol/av_assert.h"
#include "room/protocol/proto/ability_option.pb.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av::AVGRoomLogic::PBCmdCodec {

namespace {

constexpr const char* kTag = LogWriter::kTag;

// Passing the length keeps embedded zero bytes, at which a constructor from a bare C string would
// stop.
std::string Text(const xp::strutf8& text) {
    return std::string(text.c_str(), text.length());
}
// With size 0 the data pointer is not looked at, so an empty buffer may hold null; its field is
// then set to an empty string.
std::string Bytes(const tag_bi_buf& buf) {
    return buf.size ? std::string(reinterpret_cast<const char*>(buf.data), buf.size) : std::string();
}

// Writes value k of a record to field k of a message unless it is "not set".
template <class Record, class Message>
struct SpeciField {
    // Member pointers let one loop serve three unrelated record and message pairs. Both template
    // arguments are part of the type, so a setter of another message does not compile.
    uint32_t Record::*member;
    void (Message::*set)(uint32_t);
};
// N is deduced from the table, so adding a row needs no count to be updated. A setter that is
// skipped leaves its field absent, which a receiver can tell from a 0 that was sent. With 14 rows
// and one value of kAbilityNotSet, 13 setters run.
template <class Record, class Message, size_t N>
void CodeSpeciFields(const Record& record, Message* out, const SpeciField<Record, Message> (&fields)[N]) {
    for (const auto& field : fields) {
        uint32_t value = record.*field.member;
        if (value != kAbilityNotSet) (out->*field.set)(value);
    }
}

}  // namespace

// On failure the message keeps the parts coded so far, so a caller must look at the result before
// sending it. The older tag-length-value sections of the record are not read here.
bool CodeAbilityOption(tagAVGAbilityOption* record, abmsg::AbilityOption* out) {
    if (record == nullptr || out == nullptr) return AVAssertFail();
    // Each mutable_ call creates the child message, so these four parts are present on the wire
    // even when the record holds only defaults.
    if (!CodeGeneralLimit(record->limitGeneral, out->mutable_msg_general_limit())) return AVAssertFail();
    if (!CodeAudioLimit(record->limitAudio, out->mutable_msg_audio_limit())) return AVAssertFail();
    if (!CodeVideoLimit(record->limitVideo, out->mutable_msg_video_limit())) return AVAssertFail();
    if (!CodeSpeciLimit(record->limitSpeci, out->mutable_msg_speci_param())) return AVAssertFail();
    return true;
}

// Takes the record by non-const reference because the OS text, and two CPU texts one level down,
// are lowered in place.
bool CodeGeneralLimit(tagGeneralLimit& general, abmsg::GeneralLimit* out) {
    if (out == nullptr) return AVAssertFail();
    // Logged before the lowering, so the line shows strOS as the caller gave it. The cast makes a
    // role type that is not set appear as -1.
    VYX_LOGI(kTag,
             "AVPARAM. AbilityOption. GeneralLimit. cPeer = %d, cClientType = %d, dwDevice = %d, strOS = %s, "
             "bTCP = %d, strClientVersion = %s, dwGeneralRoleType = %d.",
             general.cPeer, general.cClientType, general.dwDevice, general.strOS.c_str(), general.bTCP,
             general.strClientVersion.c_str(), static_cast<int>(general.dwGeneralRoleType));
    if (!CodeCPULimit(general.limitCPU, out->mutable_msg_cpu_limit())) return AVAssertFail();
    out->set_uint32_peer(general.cPeer);
    out->set_uint32_client_type(general.cClientType);
    out->set_uint32_device(general.dwDevice);
    general.strOS.tolower();
    out->set_str_os(Text(general.strOS));
    // The flag is turned into a link code: 0 goes out as 1 and every non-zero value as 2, so this
    // field never carries 0.
    out->set_uint32_link_type(general.bTCP != 0 ? 2 : 1);
    out->set_str_client_version(Text(general.strClientVersion));
    if (general.dwGeneralRoleType != kAbilityNotSet)
        out->set_uint32_general_role_type(general.dwGeneralRoleType);
    return true;
}

// Lowers strName and strText6 in the caller's record and sends the other four texts with their
// case unchanged. Coding the same record again gives the same message, as lowering twice changes
// nothing more.
bool CodeCPULimit(tagCPULimit& cpu, abmsg::CPULimit* out) {
    if (out == nullptr) return AVAssertFail();
    VYX_LOGI(kTag,
             "AVPARAM. AbilityOption. CPULimit. strName = %s, dwMHz = %d, dwCount = %d, u64ID = %llu, "
             "u64InstSet = %llu, dwCacheL2 = %d, dwCacheL3 = %d.",
             cpu.strName.c_str(), cpu.dwMHz, cpu.dwCount, static_cast<unsigned long long>(cpu.u64ID),
             static_cast<unsigned long long>(cpu.u64InstSet), cpu.dwCacheL2, cpu.dwCacheL3);
    // Must come before the setter below, which takes a copy of the text.
    cpu.strName.tolower();
    out->set_str_name(Text(cpu.strName));
    out->set_uint32_mhz(cpu.dwMHz);
    out->set_uint32_count(cpu.dwCount);
    out->set_uint64_id(cpu.u64ID);
    out->set_uint64_inst_set(cpu.u64InstSet);
    out->set_uint32_cache_l2(cpu.dwCacheL2);
    out->set_uint32_cache_l3(cpu.dwCacheL3);
    out->set_str_text2(Text(cpu.strText2));
    out->set_str_dev_name(Text(cpu.strDevName));
    out->set_str_text4(Text(cpu.strText4));
    out->set_str_text5(Text(cpu.strText5));
    cpu.strText6.tolower();
    out->set_str_text6(Text(cpu.strText6));
    return true;
}

// The encode and decode buffers travel as opaque bytes; nothing here looks into them, and the log
// gives just their sizes.
bool CodeAudioLimit(tagAudioLimit& audio, abmsg::AudioLimit* out) {
    if (out == nullptr) return AVAssertFail();
    VYX_LOGI(kTag,
             "AVPARAM. AbilityOption. AudioLimit. dwCheckInfo = %d, dwVersion = %d, dwChannel = %d, "
             "bufEncode.ulen = %d, bufDecode.ulen = %d.",
             audio.dwCheckInfo, audio.dwVersion, audio.dwChannel, audio.bufEncode.size, audio.bufDecode.size);
    out->set_uint32_check_info(audio.dwCheckInfo);
    out->set_uint32_version(audio.dwVersion);
    out->set_uint32_channel(audio.dwChannel);
    out->set_bytes_encode(Bytes(audio.bufEncode));
    out->set_bytes_decode(Bytes(audio.bufDecode));
    return true;
}

// Codes three kinds of part with different rules: the camera is optional, the codec limits have a
// fixed number of rows, and the PAC rows follow their count.
bool CodeVideoLimit(tagVideoLimit& video, abmsg::VideoLimit* out) {
    if (out == nullptr) return AVAssertFail();
    VYX_LOGI(kTag,
             "AVPARAM. AbilityOption. VideoLimit. dwWidth = %d, dwHeight = %d, dwArq = %d, dwKalman = %d, "
             "dwQStar = %d, dwHwacc = %d, dwFECType = %d.",
             video.dwWidth, video.dwHeight, video.dwArq, video.dwKalman, video.dwQStar, video.dwHwacc,
             video.dwFECType);
    // The null test comes first, so without a camera mutable_ is not called and the field stays
    // absent, rather than present and empty.
    if (video.pCameraLimit && !CodeCameraLimit(video.pCameraLimit.get(), out->mutable_msg_camera_limit()))
        return AVAssertFail();
    out->set_uint32_width(video.dwWidth);
    out->set_uint32_height(video.dwHeight);
    out->set_uint32_arq(video.dwArq);
    out->set_uint32_kalman(video.dwKalman);
    out->set_uint32_qstar(video.dwQStar);
    out->set_uint32_hwacc(video.dwHwacc);
    out->set_uint32_fec_type(video.dwFECType);
    // All ten rows are added, zero ones too, so a row's position on the wire equals its array
    // index. add_ appends, so coding twice into one message would give 20 rows; start from a fresh
    // message.
    for (tagVideoCodecLimit& limit : video.arrCodecLimit) {
        if (!CodeVideoCodecLimit(limit, out->add_rpt_msg_codec_limit())) return AVAssertFail();
    }
    // The count alone drives the loop below, so a positive count without an array would index a
    // null pointer. A count of 0 with a null array is valid and sends no rows.
    if (video.dwVideoPACCount > 0 && !video.pVideoPAC) return AVAssertFail();
    for (uint32_t i = 0; i < video.dwVideoPACCount; ++i) {
        if (!CodeVideoPAC(video.pVideoPAC[i], out->add_rpt_msg_video_pac())) return AVAssertFail();
    }
    out->set_bytes_data1(Bytes(video.bufData1));
    out->set_bytes_data2(Bytes(video.bufData2));
    out->set_bytes_data3(Bytes(video.bufData3));
    out->set_bytes_data4(Bytes(video.bufData4));
    return true;
}

// Unlike the parts held by value, the camera comes as a pointer and is checked for null here as
// well as by CodeVideoLimit.
bool CodeCameraLimit(tagCameraLimit* camera, abmsg::CameraLimit* out) {
    if (camera == nullptr || out == nullptr) return AVAssertFail();
    VYX_LOGI(kTag, "AVPARAM. AbilityOption. CameraLimit. strName = %s, dwSource = %d.",
             camera->strName.c_str(), camera->dwSource);
    out->set_str_name(Text(camera->strName));
    // Formats go out in list order; an empty list sends none and is not an error.
    for (tagVideoFormat& format : camera->vecFormat) {
        if (!CodeVideoFormat(format, out->add_rpt_msg_video_format())) return AVAssertFail();
    }
    out->set_uint32_source(camera->dwSource);
    return true;
}

// Array index n goes to field value n + 1, so dwValue[0] is value1 and dwValue[8] is value9. Zeros
// are set too; there is no "not set" case here.
bool CodeVideoCodecLimit(tagVideoCodecLimit& limit, abmsg::VideoCodecLimit* out) {
    if (out == nullptr) return AVAssertFail();
    const uint32_t* v = limit.dwValue;
    out->set_uint32_value1(v[0]);
    out->set_uint32_value2(v[1]);
    out->set_uint32_value3(v[2]);
    out->set_uint32_value4(v[3]);
    out->set_uint32_value5(v[4]);
    out->set_uint32_value6(v[5]);
    out->set_uint32_value7(v[6]);
    out->set_uint32_value8(v[7]);
    out->set_uint32_value9(v[8]);
    return true;
}

// The setters run for zeros as well, so a row with nothing filled in still sends four values.
bool CodeVideoPAC(tagVideoPAC& pac, abmsg::VideoPAC* out) {
    if (out == nullptr) return AVAssertFail();
    out->set_uint32_value1(pac.dwValue[0]);
    out->set_uint32_value2(pac.dwValue[1]);
    out->set_uint32_value3(pac.dwValue[2]);
    out->set_uint32_value4(pac.dwValue[3]);
    return true;
}

bool CodeVideoFormat(tagVideoFormat& format, abmsg::VideoFormat* out) {
    if (out == nullptr) return AVAssertFail();
    out->set_uint32_value1(format.dwValue[0]);
    out->set_uint32_value2(format.dwValue[1]);
    out->set_uint32_value3(format.dwValue[2]);
    return true;
}

// Codes the groups that exist, then gives the report a copy. A failing group fails the call, but
// trouble with the report does not: the result is still true.
bool CodeSpeciLimit(tagSpeciParam& speci, abmsg::SpeciParam* out) {
    if (out == nullptr) return AVAssertFail();
    if (speci.pVidParam && !CodeSpeciVidParam(speci.pVidParam.get(), out->mutable_msg_speci_vid_param()))
        return AVAssertFail();
    if (speci.pAudParam && !CodeSpeciAudParam(speci.pAudParam.get(), out->mutable_msg_speci_aud_param()))
        return AVAssertFail();
    if (speci.pUDTParam && !CodeSpeciUDTParam(speci.pUDTParam.get(), out->mutable_msg_speci_udt_param()))
        return AVAssertFail();
    // Serialized after the three groups so that the report's copy holds what was coded above. With
    // no group present the bytes are empty and nothing is reported; a present group whose values
    // are all not set still takes a tag and a length, so it is reported.
    std::string bytes;
    if (out->SerializeToString(&bytes) && !bytes.empty()) {
        TwoSecondReport* report = nullptr;
        // Both the result and the pointer are tested; if either fails, control goes to the error
        // log.
        if (TwoSecondReport::GetInstance(&report) && report) {
            // The data pointer leads into the local string and is valid only until this function
            // returns. Release follows as the last use of report.
            report->WritePBDate("test", TwoSecondReport::kAbilitySpecialParam, bytes.data(),
                                static_cast<int>(bytes.size()));
            report->Release();
        } else {
            VYX_LOGE(kTag, "twoSecondReport is null,failed to WritePBDate");
        }
    }
    return true;
}

// The values are logged with %d, so one that is not set shows as -1 and can be told from a 0 that
// will be sent.
bool CodeSpeciVidParam(tagSpeciVidParam* param, abmsg::SpeciVidParam* out) {
    if (param == nullptr || out == nullptr) return AVAssertFail();
    const tagSpeciVidParam& p = *param;
    VYX_LOGI(kTag,
             "AVPARAM. AbilityOption. SpeciVidParam. dwProto = %d, dwWidth = %d, dwHeight = %d, dwFps = %d, "
             "dwBitrate = %d, dwMinqp = %d, dwMaxqp = %d, dwGop = %d, dwQClearswh = %d, dwQCleargrade = %d, "
             "dwFecswh = %d, dwMaxwidth = %d, dwMaxheight = %d, dwMinbitrate = %d, dwMaxbitrate = %d, "
             "dwSmallVideSwh = %d, dwAnchorType = %d.",
             p.dwProto, p.dwWidth, p.dwHeight, p.dwFps, p.dwBitrate, p.dwMinqp, p.dwMaxqp, p.dwGop,
             p.dwQClearswh, p.dwQCleargrade, p.dwFecswh, p.dwMaxwidth, p.dwMaxheight, p.dwMinbitrate,
             p.dwMaxbitrate, p.dwSmallVideSwh, p.dwAnchorType);
    using F = SpeciField<tagSpeciVidParam, abmsg::SpeciVidParam>;
    using M = abmsg::SpeciVidParam;
    // Each row ties a member to its setter. All members share one type, as do all setters, so two
    // swapped setters would compile and silently send values under the wrong fields. A new
    // parameter needs a struct member, a message field and a row here. The table is static, built
    // once and only read afterwards.
    static const F fields[] = {
        {&tagSpeciVidParam::dwProto, &M::set_uint32_proto},
        {&tagSpeciVidParam::dwWidth, &M::set_uint32_width},
        {&tagSpeciVidParam::dwHeight, &M::set_uint32_height},
        {&tagSpeciVidParam::dwFps, &M::set_uint32_fps},
        {&tagSpeciVidParam::dwBitrate, &M::set_uint32_bitrate},
        {&tagSpeciVidParam::dwMaxqp, &M::set_uint32_maxqp},
        {&tagSpeciVidParam::dwMinqp, &M::set_uint32_minqp},
        {&tagSpeciVidParam::dwGop, &M::set_uint32_gop},
        {&tagSpeciVidParam::dwQClearswh, &M::set_uint32_qclearswh},
        {&tagSpeciVidParam::dwQCleargrade, &M::set_uint32_qcleargrade},
        {&tagSpeciVidParam::dwFecswh, &M::set_uint32_fecswh},
        {&tagSpeciVidParam::dwMaxwidth, &M::set_uint32_maxwidth},
        {&tagSpeciVidParam::dwMaxheight, &M::set_uint32_maxheight},
        {&tagSpeciVidParam::dwMaxbitrate, &M::set_uint32_maxbitrate},
        {&tagSpeciVidParam::dwMinbitrate, &M::set_uint32_minbitrate},
        {&tagSpeciVidParam::dwSmallVideSwh, &M::set_uint32_small_video_swh},
        {&tagSpeciVidParam::dwAnchorType, &M::set_uint32_anchor_type},
        {&tagSpeciVidParam::dwParam18, &M::set_uint32_param18},
    };
    CodeSpeciFields(p, out, fields);
    return true;
}

// The members of a new tagSpeciAudParam start at 0, not at kAbilityNotSet, so an untouched record
// sends fourteen zeros. Whoever fills it must store kAbilityNotSet in each value that is to stay
// off the wire.
bool CodeSpeciAudParam(tagSpeciAudParam* param, abmsg::SpeciAudParam* out) {
    if (param == nullptr || out == nullptr) return AVAssertFail();
    const tagSpeciAudParam& p = *param;
    VYX_LOGI(
        kTag,
        "AVPARAM. AbilityOption. SpeciAudParam. dwCodec = %d, dwFs = %d, dwCh = %d, dwDuration = %d, "
        "dwBitrate = %d, dwAecFlag = %d, dwAgcFlag = %d, dwAnsFlag = %d, dwVadFlag = %d, dwFecFlag = %d, "
        "dwSpJitterMinmaxDelayMs = %d, dwSpJitterMaxmaxDelayMs = %d, dwSpJitterDropScalefactor = %d, "
        "dwSpJitterMinDelayMs = %d.",
        p.dwCodec, p.dwFs, p.dwCh, p.dwDuration, p.dwBitrate, p.dwAecFlag, p.dwAgcFlag, p.dwAnsFlag,
        p.dwVadFlag, p.dwFecFlag, p.dwSpJitterMinmaxDelayMs, p.dwSpJitterMaxmaxDelayMs,
        p.dwSpJitterDropScalefactor, p.dwSpJitterMinDelayMs);
    using F = SpeciField<tagSpeciAudParam, abmsg::SpeciAudParam>;
    using M = abmsg::SpeciAudParam;
    // The rows pair by meaning, not by equal spelling: the dwSpJitter members go to setters whose
    // names start at jitter.
    static const F fields[] = {
        {&tagSpeciAudParam::dwCodec, &M::set_uint32_codec},
        {&tagSpeciAudParam::dwFs, &M::set_uint32_fs},
        {&tagSpeciAudParam::dwCh, &M::set_uint32_ch},
        {&tagSpeciAudParam::dwDuration, &M::set_uint32_duration},
        {&tagSpeciAudParam::dwBitrate, &M::set_uint32_bitrate},
        {&tagSpeciAudParam::dwAecFlag, &M::set_uint32_aec_flag},
        {&tagSpeciAudParam::dwAgcFlag, &M::set_uint32_agc_flag},
        {&tagSpeciAudParam::dwAnsFlag, &M::set_uint32_ans_flag},
        {&tagSpeciAudParam::dwVadFlag, &M::set_uint32_vad_flag},
        {&tagSpeciAudParam::dwFecFlag, &M::set_uint32_fec_flag},
        {&tagSpeciAudParam::dwSpJitterMinmaxDelayMs, &M::set_uint32_jitter_minmax_delay_ms},
        {&tagSpeciAudParam::dwSpJitterMaxmaxDelayMs, &M::set_uint32_jitter_maxmax_delay_ms},
        {&tagSpeciAudParam::dwSpJitterDropScalefactor, &M::set_uint32_jitter_drop_scalefactor},
        {&tagSpeciAudParam::dwSpJitterMinDelayMs, &M::set_uint32_jitter_min_delay_ms},
    };
    CodeSpeciFields(p, out, fields);
    return true;
}

// Follows the same path as the video and audio groups: null check, log, then the table loop, which
// cannot fail, so past the null check the result is true.
bool CodeSpeciUDTParam(tagSpeciUDTParam* param, abmsg::SpeciUDTParam* out) {
    if (param == nullptr || out == nullptr) return AVAssertFail();
    const tagSpeciUDTParam& p = *param;
    VYX_LOGI(kTag,
             "AVPARAM. AbilityOption. SpeciUDTParam. dwSendq = %d, dwMinResend = %d, dwMaxResend = %d, "
             "dwRtt = %d, dwReget1 = %d, dwReget2 = %d, dwTimeout = %d, dwRecvq = %d, dwFlag = %d, "
             "dwResendCnt = %d, dwTimerResendCnt = %d, dwSwitch = %d.",
             p.dwSendq, p.dwMinResend, p.dwMaxResend, p.dwRtt, p.dwReget1, p.dwReget2, p.dwTimeout, p.dwRecvq,
             p.dwFlag, p.dwResendCnt, p.dwTimerResendCnt, p.dwSwitch);
    using F = SpeciField<tagSpeciUDTParam, abmsg::SpeciUDTParam>;
    using M = abmsg::SpeciUDTParam;
    // The field number comes from the setter's message definition, not from the row's place, so
    // reordering rows does not change which field a value lands in.
    static const F fields[] = {
        {&tagSpeciUDTParam::dwSendq, &M::set_uint32_sendq},
        {&tagSpeciUDTParam::dwMinResend, &M::set_uint32_min_resend},
        {&tagSpeciUDTParam::dwMaxResend, &M::set_uint32_max_resend},
        {&tagSpeciUDTParam::dwRtt, &M::set_uint32_rtt},
        {&tagSpeciUDTParam::dwReget1, &M::set_uint32_reget1},
        {&tagSpeciUDTParam::dwReget2, &M::set_uint32_reget2},
        {&tagSpeciUDTParam::dwTimeout, &M::set_uint32_timeout},
        {&tagSpeciUDTParam::dwRecvq, &M::set_uint32_recvq},
        {&tagSpeciUDTParam::dwFlag, &M::set_uint32_flag},
        {&tagSpeciUDTParam::dwResendCnt, &M::set_uint32_resend_cnt},
        {&tagSpeciUDTParam::dwTimerResendCnt, &M::set_uint32_timer_resend_cnt},
        {&tagSpeciUDTParam::dwSwitch, &M::set_uint32_switch},
        {&tagSpeciUDTParam::dwTimelineDelta, &M::set_uint32_timeline_delta},
        {&tagSpeciUDTParam::dwParam14, &M::set_uint32_param14},
    };
    CodeSpeciFields(p, out, fields);
    return true;
}

namespace {
// Fills a skip table of in's rows; after a failed row no further row is decoded (ok turns false).
void DecodeSkipTable(const google::protobuf::RepeatedPtrField<abmsg::UdtCodeTable>& rows,
                     std::unique_ptr<tagUDTSkipInfo[]>& table, int32_t& count, bool& ok) {
    // Set before ok is looked at, so the count tells how many rows the server sent, not how many
    // were decoded.
    count = rows.size();
    // With no rows the table pointer is left as it was, so readers must go by the count and not by
    // the pointer.
    if (count < 1) return;
    // Assigning frees a table from an earlier decode. The new rows are value-initialized, so those
    // the loop does not reach hold their initial state.
    table = std::make_unique<tagUDTSkipInfo[]>(static_cast<size_t>(count));
    // With 3 rows and a failure in the second, the third is not decoded, yet count stays 3. If ok
    // is already false on entry, no row is decoded at all.
    for (int i = 0; i < count && ok; ++i) ok = DecodeUdtCodeTable(rows.Get(i), &table[i]);
}
}  // namespace

// A false result may come with out partly filled: pointers and counts can be set while rows are
// undecoded. Use the contents only when it returns true.
bool DecodeAbilityOptionRes(const abmsg::AbilityOptionRes& in, tagAbilityOptionRes* out) {
    if (out == nullptr) return AVAssertFail();
    bool ok = true;
    if (in.has_msg_video_limit_res()) {
        // Made only when the server sent this part, so in a fresh result a null pointer means it
        // was absent.
        out->pVideoLimitRes = std::make_unique<tagVideoLimitRes>();
        ok = DecodeVideoLimitRes(in.msg_video_limit_res(), out->pVideoLimitRes.get());
    }
    // ok goes by reference through both calls, so a failure in the video limit or in the first
    // table also keeps the microphone rows from being decoded.
    DecodeSkipTable(in.rpt_msg_udt_skip_table(), out->pSkipInfo, out->nSkipInfoCount, ok);
    DecodeSkipTable(in.rpt_msg_udt_skip_table_mic(), out->pMicSkipInfo, out->nMicSkipInfoCount, ok);
    return ok;
}

bool DecodeVideoLimitRes(const abmsg::VideoLimitRes& in, tagVideoLimitRes* out) {
    if (out == nullptr) return AVAssertFail();
    // An absent field leaves dwValue alone, which is 0 in the object just made by
    // DecodeAbilityOptionRes.
    if (in.has_uint32_value1()) out->dwValue = in.uint32_value1();
    return true;
}

// Each field is copied only if present, so a row with just a data length changes DataLen and
// leaves the other two at their initial values. Absent fields are not a failure; only a null out
// is.
bool DecodeUdtCodeTable(const abmsg::UdtCodeTable& in, tagUDTSkipInfo* out) {
    if (out == nullptr) return AVAssertFail();
    if (in.has_uint32_data_len()) out->DataLen = in.uint32_data_len();
    if (in.has_uint32_left_frm()) out->LeftFrm = in.uint32_left_frm();
    if (in.has_uint32_total_frm()) out->TotalFrm = in.uint32_total_frm();
    return true;
}

}  // namespace korvane::av::AVGRoomLogic::PBCmdCodec
