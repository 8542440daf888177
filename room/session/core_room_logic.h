#pragma once
// The room logic as its jobs, its proxy and the session see it: IAVGRoomLogic and ICoreRoomLogic with
// the room states and the two completion interfaces of entering and leaving a room.
#include <cstdint>
#include <list>
#include <string>

#include "runtime/sdk/av_object.h"

namespace korvane::av {

struct tagCsCmdDataReply;
struct tagScPushPacketRecv;
struct tagScPushDataReply;
struct tagRoomSvrInfo;
struct RoomStatParam;
class IAVGRoomQuitCallback;
class IAVGChangeTeamIDCallBack;
class ICoreCsProcessor;
class CRoomStateHandler;
class IAVGChangeAVAbilityCallback;
class IAVGChangeAudioBlackListCallback;
class IAVGChangeRoomTypeCallback;
class IAVGRoomSharingCallback;
class IAVGC2CDATACallback;
struct tagBlackListAction;
struct tagAVGRoomStat;
struct tagAVGAbilityOption;
enum EAVGCALLBACK_RESULT : int;

// Room states.
enum EAVGROOM_STATE : uint32_t {
    EAVGROOM_STATE_NONE = 0,
    EAVGROOM_STATE_REQUESTING = 1,
    EAVGROOM_STATE_ENTERED = 3,
    EAVGROOM_STATE_QUITTING = 4,
};

// Why the room logic leaves a room (its caller's number, carried by the quit command). 2 and 3 end
// the quit at once with -2 and -1 without a quit command.
using QUIT_REASON = uint32_t;

// The enter's completion, on the main thread: room id, whether this enter created the room, the high
// word of the extended room id and the room type of the answer (all 0 on failure).
class IAVGRoomRequestCallback : public AVObject {
public:
    virtual void OnCallback(IAVGRoomRequestCallback* self, EAVGCALLBACK_RESULT result,
                            tagCsCmdDataReply* reply, uint32_t roomId, bool newRoom, uint32_t roomIdHigh,
                            int roomType) = 0;
};

class IAVGRoomLogic : public AVObject {
public:
    // The room's numeric id (0 before the enter answer).
    virtual uint32_t GetRoomID() = 0;
    // Copies the current room server into *out; false before the first connection.
    virtual bool GetServerInfo(tagRoomSvrInfo* out) = 0;
    virtual EAVGROOM_STATE GetRoomState() = 0;

    // What the SDK's room reads and sets; a logic without these answers 0 / false.
    // Starts the periodic full member fetch (every intervalMs, maxTimeOut tries).
    virtual bool SetFetchAllUserInfoTimer(uint32_t /*intervalMs*/, uint32_t /*maxTimeOut*/) { return false; }
    // Sends the change-ability command for roomType; false when it cannot be sent.
    virtual bool ChangeAVAbility(tagAVGAbilityOption* /*option*/, int /*roomType*/,
                                 IAVGChangeAVAbilityCallback* /*callback*/) {
        return false;
    }
    // (high room word << 32) | room id.
    virtual uint64_t GetExSDKRoomId() { return 0; }
    // Whether the reliable-UDP transport is on.
    virtual bool IsEnableUDT() { return false; }
    // Drops the transport receiver's channel of a member (channel 0xFF: every video channel).
    virtual void ClearUDTRecvChnParam(uint64_t /*member*/, uint32_t /*channel*/) {}
    // The enter answer's access type.
    virtual uint8_t GetAccType() { return 0; }
    // Range audio: stores the game audio mode and sends it to the room server; false when not sent.
    virtual bool SetGameAudioMode(int) { return false; }
    // Stores the range-audio team id.
    virtual void SetTeamId(int64_t) {}
    // Sends the team change; false when it cannot be sent (the callback then gets nothing).
    virtual bool ChangeTeamID(int64_t, IAVGChangeTeamIDCallBack*) { return false; }
    // Sends the server audio route (0x187); false when it cannot be sent.
    virtual bool ChangeBlackList(tagBlackListAction*, IAVGChangeAudioBlackListCallback*) { return false; }
    // Asks the server for another room type (0x7B9); false when it cannot be sent.
    virtual bool ChangeRoomType(int /*roomType*/, int /*udtFlag*/, IAVGChangeRoomTypeCallback*) {
        return false;
    }
    // Starts / stops linking this room with another one (0x209 / 0x20B); false when not sent.
    virtual bool StartRoomSharing(const char*, uint64_t, const uint8_t*, uint32_t, IAVGRoomSharingCallback*) {
        return false;
    }
    virtual bool StopRoomSharing(IAVGRoomSharingCallback*) { return false; }
    // Member-to-member data (0x199) to members (empty: everybody); false when not sent.
    virtual bool SendC2Cdata(int, int, std::list<uint64_t>&, const std::string&, IAVGC2CDATACallback*) {
        return false;
    }
    // Range audio: team voice, receiving range, own position and axes, same-team spatializer list.
    virtual void EnableTeam3DVoice(bool) {}
    virtual void UpdateAudioRecvRange(int) {}
    virtual void UpdateSelfPosition(int*, float*, float*, float*) {}
    virtual int AddSameTeamSpatializer(const char*) { return 0x10000; }
    virtual int RemoveSameTeamSpatializer(const char*) { return 0x10000; }
    // Copies the room's statistics record; false when there is none.
    virtual bool GetStat(tagAVGRoomStat*) { return false; }
    // Copies the statistics kept at the last hello sent (the caller owns the copies); false when there
    // are none.
    virtual bool GetParas(RoomStatParam*) { return false; }
};

class ICoreRoomLogic : public IAVGRoomLogic {
public:
    // Finishes a quit and reports it to the quit's caller (on the main thread).
    virtual void Quit_AsynCallback(AVObject* logic, IAVGRoomQuitCallback* callback,
                                   EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply) = 0;
    // Finishes an enter and reports it to the enter's caller (on the main thread).
    virtual void Request_AsynCallback(AVObject* logic, IAVGRoomRequestCallback* callback,
                                      EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply, uint32_t roomId,
                                      bool newRoom, uint32_t roomIdHigh, int roomType) = 0;
    // The handler told of connection state changes (null clears it).
    virtual void SetStateHandler(CRoomStateHandler* handler) = 0;
    // Sets the room state; the old state.
    virtual EAVGROOM_STATE SetRoomState(EAVGROOM_STATE state) = 0;
    // Moves to the next server of the list with a new connection (in *out with a reference when out is
    // given); false when the list is exhausted or the connection cannot be made. trace asks the
    // network diagnosis to trace the route to the chosen server.
    virtual bool CreateCsProcessor(bool trace, ICoreCsProcessor** out) = 0;
    // Acknowledges a binary server push through the current connection with the push's own frame (no
    // body codec); false without a connection.
    virtual bool ReplyScPush(tagScPushPacketRecv* /*push*/, tagScPushDataReply* /*reply*/) { return false; }
};

}  // namespace korvane::av
