#pragma once
// Quit room (0x11 / 0x12, binary frames) and its job, the quit handler: it checks the room state,
// sends 0x11, moves the room to quitting, and finishes the quit on the reply, on a time-out or when the
// connection breaks, so a quit never hangs on the server.
#include <cstdint>

#include "room/protocol/avg_cs_cmd_job_t.h"
#include "room/session/room_info.h"
#include "room/session/room_state_handler.h"

namespace korvane::av {

namespace Cs0x11_0x12 {

struct tagDataSend : tagCsCmdDataSend {
    tagDataSend() {
        wSendCmd = 0x11;
        wReplyCmd = 0x12;
    }
    uint32_t dwReason = 0;  // QUIT_REASON
    uint32_t dwValue2 = 0;  // always 0
};

struct tagDataReply : tagCsCmdDataReply {
    tagDataReply() { wReplyCmd = 0x12; }
    uint32_t dwValue = 0;
};

// Body: reason u32, 0 u32 out; one u32 in (big-endian).
class CCmdCodec : public CBICmdCodecBase<tagDataSend, tagDataReply> {
protected:
    void SetCodeStruct() override;
    void SetDecodeStruct(tagDataSend* send) override;
};

}  // namespace Cs0x11_0x12

// The quit's completion interface.
class IAVGRoomQuitCallback : public AVObject {
public:
    virtual void OnCallback(IAVGRoomQuitCallback* self, EAVGCALLBACK_RESULT result,
                            tagCsCmdDataReply* reply) = 0;
};

class CRoomQuitHandler
    : public CAVGCsCmdJobT<Cs0x11_0x12::tagDataSend, Cs0x11_0x12::tagDataReply, Cs0x11_0x12::CCmdCodec,
                           IAVGRoomQuitCallback, CRoomStateHandler> {
public:
    // Sends 0x11 with reason when the room logic is in room state 3 and the connection is connected,
    // then sets room state 4; false (assertion line) otherwise, with no state changed.
    bool Quit(tagRoomInfo* room, QUIT_REASON reason, IAVGRoomQuitCallback* callback);
    // Connected again: the quit goes out again; disconnected: the quit completes with -2.
    void OnCsStateChanged(uint32_t oldState, uint32_t newState) override;

protected:
    void Callback(EAVGCALLBACK_RESULT result, Cs0x11_0x12::tagDataSend* send,
                  Cs0x11_0x12::tagDataReply* reply) override;

private:
    // Ends the quit: room state 0, no state handler, the caller told through the room logic.
    void Finish(EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply);

    CScopePtr<tagRoomInfo> m_pRoomInfo;
    CScopePtr<Cs0x11_0x12::tagDataSend> m_pQuitSend;
};

}  // namespace korvane::av
