#pragma once
// CRoomPBRequestHandler: one attempt to enter a room. It sends 0x109 over the room logic's current
// connection (connecting it first when it is down), moves on to the next server of the list after a
// time-out, a lost connection or an overloaded server, and turns the outcome into the room state and
// one completion to the requester.
#include <cstdint>

#include "room/protocol/avg_cs_cmd_job_t.h"
#include "room/protocol/cs_0x109_0x10a.h"
#include "room/session/core_room_logic.h"
#include "room/session/room_info.h"
#include "room/session/room_state_handler.h"

namespace korvane::av {

namespace Util::AVGSDK {
// Sets option's link type (general limit bTCP) from the room logic's current server; false when
// either is missing or there is no current server.
bool FillLinkType(IAVGRoomLogic* logic, tagAVGAbilityOption* option);
}  // namespace Util::AVGSDK

class CRoomPBRequestHandler
    : public CAVGCsCmdJobT<Cs0x109_0x10A::tagDataSend, Cs0x109_0x10A::tagDataReply, Cs0x109_0x10A::CCmdCodec,
                           IAVGRoomRequestCallback, CRoomStateHandler> {
public:
    CRoomPBRequestHandler();

    // Starts the enter: sends at once on a connected connection, connects a disconnected one (the send
    // follows the connected state). False (nothing reported) without info, option, room logic or
    // connection, outside room state 1, while connecting, or when the first send fails.
    bool Request(tagRoomInfo* info, tagAVGAbilityOption* option, IAVGRoomRequestCallback* callback, int scene,
                 int64_t teamId, int gameAudioMode, int roomType);
    // Connected: sends; disconnected: the attempt on this server failed (-2).
    void OnCsStateChanged(uint32_t oldState, uint32_t newState) override;
    // Withdraws the pending command and drops the callback when callback is null or the stored one.
    bool RemoveCallback(IAVGRoomRequestCallback* callback);

protected:
    void HandleReplyData(EAVGCALLBACK_RESULT& result, Cs0x109_0x10A::tagDataSend* send,
                         Cs0x109_0x10A::tagDataReply* reply) override;
    void Callback(EAVGCALLBACK_RESULT result, Cs0x109_0x10A::tagDataSend* send,
                  Cs0x109_0x10A::tagDataReply* reply) override;

private:
    // Sets the link type and sends the request; true when it went to the connection.
    bool SendRequest();
    // Moves to the next server (trace: after a time-out); true when a new connection is connecting.
    bool MoveToNextServer(bool trace);
    // Logs the outcome and hands it to the requester through the room logic.
    void Report(ICoreRoomLogic* logic, EAVGCALLBACK_RESULT result, Cs0x109_0x10A::tagDataReply* reply);

    CScopePtr<tagRoomInfo> m_pRoomInfo;
    CScopePtr<Cs0x109_0x10A::tagDataSend> m_pSend;
    bool m_bContinuing = false;   // moved to another server; never cleared
    bool m_bNotConnected = true;  // the connection last reported disconnected
};

}  // namespace korvane::av
