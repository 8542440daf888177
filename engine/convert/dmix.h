#pragma once
// Channel conversion of interleaved 16-bit PCM between mono and stereo. Lengths in bytes.
#include <cstdint>

namespace TE {

inline constexpr uint32_t DMIX_VALID = 0x12345678;
inline constexpr uint32_t DMIX_INVALID = 0xdeadbeef;

struct dmix_state;
// Converts inLen bytes of in into out; returns the bytes written.
using dmix_fn = int (*)(dmix_state* state, const uint8_t* in, uint8_t* out, int inLen);
// Converts a size in bytes between the source and destination formats.
using dmix_size_fn = int (*)(dmix_state* state, int len);

// A channel-conversion set-up: the functions for one channel pair.
struct dmix_state {
    uint32_t mark = DMIX_INVALID;
    int src_channels = 0;
    int dst_channels = 0;
    int src_bits = 16;
    int dst_bits = 16;
    dmix_fn mix = nullptr;
    dmix_size_fn to_src_size = nullptr;  // destination bytes -> source bytes
    dmix_size_fn to_dst_size = nullptr;  // source bytes -> destination bytes
};

// Configures state for srcCh -> dstCh (1 -> 2 or 2 -> 1; other pairs get no functions).
void dmix_configure(dmix_state* state, int srcCh, int dstCh);
// Marks the state invalid and drops its functions.
void dmix_invalidate(dmix_state* state);

// Each mono sample to both channels; returns (inLen / 2) x 4.
int dmix_1ch_to_2ch_16bits_c(dmix_state* state, const uint8_t* in, uint8_t* out, int inLen);
// (left + right) / 2 truncated toward zero per frame; returns (inLen / 4) x 2.
int dmix_2ch_to_1ch_16bits_c(dmix_state* state, const uint8_t* in, uint8_t* out, int inLen);
int dmix_1ch_to_2ch_16bits_to_src_size(dmix_state* state, int dstLen);  // dstLen / 2
int dmix_1ch_to_2ch_16bits_to_dst_size(dmix_state* state, int srcLen);  // srcLen x 2
int dmix_2ch_to_1ch_16bits_to_src_size(dmix_state* state, int dstLen);  // dstLen x 2
int dmix_2ch_to_1ch_16bits_to_dst_size(dmix_state* state, int srcLen);  // srcLen / 2

}  // namespace TE
