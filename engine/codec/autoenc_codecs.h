#pragma once
// The encoder table: which encoder serves which PCM input format and codec.
#include <memory>

#include "engine/codec/enc_base.h"

namespace TE {

// A new encoder for the row's values (never null; its library state may be missing).
using CreateEncFn = std::unique_ptr<CEncBase> (*)(int sampleRate, int channels, int duration, int codecId,
                                                  int bitRate, int outChannels);
// Output buffer size in bytes the encoding node requests per 20 ms frame.
using CalcOutBufSizeFn = int (*)(int sampleRate, int channels, int duration, int codecId, int bitRate,
                                 int outChannels);

struct AutoEncCodec_t {
    int nSampleRate;  // Hz
    int nChannels;
    int nBits;
    int nDuration;  // 100 ns per frame
    int nCodecId;
    int nBitRate;  // bit/s
    int nOutChannels;
    CreateEncFn CreateEnc;
    CalcOutBufSizeFn CalcOutBufSize;
};

inline constexpr int AUTOENC_ROWS = 9;
// The 9 rows, in selection order.
extern const AutoEncCodec_t AUTOENC_CODECS[AUTOENC_ROWS];

}  // namespace TE
