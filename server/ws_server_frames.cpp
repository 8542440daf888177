#include "server/ws_server_frames.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace vyx::server {

FrameRead ReadClientFrame(std::span<const uint8_t> in, ClientFrame& out) {
    if (in.size() < 2) return FrameRead::kIncomplete;
    if ((in[0] & 0x70) != 0 || (in[1] & 0x80) == 0) return FrameRead::kError;
    size_t at = 2;
    uint64_t length = in[1] & 0x7F;
    if (length == 126) {
        if (in.size() < 4) return FrameRead::kIncomplete;
        length = (uint64_t{in[2]} << 8) | in[3];
        at = 4;
    } else if (length == 127) {
        if (in.size() < 10) return FrameRead::kIncomplete;
        length = 0;
        for (size_t i = 2; i < 10; ++i) length = (length << 8) | in[i];
        at = 10;
    }
    if (length > kMaxClientFramePayload) return FrameRead::kError;
    if (in.size() < at + 4 || in.size() - at - 4 < length) return FrameRead::kIncomplete;
    const uint8_t* mask = in.data() + at;
    at += 4;
    out.fin = (in[0] & 0x80) != 0;
    out.opcode = in[0] & 0x0F;
    out.payload.resize(length);
    for (size_t i = 0; i < length; ++i) out.payload[i] = static_cast<char>(in[at + i] ^ mask[i % 4]);
    out.length = at + length;
    return FrameRead::kFrame;
}

std::string ServerFrame(int opcode, std::string_view payload) {
    std::string frame;
    frame.push_back(static_cast<char>(0x80 | (opcode & 0x0F)));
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
    unsigned char out[32] = {};
    const int n = EVP_EncodeBlock(out, digest, sizeof(digest));
    return std::string(reinterpret_cast<const char*>(out), n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace vyx::server
