#pragma once
// AsrReceiveBuffer: what the speech service sent that the recognition channel has not taken yet:
// first the reply to the upgrade request, then WebSocket frames carrying JSON replies. These are
// outside bytes: every length is checked before it is read and the buffer is capped.

#include <cstddef>
#include <cstdint>
#include <string>

#include "ptt/websocket.h"

namespace korvane::av {

class AsrReceiveBuffer {
public:
    static constexpr size_t kMaxBytes = 1u << 20;     // unconsumed bytes held at most
    static constexpr size_t kMaxHeaderBytes = 16384;  // longest upgrade reply header

    enum class Handshake {
        kWait,     // the reply's empty line has not come yet
        kDone,     // status 101, the upgrade headers and the matching accept value; reply removed
        kNotHttp,  // the reply does not begin with "HTTP"
        kRefused,  // another status, a header missing, a wrong accept value or an overlong header
    };
    enum class Frame {
        kNone,     // no whole frame yet
        kFrame,    // one whole frame taken
        kTooLong,  // the next frame announces more than WebSocket::kMaxFramePayload
    };

    // Appends bytes; false (nothing appended) when more than kMaxBytes would then be held.
    bool Append(const uint8_t* data, size_t length);
    size_t Size() const { return m_bytes.size(); }
    void Clear() { m_bytes.clear(); }

    // Checks the upgrade reply for the key sent (base64 of 16 bytes). status receives the reply's first
    // line upper-cased and reason a text for the log when refused.
    Handshake TakeHandshake(const std::string& key, std::string& status, const char*& reason);
    // Takes the next whole frame whatever its kind (fragments and unknown opcodes included, so that
    // they cannot stop the frames behind them); kind as the frame reader names it.
    Frame TakeFrame(WebSocketFrameType& kind, std::string& payload);

    // Sec-WebSocket-Accept for key: base64 of the SHA-1 of key and the protocol's GUID.
    static std::string ExpectedAccept(const std::string& key);
    // A reply's integer "code" and whether it has a "result" that is not null; false when the payload
    // is not a JSON object with an integer "code".
    static bool ReadReply(const std::string& payload, int& code, bool& hasResult);

private:
    std::string m_bytes;
    WebSocket m_ws;
};

}  // namespace korvane::av
