#pragma once
// The neural model's weight file. Layout (all values signed bytes, weight = byte / 256):
//   bytes 0..7   the ASCII tag "VYXRNN01"
//   then, layer by layer in network order (input dense 42x24, voice-activity GRU 24x24,
//   noise GRU 90x48, gain GRU 114x96, gain output dense 96x22, voice-activity output dense
//   24x1): the input weights (input-major: input j to neuron i at j * width + i, where width is
//   the neuron count for dense layers and 3 x neurons for GRUs with the update, reset and
//   candidate gates side by side), then for GRUs the recurrent weights in the same layout, then
//   the biases (GRU: update, reset, candidate).
// Exactly 8 + kRnnWeightCount bytes; anything else is refused.
#include <cstdint>
#include <span>

// Tag at the start of a weight file.
inline constexpr char kRnnWeightTag[9] = "VYXRNN01";

// Checks the blob and points *values at its kRnnWeightCount weights; false when malformed.
bool RnnParseWeights(std::span<const uint8_t> blob, std::span<const int8_t>* values);

// The weights built into the library (from data/rnn_ns_weights.bin).
std::span<const uint8_t> RnnBuiltinWeights();
