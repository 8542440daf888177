/*
 * Sends caller data to a list of room members and returns the server's figures as JSON text.
 * SendC2Cdata copies the arguments into a record, and the codec adds the sender's id, a time and a
 * random number when it encodes. The decoded answer goes through ReplyJson in Callback, which
 * passes it on together with the callback's own event id.
 */
#include "room/protocol/cs_0x199_0x200.h"

#include <json/json.h>

#include "room/protocol/proto/group_video_access.pb.h"
#include "room/session/avg_env_param.h"
#include "runtime/base/xp_rand.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av::Cs0x199_0x200 {

namespace pb = im::groupvideo::access;

bool CCmdCodec::CodePBBuffer(CBIBuffer& out) {
    pb::GroupVideoBodyReq body;
    pb::C2CSignalTransferReq* req = body.mutable_msg_c2c_signal_transfer_req();
    req->set_uint32_data_flag(m_pSendRecord->dwFlag);
    req->set_uint64_src_uin(Util::AVGSDK::GetSelfUin());
    // Targets are written one by one in list order; duplicates are kept, and an empty list writes
    // none.
    for (uint64_t target : m_pSendRecord->listTargets) req->add_rpt_uint64_dst_uin(target);
    req->set_uint64_send_time(Util::GetCurTimeTick());
    req->set_uint64_random(static_cast<uint64_t>(xp_rand()));
    req->set_bytes_data(m_pSendRecord->strData);
    return SerializePBBody(body, out);
}

bool CCmdCodec::DecodePBBuffer(const uint8_t* data, uint32_t len, tagDataSend*) {
    pb::GroupVideoBodyRes body;
    if (!ParsePBBody(data, len, body) || !body.has_msg_c2c_signal_transfer_res()) return AVAssertFail();
    const pb::C2CSignalTransferRes& res = body.msg_c2c_signal_transfer_res();
    // Presence is required, not a value: a written zero passes. The next timestamp is not checked
    // and reads as 0 when absent.
    if (!res.has_int32_ret() || !res.has_uint64_random() || !res.has_uint64_value4()) return AVAssertFail();
    m_pReplyRecord->nRet = res.int32_ret();
    m_pReplyRecord->dwNextTimestamp = res.uint32_next_timestamp();
    m_pReplyRecord->u64Random = res.uint64_random();
    m_pReplyRecord->u64Value4 = res.uint64_value4();
    return true;
}

// The list and data are copied into the record, so the caller may change its own once this
// returns. A negative flag wraps: -1 is sent as 4294967295.
bool CCsCmdJob::SendC2Cdata(int flag, std::list<uint64_t>& targets, const std::string& data,
                            IAVGC2CDATACallback* callback) {
    auto send = MakeRecord<tagDataSend>();
    send->dwFlag = static_cast<uint32_t>(flag);
    send->listTargets = targets;
    send->strData = data;
    return SendRequest(send, callback);
}

// A reply with nRet 0, timestamp 5 and random 9 gives
// {"int32_ret":0,"uint32_next_timestamp":5,"uint64_random":9}. u64Value4 is required when decoding
// but is not part of the text.
std::string ReplyJson(const tagDataReply& reply) {
    Json::Value value(Json::objectValue);
    value["uint32_next_timestamp"] = Json::UInt(reply.dwNextTimestamp);
    value["int32_ret"] = Json::Int(reply.nRet);
    value["uint64_random"] = Json::UInt64(reply.u64Random);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    // Compact form: members in key order, no spaces, ended by a line feed.
    return Json::writeString(builder, value) + "\n";
}

void CCsCmdJob::Callback(EAVGCALLBACK_RESULT result, tagDataSend*, tagDataReply* reply) {
    int retCode = ReturnCode(reply);
    std::string json = reply ? ReplyJson(*reply) : std::string();
    VYX_LOGE(LogWriter::kTag, "SendC2Cdata Callback(eResult=%d, nRetCode=%d)", result, retCode);
    if (auto callback = TakeCallback()) callback->OnCallback(callback->GetEventId(), result, retCode, json);
}

}  // namespace korvane::av::Cs0x199_0x200
