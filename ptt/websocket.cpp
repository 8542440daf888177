/*
 * Builds and reads WebSocket frames and parses the HTTP request that opens a connection. makeFrame
 * writes one masked frame into the caller's buffer. On the way in, ReadHead does the parsing for
 * three methods: getFrame unmasks and copies the payload, checkFrame reports kind and size, and
 * wholeFrameLength reports the size alone. An incomplete result means that the caller should come
 * back with more bytes. The frame methods share no state through the object; parseHandshake stores
 * what it finds in members.
 */
#include "ptt/websocket.h"

#include <sys/random.h>

#include <cstring>

#include "runtime/sdk/log_writer.h"

namespace korvane::av {

namespace {
constexpr const char* kTag = "WebSocket";

// A fresh masking key from the system's cryptographic random source, so a peer on the path cannot
// predict it.
uint32_t RandomMaskingKey() {
    uint32_t key = 0;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&key);
    size_t filled = 0;
    // getrandom may fill fewer bytes than asked, or fail when a signal interrupts it. The loop
    // carries on from filled, so the key is complete when it is returned.
    while (filled < sizeof(key)) {
        const ssize_t got = getrandom(bytes + filled, sizeof(key) - filled, 0);
        if (got > 0) filled += static_cast<size_t>(got);
    }
    return key;
}

// The default status matters: an early return from ReadHead leaves it in place and so means that
// more bytes are needed.
struct FrameHead {
    WebSocketFrameType status = WS_INCOMPLETE_FRAME;  // a kind, incomplete or error
    uint64_t header = 0;                              // length fields and key, bytes
    uint64_t payload = 0;                             // bytes
    bool masked = false;
};

// The top bit marks the last fragment and the low four bits are the opcode: 0x81 is a whole text
// frame, 0x01 a text fragment. A continuation (opcode 0) is treated as text, since nothing here
// remembers how the message began.
WebSocketFrameType KindOf(uint8_t first) {
    const bool fin = (first & 0x80) != 0;
    switch (first & 0x0F) {
        case 0:
        case 1:
            return fin ? WS_TEXT_FRAME : WS_INCOMPLETE_TEXT_FRAME;
        case 2:
            return fin ? WS_BINARY_FRAME : WS_INCOMPLETE_BINARY_FRAME;
        case 8:
            return WS_CLOSING_FRAME;
        case 9:
            return WS_PING_FRAME;
        case 10:
            return WS_PONG_FRAME;
        default:
            return WS_ERROR_FRAME;
    }
}

// Reads the head of the frame at in; available bytes (at least 2). Every length is checked against
// what is there before it is read, and the total is compared without overflow.
FrameHead ReadHead(const unsigned char* in, uint64_t available) {
    FrameHead head;
    uint64_t fields = 2;
    const uint8_t short_length = in[1] & 0x7F;
    if (short_length == 126) {
        fields = 4;
        if (available < fields) return head;
        head.payload = (uint64_t{in[2]} << 8) | in[3];
    } else if (short_length == 127) {
        fields = 10;
        if (available < fields) return head;
        for (int i = 2; i < 10; ++i) head.payload = (head.payload << 8) | in[i];
    } else {
        head.payload = short_length;
    }
    head.masked = (in[1] & 0x80) != 0;
    head.header = fields + (head.masked ? 4 : 0);
    // Tested before completeness, so an oversized frame is an error as soon as its length is known
    // and nobody waits for its payload.
    if (head.payload > WebSocket::kMaxFramePayload) {
        head.status = WS_ERROR_FRAME;
        return head;
    }
    // header <= 14 and payload <= the cap, so the sum cannot wrap.
    if (available < head.header + head.payload) return head;
    head.status = KindOf(in[0]);
    return head;
}
}  // namespace

int WebSocket::makeFrame(WebSocketFrameType first, const unsigned char* data, int size, unsigned char* out,
                         int outLength) {
    if (outLength <= 49) VYX_LOGI(kTag, "oufbuf_length is less than 50");
    // 14 bytes are the longest length head, 10, plus the 4-byte key, so both can be written before
    // the full size is checked below. The 50 above only causes a log line.
    if (!out || size < 0 || outLength < 14) return 0;
    out[0] = static_cast<unsigned char>(first);
    int pos = 2;
    if (size <= 125) {
        out[1] = static_cast<unsigned char>(size);
    } else if (size <= 65535) {
        out[1] = 126;
        out[2] = static_cast<unsigned char>(size >> 8);
        out[3] = static_cast<unsigned char>(size);
        pos = 4;
    } else {
        out[1] = 127;
        std::memset(out + 2, 0, 4);
        const auto length = static_cast<uint32_t>(size);
        out[6] = static_cast<unsigned char>(length >> 24);
        out[7] = static_cast<unsigned char>(length >> 16);
        out[8] = static_cast<unsigned char>(length >> 8);
        out[9] = static_cast<unsigned char>(length);
        pos = 10;
    }
    out[1] |= 0x80;
    const uint32_t key = RandomMaskingKey();
    std::memcpy(out + pos, &key, 4);
    const unsigned char* mask = out + pos;
    // 64-bit arithmetic: size near INT_MAX must not wrap the comparison.
    if (int64_t{pos} + 4 + size >= outLength) {
        // One byte more than the frame must be there: a payload of 8 makes 2 + 4 + 8 = 14 bytes
        // and needs an outLength of 15.
        VYX_LOGI(kTag, "oufbuf_length is less than sise + pos oufbuf_length:%d size:%d pos:%d", outLength,
                 size, pos);
        return 0;
    }
    unsigned char* payload = out + pos + 4;
    if (data)
        for (int i = 0; i < size; ++i) payload[i] = data[i] ^ mask[i % 4];
    return pos + 4 + size;
}

WebSocketFrameType WebSocket::getFrame(unsigned char* in, int inLength, std::string& payload,
                                       int& headerLength) {
    if (!in || inLength <= 2) return WS_INCOMPLETE_FRAME;
    const FrameHead head = ReadHead(in, static_cast<uint64_t>(inLength));
    if (head.status == WS_INCOMPLETE_FRAME || head.status == WS_ERROR_FRAME) return head.status;
    unsigned char* body = in + head.header;
    if (head.masked) {
        // The key is the last four bytes of the header. Unmasking changes the input buffer, so a
        // second call on the same bytes would scramble the payload again.
        const unsigned char* mask = in + head.header - 4;
        for (uint64_t i = 0; i < head.payload; ++i) body[i] ^= mask[i % 4];
    }
    payload.assign(reinterpret_cast<const char*>(body), head.payload);
    headerLength = static_cast<int>(head.header);
    return head.status;
}

WebSocketFrameType WebSocket::checkFrame(unsigned char* in, uint64_t& length) {
    if (!in || length <= 1) return WS_INCOMPLETE_FRAME;
    const FrameHead head = ReadHead(in, length);
    if (head.status == WS_INCOMPLETE_FRAME || head.status == WS_ERROR_FRAME) return head.status;
    // length goes in as the bytes available and comes out as the size of the frame; it is
    // untouched on an incomplete frame or an error.
    length = head.header + head.payload;
    return head.status;
}

int64_t WebSocket::wholeFrameLength(const unsigned char* in, uint64_t available) {
    if (!in || available < 2) return 0;
    const FrameHead head = ReadHead(in, available);
    // Looks at the payload and not at WS_ERROR_FRAME, because that status also covers an unknown
    // opcode. Such a frame still has a usable length, which is returned.
    if (head.payload > kMaxFramePayload) return -1;
    if (head.status == WS_INCOMPLETE_FRAME) return 0;
    return static_cast<int64_t>(head.header + head.payload);
}

WebSocketFrameType WebSocket::parseHandshake(unsigned char* text, unsigned& headerLength) {
    if (!text) return WS_INCOMPLETE_FRAME;
    // Reads up to the first zero byte, so text must be zero-terminated.
    const std::string request(reinterpret_cast<const char*>(text));
    const size_t end = request.find("\r\n\r\n");
    if (end == std::string::npos) return WS_INCOMPLETE_FRAME;
    headerLength = static_cast<unsigned>(end + 4);
    for (const std::string& line : explode(request.substr(0, end), "\r\n", false)) {
        if (line.rfind("GET", 0) == 0) {
            const std::vector<std::string> pieces = explode(line, " ", false);
            if (pieces.size() >= 2) resource = pieces[1];
            continue;
        }
        // Splitting at the first colon keeps a port in the value, as in Host: name:8080.
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = line.substr(0, colon);
        const std::string value = trim(line.substr(colon + 1));
        if (name == "Host")
            host = value;
        else if (name == "Origin")
            origin = value;
        else if (name == "Sec-WebSocket-Key")
            key = value;
        else if (name == "Sec-WebSocket-Protocol")
            protocol = value;
    }
    return WS_OPENING_FRAME;
}

std::vector<std::string> WebSocket::explode(const std::string& text, const std::string& delimiter,
                                            bool keepEmpty) {
    std::vector<std::string> pieces;
    // An empty delimiter would be found at start each time, and the loop below would not advance.
    if (delimiter.empty()) {
        if (keepEmpty || !text.empty()) pieces.push_back(text);
        return pieces;
    }
    size_t start = 0;
    while (true) {
        const size_t at = text.find(delimiter, start);
        const std::string piece =
            text.substr(start, at == std::string::npos ? std::string::npos : at - start);
        // The text a,,b cut at a comma gives a and b, with an empty piece between them if
        // keepEmpty is set.
        if (keepEmpty || !piece.empty()) pieces.push_back(piece);
        if (at == std::string::npos) break;
        start = at + delimiter.size();
    }
    return pieces;
}

std::string WebSocket::trim(const std::string& text) {
    constexpr const char* kBlank = " \t\r\n";
    const size_t first = text.find_first_not_of(kBlank);
    // For blank text first is npos, and substr would throw.
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(kBlank);
    return text.substr(first, last - first + 1);
}

uint64_t WebSocket_ntohll(const uint64_t* value) {
    // Swaps the eight bytes whatever the byte order of the host; a null pointer gives 0.
    return value ? __builtin_bswap64(*value) : 0;
}

}  // namespace korvane::av
