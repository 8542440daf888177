#pragma once
// tagRoomSvrInfo: one room server of a room's ordered server list.
#include <cstdint>

namespace korvane::av {

struct tagRoomSvrInfo {
    uint32_t dwIP = 0;   // IPv4 address, network byte order; 0 is invalid
    uint16_t wPort = 0;  // host byte order; 0 is invalid
    uint8_t bTCP = 0;    // non-zero: connect over TCP, 0: over UDP
};

}  // namespace korvane::av
