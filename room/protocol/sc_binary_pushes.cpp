/*
 * Decodes three binary pushes field by field in wire order and passes two of them on to their
 * sinks. Each codec fills its receive record, and the HandleRecvData methods then work from that
 * record alone. Returning true there does not mean a sink was called, since an absent sink also
 * gives true.
 */
#include "room/protocol/sc_binary_pushes.h"

namespace korvane::av {

namespace Sc0x19_0x1A {

void CCmdCodec::SetCodeStruct() {
    PutU32(m_pSendRecord->dwZero);
}

void CCmdCodec::SetDecodeStruct(tagDataReply*) {
    tagDataRecv& recv = *m_pReplyRecord;
    GetU16(recv.wCount);
    if (!GetU32(recv.dwSeq)) return;
    for (uint16_t i = 0; i < recv.wCount; ++i) {
        tagUserInfo user;
        GetU16(user.wChange);
        GetU64(user.u64Uin);
        GetU8(user.flag);
        // The last read of an item decides whether it is stored, so a member cut off at this point
        // is not added to the list.
        if (!GetU8(user.cState)) return;
        recv.vecUserInfo.push_back(user);
    }
    GetU32(recv.dwValueLast);
}

}  // namespace Sc0x19_0x1A

namespace Sc0x2D_0x2E {

void CCmdCodec::SetCodeStruct() {
    PutU32(m_pSendRecord->dwZero);
}

void CCmdCodec::SetDecodeStruct(tagDataReply*) {
    tagDataRecv& recv = *m_pReplyRecord;
    uint16_t count = 0;
    if (!GetU16(count)) return;
    for (uint16_t i = 0; i < count; ++i) {
        tagNetStateItem item;
        GetU64(item.u64Uin);
        GetU16(item.wNetState);
        if (!GetU32(item.dwValue)) return;
        recv.vecItems.push_back(item);
    }
    GetU32(recv.dwValueLast);
}

bool CScPushHandler::HandleRecvData(tagDataRecv* recv, tagDataReply* ack) {
    if (recv == nullptr || ack == nullptr) return AVAssertFail();
    // An empty list counts as handled, and the sink is not called for it.
    if (recv->vecItems.empty() || !m_pSink) return true;
    bi_array* raw = nullptr;
    if (bi_create_array(&raw) == 0 || raw == nullptr) return true;
    AVScopePtr<bi_array> states;
    // Attach puts the new array in a scoped holder, so it is released on leaving the function.
    states.Attach(raw);
    for (const tagNetStateItem& item : recv->vecItems) {
        auto state = MakeRecord<tagAVGUserNetState>();
        state->u64Uin = item.u64Uin;
        state->wNetState = item.wNetState;
        state->dwValue = item.dwValue;
        // The local holder of the record ends with each pass, so the sink depends on the array to
        // keep the record.
        states->insert_object1(-1, state.get());
    }
    m_pSink->OnNotify(states.get());
    return true;
}

}  // namespace Sc0x2D_0x2E

namespace Sc0x62_0x63 {

void CCmdCodec::SetCodeStruct() {
    PutU32(m_pSendRecord->dwZero);
}

void CCmdCodec::SetDecodeStruct(tagDataReply*) {
    tagDataRecv& recv = *m_pReplyRecord;
    GetU32(recv.dwValue1);
    GetU16(recv.wValue2);
    GetU8(recv.cClientType);
    GetU32(recv.dwValueLast);
}

bool CScPushHandler::HandleRecvData(tagDataRecv* recv, tagDataReply* ack) {
    if (recv == nullptr || ack == nullptr) return AVAssertFail();
    // Only the client type goes on; the other decoded values stop here.
    if (m_pSink) m_pSink->OnNotify(recv->cClientType);
    return true;
}

}  // namespace Sc0x62_0x63

}  // namespace korvane::av
