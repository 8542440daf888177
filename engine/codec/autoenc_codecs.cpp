/*
 * Ties a PCM input format and codec to an encoder, its bit rate and an output buffer size, through
 * one constant table. The row's values are passed to its creator, which configures the wrapper and
 * returns it without checking the library set-up, and to its size function.
 */
#include "engine/codec/autoenc_codecs.h"

#include "engine/codec/codec_ids.h"
#include "engine/codec/fdk_aac_enc.h"
#include "engine/codec/opus_enc.h"
#include "engine/codec/pcm_enc.h"
#include "engine/codec/silk_enc.h"

namespace TE {

namespace {

std::unique_ptr<CEncBase> CreateSilk(int sampleRate, int channels, int, int, int bitRate, int) {
    auto enc = std::make_unique<CSILKEnc>();
    enc->CreateEnc(sampleRate, channels, bitRate);
    return enc;
}

// Takes the codec id as well, because one wrapper serves both HE-AAC ids and AAC-LC.
std::unique_ptr<CEncBase> CreateAac(int sampleRate, int channels, int, int codecId, int bitRate, int) {
    auto enc = std::make_unique<CFDKAACEnc>();
    enc->CreateEnc(sampleRate, channels, codecId, bitRate);
    return enc;
}

std::unique_ptr<CEncBase> CreatePcm(int, int, int, int, int, int) {
    return std::make_unique<CPCMEnc>();
}

std::unique_ptr<CEncBase> CreateOpus(int sampleRate, int channels, int, int, int bitRate, int) {
    auto enc = std::make_unique<COPUSEnc>();
    enc->CreateEnc(sampleRate, channels, bitRate);
    return enc;
}

int OutSilk(int, int, int, int, int, int) {
    return 350;
}
int OutAac(int, int, int, int, int, int) {
    return 1060;
}
// 20 ms of 16-bit mono: 8000 gives 320 bytes, which at 50 frames a second is the row's 128000
// bit/s.
int OutPcm(int sampleRate, int, int, int, int, int) {
    return sampleRate / 25;
}
int OutOpus(int, int, int, int, int, int) {
    return 350;
}

}  // namespace

// The three 48 kHz stereo rows differ only in codec id, so the input format alone can't choose
// between them.
const AutoEncCodec_t AUTOENC_CODECS[AUTOENC_ROWS] = {
    {16000, 1, 16, 200000, CODEC_ID_SILK, 42200, 1, CreateSilk, OutSilk},
    {8000, 1, 16, 200000, CODEC_ID_SILK, 15000, 1, CreateSilk, OutSilk},
    {48000, 2, 16, 200000, CODEC_ID_HEAAC_960, 24000, 2, CreateAac, OutAac},
    {48000, 2, 16, 200000, CODEC_ID_HEAAC_1024, 24000, 2, CreateAac, OutAac},
    {48000, 2, 16, 200000, CODEC_ID_AACLC, 24000, 2, CreateAac, OutAac},
    {48000, 1, 16, 200000, CODEC_ID_AACLC, 24000, 1, CreateAac, OutAac},
    {8000, 1, 16, 200000, CODEC_ID_PCM, 128000, 1, CreatePcm, OutPcm},
    {48000, 1, 16, 200000, CODEC_ID_OPUS, 40000, 1, CreateOpus, OutOpus},
    {16000, 1, 16, 200000, CODEC_ID_OPUS, 40000, 1, CreateOpus, OutOpus},
};

}  // namespace TE
