#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/dsp/howling.h"

namespace TE {

// Howling (acoustic feedback) detection and suppression of the pre-processing node in the game
// scene: the node's own finished frames, 180 ms late, are compared by audio fingerprints with
// the microphone; a loud match within the search range means the output comes back into the
// microphone, and for the next 30 s the notch tracker of a second echo-control instance finds the
// howling tones and its notch equaliser removes them.
class CHowlingDetector final {
public:
    static constexpr int kRingSamples = 105600;
    static constexpr int kSuppressFrames = 1500;

    CHowlingDetector();
    ~CHowlingDetector();
    CHowlingDetector(const CHowlingDetector&) = delete;
    CHowlingDetector& operator=(const CHowlingDetector&) = delete;

    // False when the detector's canceller or matcher could not be made.
    bool Valid() const { return m_pMem->instance != nullptr && m_pMatcher != nullptr; }
    // Sets up for rate Hz with the first parameter set (the detected state is kept).
    void Prepare(int rate);
    // One frame of the first channel (count samples), processed in place; true while suppressing.
    bool Process(int16_t* frame, int count);

    bool Detected() const { return m_nState == 2; }
    int Window() const { return m_nP; }        // probe length P, blocks
    int Search() const { return m_nS; }        // search length S, lags
    int Threshold() const { return m_nDist; }  // distance threshold, bit errors
    int LastDistance() const { return m_nLastDmin; }
    // Howling tones the notch tracker currently removes.
    int ActiveNotches() const;

private:
    void ApplySet(bool second);
    void ReadReference(int16_t* out, int count);
    void WriteReference(const int16_t* in, int count);

    std::unique_ptr<VYX_Howling_memory> m_pMem;
    std::unique_ptr<FPAUTHENTICATE> m_pMatcher;
    int m_nRate = 16000;
    int m_nState = 0;  // 0 searching, 2 detected once
    int m_nP = 45, m_nS = 121, m_nW = 45, m_nDist = 552;
    float m_fLoudFactor = 1.0f / 45.0f, m_fLoudThreshold = 0.4f, m_fLevelThreshold = -50.0f;
    int m_nCountdown = 0;
    int m_nLastDmin = -1;
    // Reference ring of finished frames.
    std::vector<int16_t> m_ring;
    int64_t m_nWritten = 0;
    int64_t m_nRead = 0;
    // Fingerprint histories and loudness of the last W blocks.
    std::vector<uint32_t> m_ref, m_probe;
    std::vector<uint8_t> m_loud;
    // Per-frame scratch (one 20 ms frame at 48 kHz at most).
    std::vector<int16_t> m_refFrame, m_scratch;
    std::vector<uint32_t> m_refWords, m_obsWords;
    std::vector<float> m_refLevels, m_obsLevels;
};

}  // namespace TE
