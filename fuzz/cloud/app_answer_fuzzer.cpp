// Feeds arbitrary bytes to the application answer parsers: the answer packet head, then the 0x02
// body behind it, as the enter job reads a channel payload.
#include <cstddef>
#include <cstdint>

#include "cloud/cs_cmd_0x01_0x02.h"
#include "cloud/cs_cmd_packet.h"

using namespace korvane::av;
using namespace korvane::av::multi::app;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CsCmdPacketCodec packetCodec;
    CsCmdPacketResponse* rawPacket = nullptr;
    const bool ok = packetCodec.DecodeBuffer(data, static_cast<uint32_t>(size), &rawPacket, nullptr);
    CScopePtr<CsCmdPacketResponse> packet;
    packet.Attach(rawPacket);
    CsCmd0x01_0x02::Codec bodyCodec;
    CsCmd0x01_0x02::Response* rawBody = nullptr;
    // The body parser also sees the raw input, so it is exercised without a valid head.
    bodyCodec.DecodeBuffer(data, static_cast<uint32_t>(size), &rawBody, nullptr);
    CScopePtr<CsCmd0x01_0x02::Response> body;
    body.Attach(rawBody);
    if (ok && packet) {
        CsCmd0x01_0x02::Response* again = nullptr;
        bodyCodec.DecodeBuffer(packet->body.data, packet->body.size, &again, nullptr);
        CScopePtr<CsCmd0x01_0x02::Response> held;
        held.Attach(again);
    }
    return 0;
}
