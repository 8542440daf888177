#pragma once
// AVCoreRoomMulti: the SDK's room, a main-thread object made by the context once the application
// server answered the enter command; its enter parameters and the context's room states.

#include <cstdint>
#include <string>

#include "runtime/sdk/av_thread_object.h"

namespace korvane::av {

class AVMultiAppLogic;
class AVRoomMultiInfo;
class IAVCoreRoomMultiDelegate;
class IAVGSession;

// The room states the context keeps.
class AVRoomMulti {
public:
    enum State { STATE_NONE = 0, STATE_ENTERING = 1, STATE_ENTER_OK = 2, STATE_EXITING = 3 };
};

class AVCoreRoomMulti : public AVMainThreadObjectRefCount {
public:
    // What an enter asks for; copied wherever it is kept.
    struct EnterParam {
        std::string relation_id;      // the application's room id, compared byte for byte
        uint64_t auth_bits = ~0ull;   // privilege bits
        std::string auth_buffer;      // the application's ticket (a secret: never logged)
        int32_t room_type = 1;        // selects the role
        uint32_t buss_type = 7;       // business type of the enter command
        uint32_t relation_type = 6;   // carried by the enter command as 16 bits
        bool force_raw_http = false;  // asks for plain HTTP (honoured only when the settings allow)
    };

    // Empties the member table, unregisters the room's session sink and drops the delegate.
    virtual void Destroy() = 0;
    // True from construction until Destroy.
    virtual bool IsInited() = 0;
    // Sends the enter request; the outcome comes as the delegate's OnEnterRoomComplete.
    virtual void EnterRoom() = 0;
    // Leaves the room for reason (0 asked for, else the loss's code); 0 under way, 1001 already
    // quitting, 1201 without a session. The end comes as OnExitRoomComplete or OnRoomDisconnect.
    virtual int ExitRoom(int reason) = 0;
    // Switches connection keeping on (a 5000 ms check) or off.
    virtual void EnsureDC(bool on) = 0;
    // The numeric room id (0 before the enter answer).
    virtual uint32_t GetRoomId() = 0;
    // The number of members in the member table.
    virtual int GetEndpointCount() = 0;
    // The quality tips text.
    virtual std::string GetQualityTips() = 0;
    // The room type of the room information.
    virtual int GetRoomType() = 0;
    // Server-reported counts: audio streams, all members, members on an accelerator, on a proxy.
    virtual int GetNumberofAudioStreams() = 0;
    virtual int GetAllUserNum() = 0;
    virtual int GetAccUserNum() = 0;
    virtual int GetProxyUserNum() = 0;

    // Makes a room for info over session reporting to delegate; *out holds its first reference.
    static void CreateInstance(AVRoomMultiInfo* info, AVMultiAppLogic* appLogic, IAVGSession* session,
                               IAVCoreRoomMultiDelegate* delegate, AVScopePtr<AVCoreRoomMulti>& out);
};

}  // namespace korvane::av
