#pragma once
// The outcome of an enter-room command cycle, on the main thread: the room signature and the ordered
// room-server list, or the failure. At most one call per cycle.

#include <cstdint>
#include <string>

#include "runtime/bin/bi_records.h"
#include "runtime/sdk/av_ref_count.h"

namespace korvane::av::multi::app {

// One room server as the answer lists it.
struct RoomServerInfo {
    uint32_t ip = 0;    // IPv4 address, network byte order
    uint16_t port = 0;  // host order
    uint8_t isTcp = 0;  // 0 or 1
    uint8_t isOc = 0;   // 0 or 1
};

class EnterRoomCallback : public AVRefCount {
public:
    // result is the answer's result code (passed on, not judged); servers holds count entries.
    virtual void OnSuccess(int result, tag_bi_buf* signature, RoomServerInfo* servers, unsigned count) = 0;
    virtual void OnError(int code, const std::string& info) = 0;
};

}  // namespace korvane::av::multi::app
