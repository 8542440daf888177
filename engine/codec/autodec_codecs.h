#pragma once
// The decoder table: which decoder serves which stream format.
#include <memory>
#include <span>

#include "engine/codec/dec_base.h"

namespace TE {

// A new decoder for the format (never null; its library state may be missing).
using CreateDecFn = std::unique_ptr<CDecBase> (*)(int sampleRate, int channels, int duration, int codecId);
// Input buffer size in bytes the decoding node requests for the format.
using CalcInBufSizeFn = int (*)(int sampleRate, int channels, int duration, int codecId);

struct AutoDecCodec_t {
    int nSampleRate;  // Hz
    int nChannels;
    int nBits;
    int nDuration;  // 100 ns per frame
    int nCodecId;
    CreateDecFn CreateDec;
    CalcInBufSizeFn CalcInBufSize;
};

// The 11 rows, in lookup order.
extern const AutoDecCodec_t AUTODEC_CODECS[11];

// The first row whose codec id, rate, channels and bits equal the arguments; null when none.
const AutoDecCodec_t* FindAutoDecCodec(int codecId, int sampleRate, int channels, int bits);

}  // namespace TE
