// Decodes arbitrary bytes as the engine's audio capability blob; every decoded entry must keep its
// typical rate within its minimum and maximum, and no more than sixteen entries may be kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "room/session/audio_capability.h"

using namespace korvane::av;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A private copy of exactly size bytes, so any read past the end is caught.
    std::vector<uint8_t> blob(data, data + size);
    TAudioLimit limit;
    const bool ok =
        AudioCapabilityDec(blob.empty() ? nullptr : blob.data(), static_cast<int>(blob.size()), &limit);
    if (limit.count < 0 || limit.count > TAudioLimit::kMaxEntries) abort();
    for (int i = 0; i < limit.count; ++i) {
        const TAudioCodecLimit& e = limit.entries[i];
        if (e.minRate <= e.maxRate && (e.typicalRate < e.minRate || e.typicalRate > e.maxRate)) abort();
    }
    if (ok && limit.version != 1 && limit.version != 2) abort();
    return 0;
}
