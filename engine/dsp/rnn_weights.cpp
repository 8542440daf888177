/*
 * Checks the length before the tag, so the compare stays inside a short blob; the result is a view
 * into the blob, which must outlive it.
 */
#include "engine/dsp/rnn_weights.h"

#include <cstring>

#include "engine/dsp/rnn_ns.h"

bool RnnParseWeights(std::span<const uint8_t> blob, std::span<const int8_t>* values) {
    constexpr size_t kTagSize = sizeof(kRnnWeightTag) - 1;
    if (blob.size() != kTagSize + kRnnWeightCount) return false;
    if (std::memcmp(blob.data(), kRnnWeightTag, kTagSize) != 0) return false;
    *values =
        std::span<const int8_t>(reinterpret_cast<const int8_t*>(blob.data() + kTagSize), kRnnWeightCount);
    return true;
}
