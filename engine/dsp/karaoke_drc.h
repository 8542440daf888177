#pragma once
// Feed-forward compressor of the karaoke effect: peak envelope, static curve with limiting,
// compression, expansion and gating zones, gain smoothing and a fixed look-ahead delay.
#include <cstdint>

inline constexpr int kDrcLookAheadCapacity = 100;  // samples per look-ahead line
inline constexpr int kDrcMaxSamples = 48000;       // samples per call

inline constexpr int kDrcErrNoMemory = -1001;
inline constexpr int kDrcErrNull = -1002;
inline constexpr int kDrcErrProc = -1003;
inline constexpr int kDrcErrFree = -1004;

class CDrc {
public:
    // Factory settings (48000 Hz, 0.5 ms attack, 200 ms release, ratio 1), then Reset.
    void Init();
    // Derives the coefficients and slopes from the settings and clears the look-ahead lines.
    void Reset();
    // Compresses n samples of buf in place, each fed as the linked pair (x, x).
    void Proc(float* buf, int n);

    float m_fAttackMs;
    float m_fReleaseMs;
    float m_fLimitThreshold;     // LT, dB
    float m_fCompressThreshold;  // CT, dB
    float m_fExpandThreshold;    // ET, dB
    float m_fGateThreshold;      // NT, dB
    float m_fAttackCoef;         // per sample
    float m_fReleaseCoef;        // per sample
    float m_fCompressRatio;      // CR
    float m_fExpandRatio;        // ER
    float m_fGateRatio;          // GR
    float m_fLimitSlope;
    float m_fCompressSlope;  // 1 - 1/CR
    float m_fExpandSlope;    // 1 - 1/ER
    float m_fGateSlope;      // 1 - 1/GR
    int32_t m_nAutoMakeup;   // 1: make-up derived from the thresholds
    int32_t m_nLookAhead;    // samples, at most 100
    float m_fGain;           // smoothed linear gain
    float m_fEnvelope;       // linear peak envelope
    float m_fMakeup;         // dB
    float m_fLevel;          // dB, of the last sample
    int16_t m_nPos[2];       // look-ahead positions
    float m_fLine[2][kDrcLookAheadCapacity];
    int32_t m_nRate;  // Hz
    int32_t m_nEnabled;
};

// Allocates a compressor with its factory settings: 0, or -1001 without memory.
int lib_drc_init(CDrc** out);

// Init, enable, Reset: 0, or -1002 for a null compressor.
int lib_drc_reset(CDrc* drc);

// Compresses n samples in place: 0, or -1003 for a null compressor or n above 48000.
int lib_drc_proc(CDrc* drc, float* buf, int n);

// Frees the compressor: 0, or -1004 for a null one.
int lib_drc_free(CDrc* drc);
