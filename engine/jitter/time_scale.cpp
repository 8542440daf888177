/*
 * Shortens or lengthens a frame by cross-fading its start into a similar stretch at another lag
 * and playing on from there to the frame's end. Init sets sizes, windows and search steps, and
 * SetSpeed restarts the length count. Process then runs per frame: it searches for a lag, tests
 * the match against a threshold that adapts to earlier results, splices, and drops the splice if
 * it leads too far from the target length. Lengthening reaches back into the previous output, so
 * m_work keeps that directly in front of the current frame.
 */
#include "engine/jitter/time_scale.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace TE {

namespace {

// Above the highest gate value, 0.8 with a zero base, so silent frames pass the quality test.
constexpr float kSilentQuality = 5.0f;
constexpr float kSilentEnergyDb = -65.0f;

int16_t RoundSaturate(float v) {
    const float r = v >= 0 ? std::floor(v + 0.5f) : std::ceil(v - 0.5f);
    return static_cast<int16_t>(std::clamp(r, -32768.0f, 32767.0f));
}

}  // namespace

void overlapAdd(const int16_t* a, const int16_t* b, int16_t* out, unsigned count, int channels,
                const float* windowA, const float* windowB) {
    const unsigned ch = channels > 0 ? static_cast<unsigned>(channels) : 1;
    for (unsigned k = 0; k < count; ++k) {
        // All channels of one sample frame share a weight: in stereo, samples 0 and 1 both use
        // entry 0. The windows need count / ch entries.
        const unsigned j = k / ch;
        out[k] = RoundSaturate(a[k] * windowA[j] + b[k] * windowB[j]);
    }
}

float normalized_cross_correlation_self(const int16_t* x, unsigned lag, unsigned length, unsigned step,
                                        float* norm) {
    double cross = 0, e1 = 0, e0 = 0;
    const unsigned s = step > 0 ? step : 1;
    for (unsigned i = 0; i < length; i += s) {
        const double late = x[lag + i], early = x[i];
        cross += late * early;
        e1 += late * late;
        e0 += early * early;
    }
    // The floor of 1 makes silence give 0 instead of dividing by zero. The caller must ensure that
    // lag + length samples can be read.
    const double n = std::max(1.0, std::sqrt(e1 * e0));
    if (norm != nullptr) *norm = static_cast<float>(n);
    return static_cast<float>(cross / n);
}

int isSilence(const int16_t* x, unsigned count) {
    if (count == 0) return 1;
    const unsigned block = count / 10;
    unsigned start = 0;
    for (int b = 0; b < 10 && start < count; ++b) {
        // The last block takes the remainder of the division; a span under ten samples is judged
        // as one block.
        const unsigned end = (b == 9 || block == 0) ? count : start + block;
        double power = 0;
        for (unsigned i = start; i < end; ++i) {
            const double s = x[i] / 32768.0;
            power += s * s;
        }
        power /= std::max(1u, end - start);
        if (power > 0 && 10.0 * std::log10(power) > -65.0) return 0;
        start = end;
    }
    return 1;
}

float find_synch(TimeScaleState& state, const int16_t* x, int count, int start, int range, int length,
                 int offset, float* energyDb, int* bestLag) {
    const int ch = state.m_nChannels;
    const int lagStep = std::max(1, state.m_nLagStep * ch);
    // Unless both steps are 1, the sum visits only one channel; multiplying the steps by ch keeps
    // lags and samples on that channel.
    const int sampleStep = (state.m_nCorrStep == 1 && state.m_nLagStep == 1) ? 1 : state.m_nCorrStep * ch;
    const bool shortening = state.m_nSpeed <= 99;
    int best = state.m_nLastLag;
    float bestScore = -FLT_MAX;
    for (int lag = start; lag < start + range; lag += lagStep) {
        float score = 0;
        for (int i = 0; i < length; i += sampleStep) {
            score += static_cast<float>(x[offset + lag + i]) * static_cast<float>(x[offset + i]);
        }
        // On equal scores both directions take the larger shift: shortening keeps the last lag,
        // lengthening the first and most negative one.
        if (shortening ? score >= bestScore : score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }

    // Match quality from the self-similarity at the lag and its multiples, channel by channel.
    const int d = std::abs(best);
    float quality = 0, energy = 0;
    bool first = true;
    for (int c = 0; c < ch; ++c) {
        const int16_t* xc = x + c;
        const int usable = count - c;
        const unsigned step = static_cast<unsigned>(2 * ch);
        auto corr = [&](int lag, float* norm) -> float {
            return normalized_cross_correlation_self(xc, static_cast<unsigned>(lag),
                                                     static_cast<unsigned>(length), step, norm);
        };
        float n1 = 0;
        const float c1 = d + length <= usable ? corr(d, &n1) : 0.0f;
        float q = c1, e = n1;
        if (c1 > 0) {
            float n2 = n1, n3 = n1, n4 = n1;
            // A multiple that would read past the samples falls back to c1. With 320 mono samples,
            // length 160 and d = 120, 2d and 3d/2 do not fit but d/2 does.
            const float c2 = 2 * d + length <= usable ? corr(2 * d, &n2) : c1;
            const float c3 = d * 3 / 2 + length <= usable ? corr(d * 3 / 2, &n3) : c1;
            const float c4 = d / 2 + length <= usable ? corr(d / 2, &n4) : c1;
            // A pure tone of period d correlates at 1 for d and 2d and at -1 for both half
            // multiples, so the two products add up to 2.
            q = c1 * c2 + c3 * c4;
            e = n1 + n2 + n3 + n4;
        }
        // The channel with the most energy decides the quality.
        if (first || e > energy) {
            quality = q;
            energy = e;
            first = false;
        }
    }
    float db =
        10.0f * std::log10(std::max(energy, FLT_MIN) / (static_cast<float>(length) * 1073741824.0f * 4.0f));
    // Quiet signals are matched more leniently: the bonus grows from 0 at -40 dB to 1 at -52.5 dB
    // and 2 at -65 dB or below.
    if (db < -40.0f) quality += 2.0f * (std::min(-40.0f, std::max(-65.0f, db)) + 40.0f) / -25.0f;
    state.m_nLastLag = best;
    if (energyDb != nullptr) *energyDb = db;
    if (bestLag != nullptr) *bestLag = best;
    return quality;
}

void TimeScaleState::Init(int rate, int channels) {
    if (rate < 1000 || rate > 48000 || channels < 1) {
        // A zero rate makes Process copy its input through.
        m_nRate = 0;
        return;
    }
    m_nRate = rate;
    m_nChannels = channels;
    const int w = rate / 100;
    m_nL10 = w * channels;
    m_nN = 2 * w * channels;
    m_nL2_5 = rate / 400 * channels;
    m_nL12_5 = rate / 80 * channels;
    m_window.assign(2 * w, 0.0f);
    for (int i = 0; i < w; ++i) {
        const float s = static_cast<float>(std::sin(M_PI * i / (2.0 * w)));
        m_window[i] = s * s;
        // The two halves add up to 1 at each position, so a splice of identical signals keeps its
        // level.
        m_window[w + i] = 1.0f - m_window[i];
    }
    if (rate == 48000) {
        m_nCorrStep = 6, m_nLagStep = 3;
    } else if (rate == 32000) {
        m_nCorrStep = 4, m_nLagStep = 2;
    } else if (rate == 16000) {
        m_nCorrStep = 2, m_nLagStep = 1;
    } else {
        m_nCorrStep = 1, m_nLagStep = 1;
    }
    // Zero limits pin both counters at 0, so at 48000 Hz the gate stays at its base.
    m_nBadLimit = m_nGoodLimit = rate == 48000 ? 0 : 4;
    m_work.assign(2 * m_nN, 0);
    Reset();
}

void TimeScaleState::Reset() {
    m_nSpeed = 100;
    m_llTotalIn = 0;
    m_nLengthError = 0;
    m_nFrames = 0;
    m_nBad = m_nGood = 0;
    m_nLastLag = 0;
    m_fThresholdBase = 0.0f;
    m_nHistoryFill = 0;
}

void TimeScaleState::SetSpeed(int percent) {
    m_nSpeed = percent;
    m_nLengthError = 0;
    m_nFrames = 0;
}

int TimeScaleState::Process(const int16_t* in, int nIn, int16_t* out) {
    if (m_nRate == 0 || nIn != m_nN) {
        std::memcpy(out, in, static_cast<size_t>(std::max(nIn, 0)) * sizeof(int16_t));
        return std::max(nIn, 0);
    }
    const int n = m_nN;
    const int v = m_nSpeed;
    const int ch = m_nChannels;
    int target = 0;
    if (v != 100) {
        // Change in length wanted by the end of this frame since the speed was set: with n = 320
        // at 75 %, -80 after one frame and -160 after two.
        const float l = static_cast<float>(m_nFrames + 1) * static_cast<float>((v - 100) * n) / 100.0f;
        target = static_cast<int>(v > 100 ? l + 0.5f : l - 0.5f);
    }

    int produced = n;
    bool spliced = false;
    if (m_nHistoryFill >= n && v != 100) {
        std::memcpy(m_work.data() + n, in, n * sizeof(int16_t));
        const float* rising = m_window.data();
        const float* falling = m_window.data() + m_nL10 / ch;
        // Good matches make the gate stricter and poor ones relax it. The counters follow the
        // match alone, even if the splice is dropped later.
        const float threshold = m_fThresholdBase - 0.1f * m_nBad + 0.2f * m_nGood;
        float quality = 0, energy = 0;
        int lag = 0;
        if (v < 100) {
            const int s = m_nL2_5 - (m_nL2_5 % ch);
            // Ends the search where lag + m_nL10 would pass the frame's end. At 16000 Hz mono the
            // lags are 40 to 159.
            const int e = std::min(s + m_nL12_5, n - m_nL10);
            if (isSilence(in, static_cast<unsigned>(m_nL10))) {
                quality = kSilentQuality, energy = kSilentEnergyDb, lag = e - ch;
            } else {
                quality = find_synch(*this, in, n, s, e - s, m_nL10, 0, &energy, &lag);
            }
        } else {
            // At 16000 Hz mono the lags run from -240 to -41, so the result is at most 560
            // samples, within the 2n of out.
            const int s = -(m_nL12_5 + m_nL2_5);
            if (isSilence(m_work.data(), static_cast<unsigned>(m_nL10))) {
                quality = kSilentQuality, energy = kSilentEnergyDb, lag = s + ch;
            } else {
                quality = find_synch(*this, m_work.data(), 2 * n, s, -m_nL2_5 - s, m_nL10, n, &energy, &lag);
            }
        }
        if (quality < threshold) {
            m_nBad = std::min(m_nBad + 1, m_nBadLimit);
            m_nGood = std::max(m_nGood - 1, 0);
        } else {
            m_nBad = std::max(m_nBad - 1, 0);
            m_nGood = std::min(m_nGood + 1, m_nGoodLimit);
            if (lag != 0) {
                const int16_t* frame = m_work.data() + n;  // negative offsets reach into the history
                overlapAdd(frame, frame + lag, out, static_cast<unsigned>(m_nL10), ch, falling, rising);
                // The output ends with the frame's own last sample, so the next frame follows on
                // without a break; its length is n - lag.
                const int tail = n - (lag + m_nL10);
                std::memcpy(out + m_nL10, frame + lag + m_nL10, static_cast<size_t>(tail) * sizeof(int16_t));
                produced = m_nL10 + tail;
                spliced = true;
            }
        }
    }

    // Keep the cumulative change on target: a splice that overshoots is dropped.
    if (spliced && produced != n) {
        bool keep = std::abs(n - produced) <= n;
        if (keep) {
            // t is the output length that would meet the target exactly. At 75 % with n = 320, two
            // silent frames cut to 161 leave the error at -318; the third has t = 320 + 318 - 240
            // = 398, nearer to 320 than to 161, so it stays whole.
            const int t = n - m_nLengthError + target;
            if (std::abs(t) > n && std::abs(n - t) < std::abs(produced - t)) keep = false;
        }
        if (!keep) produced = n, spliced = false;
    }
    // Also overwrites a dropped splice, so in and out must be separate buffers.
    if (!spliced) std::memcpy(out, in, static_cast<size_t>(n) * sizeof(int16_t));

    // The history becomes the last n samples of output: the end of this frame's, after what is left
    // of the previous history when this frame gave fewer.
    int16_t* history = m_work.data();
    if (produced >= n) {
        std::memcpy(history, out + produced - n, static_cast<size_t>(n) * sizeof(int16_t));
    } else {
        std::memmove(history, history + produced, static_cast<size_t>(n - produced) * sizeof(int16_t));
        std::memcpy(history + n - produced, out, static_cast<size_t>(produced) * sizeof(int16_t));
    }
    m_nHistoryFill = std::min(n, m_nHistoryFill + produced);
    m_llTotalIn += n;
    if (std::abs(m_nLengthError) < 0x7FFFFF - (produced - n) && m_nFrames <= 1636) {
        m_nLengthError += produced - n;
        ++m_nFrames;
    } else {
        // Dividing both by four keeps their ratio, so the average speed carries on while the
        // numbers stay small.
        m_nLengthError /= 4;
        m_nFrames /= 4;
    }
    return produced;
}

}  // namespace TE
