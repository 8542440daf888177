#pragma once
// The room as the context and the facades reach it: the enter parameters an application gives, the
// room state the context keeps, and the room's operations.

#include <cstdint>
#include <string>

#include "runtime/sdk/av_object.h"

namespace korvane::av {

class AVRoomMulti {
public:
    // The context's room state.
    enum State { STATE_NONE = 0, STATE_ENTERING = 1, STATE_ENTER_OK = 2, STATE_EXITING = 3 };
};

class AVCoreRoomMulti : public AVObject {
public:
    // What an application asks to enter with; copied wherever it is kept.
    struct EnterParam {
        std::string relation_id;      // the room id text, compared byte for byte
        uint64_t auth_bits = ~0ULL;   // privilege bits
        std::string auth_buffer;      // the application's ticket (a secret: never logged)
        int32_t room_type = 1;        // selects the role of the room's members
        uint32_t buss_type = 7;       // the business type of the enter command
        uint32_t relation_type = 6;   // carried as a 16-bit value by the enter command
        bool force_raw_http = false;  // asks for plain HTTP to the application server
    };

    // Leaves the session's events, drops the delegate and empties the member table.
    virtual void Destroy() = 0;
    // Whether the room is constructed and its session opened.
    virtual bool IsInited() = 0;
    // Sends the enter request; the outcome reaches the delegate's OnEnterRoomComplete.
    virtual void EnterRoom() = 0;
    // Closes the session for reason; the result code.
    virtual int ExitRoom(int reason) = 0;
    // Switches connection keeping on (the capture stream is enabled) or off.
    virtual void EnsureDC(bool on) = 0;
    // The numeric room id.
    virtual uint32_t GetRoomId() = 0;
    // Server-reported counts: audio streams, all members, members on an accelerator, on a proxy.
    virtual int GetNumberofAudioStreams() = 0;
    virtual int GetAllUserNum() = 0;
    virtual int GetAccUserNum() = 0;
    virtual int GetProxyUserNum() = 0;
};

}  // namespace korvane::av
