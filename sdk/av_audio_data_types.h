#pragma once
// The application's taps on the room's audio: the four tap points, the PCM format of a tap and the
// block handed to the application's callback.

#include <cstdint>

// Where the application taps the audio.
enum AUDIO_DATA_TYPE : int {
    AUDIO_DATA_TYPE_MIC = 0,       // the captured microphone signal
    AUDIO_DATA_TYPE_LOOPBACK = 1,  // the output loop-back signal
    AUDIO_DATA_TYPE_SEND = 2,      // what is sent to the room
    AUDIO_DATA_TYPE_PLAY = 3,      // what is played to the speaker
    AUDIO_DATA_TYPE_NONE = 4,      // no tap
};

// PCM format of a tap.
struct AudioFrameDesc {
    uint32_t nSampleRate = 0;  // Hz
    uint32_t nChannels = 0;
    uint32_t nBits = 0;  // bits per sample
};

// One block of PCM given to the application; the bytes are valid only during the call.
struct VYXAudioFrame {
    unsigned char* data = nullptr;
    uint32_t dataSize = 0;    // bytes
    uint32_t sampleRate = 0;  // Hz
    uint32_t channels = 0;
    uint32_t bits = 0;       // bits per sample of the block
    uint64_t timeStamp = 0;  // ms, monotonic
    uint32_t reserved = 0;
};

// The application's tap callback: called on the engine's audio threads, must not block.
using VYXAudioDataCallback = void (*)(AUDIO_DATA_TYPE type, VYXAudioFrame* frame, void* userData);
