/*
 * Encodes and sends the periodic hello and decodes its answer. Hello stores the callback, sends
 * the record and starts the next period; Callback later passes the outcome on. On the way the
 * codec also copies request and answer to the two-second report, fills the compact statistics and
 * feeds the server value to the quality statistics. A missing report or statistics object is
 * logged and does not fail the hello.
 */
#include "room/protocol/cs_0x115_0x116.h"

#include <string>

#include "report/avg_quality_statistics.h"
#include "report/two_second_report.h"
#include "room/protocol/proto/group_video_access.pb.h"
#include "room/protocol/report_control_codec.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av::Cs0x115_0x116 {

namespace pb = im::groupvideo::access;

namespace {

// Only writes a debug line and returns nothing, so a failed check cannot stop the encoding.
void CheckFailed(const char* member, const char* comparison, const char* bound) {
    VYX_LOGD(LogWriter::kTag, "Check failed: %s %s %s\n", member, comparison, bound);
}

// Appends bytes to the two-second report file of kind; false when there is no report.
bool WriteTwoSecondReport(int kind, const std::string& bytes) {
    TwoSecondReport* report = nullptr;
    if (!TwoSecondReport::GetInstance(&report) || report == nullptr) {
        VYX_LOGE(LogWriter::kTag, "twoSecondReport is null,failed to WritePBDate");
        return false;
    }
    report->WritePBDate("test", kind, bytes.data(), static_cast<int>(bytes.size()));
    // Pairs with the successful GetInstance above; the early return has no instance to release.
    report->Release();
    return true;
}

}  // namespace

bool CCmdCodec::CodePBBuffer(CBIBuffer& out) {
    tagDataSend& s = *m_pSendRecord;
    pb::GroupVideoBodyReq body;
    pb::LostDataUploadReq* req = body.mutable_msg_lost_data_upload_req();
    req->set_uint32_time_begin(s.dwTimeBegin);
    req->set_uint32_utime_begin(s.dwUTimeBegin);
    req->set_uint32_time_end(s.dwTimeEnd);
    req->set_uint32_utime_end(s.dwUTimeEnd);
    req->set_uint32_recv_pkg(s.dwRecvPkg);
    req->set_uint32_expect_pkg(s.dwExpectPkg);
    req->set_uint32_value7(s.dwRecvBytes);
    req->set_uint32_rtt(s.dwRTT);
    req->set_uint32_value11(s.dwValue11);
    req->set_uint32_value12(s.wAvgLossGap);
    req->set_uint32_flag(s.cFlag);
    req->set_uint32_value14(s.dwValue14);
    req->set_uint32_exe_cpu_rate(s.wExeCpuRate);
    req->set_uint32_sys_cpu_rate(s.wSysCpuRate);
    req->set_uint32_value18(s.dwValue18);
    req->set_uint32_value19(s.dwValue19);
    req->set_uint32_value20(s.dwValue20);
    req->set_uint32_value21(s.dwValue21);
    req->set_uint32_value22(s.dwValue22);
    req->set_uint32_value23(s.dwValue23);
    req->set_uint32_audio_bandwidth(s.dwAudioBandwidth);
    // The integer division rounds down: 1000 bytes give 8000 / 2000 = 4, and 300 bytes give 2400 /
    // 2000 = 1.
    req->set_uint32_rate_kbps(static_cast<uint32_t>(s.dwByteCount * 8u) / 2000u);
    req->set_uint32_value30(s.dwValue30);
    req->set_uint32_audio_bandwidth_status(s.dwAudioBandwidthStatus);

    // Equal times are reported too: begin 100 and end 100 is logged as a failed check. The fields
    // were already set above, so the values go out unchanged.
    if (s.dwTimeBegin >= s.dwTimeEnd)
        CheckFailed("(uint32)m_pInST->dwTimeEnd", ">", "(uint32)m_pInST->dwTimeBegin");
    if (s.dwUTimeBegin >= s.dwUTimeEnd)
        CheckFailed("(uint32)m_pInST->dwUTimeEnd", ">", "(uint32)m_pInST->dwUTimeBegin");
    // The limits themselves pass: flag 7 and a rate of 10000, which is 100 percent, log nothing.
    if (s.cFlag > 7) CheckFailed("m_pInST->cFlag", "<=", "7");
    if (s.wExeCpuRate > 10000) CheckFailed("m_pInST->wExeCpuRate", "<=", "10000");
    if (s.wSysCpuRate > 10000) CheckFailed("m_pInST->wSysCpuRate", "<=", "10000");

    // CreateSendData already supplies this record; the test covers send records that were built
    // without it.
    if (!s.pSimpleBodyExt) s.pSimpleBodyExt = MakeRecord<tagSimpleBodyExt>();
    tagSimpleBodyExt& ext = *s.pSimpleBodyExt;
    ext.dwRtt = s.dwRTT;
    ext.dwRecved = s.dwAudioRecved;
    ext.dwRecvExpect = s.dwAudioExpect;
    // The three values are marked present even when they are 0, so a period without audio is
    // stated rather than left out.
    ext.cMask = tagSimpleBodyExt::kHasRtt | tagSimpleBodyExt::kHasRecved | tagSimpleBodyExt::kHasRecvExpect;

    // A report state that does not convert ends the encode here, before the report file or out
    // receives an incomplete request.
    if (!AVGRoomLogic::PBCmdCodec::CodeAudioReportState(s.audioReport, req->mutable_msg_audio_report_state()))
        return AVAssertFail();
    if (!AVGRoomLogic::PBCmdCodec::CodeVideoReportState(s.videoReport, req->mutable_msg_video_report_state()))
        return AVAssertFail();

    std::string request;
    // The file gets the inner upload request without the enclosing body. The return value is
    // ignored, so the hello is sent whether or not the report could be written.
    if (req->SerializeToString(&request) && !request.empty())
        WriteTwoSecondReport(TwoSecondReport::kHelloRequest, request);
    return SerializePBBody(body, out);
}

bool CCmdCodec::DecodePBBuffer(const uint8_t* data, uint32_t len, tagDataSend*) {
    pb::GroupVideoBodyRes body;
    // A body that parses but holds another answer is refused as well, before the reply record is
    // touched.
    if (!ParsePBBody(data, len, body) || !body.has_msg_lost_data_upload_res()) return AVAssertFail();
    const pb::LostDataUploadRes& res = body.msg_lost_data_upload_res();
    tagDataReply& reply = *m_pReplyRecord;
    if (res.has_uint32_value1()) reply.wValue1 = static_cast<uint16_t>(res.uint32_value1());
    if (res.has_bytes_room_sig()) {
        const std::string& sig = res.bytes_room_sig();
        reply.bufRoomSig.assign(reinterpret_cast<const uint8_t*>(sig.data()), static_cast<int>(sig.size()));
    }
    if (res.has_uint32_value3()) reply.wValue3 = static_cast<uint16_t>(res.uint32_value3());
    // Only the number of elements is taken over; their contents are not read.
    reply.vecReportRes.resize(static_cast<size_t>(res.rpt_msg_report_res_size()));
    if (res.has_uint32_svr_value()) reply.dwSvrValue = res.uint32_svr_value();
    if (res.has_uint32_room_type()) reply.dwRoomType = res.uint32_room_type();
    if (res.has_uint32_all_user_num()) reply.dwAllUserNum = res.uint32_all_user_num();
    if (res.has_uint32_acc_user_num()) reply.dwAccUserNum = res.uint32_acc_user_num();
    if (res.has_uint32_proxy_user_num()) reply.dwProxyUserNum = res.uint32_proxy_user_num();

    // Tested for presence again, so that an answer without the value does not add the record's
    // default 0 to the statistics.
    if (res.has_uint32_svr_value()) {
        AVGQualityStatistics* statistics = nullptr;
        if (AVGQualityStatistics::GetInstance(&statistics) && statistics) {
            statistics->AddClientIP(res.uint32_svr_value());
            statistics->Release();
        } else {
            VYX_LOGE(LogWriter::kTag, "AVGQualityStatistics::GetInstance fialed");
        }
    }

    // The report file gets the answer without the room signature: a secret stays out of report files.
    pb::LostDataUploadRes copy(res);
    // Cleared on the copy, after the signature went into reply.bufRoomSig, so the caller still
    // receives it.
    copy.clear_bytes_room_sig();
    std::string answer;
    if (copy.SerializeToString(&answer) && !answer.empty())
        WriteTwoSecondReport(TwoSecondReport::kHelloAnswer, answer);
    return true;
}

bool CCsCmdJob::Init(CHelloInfo* info) {
    if (info == nullptr) return AVAssertFail();
    m_pHelloInfo = info;
    // Initialised before any hello can use it. Hello tolerates a job that never got an info and
    // then just starts no new period.
    info->Init();
    m_bResendable = true;
    return true;
}

bool CCsCmdJob::CreateSendData(tagHelloSend** out) {
    if (out == nullptr) return AVAssertFail();
    auto* send = new tagHelloSend;
    // Created up front so the caller gets a complete record; CodePBBuffer later overwrites its
    // three values and mask.
    send->pSimpleBodyExt = MakeRecord<tagSimpleBodyExt>();
    *out = send;
    return true;
}

bool CCsCmdJob::Hello(tagHelloSend* send, IHelloCallback* callback) {
    if (send == nullptr) return AVAssertFail();
    // In place before the command goes out: the reply can come at once, on the network thread.
    m_pUserCallback = callback;
    const bool sent = SendPBCsCmd(send, false);
    // A refused send must not leave its callback in the job.
    if (!sent) m_pUserCallback.reset();
    // The record is read again after sending, so the caller has to keep it alive until Hello
    // returns. Passing the end times makes the periods join up: one that ended at tick 4000 is
    // followed by one beginning at 4000, even when the send was refused.
    if (m_pHelloInfo) m_pHelloInfo->Reset(send->dwTimeEnd, send->dwUTimeEnd);
    return sent;
}

void CCsCmdJob::Callback(EAVGCALLBACK_RESULT result, tagDataSend* send, tagDataReply* reply) {
    AVScopePtr<IHelloCallback> callback = m_pUserCallback;
    // Cleared before the call, so that a Hello started from inside OnCallback can store its own
    // callback without losing it here.
    m_pUserCallback.reset();
    if (callback) callback->OnCallback(result, send, reply);
}

}  // namespace korvane::av::Cs0x115_0x116
