#pragma once
// Voice change of voice-message playback: one process-wide selection (type, voice kind, environment,
// rate, channels) and one voice-changer instance, run over 20 ms blocks. The voice changer itself is
// the engine's (installed by default); tests can install a double with SetPttVoiceChangerApi.

#include <cstdint>

namespace vyx::ptt {

// The voice changer's entry points.
struct PttVoiceChangerApi {
    // Creates an instance (state zeroed) and stores it through the pointer; 0 on success.
    int (*create)(void** instance) = nullptr;
    // Clears the filters, detectors and buffers of the instance.
    void (*reset)(void* instance) = nullptr;
    // Stores rate (Hz), channels, voice kind and environment and derives the processing parameters.
    void (*calcu)(void* instance, int sampleRate, int channels, int voiceKind, int environment) = nullptr;
    // Processes count samples of 16-bit PCM into out (in place allowed); stores the output count.
    void (*run)(void* instance, const int16_t* in, int count, int16_t* out, int* outCount) = nullptr;
};

// Installs the voice changer's entry points (before the first playback).
void SetPttVoiceChangerApi(const PttVoiceChangerApi& api);

// Stores and returns the voice kind of type and stores its environment (-1 and -1 for type 0 and for
// every type outside 1..12).
int CaluVoiceType(int type);
// Selects the voice change for the process: stores channels and rate, creates the changer when none
// exists, stores the type with its kind and environment, then resets and configures the changer.
void setVoiceType(int type, int sampleRate, int channels);
// Applies the selected voice change to count samples in blocks of 20 ms, adding each block's output
// count to *outCount (not reset here). Type 0 leaves the samples untouched. A count that is not a
// whole number of blocks processes the whole blocks and passes the rest through.
void VYX_PTT_VoiceChangerRun(const int16_t* in, int count, int16_t* out, int* outCount);

// The current selection (for the player's log lines and tests).
int PttVoiceType();
int PttVoiceKind();
int PttVoiceEnvironment();

}  // namespace vyx::ptt
