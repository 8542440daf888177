/*
 * Ties a stream format to the decoder that serves it and to an input buffer size, through one
 * constant table. A caller finds a row by codec id, rate, channels and bits, then calls the row's
 * two function pointers with the row's values. The creators don't check how the library set-up
 * went, so a found row and a non-null decoder still don't prove that it can decode.
 */
#include "engine/codec/autodec_codecs.h"

#include "engine/codec/codec_ids.h"
#include "engine/codec/fdk_aac_dec.h"
#include "engine/codec/opus_dec.h"
#include "engine/codec/pcm_dec.h"
#include "engine/codec/silk_dec.h"

namespace TE {

namespace {

std::unique_ptr<CDecBase> CreatePcm(int, int, int, int) {
    return std::make_unique<CPCMDec>();
}

std::unique_ptr<CDecBase> CreateSilk(int sampleRate, int, int, int) {
    auto dec = std::make_unique<CSILKDec>();
    dec->CreateDec(sampleRate);
    return dec;
}

std::unique_ptr<CDecBase> CreateAac(int sampleRate, int channels, int, int) {
    auto dec = std::make_unique<CFDKAACDec>();
    dec->CreateDec(sampleRate, channels);
    return dec;
}

std::unique_ptr<CDecBase> CreateOpus(int sampleRate, int channels, int, int) {
    auto dec = std::make_unique<COPUSDec>();
    dec->CreateDec(sampleRate, channels);
    return dec;
}

// Room for 20 ms of 16-bit stereo, whatever the channel count: 48000 gives 3840 bytes, 8000 gives
// 640.
int InSize4x(int sampleRate, int, int, int) {
    return sampleRate * 4 / 50;
}
// 20 ms of 16-bit mono: 16000 gives 640 bytes, 8000 gives 320.
int InSizeSilk(int sampleRate, int, int, int) {
    return sampleRate / 25;
}

}  // namespace

const AutoDecCodec_t AUTODEC_CODECS[11] = {
    {8000, 1, 16, 200000, CODEC_ID_PCM, CreatePcm, InSize4x},
    {16000, 1, 16, 200000, CODEC_ID_SILK, CreateSilk, InSizeSilk},
    {8000, 1, 16, 200000, CODEC_ID_SILK, CreateSilk, InSizeSilk},
    {48000, 2, 16, 200000, CODEC_ID_HEAAC_960, CreateAac, InSize4x},
    {48000, 2, 16, 200000, CODEC_ID_HEAAC_1024, CreateAac, InSize4x},
    {48000, 2, 16, 200000, CODEC_ID_AACLC, CreateAac, InSize4x},
    {48000, 1, 16, 200000, CODEC_ID_AACLC, CreateAac, InSize4x},
    {48000, 1, 16, 200000, CODEC_ID_OPUS, CreateOpus, InSize4x},
    {16000, 1, 16, 200000, CODEC_ID_OPUS, CreateOpus, InSize4x},
    {48000, 2, 16, 200000, CODEC_ID_OPUS, CreateOpus, InSize4x},
    {16000, 2, 16, 200000, CODEC_ID_OPUS, CreateOpus, InSize4x},
};

// Matches exactly, with no nearest rate: Opus at 44100 Hz finds nothing.
const AutoDecCodec_t* FindAutoDecCodec(int codecId, int sampleRate, int channels, int bits) {
    for (const AutoDecCodec_t& row : AUTODEC_CODECS) {
        if (row.nCodecId == codecId && row.nSampleRate == sampleRate && row.nChannels == channels &&
            row.nBits == bits)
            return &row;
    }
    return nullptr;
}

}  // namespace TE
