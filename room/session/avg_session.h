#pragma once
// IAVGSession: the AV session of one room as the SDK layer drives it (configure, open, request the
// room, close, reach its room logic and audio logic), and IAVGSDK, the room stack's session factory.
#include <cstdint>
#include <string>

#include "room/session/avg_session_sink.h"
#include "room/session/core_room_logic.h"
#include "runtime/sdk/av_object.h"

namespace korvane::av {

struct tagAVGAbilityOption;
struct tagRoomSvrInfo;
struct tagSpeciUDTParam;
class IAVGAudioLogic;
class IAVGRoomQuitCallback;

class IAVGSession : public AVObject {
public:
    // Takes the special transport parameters for the next enter request (null drops them). True.
    virtual bool SetUDTParam(tagSpeciUDTParam* param) = 0;
    // Sends the enter request to servers (count entries) with the room signature (sigLen bytes); the
    // answer comes to callback on the main thread. False when the session already has a room or the
    // request cannot be made.
    virtual bool Request(uint32_t roomId, tagRoomSvrInfo* servers, uint32_t count,
                         tagAVGAbilityOption* option, const uint8_t* sig, uint32_t sigLen,
                         IAVGRoomRequestCallback* callback, int flag) = 0;
    // Creates the engine bridge and the audio logic (once).
    virtual void Open() = 0;
    // Leaves the room with reason (2 and 3 need no quit answer); callback (may be null) gets the end.
    virtual void Close(int reason, IAVGRoomQuitCallback* callback) = 0;
    // The current room logic / the audio logic (created on demand) with an added reference.
    virtual bool GetRoomLogic(IAVGRoomLogic** out) = 0;
    virtual bool GetAudioLogic(IAVGAudioLogic** out) = 0;
    // Moves the session to servers (count entries) with the room signature; false without a room.
    virtual bool AVRoomIPRedirect(uint32_t roomId, tagRoomSvrInfo* servers, uint32_t count,
                                  tagAVGAbilityOption* option, const uint8_t* sig, uint32_t sigLen) = 0;
    // Configuration values the room sets before Open.
    virtual void SetRoomType(int roomType) = 0;
    virtual void SetRecvMixStreamCount(int count) = 0;
    virtual void SetSpeakerStreamType(int type) = 0;
    virtual void SetWWisePluginMode(int mode) = 0;
    virtual void SetDefaultAudienceAudioCategory(int category) = 0;
    // Stores the number of members with audio; true when it changed (or on the first call).
    virtual bool SetaudioStreamsNum(uint32_t count) = 0;
    virtual uint32_t GetaudioStreamsNumber() = 0;
    // Tells the room logic whether a spatializer resource path is set and hands the path to the
    // engine bridge; 65536 without a bridge.
    virtual int InitSpatializer(bool enabled, const std::string& path) = 0;
};

class IAVGSDK {
public:
    virtual ~IAVGSDK() = default;
    // Makes a session reporting to sink into *out (with the creator's reference); *out stays
    // unchanged when it cannot be made. Always 0.
    virtual int CreateSession(IAVGSessionSink* sink, IAVGSession** out) = 0;
};

}  // namespace korvane::av
