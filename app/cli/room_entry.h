#pragma once
// Entering a room the way a client does before it reaches the room server: the room ticket the
// application builds under its key, and application command 0x01 posted to the application server
// as an SSO packet over HTTPS, whose answer carries the room signature and the room-server list.

#include <cstdint>
#include <string>
#include <vector>

#include "cloud/cs_cmd_0x01_0x02.h"

namespace vyx::cli {

using Bytes = std::vector<uint8_t>;

// The room ticket: the ticket record enciphered under the application key (chained mode).
Bytes MakeTicket(const std::string& openId, const std::string& room, uint32_t expiry, const std::string& key,
                 uint32_t appId);

// Posts one SSO packet of service index cmdIndex to https://127.0.0.1:appPort and returns the
// answer's payload; empty with ok false when the exchange or the decoding fails.
struct SsoResult {
    bool ok = false;
    Bytes payload;
    std::string error;
};
SsoResult PostSso(uint16_t appPort, uint32_t cmdIndex, const std::string& account, const Bytes& payload);

// The answer to application command 0x01.
struct EnterAnswer {
    uint32_t result = 1;  // 0 on success, else the server's refusal code
    std::string text;     // the server's text (refusals) or a local failure
    Bytes signature;      // the room signature the room server checks
    std::vector<korvane::av::multi::app::RoomServerInfo> servers;
    uint16_t seq = 0, cmd = 0;  // sequence and command of the answer's head
};
// Asks the application server for entry to room as account (tiny id tinyId) with ticket; enterKind 2
// asks again after an address-redirect push, the ticket then being the push's redirect ticket.
EnterAnswer AskToEnter(uint16_t appPort, uint32_t appId, const std::string& account, uint64_t tinyId,
                       const std::string& room, const Bytes& ticket, uint8_t enterKind = 0);

}  // namespace vyx::cli
