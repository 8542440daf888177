#pragma once
// Time-scale modification of the jitter buffer's playout: a waveform-similarity overlap-add over one
// 20 ms frame of interleaved 16-bit PCM that plays it shorter (75 %), unchanged (100 %) or longer
// (150 %), so the buffer can move towards its delay target without audible gaps. Lengths are in
// interleaved samples unless noted.
#include <cstdint>
#include <vector>

namespace TE {

struct TimeScaleState {
    // (Re)initialises for a rate of 1000..48000 Hz (others leave the modifier off) and channels.
    void Init(int rate, int channels);
    // Back to the start state (speed 100, counters and history cleared), keeping the format.
    void Reset();
    // Sets the speed in percent and restarts the length bookkeeping.
    void SetSpeed(int percent);
    // Processes one frame of nIn samples (it must be 20 ms) into out, which holds at least
    // 2 x nIn samples; returns the samples written.
    int Process(const int16_t* in, int nIn, int16_t* out);
    // The last frame (m_nN samples) of output, or null while less than that was output since the
    // last reset.
    const int16_t* History() const { return m_nN > 0 && m_nHistoryFill >= m_nN ? m_work.data() : nullptr; }

    int m_nRate = 0;  // Hz; 0 = off
    int m_nChannels = 1;
    int m_nL10 = 0, m_nN = 0, m_nL2_5 = 0, m_nL12_5 = 0;
    int m_nSpeed = 100;
    int64_t m_llTotalIn = 0;
    int m_nLengthError = 0;  // output - input since the speed was set
    int m_nFrames = 0;       // frames since the speed was set
    int m_nCorrStep = 1, m_nLagStep = 1;
    float m_fThresholdBase = 0.0f;
    int m_nBadLimit = 4, m_nGoodLimit = 4;
    int m_nBad = 0, m_nGood = 0;
    int m_nLastLag = 0;
    std::vector<float> m_window;  // 2W: rising half, then falling half
    // 2N: the last N samples of output (the history, updated in place after every frame), then the
    // frame being spliced.
    std::vector<int16_t> m_work;
    int m_nHistoryFill = 0;  // samples of the history that are output (at most N)
};

// Overlap-add of count interleaved samples: out = a x windowA + b x windowB per channel frame,
// rounded half away from zero and saturated.
void overlapAdd(const int16_t* a, const int16_t* b, int16_t* out, unsigned count, int channels,
                const float* windowA, const float* windowB);
// Normalised correlation of x with itself at lag over length samples taken every step; norm out.
float normalized_cross_correlation_self(const int16_t* x, unsigned lag, unsigned length, unsigned step,
                                        float* norm);
// 1 when every tenth of the span has a mean power at or below -65 dB (full scale 0 dB), else 0.
int isSilence(const int16_t* x, unsigned count);
// Searches lags start, start + lagstep x channels, ... < start + range for the best splice of a
// length-sample comparison at offset into x (count samples usable); returns the match quality.
float find_synch(TimeScaleState& state, const int16_t* x, int count, int start, int range, int length,
                 int offset, float* energyDb, int* bestLag);

}  // namespace TE
