/*
 * Fetches the room's member list and reports the outcome to one stored callback. FetchAll stores
 * the callback and sends the sequence, the codec turns the binary answer into member entries,
 * HandleReplyData settles the result code, and Callback hands result and reply on.
 */
#include "room/protocol/cs_0x0b_0x0c.h"

#include "room/session/avg_env_param.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av::Cs0x0B_0x0C {

void CCmdCodec::SetCodeStruct() {
    PutU32(m_pSendRecord->dwSeq);
}

void CCmdCodec::SetDecodeStruct(tagDataSend*) {
    tagDataReply& reply = *m_pReplyRecord;
    uint16_t count = 0;
    GetU32(reply.dwValue1);
    GetU32(reply.dwSeq);
    if (!GetU16(count)) return;
    for (uint16_t i = 0; i < count; ++i) {
        tagUserInfo user;
        GetU64(user.u64Uin);
        GetU8(user.flag);
        // An entry is stored only once its last byte was read. With a count of 3 and a body that
        // ends after two entries, the list keeps those two and the last value is not read.
        if (!GetU8(user.cState)) return;
        reply.vecUserInfo.push_back(user);
    }
    GetU32(reply.dwValueLast);
}

bool CCsCmdJob::FetchAll(uint32_t seq, IFetchCallback* callback) {
    auto send = MakeRecord<tagDataSend>();
    send->dwSeq = seq;
    // In place before the command goes out: the reply can come at once, on the network thread.
    m_pUserCallback = callback;
    if (!SendCsCmd(send.get(), false)) {
        // Undoes the assignment above, so a refused fetch leaves no callback behind in the job.
        m_pUserCallback.reset();
        VYX_LOGE(LogWriter::kTag, "FetchAll Error");
        return false;
    }
    VYX_LOGI(LogWriter::kTag, "FetchAll Start(dwSeq=%u)", seq);
    return true;
}

void CCsCmdJob::HandleReplyData(EAVGCALLBACK_RESULT& result, tagDataSend*, tagDataReply* reply) {
    // A reply that did not decode (the connection's -1, or none at all) is a failure.
    if (reply == nullptr || result != EAVGCALLBACK_SUCC) {
        AVAssertFail();
        result = EAVGCALLBACK_FAIL;
        return;
    }
    result = EAVGCALLBACK_SUCC;
    // A non-zero server code still counts as success here, so the callback has to look at dwResult
    // itself; the search for the own id is skipped then.
    if (reply->dwResult != 0 || reply->vecUserInfo.empty()) return;
    const uint64_t self = Util::AVGSDK::GetSelfUin();
    for (const tagUserInfo& user : reply->vecUserInfo) {
        if (user.u64Uin == self) return;
    }
    AVAssertFail();
    VYX_LOGE(LogWriter::kTag, "SelfUin is not found in Cs0x0B_0x0C ReplyData");
}

void CCsCmdJob::Callback(EAVGCALLBACK_RESULT result, tagDataSend*, tagDataReply* reply) {
    VYX_LOGI(LogWriter::kTag, "FetchAll Callback(eResult=%d, nRetCode=%d)", result,
             reply ? static_cast<int>(reply->dwResult) : 1);
    AVScopePtr<IFetchCallback> callback = m_pUserCallback;
    // Emptied before the call, so a callback stored from inside OnCallback is not wiped
    // afterwards.
    m_pUserCallback.reset();
    if (callback) callback->OnCallback(result, reply);
}

}  // namespace korvane::av::Cs0x0B_0x0C
