#pragma once
// IAVGRoomSink: every event one room logic raises, in slot order. The room-logic proxy implements it
// and passes the events on to the session; the room logic is always the first argument.
#include <cstdint>

#include "runtime/base/strutf8.h"
#include "runtime/sdk/av_object.h"

namespace korvane::av {

class IAVGRoomLogic;
class bi_array;
struct tagAVGAbilityOption;
struct tagAudioControl;
struct tagVideoControl;
struct tagNetControl;
struct tagScPushPacketRecv;
struct tagStreamPacket;
namespace Cs0x115_0x116 {
struct tagDataSend;
}

class IAVGRoomSink : public AVObject {
public:
    // The room state went from oldState to newState (EAVGROOM_STATE values).
    virtual void OnStateChanged(IAVGRoomLogic* logic, uint32_t oldState, uint32_t newState) = 0;
    // Member records (tagAVGUserInfo) that left, changed, joined, and the first ten in join order
    // (null after the list was emptied).
    virtual void OnUserDelete(IAVGRoomLogic* logic, bi_array* users) = 0;
    virtual void OnUserInfoUpdate(IAVGRoomLogic* logic, bi_array* users) = 0;
    virtual void OnUserJoin(IAVGRoomLogic* logic, bi_array* users) = 0;
    virtual void OnUserPosChanged(IAVGRoomLogic* logic, bi_array* users) = 0;
    // The abilities were changed on the server.
    virtual void OnChangeAbilityOption(IAVGRoomLogic* logic, tagAVGAbilityOption* option) = 0;
    // A hello is about to go out; the hello answer with round-trip time (ms) and loss rate.
    virtual void OnHelloBegin(IAVGRoomLogic* logic, Cs0x115_0x116::tagDataSend* hello) = 0;
    virtual void OnHelloEnd(IAVGRoomLogic* logic, uint32_t rtt, uint16_t lossRate) = 0;
    // The server's quality controls (any may be null).
    virtual void OnRecvQosPush(IAVGRoomLogic* logic, tagAudioControl* audio, tagVideoControl* video,
                               tagNetControl* net) = 0;
    // tagAVGUserNetState records.
    virtual void OnUserNetStateNotify(IAVGRoomLogic* logic, bi_array* states) = 0;
    virtual void OnSelfAudioBeSelected(IAVGRoomLogic* logic, bool selected) = 0;
    // A binary push without a handler of its own.
    virtual void OnRecvOtherScPush(IAVGRoomLogic* logic, tagScPushPacketRecv* push) = 0;
    virtual void OnRecvStream(IAVGRoomLogic* logic, tagStreamPacket* packet, int* result,
                              uint32_t counter) = 0;
    // The server refused command cmd with code.
    virtual void OnServerRefused(IAVGRoomLogic* logic, uint16_t cmd, int code) = 0;
    virtual void OnConnectBreakup(IAVGRoomLogic* logic) = 0;
    virtual void OnConnectResume(IAVGRoomLogic* logic) = 0;
    virtual void OnServerKickOut(IAVGRoomLogic* logic, uint8_t clientType) = 0;
    virtual void OnRecvIpRedirectScPush(IAVGRoomLogic* logic, const xp::strutf8& address, uint32_t type,
                                        uint32_t value) = 0;
    virtual void OnIpRedirectStatus(IAVGRoomLogic* logic, int status, int value) = 0;
    virtual void OnRoomSwitchStart(IAVGRoomLogic* logic) = 0;
    virtual void OnRoomSwitchStatus(IAVGRoomLogic* logic, int status, uint32_t roomId, int value) = 0;
    virtual void OnNeedSyncAudioBanRequest(IAVGRoomLogic* logic) = 0;
    // Room events: the connection's, and 404 (custom data) / 405 (C2C data) with their payload.
    virtual void OnRoomEvent(IAVGRoomLogic* logic, int eventId, int value, void* data) = 0;
    virtual void OnRoomTypeChanged(IAVGRoomLogic* logic, int oldType, int newType) = 0;
    // Member counts: all, over access servers, over proxies.
    virtual void OnRoomUserUpdate(IAVGRoomLogic* logic, uint32_t all, uint32_t access, uint32_t proxy) = 0;
    virtual void OnAudioStreamsNumUpdate(IAVGRoomLogic* logic) = 0;
    virtual void OnUinPositionChanged(IAVGRoomLogic* logic, uint64_t uin, int dx, int dy, int dz) = 0;
    virtual void OnSelfPositionChanged(IAVGRoomLogic* logic, int* position, float* x, float* y, float* z,
                                       int range) = 0;
};

}  // namespace korvane::av
