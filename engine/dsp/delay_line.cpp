/*
 * Delays sample blocks through a history held in the caller's record, and takes samples off the
 * front of a linear buffer. Both delay entry points check count and length, then share one
 * template, so successive blocks join into one stream. The buffer reader moves the remainder down
 * after each take, so the next sample is at index 0.
 */
#include "engine/dsp/delay_line.h"

#include <algorithm>
#include <cstring>

namespace {

// Output = history followed by the block, read from its start; the history keeps the newest
// `length` samples of both.
template <class T, int Cap>
void Delay(T* history, int length, const T* in, int count, T* out) {
    if (length == 0) {
        if (in != out) std::memmove(out, in, sizeof(T) * count);
        return;
    }
    // The block is saved first because out may alias in.
    T saved[Cap];
    // With length 20 and count 160, out gets the 20 history samples and then in[0..139], while
    // in[140..159] becomes the history. The memmove has to come before the copy to out's front,
    // which would overwrite unread input when out equals in.
    if (count >= length) {
        std::memcpy(saved, in + count - length, sizeof(T) * length);
        std::memmove(out + length, in, sizeof(T) * (count - length));
        std::memcpy(out, history, sizeof(T) * length);
        std::memcpy(history, saved, sizeof(T) * length);
    } else {
        std::memcpy(saved, in, sizeof(T) * count);
        std::memcpy(out, history, sizeof(T) * count);
        std::memmove(history, history + count, sizeof(T) * (length - count));
        std::memcpy(history + length - count, saved, sizeof(T) * count);
    }
}

}  // namespace

void VYX_DelayRun_API(VYX_Delay_memory* m, const int16_t* in, int count, int16_t* out) {
    if (count <= 0 || m->length < 0 || m->length > kVyxDelayHistory) return;
    Delay<int16_t, kVyxDelayHistory>(m->history, m->length, in, count, out);
}

void VYX_DelayIntRun_API(VYX_DelayInt_memory* m, const int32_t* in, int count, int32_t* out) {
    if (count <= 0 || m->length < 0 || m->length > 40) return;
    Delay<int32_t, 40>(m->history, m->length, in, count, out);
}

int VYX_putoutAPI_ForReframe(VYX_Reframe_buffer* b, int16_t* out, int count) {
    if (count < 0 || b->count < count) return 0;
    std::memcpy(out, b->samples, sizeof(int16_t) * count);
    std::memmove(b->samples, b->samples + count, sizeof(int16_t) * (b->count - count));
    b->count -= count;
    return 1;
}

int VYX_putoutAPI_ForReframe_0(VYX_Reframe_buffer* b, int16_t* out, int count) {
    // A failed take keeps the buffered samples for a later call; a negative count fails without
    // touching out.
    if (VYX_putoutAPI_ForReframe(b, out, count) == 1) return 1;
    if (count > 0) std::memset(out, 0, sizeof(int16_t) * count);
    return 0;
}
