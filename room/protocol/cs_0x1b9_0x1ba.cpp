/*
 * Sends ability changes to the server one at a time and installs the skip tables that come back.
 * ChangeAVAbility sends at once when nothing is outstanding or waiting, and otherwise queues the
 * option with its callback. When a result arrives, Callback tells the caller and then starts the
 * next queued change, so each result drives the queue forward. m_queueLock guards the queue and is
 * not held while sending or calling back.
 */
#include "room/protocol/cs_0x1b9_0x1ba.h"

#include "room/protocol/ability_option_codec.h"
#include "room/protocol/avg_inside_param.h"
#include "room/protocol/proto/group_video_access.pb.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av::Cs0x1B9_0x1BA {

namespace pb = im::groupvideo::access;

bool CCmdCodec::CodePBBuffer(CBIBuffer& out) {
    pb::GroupVideoBodyReq body;
    pb::ChangeAbilityReq* req = body.mutable_msg_change_ability_req();
    if (!AVGRoomLogic::PBCmdCodec::CodeAbilityOption(m_pSendRecord->pAbilityOption.get(),
                                                     req->mutable_msg_ability_option()))
        return AVAssertFail();
    return SerializePBBody(body, out);
}

bool CCmdCodec::DecodePBBuffer(const uint8_t* data, uint32_t len, tagDataSend*) {
    pb::GroupVideoBodyRes body;
    if (!ParsePBBody(data, len, body) || !body.has_msg_change_ability_res()) return AVAssertFail();
    const pb::ChangeAbilityRes& res = body.msg_change_ability_res();
    // An answer without an ability section is still a success; pAbilityOptionRes stays null, and
    // HandleReplyData then installs nothing.
    if (!res.has_msg_ability_option_res()) return true;
    m_pReplyRecord->pAbilityOptionRes = std::make_unique<tagAbilityOptionRes>();
    if (!AVGRoomLogic::PBCmdCodec::DecodeAbilityOptionRes(res.msg_ability_option_res(),
                                                          m_pReplyRecord->pAbilityOptionRes.get()))
        return AVAssertFail();
    return true;
}

bool CCsCmdJob::ChangeAVAbility(tagAVGAbilityOption* option, IAVGChangeAVAbilityCallback* callback) {
    if (option == nullptr) {
        VYX_LOGE(LogWriter::kTag, "ChangeAVAbility Param Error");
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        // The queue is tested as well as IsSent: between a result and the next send nothing is
        // outstanding, and a new change must not overtake those already waiting.
        if (IsSent() || !m_queued.empty()) {
            m_queued.push_back(
                {CScopePtr<tagAVGAbilityOption>(option), AVScopePtr<IAVGChangeAVAbilityCallback>(callback)});
            VYX_LOGI(LogWriter::kTag,
                     "ChangeAVAbility queued behind the outstanding change (dwFlags=%u, waiting %zu)",
                     option->dwFlags, m_queued.size());
            // True means accepted here, not sent. If the later send is refused, the caller hears
            // of it through its callback.
            return true;
        }
    }
    return Send(option, callback);
}

size_t CCsCmdJob::QueuedCount() {
    std::lock_guard<std::mutex> guard(m_queueLock);
    return m_queued.size();
}

void CCsCmdJob::SendNextQueued() {
    // With B and C waiting, a refused B gets EAVGCALLBACK_FAIL and a null reply, and the loop goes
    // on to C. Once a send succeeds the loop stops, since that change's result will call this
    // method again.
    for (;;) {
        Queued next;
        {
            // The lock ends with this block, before the send and the callback. A callback may call
            // ChangeAVAbility, which takes the same non-recursive mutex and would deadlock if it
            // were still held.
            std::lock_guard<std::mutex> guard(m_queueLock);
            if (m_queued.empty() || IsSent()) return;
            next = std::move(m_queued.front());
            m_queued.pop_front();
        }
        if (Send(next.option.get(), next.callback.get())) return;
        if (next.callback) next.callback->OnCallback(EAVGCALLBACK_FAIL, nullptr);
    }
}

bool CCsCmdJob::Send(tagAVGAbilityOption* option, IAVGChangeAVAbilityCallback* callback) {
    auto send = MakeRecord<tagDataSend>();
    send->pAbilityOption = option;
    if (!SendRequest(send, callback)) {
        VYX_LOGE(LogWriter::kTag, "ChangeAVAbility Error");
        return false;
    }
    VYX_LOGI(LogWriter::kTag, "ChangeAVAbility Start(dwFlags=%u)", option->dwFlags);
    return true;
}

void CCsCmdJob::HandleReplyData(EAVGCALLBACK_RESULT& result, tagDataSend* send, tagDataReply* reply) {
    VYX_LOGI(LogWriter::kTag, "Cs0x1B9_0x1BA::CCsCmdJob::HandleReplyData come in");
    // The base runs first because it can change result, which is passed by reference; the tables
    // are installed only if it is a success afterwards.
    CPBCmdJobT::HandleReplyData(result, send, reply);
    if (result == EAVGCALLBACK_SUCC && reply->pAbilityOptionRes)
        InstallSkipInfoTables(*reply->pAbilityOptionRes);
}

void CCsCmdJob::Callback(EAVGCALLBACK_RESULT result, tagDataSend* send, tagDataReply* reply) {
    uint32_t flags = (send && send->pAbilityOption) ? send->pAbilityOption->dwFlags : 0;
    VYX_LOGI(LogWriter::kTag, "ChangeAVAbility Callback(eResult=%d, nRetCode=%d, dwFlags=%u)", result,
             ReturnCode(reply), flags);
    // The caller is told before the next change goes out. If it asks for another change from
    // inside the callback, that one joins the end of a non-empty queue, so the order holds.
    if (auto callback = TakeCallback()) callback->OnCallback(result, reply);
    SendNextQueued();
}

}  // namespace korvane::av::Cs0x1B9_0x1BA
