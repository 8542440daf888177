#pragma once
// Receiver of the captured microphone audio for real-time speech recognition. Called on the engine's
// capture thread: it must only copy and queue, without allocating, locking or posting once warm.

namespace korvane::av {

class CBIBuffer;

class AVMicDataFeed {
public:
    virtual ~AVMicDataFeed() = default;
    // One block of 16-bit PCM (sample rate in Hz).
    virtual void SendAudioData(CBIBuffer& pcm, int sampleRate, int channels) = 0;
};

}  // namespace korvane::av
