/*
 * Converts 16-bit PCM between mono and stereo through function pointers that dmix_configure stores
 * in a dmix_state. A caller uses the size functions to fit the input to its output room, then
 * calls mix with the same state.
 */
#include "engine/convert/dmix.h"

#include <cstring>

namespace TE {

// An unsupported pair is still marked DMIX_VALID, so callers must test mix for null rather than
// rely on the mark.
void dmix_configure(dmix_state* state, int srcCh, int dstCh) {
    *state = dmix_state{};
    state->mark = DMIX_VALID;
    state->src_channels = srcCh;
    state->dst_channels = dstCh;
    if (srcCh == 1 && dstCh == 2) {
        state->mix = dmix_1ch_to_2ch_16bits_c;
        state->to_src_size = dmix_1ch_to_2ch_16bits_to_src_size;
        state->to_dst_size = dmix_1ch_to_2ch_16bits_to_dst_size;
    } else if (srcCh == 2 && dstCh == 1) {
        state->mix = dmix_2ch_to_1ch_16bits_c;
        state->to_src_size = dmix_2ch_to_1ch_16bits_to_src_size;
        state->to_dst_size = dmix_2ch_to_1ch_16bits_to_dst_size;
    }
}

void dmix_invalidate(dmix_state* state) {
    state->mark = DMIX_INVALID;
    state->mix = nullptr;
    state->to_src_size = nullptr;
    state->to_dst_size = nullptr;
}

int dmix_1ch_to_2ch_16bits_c(dmix_state*, const uint8_t* in, uint8_t* out, int inLen) {
    // An odd last byte is ignored: 5 bytes in give 2 samples and 8 bytes out.
    const int n = inLen / 2;
    // Backwards, so that out may start where in starts.
    for (int i = n - 1; i >= 0; --i) {
        int16_t s;
        std::memcpy(&s, in + 2 * i, 2);
        std::memcpy(out + 4 * i, &s, 2);
        std::memcpy(out + 4 * i + 2, &s, 2);
    }
    return n * 4;
}

int dmix_2ch_to_1ch_16bits_c(dmix_state*, const uint8_t* in, uint8_t* out, int inLen) {
    const int n = inLen / 4;
    for (int i = 0; i < n; ++i) {
        int16_t l;
        int16_t r;
        std::memcpy(&l, in + 4 * i, 2);
        std::memcpy(&r, in + 4 * i + 2, 2);
        // The sum is taken in int, as 30000 + 30000 would overflow 16 bits. Truncation makes -3 /
        // 2 come out as -1.
        const auto m = static_cast<int16_t>((static_cast<int>(l) + r) / 2);
        std::memcpy(out + 2 * i, &m, 2);
    }
    return n * 2;
}

int dmix_1ch_to_2ch_16bits_to_src_size(dmix_state*, int dstLen) {
    // May split a sample: 6 stereo bytes give 3 mono bytes, of which the mixer uses 2 and writes
    // 4.
    return dstLen >> 1;
}
int dmix_1ch_to_2ch_16bits_to_dst_size(dmix_state*, int srcLen) {
    return srcLen * 2;
}
int dmix_2ch_to_1ch_16bits_to_src_size(dmix_state*, int dstLen) {
    return dstLen * 2;
}
int dmix_2ch_to_1ch_16bits_to_dst_size(dmix_state*, int srcLen) {
    return srcLen >> 1;
}

}  // namespace TE
