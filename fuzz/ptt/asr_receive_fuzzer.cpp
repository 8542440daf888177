// The speech channel's receive side over arbitrary bytes: the upgrade reply, then every whole frame,
// each reply's code and the event text made of it. The input arrives in pieces, as reads would
// split it.
#include <cstdint>
#include <string>

#include "ptt/asr_receive_buffer.h"
#include "ptt/kasr_poll_callback.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using korvane::av::AsrReceiveBuffer;
    AsrReceiveBuffer buffer;
    bool open = false;
    size_t at = 0;
    while (at < size) {
        // The first byte of each piece sets its length.
        const size_t piece = std::min<size_t>(size - at, 1 + data[at] % 64);
        if (!buffer.Append(data + at, piece)) return 0;
        at += piece;
        if (!open) {
            std::string status;
            const char* reason = "";
            const auto state = buffer.TakeHandshake("dGhlIHNhbXBsZSBub25jZQ==", status, reason);
            if (state == AsrReceiveBuffer::Handshake::kWait) continue;
            if (state != AsrReceiveBuffer::Handshake::kDone) {
                // Frames are read whatever the reply was, to reach them without a valid accept.
                buffer.Clear();
                buffer.Append(data + at - piece, piece);
            }
            open = true;
        }
        korvane::av::WebSocketFrameType kind;
        std::string payload;
        while (buffer.TakeFrame(kind, payload) == AsrReceiveBuffer::Frame::kFrame) {
            int code = 0;
            bool hasResult = false;
            if (AsrReceiveBuffer::ReadReply(payload, code, hasResult) && hasResult)
                korvane::av::KASRPollCallback::EventJson(1, code, payload, "");
        }
    }
    return 0;
}
