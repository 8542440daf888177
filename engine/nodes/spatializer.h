#pragma once

#include <cstdint>
#include <vector>

namespace TE {

// Look-ahead dynamics of the spatialised stereo output: a four-threshold gain curve (dB) with
// attack and release smoothing, applied to the signal delayed by the look-ahead length.
struct SpatialDynamics_t {
    float t1 = -3.0f, t2 = -10.0f, t3 = -90.0f, t4 = -120.0f;  // dB, t1 > t2 > t3 > t4
    float s1 = 1.0f, s2 = 0.5f, s3 = 0.0f, s4 = -9999.0f;      // slopes
    float makeUpDb = 0.0f;
    int delay = 10;        // samples of look-ahead
    float attack = 0.0f;   // coefficient (0: 1 - exp(-4400 / rate))
    float release = 0.0f;  // coefficient (0: 1 - exp(-11 / rate))
};

// Binaural rendering of one sender's voice: the first channel of a 20 ms frame is convolved
// with the head-related impulse-response pair of its azimuth (5-degree steps, 73 entries of
// 200 left then 200 right 64-bit taps), scaled by its distance and written back as a stereo
// frame after the look-ahead dynamics. Every buffer is sized when the instance is made.
class CSpatializer {
public:
    static constexpr int kEntries = 73;
    static constexpr int kTaps = 200;
    static constexpr long kResourceBytes = kEntries * kTaps * 2 * 8;  // 233600
    static constexpr double kMaxTap = 16.0;                          // largest tap magnitude accepted

    // rate: 48000 or 16000 Hz.
    explicit CSpatializer(int rate, const SpatialDynamics_t& dynamics = {});

    // Reads the impulse-response file (exactly 233600 bytes of finite taps no larger than kMaxTap in
    // magnitude): 0, or -1 (the instance keeps what it had).
    int LoadResource(const char* path);
    // Takes a new position (azimuth below 0 gets 360 added).
    void SetPosition(float distance, float elevation, float azimuth);
    // 1.0 up to 40, 40 / distance below 400, 0.1 from 400.
    static float DistanceGain(float distance);
    // Azimuth rounded to 5 degrees (remainder 0..2 down, 3..4 up), 0..360.
    static int RoundAzimuth(float azimuth);
    int LoadedAzimuth() const { return m_nLoadedAzimuth; }
    // Renders frame (rate / 50 interleaved stereo pairs) in place.
    void Process(int16_t* frame);
    // Takes over the rendering of a voice that `other` has been rendering: the last input hop, the
    // overlap-add sums still to be played, the dynamics' level, gain and delay line, and the
    // position. An instance made for a new resource file thus carries on where the one it replaces
    // stopped, instead of starting from silence with its output gate shut. Nothing is taken from an
    // instance of another rate or other dynamics. Allocates nothing.
    void ContinueFrom(const CSpatializer& other);

private:
    void LoadEntry(int azimuth);
    void Dynamics(float* left, float* right, int count);

    [[maybe_unused]] int m_nRate;
    int m_nHop;  // rate / 200 samples
    SpatialDynamics_t m_oDyn;
    std::vector<double> m_resource;  // kEntries x (left taps, right taps)
    std::vector<float> m_tapsL, m_tapsR;
    int m_nLoadedAzimuth = -1;
    float m_fDistance = 40.0f;
    float m_fElevation = 0.0f;
    float m_fAzimuth = 0.0f;
    std::vector<float> m_window;        // Hann, 2 x hop
    std::vector<float> m_prevHop;       // previous hop of input, scaled
    std::vector<float> m_block;         // windowed block, 2 x hop
    std::vector<float> m_olaL, m_olaR;  // overlap-add, 2 x hop + taps
    std::vector<float> m_outL, m_outR;  // one frame
    // Dynamics state.
    float m_fPeak = 0.0f;
    float m_fGain = 1.0f;
    std::vector<float> m_delayL, m_delayR;
    int m_nDelayPos = 0;
};

}  // namespace TE
