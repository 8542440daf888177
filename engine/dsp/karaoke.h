#pragma once
// Karaoke effect on recorded voice: per channel an exciter, a reverberator, an equaliser and a
// compressor, selected by one karaoke type (0 passes the voice unchanged, 1..9 colour it, other
// values act as 9). Each handle owns its working buffers, so handles never share state.
#include <cstdint>
#include <memory>

#include "engine/dsp/karaoke_equaliser.h"
#include "engine/dsp/karaoke_reverb.h"

inline constexpr int kKaraokeMaxSamples = 48000;     // interleaved samples per Proc
inline constexpr int kKaraokeBufferSamples = 96000;  // floats per working buffer

struct KaraokeChannelState {
    std::unique_ptr<KaraokeReverb> reverb;
    std::unique_ptr<ApeqXband, void (*)(ApeqXband*)> eq{nullptr, libApeqXbandFree};
    int32_t reverbOn;
    int32_t eqOn;
};

struct KaraokeHandle {
    int32_t rate;      // Hz
    int32_t channels;  // 1 or 2 once configured
    std::unique_ptr<KaraokeChannelState> ch1;
    std::unique_ptr<KaraokeChannelState> ch2;
    int32_t type;
    std::unique_ptr<float[]> bufin;  // one channel of the current call, +-1 scale
    std::unique_ptr<float[]> bufout;
};

extern "C" {

// Stores a new unconfigured handle in *out: 0, or -1 for a null out or without memory.
int libWrapKaraokeCreate(KaraokeHandle** out);

// Configures for rate (1..48000 Hz), channels (1 or 2) and karaoke type: 0, or -1 for invalid
// arguments or without memory. Unchanged rate, channels and type keep every history; otherwise
// all state starts from zero. frame (interleaved samples per call) needs no resources.
int libWrapKaraokeParser(KaraokeHandle* h, int rate, int channels, int type, int frame);

// Processes n interleaved samples (at most 48000); in may equal out: 0, or -1 (nothing written
// for invalid arguments or an unconfigured handle; a reverberator failure).
int libWrapKaraokeProc(KaraokeHandle* h, const short* in, short* out, int n);

// Frees the handle and its channel states: 0, or -1 for a null handle.
int libWrapKaraokeFree(KaraokeHandle* h);

// Frees one channel state with its reverberator, equaliser and compressor.
void libKaraokeFree(KaraokeChannelState* s);
}

// The reverb and equaliser presets of a karaoke type; 0 for type 0 (effect off).
struct KaraokePresets {
    int reverb;
    int eq;
};
KaraokePresets KaraokeTypePresets(int type);
