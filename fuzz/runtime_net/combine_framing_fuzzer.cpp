// Cuts arbitrary byte streams, arriving in arbitrary pieces, into packets with the combining
// socket's reassembly under three framings: a 1-byte total, a 2-byte big-endian total at the front
// of a longer head, and a 3-byte total that can announce packets beyond the 1 MiB limit.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

#include "fuzz/runtime_net/stream_feeder.h"
#include "runtime/net/packet_combiner.h"

namespace {

using korvane::av::CXPPacketCombiner;
using korvane::av::XPGetPacketLength;

bool Total8(const uint8_t* head, uint32_t headLength, uint32_t& total) {
    if (headLength < 1) return false;
    total = head[0];
    return true;
}

// A head whose last byte is 0xFF is refused, so refusals by the function itself are reached too.
bool Total16(const uint8_t* head, uint32_t headLength, uint32_t& total) {
    if (headLength < 2 || head[headLength - 1] == 0xFF) return false;
    total = (uint32_t{head[0]} << 8) | head[1];
    return true;
}

bool Total24(const uint8_t* head, uint32_t headLength, uint32_t& total) {
    if (headLength < 3) return false;
    total = (uint32_t{head[0]} << 16) | (uint32_t{head[1]} << 8) | head[2];
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    uint32_t headLength = 1;
    XPGetPacketLength fn = &Total8;
    switch (input.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            break;
        case 1:
            headLength = input.ConsumeIntegralInRange<uint32_t>(2, 8);
            fn = &Total16;
            break;
        default:
            headLength = 3;
            fn = &Total24;
            break;
    }
    const uint32_t maximum = input.ConsumeIntegralInRange<uint32_t>(headLength, 512);
    CXPPacketCombiner combiner;
    vyx::fuzz::Check(combiner.Configure(headLength, fn, maximum));
    vyx::fuzz::FeedStream(input, combiner, headLength, fn, [](const uint8_t*, uint32_t) {});
    return 0;
}
