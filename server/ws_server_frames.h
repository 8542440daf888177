#pragma once
// WebSocket frames on the server's side: frames from a client (which must be masked) are read from
// a byte buffer, frames to a client are written unmasked; and the handshake's accept value.
#include <cstdint>
#include <map>
#include <span>
#include <string>

namespace vyx::server {

struct ClientFrame {
    bool fin = false;
    int opcode = 0;       // 1 text, 2 binary, 8 close, 9 ping, 10 pong, 0 continuation
    std::string payload;  // unmasked
    size_t length = 0;    // bytes of the whole frame
};

enum class FrameRead { kIncomplete, kFrame, kError };

// Largest payload accepted from a client (bytes).
constexpr uint64_t kMaxClientFramePayload = 1u << 20;

// A WebSocket opening request as the service reads it.
struct UpgradeRequest {
    std::string path;
    std::map<std::string, std::string> params;   // decoded
    std::map<std::string, std::string> headers;  // lower-case names
};

// Reads a request head (up to its empty line, which is not included): "GET <target> ...", the target's
// query decoded, header names in lower case. False when it is not a GET.
bool ParseUpgradeRequest(const std::string& head, UpgradeRequest& out);

// Reads the frame at the start of in. kError for an unmasked frame, one over the cap, or reserved
// bits set; every length is checked before it is read.
FrameRead ReadClientFrame(std::span<const uint8_t> in, ClientFrame& out);

// An unmasked frame with FIN set.
std::string ServerFrame(int opcode, std::string_view payload);

// Sec-WebSocket-Accept for a client's key: base64 of SHA-1 of key and the protocol's GUID.
std::string WebSocketAccept(const std::string& key);

}  // namespace vyx::server
