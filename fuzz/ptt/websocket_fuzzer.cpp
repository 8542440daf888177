// The WebSocket frame reader and the opening-request parser over arbitrary bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "ptt/websocket.h"

// One WebSocket object takes the same bytes through three calls with no connection behind it;
// results are ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvane::av::WebSocket ws;
    std::vector<unsigned char> bytes(data, data + size);
    uint64_t length = bytes.size();
    ws.checkFrame(bytes.empty() ? nullptr : bytes.data(), length);
    std::string payload;
    int header = 0;
    ws.getFrame(bytes.empty() ? nullptr : bytes.data(), static_cast<int>(bytes.size()), payload, header);
    std::vector<unsigned char> text(data, data + size);
    // parseHandshake is given no input length, so the text ends in a zero byte; the input may hold
    // earlier ones.
    text.push_back(0);
    unsigned headerLength = 0;
    ws.parseHandshake(text.data(), headerLength);
    return 0;
}
