#pragma once
// WebSocket: frames of the WebSocket protocol for the streaming recognition channel. The client's
// frames going up are always masked with a fresh key; the service's frames coming down are read
// masked or not. It also parses an opening request (the server's side of the handshake).

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::av {

// Frame kinds as numbers: first bytes given to makeFrame, and results of getFrame / checkFrame.
enum WebSocketFrameType : int {
    WS_INCOMPLETE_TEXT_FRAME = 1,    // text or continuation frame, FIN clear
    WS_INCOMPLETE_BINARY_FRAME = 2,  // binary frame, FIN clear
    WS_TEXT_FRAME = 129,             // text or continuation frame, FIN set
    WS_BINARY_FRAME = 130,           // binary frame, FIN set
    WS_CLOSING_FRAME = 136,          // close frame (result)
    WS_PING_FRAME_OUT = 137,         // ping frame, FIN set (first byte)
    WS_PONG_FRAME_OUT = 138,         // pong frame, FIN set (first byte)
    WS_PING_FRAME = 25,              // ping frame (result)
    WS_PONG_FRAME = 26,              // pong frame (result)
    WS_INCOMPLETE_FRAME = 0xFE00,    // more bytes are needed
    WS_ERROR_FRAME = 0xFF00,         // unknown opcode, or a frame longer than kMaxFramePayload
    WS_OPENING_FRAME = 0x3300,       // opening request parsed
};

class WebSocket {
public:
    // Largest payload a received frame may announce (bytes); longer frames are errors rather than
    // waiting forever for bytes that no buffer here could hold.
    static constexpr uint64_t kMaxFramePayload = 16u * 1024u * 1024u;

    WebSocket() = default;

    // Writes one masked frame (first byte unchanged, shortest length form, a fresh random key, the
    // masked payload) into out; its length in bytes, or 0 when header + key + size is not below
    // outLength (the header and key may already be written then) or size is negative.
    int makeFrame(WebSocketFrameType first, const unsigned char* data, int size, unsigned char* out,
                  int outLength);
    // The kind of the frame at the start of in (inLength bytes). On a complete frame copies the
    // payload (unmasking it in place in in) and sets headerLength to the bytes before the payload.
    WebSocketFrameType getFrame(unsigned char* in, int inLength, std::string& payload, int& headerLength);
    // The kind of the frame at the start of in without copying; length holds the bytes available on
    // entry and the frame's total length (bytes) on a complete frame.
    WebSocketFrameType checkFrame(unsigned char* in, uint64_t& length);
    // The bytes of the whole frame at the start of in (available bytes), whatever its kind: 0 while it
    // is incomplete, -1 when it announces more than kMaxFramePayload.
    static int64_t wholeFrameLength(const unsigned char* in, uint64_t available);
    // Parses an opening request (NUL-terminated): WS_OPENING_FRAME with headerLength = the bytes up to
    // and including the empty line, or WS_INCOMPLETE_FRAME while the empty line is missing.
    WebSocketFrameType parseHandshake(unsigned char* text, unsigned& headerLength);

    // The pieces of text between occurrences of delimiter; empty pieces only with keepEmpty.
    static std::vector<std::string> explode(const std::string& text, const std::string& delimiter,
                                            bool keepEmpty);
    // text without spaces, tabs, CR and LF at both ends.
    static std::string trim(const std::string& text);

    // Filled only by parseHandshake.
    std::string resource;
    std::string host;
    std::string origin;
    std::string protocol;
    std::string key;
};

// value with its byte order reversed.
uint64_t WebSocket_ntohll(const uint64_t* value);

}  // namespace korvane::av
