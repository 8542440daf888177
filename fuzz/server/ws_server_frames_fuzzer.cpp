// The speech service's readers over arbitrary bytes: a client's opening request, then its frames.
#include <cstdint>
#include <span>
#include <string>

#include "server/ws_server_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t end = text.find("\r\n\r\n");
    vyx::server::UpgradeRequest request;
    vyx::server::ParseUpgradeRequest(text.substr(0, end), request);
    std::span<const uint8_t> rest(data, size);
    if (end != std::string::npos) rest = rest.subspan(end + 4);
    vyx::server::ClientFrame frame;
    while (vyx::server::ReadClientFrame(rest, frame) == vyx::server::FrameRead::kFrame)
        rest = rest.subspan(frame.length);
    return 0;
}
