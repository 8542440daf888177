#pragma once
// Sample histories that keep the newest `cap` samples at the end of a fixed array, so a delay
// can change between blocks without clearing them.
#include <algorithm>
#include <cstring>

namespace TE::dsp {

// The sample `back` positions before block[t]: from the block, else from the history.
template <class H, class B>
inline float Past(const H* hist, int cap, const B* block, int t, int back) {
    int i = t - back;
    return i >= 0 ? static_cast<float>(block[i]) : static_cast<float>(hist[cap + i]);
}

// Appends a block of n samples to a history of cap samples.
template <class H, class B>
inline void Append(H* hist, int cap, const B* block, int n) {
    if (n >= cap) {
        for (int i = 0; i < cap; ++i) hist[i] = static_cast<H>(block[n - cap + i]);
        return;
    }
    std::memmove(hist, hist + n, sizeof(H) * (cap - n));
    for (int i = 0; i < n; ++i) hist[cap - n + i] = static_cast<H>(block[i]);
}

}  // namespace TE::dsp
