// Feeds arbitrary bytes to the neural model's weight-file reader, then runs a model whose
// weights are those bytes (padded with zeros) over a few sub-frames of audio also taken from them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/dsp/rnn_ns.h"
#include "engine/dsp/rnn_weights.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const int8_t> values;
    if (RnnParseWeights({data, size}, &values) && values.size() != kRnnWeightCount) __builtin_trap();

    std::vector<uint8_t> blob(kRnnWeightTag, kRnnWeightTag + 8);
    blob.resize(8 + kRnnWeightCount, 0);
    std::memcpy(blob.data() + 8, data, std::min(size, kRnnWeightCount));
    RnnNsState* st = RnnNsCreateFrom(blob);
    if (st == nullptr) __builtin_trap();
    int16_t frame[160], synth[160];
    for (int f = 0; f < 4; ++f) {
        for (int i = 0; i < 160; ++i) {
            const size_t at = (static_cast<size_t>(f) * 320 + 2 * i) % (size + 1);
            frame[i] = at + 1 < size ? static_cast<int16_t>(data[at] | data[at + 1] << 8)
                                     : static_cast<int16_t>(i * 97);
        }
        RnnNsProcessFrame(st, frame, f % 2 ? synth : nullptr);
        for (float g : st->gains)
            if (!(g >= 0.0f && g <= 1.0f)) __builtin_trap();
    }
    RnnNsDestroy(st);
    return 0;
}
