#pragma once
// Voice changer: pitch shift and tempo change through time-stretching processors, optionally
// steered per block by the speaker's own pitch, a melody or random slow-motion bursts, followed by
// an environment chain of reverbs, echoes, a ring modulator, LPC voice transforms or a speech gate.
// One caller per state; everything runs on the caller's thread.
#include <SoundTouch.h>

#include <cstdint>
#include <memory>

#include "engine/dsp/echo.h"
#include "engine/dsp/generator.h"
#include "engine/dsp/lpc.h"
#include "engine/dsp/pitch_ncc.h"
#include "engine/dsp/resample.h"
#include "engine/dsp/reverb.h"
#include "engine/dsp/vad.h"
#include "engine/dsp/voice_pitch_target.h"

inline constexpr int kVyxVcBufferSamples = 105600;  // accumulator and reframing capacity
inline constexpr int kVyxVcMaxBlock = 2112;         // samples (all channels) per Run call
inline constexpr int kVyxVcKindKeyShift = 2222;     // the caller's own semitone shift

// The pitch/tempo stage: the four processors, the fixed-length accumulator and the settings.
struct VYX_VYX_VoiceChangerByVYXZOFTVoice_channel_memory {
    soundtouch::SoundTouch processors[4];
    int16_t accumulator[kVyxVcBufferSamples];
    int32_t accumulatorFill;  // samples
    float semitones;
    float tempo;       // percent
    float rateChange;  // percent
    int32_t sequenceSet;
    int32_t rate;                       // Hz
    int32_t channels;                   // 1 or 2; others pass the input through
    int32_t cascade;                    // 1 one pass, 3 three passes
    float scratch[kVyxVcMaxBlock * 4];  // float conversion of one block
};

struct VYX_vc_channel_memory {
    virtual ~VYX_vc_channel_memory();

    VYX_VYX_VoiceChangerByVYXZOFTVoice_channel_memory stage;
    PitchNccState pitch;
    VYX_AutoPitchDelta_channel_memory autoPitch;
    VYX_Melody_memory melody;
    VYX_Burst_memory burst;
    VYX_Resample_memory toPitchRate;  // stream rate to 8000 Hz, one channel
    VYX_Reverb_memory reverb;
    VYX_Echo_memory echo;                // its head generator doubles as the ring modulator of environment 4
    VYX_Generator_memory generators[4];  // the first is the ring modulator
    LpcState lpc[2];                     // left, right
    VYX_VAD_memory vad;
    void* ns[4];
    VYX_Resample_memory toNsRate;    // stream rate to 32000 Hz
    VYX_Resample_memory fromNsRate;  // 32000 Hz back to the stream rate
    int32_t nsFrameMs;               // -1 forces the suppressors' initialisation
    int32_t nsRate;                  // Hz
    int16_t reframe[kVyxVcBufferSamples];
    int32_t reframeFill;  // samples
    float customSemitones;
    float customTempo;  // percent
    int32_t effectiveKind;
    int32_t channels;
    int32_t rate;  // Hz
    int32_t kind;
    int32_t reserved;
    int32_t environment;
    int16_t stageOut[kVyxVcBufferSamples];  // the stage's output of one call
};

// Allocates a zeroed record into *out; 0.
int VYX_libVoiceChangerCreate_API(void** out);
// Frees a record made by Create.
void VYX_libVoiceChangerFree_API(void* state);
// Clears the processing history (buffers, targets, trackers, effect histories, suppressors); 0.
int VYX_libVoiceChangerReset_API(void* state);
// Stores rate (Hz), channels, kind and environment and derives every setting; 0.
int VYX_libVoiceChangerCalcu_API(void* state, int rate, int channels, int kind, int environment);
// Derives every setting from the record's parameter fields.
void VYX_VoiceChangerCaulc_API(VYX_vc_channel_memory* m);
// Processes n interleaved samples (at most 2112; in is changed in place by noise suppression) and
// writes whole blocks of n samples to out, at most outCapacity samples; *outCount receives the
// samples written. What does not fit stays buffered for the next call.
void VYX_libVoiceChangerRun_API(void* state, short* in, int n, short* out, int outCapacity, int* outCount);
// The pitch/tempo stage: n samples in, at most outCapacity samples out (*outCount).
void VYXZOFTVoiceRun_API(VYX_VYX_VoiceChangerByVYXZOFTVoice_channel_memory* s, short* in, int n, short* out,
                         int outCapacity, int* outCount);
