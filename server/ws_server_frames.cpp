/*
 * Does the server's side of WebSocket on plain byte buffers, without touching a socket.
 * ParseUpgradeRequest splits the opening request into path, parameters and headers, and
 * WebSocketAccept computes the answer to the client's key. After the handshake ReadClientFrame
 * takes one masked frame from the front of a buffer and ServerFrame builds the unmasked ones going
 * back. The functions share no state, so unread bytes stay with the caller.
 */
#include "server/ws_server_frames.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>

#include "runtime/base/url_codec.h"

namespace vyx::server {
namespace {

std::string Lower(std::string text) {
    // The cast to unsigned char matters: tolower is undefined for negative values, which bytes
    // above 0x7F can be where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

bool ParseUpgradeRequest(const std::string& head, UpgradeRequest& out) {
    const size_t lineEnd = head.find("\r\n");
    const std::string line = head.substr(0, lineEnd);
    if (line.rfind("GET ", 0) != 0) return false;
    // The search starts after "GET ", so a request line without a second space, such as "GET /x",
    // is refused.
    const size_t space = line.find(' ', 4);
    if (space == std::string::npos) return false;
    const std::string target = line.substr(4, space - 4);
    const size_t question = target.find('?');
    out.path = target.substr(0, question);
    if (question != std::string::npos) {
        std::string query = target.substr(question + 1);
        size_t at = 0;
        // The last pair has no '&', so amp becomes query.size() and at ends one past it, which
        // stops the loop. Empty pairs are skipped, a name without '=' gets an empty value, and a
        // repeated name keeps its last value.
        while (at <= query.size()) {
            const size_t amp = std::min(query.find('&', at), query.size());
            const std::string pair = query.substr(at, amp - at);
            const size_t eq = pair.find('=');
            if (!pair.empty())
                out.params[ptt::url_decode(pair.substr(0, eq))] =
                    eq == std::string::npos ? "" : ptt::url_decode(pair.substr(eq + 1));
            at = amp + 1;
        }
    }
    size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (at < head.size()) {
        const size_t end = std::min(head.find("\r\n", at), head.size());
        const std::string header = head.substr(at, end - at);
        const size_t colon = header.find(':');
        if (colon != std::string::npos) {
            std::string value = header.substr(colon + 1);
            // For a value of blanks only, npos makes this erase everything; the next line then
            // computes npos + 1 = 0 and erases nothing more.
            value.erase(0, value.find_first_not_of(" \t"));
            value.erase(value.find_last_not_of(" \t") + 1);
            out.headers[Lower(header.substr(0, colon))] = value;
        }
        at = end + 2;
    }
    return true;
}

FrameRead ReadClientFrame(std::span<const uint8_t> in, ClientFrame& out) {
    if (in.size() < 2) return FrameRead::kIncomplete;
    // 0x70 covers the three reserved bits; 0x80 in the second byte is the mask flag.
    if ((in[0] & 0x70) != 0 || (in[1] & 0x80) == 0) return FrameRead::kError;
    size_t at = 2;
    uint64_t length = in[1] & 0x7F;
    if (length == 126) {
        if (in.size() < 4) return FrameRead::kIncomplete;
        // Extended lengths are big-endian: 01 2C gives 300.
        length = (uint64_t{in[2]} << 8) | in[3];
        at = 4;
    } else if (length == 127) {
        if (in.size() < 10) return FrameRead::kIncomplete;
        length = 0;
        for (size_t i = 2; i < 10; ++i) length = (length << 8) | in[i];
        at = 10;
    }
    // Tested before waiting for more bytes, so an oversized frame is refused from its length field
    // alone and the resize below stays bounded.
    if (length > kMaxClientFramePayload) return FrameRead::kError;
    // The payload is compared by subtraction, after the test that the mask is there, so neither
    // side can wrap.
    if (in.size() < at + 4 || in.size() - at - 4 < length) return FrameRead::kIncomplete;
    const uint8_t* mask = in.data() + at;
    at += 4;
    out.fin = (in[0] & 0x80) != 0;
    out.opcode = in[0] & 0x0F;
    out.payload.resize(length);
    // The four mask bytes repeat over the payload: 0x49 ^ 0x01 gives 0x48, 'H'.
    for (size_t i = 0; i < length; ++i) out.payload[i] = static_cast<char>(in[at + i] ^ mask[i % 4]);
    // Header, mask and payload together, so the next frame starts at this offset.
    out.length = at + length;
    return FrameRead::kFrame;
}

std::string ServerFrame(int opcode, std::string_view payload) {
    std::string frame;
    frame.push_back(static_cast<char>(0x80 | (opcode & 0x0F)));
    // Picks the shortest length form: 125 fits the second byte, 300 becomes 126 then 01 2C, and
    // 65536 needs 127 and eight bytes.
    if (payload.size() <= 125) {
        frame.push_back(static_cast<char>(payload.size()));
    } else if (payload.size() <= 65535) {
        frame.push_back(static_cast<char>(126));
        frame.push_back(static_cast<char>(payload.size() >> 8));
        frame.push_back(static_cast<char>(payload.size() & 0xFF));
    } else {
        frame.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back(static_cast<char>((uint64_t{payload.size()} >> shift) & 0xFF));
    }
    frame.append(payload);
    return frame;
}

std::string WebSocketAccept(const std::string& key) {
    const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    // The 20 digest bytes encode to 28 characters plus a terminating NUL, which fits; n leaves out
    // the NUL.
    unsigned char out[32] = {};
    const int n = EVP_EncodeBlock(out, digest, sizeof(digest));
    return std::string(reinterpret_cast<const char*>(out), n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace vyx::server
