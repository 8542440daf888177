// Feeds arbitrary bytes to the engine pair's datagram decoder; whatever it accepts must lie inside
// the input and encode back to the same bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tools/engine_pair/pair_wire.h"

using namespace TE::pair;

// An accepted datagram is rebuilt from its decoded fields by the encoder for its kind, then
// compared with the input, so a field the decoder loses or alters shows up as a trap. Refused
// input ends the run at once.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PairDatagram d;
    if (!DecodePairDatagram(std::span<const uint8_t>(data, size), &d)) return 0;
    const auto inside = [&](std::span<const uint8_t> s) {
        // An empty span passes whatever its pointer, which may be null.
        return s.empty() || (s.data() >= data && s.data() + s.size() <= data + size);
    };
    if (!inside(d.packet) || !inside(d.seqBytes)) __builtin_trap();
    std::array<uint8_t, kMaxDatagramBytes> out{};
    size_t n = 0;
    switch (d.kind) {
        case PairKind::kHello:
            n = EncodeHello(out, d.member);
            break;
        case PairKind::kMedia:
            n = EncodeMedia(out, d.member, d.tick, d.packet);
            break;
        case PairKind::kRequest: {
            std::vector<uint32_t> seqs(d.seqCount);
            for (uint32_t i = 0; i < d.seqCount; ++i) seqs[i] = d.Seq(i);
            n = EncodeRequest(out, d.member, d.senderLow, d.senderHigh, seqs);
            break;
        }
        case PairKind::kDeliver:
            // The sender's halves are joined after widening: high 1 and low 2 give 0x100000002.
            n = EncodeDeliver(out, uint64_t{d.senderHigh} << 32 | d.senderLow, d.tick, d.netSeq, d.resent,
                              d.packet);
            break;
    }
    // The length is compared first, so memcmp runs only when both sides have size bytes.
    if (n != size || std::memcmp(out.data(), data, size) != 0) __builtin_trap();
    return 0;
}
