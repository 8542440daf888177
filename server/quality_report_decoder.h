#pragma once
// Reads a quality report envelope as clients send it and, for an end-of-room report (type 1), the
// report inside it; tests read the decoded facts back through the server.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vyx::server {

// One line of the facts of a type-1 report ("mark=2 room=... identifier=..."), or nothing when the
// payload is no envelope, carries another report type, or its report does not parse.
std::optional<std::string> DecodeEndOfRoomReport(std::span<const uint8_t> payload);

}  // namespace vyx::server
