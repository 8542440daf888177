// Cost per 20 ms frame of the speech codec, AAC and the resampler, and the resampler's measured
// pass-band ripple, stop-band rejection and delay (reported as counters).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/aac/aac_codec.h"
#include "platform/resample/resampler.h"
#include "platform/silk/silk_sdk.h"
#include "testing/signals.h"
#include "testing/tone_level.h"

namespace {

struct Silk {
    explicit Silk(int32_t rate, int32_t bitRate) {
        int32_t size = 0;
        // The library keeps its state in memory the caller supplies: ask for the size, allocate,
        // then initialise. The vectors must not be resized afterwards, as they hold the live codec
        // state.
        ZOFT_SKP_Silk_SDK_Get_Encoder_Size(&size);
        enc.resize(static_cast<size_t>(size));
        ZOFT_SKP_Silk_SDK_InitEncoder(enc.data(), &ctl);
        ZOFT_SKP_Silk_SDK_Get_Decoder_Size(&size);
        dec.resize(static_cast<size_t>(size));
        ZOFT_SKP_Silk_SDK_InitDecoder(dec.data());
        // Set after InitEncoder, which is also handed ctl and may write to it. The third value is
        // the packet size in samples, rate / 50: 320 at 16000 Hz.
        ctl = {rate, 24000, rate / 50, bitRate, 0, 1, 1, 0};
        dctl.API_sampleRate = rate;
    }
    std::vector<uint8_t> enc, dec;
    ZOFT_SKP_SILK_SDK_EncControlStruct ctl{};
    ZOFT_SKP_SILK_SDK_DecControlStruct dctl{};
};

void BM_SilkEncode(benchmark::State& state) {
    const int32_t rate = static_cast<int32_t>(state.range(0));
    Silk s(rate, static_cast<int32_t>(state.range(1)));
    s.ctl.packetLossPercentage = static_cast<int32_t>(state.range(2));
    const std::vector<int16_t> speech = vyx::testing::SpeechLike(rate, static_cast<size_t>(rate));
    uint8_t out[1250];
    size_t pos = 0;
    for (auto _ : state) {
        // Goes in as the room in out and comes back as the packet length, so it has to be reset
        // for each call.
        int16_t bytes = sizeof out;
        ZOFT_SKP_Silk_SDK_Encode(s.enc.data(), &s.ctl, &speech[pos], rate / 50, out, &bytes);
        benchmark::DoNotOptimize(bytes);
        // One second of speech splits into exactly 50 frames at the rates used here, so the
        // position returns to 0 and a frame never reaches past the end.
        pos = (pos + static_cast<size_t>(rate / 50)) % speech.size();
    }
}
// The two 16000 Hz runs differ only in the packet loss setting, which shows what that setting
// costs.
BENCHMARK(BM_SilkEncode)
    ->Args({8000, 15000, 0})
    ->Args({16000, 42200, 0})
    ->Args({16000, 42200, 10})
    ->Args({24000, 32000, 0});

void BM_SilkDecode(benchmark::State& state) {
    const int32_t rate = static_cast<int32_t>(state.range(0));
    Silk s(rate, static_cast<int32_t>(state.range(1)));
    const std::vector<int16_t> speech = vyx::testing::SpeechLike(rate, static_cast<size_t>(rate));
    std::vector<std::vector<uint8_t>> packets;
    for (size_t pos = 0; pos < speech.size(); pos += static_cast<size_t>(rate / 50)) {
        uint8_t out[1250];
        int16_t bytes = sizeof out;
        ZOFT_SKP_Silk_SDK_Encode(s.enc.data(), &s.ctl, &speech[pos], rate / 50, out, &bytes);
        packets.emplace_back(out, out + bytes);
    }
    // 480 samples are 20 ms at 24000 Hz, the highest rate registered below; a higher one needs a
    // larger buffer.
    int16_t pcm[480];
    size_t i = 0;
    for (auto _ : state) {
        int16_t samples = 0;
        const auto& p = packets[i++ % packets.size()];
        ZOFT_SKP_Silk_SDK_Decode(s.dec.data(), &s.dctl, 0, p.data(), static_cast<int32_t>(p.size()), pcm,
                                 &samples);
        benchmark::DoNotOptimize(pcm);
    }
}
BENCHMARK(BM_SilkDecode)->Args({8000, 15000})->Args({16000, 42200})->Args({24000, 32000});

// Gain in dB of the resampler for a tone at `freq`, measured on the settled output.
double GainDb(int32_t in, int32_t out, double freq) {
    vyx::platform::Resampler r;
    r.Init(in, out);
    const std::vector<int16_t> tone = vyx::testing::Tone(in, freq, static_cast<size_t>(in / 2), 16000.0);
    std::vector<int16_t> result(static_cast<size_t>(out));
    const int32_t n = r.Process(tone, result);
    result.resize(static_cast<size_t>(n));
    // Skips the first quarter of the output, where the filter is still filling. From 48000 to
    // 16000 Hz, half a second gives about 8000 samples, of which the last 6000 are measured.
    const auto settled = std::span(result).subspan(result.size() / 4);
    // Such a tone cannot come out at its own frequency, so the total RMS is compared with that of
    // the input sine, 16000 / sqrt(2). The 1e-3 floor keeps log10 away from zero and limits the
    // result to about -141 dB.
    if (freq >= 0.5 * std::min(in, out)) {
        // Above the output's Nyquist frequency: everything that comes out is leakage.
        return 20.0 * std::log10(std::max(vyx::testing::Rms(settled), 1e-3) / (16000.0 / std::sqrt(2.0)));
    }
    return 20.0 * std::log10(vyx::testing::ToneAmplitude(settled, out, freq) / 16000.0);
}

void BM_Resample20ms(benchmark::State& state) {
    const int32_t in = static_cast<int32_t>(state.range(0));
    const int32_t out = static_cast<int32_t>(state.range(1));
    vyx::platform::Resampler r;
    r.Init(in, out);
    const std::vector<int16_t> frame = vyx::testing::SpeechLike(in, static_cast<size_t>(in / 50));
    std::vector<int16_t> result(static_cast<size_t>(out / 50));
    for (auto _ : state) {
        benchmark::DoNotOptimize(r.Process(frame, result));
    }
    // Pass band: 0 .. 0.4 of the lower rate; stop band: what would alias, 0.5 .. 0.5 + 0.45 of it.
    const double low = std::min(in, out);
    // The sweeps run after the timed loop, so they do not count towards the frame time. The start
    // values lie beyond any real gain, so the first tone replaces them.
    double maxGain = -1e9, minGain = 1e9, worstStop = -1e9;
    for (double f = 50.0; f <= 0.4 * low; f += low / 97.0) {
        const double g = GainDb(in, out, f);
        maxGain = std::max(maxGain, g);
        minGain = std::min(minGain, g);
    }
    if (in > out) {
        // Tones run up to 0.95 of the output rate or the input's Nyquist frequency, whichever is
        // lower, as the input cannot carry more. 48000 to 16000 Hz starts at 8010 and stays below
        // 15200 Hz; 48000 to 44100 stays below 24000. The largest gain is kept, being the poorest
        // rejection.
        for (double f = 0.5 * low + 10.0; f < std::min(0.95 * low, 0.5 * in); f += low / 53.0)
            worstStop = std::max(worstStop, GainDb(in, out, f));
        state.counters["stopband_dB"] = worstStop;
    }
    state.counters["ripple_dB"] = maxGain - minGain;
    state.counters["delay_ms"] = 1000.0 * r.DelayOutputSamples() / out;
}
BENCHMARK(BM_Resample20ms)
    ->Args({48000, 16000})
    ->Args({16000, 48000})
    ->Args({48000, 8000})
    ->Args({8000, 48000})
    ->Args({44100, 48000})
    ->Args({48000, 44100})
    ->Args({44100, 16000})
    ->Args({32000, 24000})
    ->Args({12000, 16000});

struct AacPair {
    AacPair(int32_t channels, int32_t bitRate) : channels(channels) {
        aacEncOpen(&enc, static_cast<uint32_t>(channels));
        aacEncoder_SetParam(enc, AACENC_AOT, 2);
        aacEncoder_SetParam(enc, AACENC_SAMPLERATE, 48000);
        aacEncoder_SetParam(enc, AACENC_CHANNELMODE, static_cast<uint32_t>(channels));
        aacEncoder_SetParam(enc, AACENC_BITRATE, static_cast<uint32_t>(bitRate));
        // A call without buffers makes the encoder apply the parameters above; only then does
        // aacEncInfo return the configuration that matches them.
        aacEncEncode(enc, nullptr, nullptr, nullptr, nullptr);
        aacEncInfo(enc, &info);
        dec = aacDecoder_Open(TT_MP4_RAW, 1);
        // Raw access units carry no header, so the decoder has to get the encoder's configuration
        // bytes before the first unit.
        uint8_t* conf[] = {info.confBuf};
        const uint32_t len[] = {info.confSize};
        aacDecoder_ConfigRaw(dec, conf, len);
        pcm = vyx::testing::SpeechLike(48000, 48000 * static_cast<size_t>(channels));
    }
    ~AacPair() {
        aacEncClose(&enc);
        aacDecoder_Close(dec);
    }
    // Encodes the next 1024-sample frame; the access unit's size in bytes.
    int32_t Encode(size_t& pos) {
        const int32_t frame = 1024 * channels;
        // Starts over when a whole frame no longer fits. In stereo 46 frames use 94208 of the
        // 96000 samples, and the 47th call begins at 0 again.
        if (pos + static_cast<size_t>(frame) > pcm.size()) pos = 0;
        void* inPtr = &pcm[pos];
        void* outPtr = unit;
        int32_t inId = IN_AUDIO_DATA, outId = OUT_BITSTREAM_DATA, inSize = frame * 2, outSize = sizeof unit,
                el = 2, outEl = 1;
        const AACENC_BufDesc inDesc{1, &inPtr, &inId, &inSize, &el};
        const AACENC_BufDesc outDesc{1, &outPtr, &outId, &outSize, &outEl};
        const AACENC_InArgs inArgs{frame, 0};
        AACENC_OutArgs outArgs{};
        aacEncEncode(enc, &inDesc, &outDesc, &inArgs, &outArgs);
        pos += static_cast<size_t>(frame);
        // Can be 0 while the encoder is still buffering input; BM_AacDecode skips such results.
        return outArgs.numOutBytes;
    }
    int32_t channels;
    HANDLE_AACENCODER enc = nullptr;
    HANDLE_AACDECODER dec = nullptr;
    AACENC_InfoStruct info{};
    std::vector<int16_t> pcm;
    // Overwritten by each Encode call, so a caller that keeps a unit has to copy it.
    uint8_t unit[8192];
};

// Per AAC frame of 1024 samples (21.3 ms at 48 kHz); x 0.9375 gives the cost per 20 ms.
void BM_AacEncode(benchmark::State& state) {
    AacPair p(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    size_t pos = 0;
    for (auto _ : state) benchmark::DoNotOptimize(p.Encode(pos));
}
BENCHMARK(BM_AacEncode)->Args({2, 24000})->Args({2, 128000})->Args({1, 24000});

void BM_AacDecode(benchmark::State& state) {
    AacPair p(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    std::vector<std::vector<uint8_t>> units;
    size_t pos = 0;
    for (int i = 0; i < 40; ++i) {
        const int32_t n = p.Encode(pos);
        if (n > 0) units.emplace_back(p.unit, p.unit + n);
    }
    std::vector<int16_t> out(4096);
    size_t i = 0;
    for (auto _ : state) {
        auto& u = units[i++ % units.size()];
        uint8_t* buf[] = {u.data()};
        const uint32_t size[] = {static_cast<uint32_t>(u.size())};
        // Holds the bytes on offer before the call and the bytes left unread after it, so it
        // starts from the full size each time.
        uint32_t valid = size[0];
        aacDecoder_Fill(p.dec, buf, size, &valid);
        benchmark::DoNotOptimize(
            aacDecoder_DecodeFrame(p.dec, out.data(), static_cast<int32_t>(out.size()), 0));
    }
}
BENCHMARK(BM_AacDecode)->Args({2, 24000})->Args({2, 128000});

}  // namespace
