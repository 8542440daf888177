/*
 * Carries a room quit from the request to the caller's callback. Quit checks the room and the
 * connection, stores the room, record and callback, sends the command and moves the room to
 * quitting. From there the quit ends either in Callback, with the command's result, or in Finish,
 * when a connection change leaves no way to get one. Both detach the state handler, set the room
 * to none and report through the room logic's Quit_AsynCallback.
 */
#include "room/protocol/cs_0x11_0x12.h"

#include "report/av_node_wrapper.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {

namespace Cs0x11_0x12 {
// The order of the calls is the wire layout: a reason of 2 goes out as 00 00 00 02 00 00 00 00.
void CCmdCodec::SetCodeStruct() {
    PutU32(m_pSendRecord->dwReason);
    PutU32(m_pSendRecord->dwValue2);
}
void CCmdCodec::SetDecodeStruct(tagDataSend*) {
    GetU32(m_pReplyRecord->dwValue);
}
}  // namespace Cs0x11_0x12

namespace {
// Node marks of the quit: (path, node) with the code of a time-out.
constexpr int kNodePathQuit = 40000;
constexpr int kNodeQuitReply = 40102;
constexpr int kQuitTimeoutCode = 1005;
}  // namespace

bool CRoomQuitHandler::Quit(tagRoomInfo* room, QUIT_REASON reason, IAVGRoomQuitCallback* callback) {
    AVScopePtr<ICoreRoomLogic> logic;
    {
        ICoreRoomLogic* raw = nullptr;
        if (!GetRoomLogic(&raw)) return AVAssertFail();
        logic.Attach(raw);
    }
    // This also refuses a second quit while one is running, because the first has moved the room
    // on to quitting.
    if (logic->GetRoomState() != EAVGROOM_STATE_ENTERED) return AVAssertFail();
    auto send = MakeRecord<Cs0x11_0x12::tagDataSend>();
    send->dwReason = reason;
    AVScopePtr<IAVGCsProcessor> processor;
    if (!m_pCsProcessor.GetScopePtr(processor) || processor->GetCsState() != EAVGCS_STATE_CONNECTED)
        return AVAssertFail();
    // In place before the command goes out: the reply can come at once, on the network thread.
    m_pRoomInfo = room;
    m_pQuitSend = send;
    m_pUserCallback = callback;
    // After a refused send the stored references are dropped again, so the caller learns of the
    // failure from the return value alone.
    if (!SendCsCmd(send.get(), true)) {
        m_pRoomInfo.reset();
        m_pQuitSend.reset();
        m_pUserCallback.reset();
        return false;
    }
    logic->SetRoomState(EAVGROOM_STATE_QUITTING);
    return true;
}

void CRoomQuitHandler::OnCsStateChanged(uint32_t /*oldState*/, uint32_t newState) {
    // Connecting is only a passage: the quit waits until the connection is either up or lost.
    if (newState == EAVGCS_STATE_CONNECTING) return;
    if (newState == EAVGCS_STATE_CONNECTED && m_pQuitSend) {
        // The frame queued on the broken connection will not be answered; send the quit again.
        WithdrawSent();
        // The stored record is sent again, so the reason is the same. If this send is refused,
        // control falls through and the quit ends as a time-out.
        if (SendCsCmd(m_pQuitSend.get(), false)) return;
    }
    WithdrawSent();
    Finish(EAVGCALLBACK_TIMEOUT, nullptr);
}

void CRoomQuitHandler::Callback(EAVGCALLBACK_RESULT result, Cs0x11_0x12::tagDataSend*,
                                Cs0x11_0x12::tagDataReply* reply) {
    AVScopePtr<ICoreRoomLogic> logic;
    ICoreRoomLogic* raw = nullptr;
    if (GetRoomLogic(&raw)) logic.Attach(raw);
    // The result is not looked at here: a failed or timed-out quit also brings a quitting room
    // back to none.
    if (logic && logic->GetRoomState() == EAVGROOM_STATE_QUITTING) {
        logic->SetStateHandler(nullptr);
        logic->SetRoomState(EAVGROOM_STATE_NONE);
    }
    if (result == EAVGCALLBACK_TIMEOUT) MarkNode(kNodePathQuit, kNodeQuitReply, kQuitTimeoutCode);
    VYX_LOGI(LogWriter::kTag, "Quit Callback(eResult=%d, nRetCode=%d, dwRoomID=%u)", result,
             reply ? static_cast<int>(reply->dwResult) : 1, m_pRoomInfo ? m_pRoomInfo->GetRoomID() : 0u);
    // The member is emptied before the call, so the callback is used once, and the local reference
    // keeps the object alive meanwhile.
    AVScopePtr<IAVGRoomQuitCallback> callback = m_pUserCallback;
    m_pUserCallback.reset();
    if (logic) logic->Quit_AsynCallback(logic.get(), callback.get(), result, reply);
}

void CRoomQuitHandler::Finish(EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply) {
    AVScopePtr<ICoreRoomLogic> logic;
    ICoreRoomLogic* raw = nullptr;
    if (!GetRoomLogic(&raw)) return;
    logic.Attach(raw);
    logic->SetStateHandler(nullptr);
    logic->SetRoomState(EAVGROOM_STATE_NONE);
    AVScopePtr<IAVGRoomQuitCallback> callback = m_pUserCallback;
    m_pUserCallback.reset();
    if (callback) logic->Quit_AsynCallback(logic.get(), callback.get(), result, reply);
}

}  // namespace korvane::av
