/*
 * Turns one pitch lag per block into a pitch shift or a tempo change. The automatic target checks
 * each lag against its neighbours, averages the accepted ones over a sliding window and, after a
 * long enough voiced run, eases the kind's target towards a value computed from that mean;
 * otherwise the target holds. Melody and bursts are separate counters that advance once per call.
 * The running sum belongs to one window length, so a change of kind that alters the window needs a
 * reset.
 */
#include "engine/dsp/voice_pitch_target.h"

#include <algorithm>
#include <cstring>
#include <iterator>

// The lengths add up to 210 blocks. Start equals end in each note, so the slopes come out as zero
// and 20 plays as a steady 2.0 semitones.
const VYX_SongNote VYX_songsheet40[8] = {{20, 20, 30},   {50, 50, 30},   {70, 70, 20},   {10, 10, 30},
                                         {-30, -30, 20}, {-50, -50, 30}, {-60, -60, 30}, {60, 60, 20}};

namespace {

// Kinds 1, 2, 3, 5 and 6 own entries 0, 1, 2, 4 and 5; the remaining kinds share entry 3.
constexpr float kStartTargets[6] = {9.05f, -3.79f, 6.03f, 9.05f, -4.53f, 5.4f};

float Clamp(float v, float lo, float hi) {
    return std::min(std::max(v, lo), hi);
}

// Judges the previous block's lag against its neighbours; answers the value to accept (0 = none).
int Judge(VYX_AutoPitchDelta_channel_memory* m) {
    const int* h = m->lags;
    const int g = h[4];
    if (h[3] == 0 || g == 0 || h[5] == 0) {
        m->reject = 0;
        return 0;
    }
    bool rejected = false;
    const int back = g - h[3];
    // After a rejection the backward limit is waived, so a lasting move from lag 40 to 60 is
    // accepted as soon as a second 60 confirms it. The flag outlasts an accepted lag; a zero among
    // the three lags or the reset clears it.
    if ((back > m->J1 || back < -m->J2) && m->reject == 0) rejected = true;
    const int ahead = g - h[5];
    if (ahead > m->J3 || ahead < -m->J4) rejected = true;
    if (rejected) {
        m->reject = 1;
        return 0;
    }
    return g;
}

// Each branch pulls T towards a level: 2.16 / 0.3 = 7.2 for low lags, 4.36 / 0.4 = 10.9 for high
// ones. The line between gives 7.2 at lag 42 and 10.9 at 52, so the pieces meet. After a lag above
// 65, P keeps the high branch for six blocks below 60, unless the lag drops under 42.
void Kind1(VYX_AutoPitchDelta_channel_memory* m, float mm) {
    float& T = m->targets[0];
    if (mm > 65) m->P = 6, m->U = 0;
    if (mm < 42) {
        T = 0.7f * T + 2.16f;
    } else if (mm > 52 || m->P > 0) {
        T = 0.6f * T + 4.36f;
        if (mm < 60 && m->P > 0) --m->P;
    } else {
        T = 0.9f * T + 0.1f * ((mm - 52) * 0.37f + 10.9f);
    }
}

// Has to run before Kind2 or Kind3, which count these down. Lags from 37 to 58 leave both counters
// alone, which gives the branches their hysteresis.
void Counters23(VYX_AutoPitchDelta_channel_memory* m, float mm) {
    if (mm < 30) {
        m->U = 12, m->P = 0;
    } else if (mm < 37) {
        m->U = 8, m->P = 0;
    } else if (mm > 65) {
        m->U = 0, m->P = 12;
    } else if (mm > 58) {
        m->U = 0, m->P = 6;
    }
}

// The levels meet at the borders: -4.9 at lags 37 and 48, -1.2 at 56. U set to 8 holds the low
// branch for five blocks at 48 or more, until it reaches 3; those last three counts then nearly
// freeze T with weight 0.9999 before it may rise.
void Kind2(VYX_AutoPitchDelta_channel_memory* m, float mm) {
    float& T = m->targets[1];
    if (mm < 37) {
        const float J = mm > 28 ? (mm - 28) * 0.1222222f - 6 : -6.0f;
        T = J < T ? 0.7f * T + 0.3f * J : 0.3f * T + 0.7f * J;
        m->P = 0;
    } else if (mm < 48 || m->U >= 4) {
        T = 0.6f * T - 1.96f;
        m->U = std::max(m->U - 1, 3);
        m->P = 0;
    } else if (mm > 56 || m->P >= 5) {
        T = 0.9f * T - 0.12f;
        if (mm < 60) --m->P;
        m->P = std::max(m->P, 3);
        m->U = 0;
    } else {
        float w1 = 0.8f, w2 = 0.2f;
        if (m->U > 0) --m->U, w1 = 0.9999f, w2 = 0.0001f;
        if (m->P > 0) --m->P, w1 = 0.8f, w2 = 0.2f;
        T = w1 * T + w2 * ((mm - 56) * 0.4625f - 1.2f);
    }
}

// Same scheme with levels 1.8 up to lag 42, 5.8 from 54 to 68 and 6.5 from 81. Between 42 and 54 T
// falls quickly (weight 0.6) and rises slowly (0.1).
void Kind3(VYX_AutoPitchDelta_channel_memory* m, float mm) {
    float& T = m->targets[2];
    if (mm > 68) {
        const float J = mm < 81 ? (mm - 68) * 0.05384614f + 5.8f : 6.5f;
        T = J > T ? 0.7f * T + 0.3f * J : 0.8f * T + 0.2f * J;
        m->U = 0;
    } else if (mm > 54 || m->P >= 4) {
        T = 0.8f * T + 1.16f;
        if (mm < 56) --m->P;
        m->P = std::max(m->P, 3);
        m->U = 0;
    } else if (mm < 42 || m->U >= 5) {
        T = 0.9f * T + 0.18f;
        if (mm > 33) --m->U;
        m->U = std::max(m->U, 3);
        m->P = 0;
    } else {
        if (m->U > 0) --m->U;
        if (m->P > 0) --m->P;
        const float J = (mm - 54) / 3 + 5.8f;
        T = J > T ? 0.9f * T + 0.1f * J : 0.4f * T + 0.6f * J;
    }
}

float SharedTarget(int kind, float T4) {
    switch (kind) {
        case 9:
            return Clamp(T4, 7.2f, 10.9f) - 1.5f;
        case 10:
            return Clamp(T4, 6.8f, 11.9f) - 15.6f;
        case 13: {
            const float t = std::max(T4, 7.2f);
            return t > 10.9f ? -4.1f : t - 15.0f;
        }
        case 14:
            return Clamp(T4, 6.8f, 11.9f) - 16.6f;
        case 15: {
            const float J = T4 < 8.2f ? T4 - 0.8f : T4;
            return std::max(std::min(J, 10.9f) - 2.25f, 2.5f);
        }
        default:  // 4 and 1111
            return Clamp(T4, 7.2f, 10.9f);
    }
}

}  // namespace

void PitchDeltaCalcu_API(VYX_AutoPitchDelta_channel_memory* m) {
    struct Row {
        // R is W + 1 in each row, and the mean needs a run longer than R, so by then the window
        // holds no zeros that would pull it down.
        int W, R, J1, J2, J3, J4;
    };
    Row row;
    switch (m->kind) {
        case 1:
            row = {6, 7, 20, 22, 20, 22};
            break;
        case 2:
        case 3:
            row = {8, 9, 20, 20, 20, 22};
            break;
        case 4:
        case 5:
        case 6:
        case 9:
        case 10:
        case 13:
        case 14:
        case 15:
        case 1111:
            row = {2, 3, 10, 10, 10, 11};
            break;
        default:
            return;
    }
    m->ahead = m->back = 1;
    m->W = row.W, m->R = row.R;
    m->J1 = row.J1, m->J2 = row.J2, m->J3 = row.J3, m->J4 = row.J4;
}

void VYX_AutoPitchDeltaReset(VYX_AutoPitchDelta_channel_memory* m) {
    std::memset(m->lags, 0, sizeof(m->lags));
    std::memset(m->accepted, 0, sizeof(m->accepted));
    m->reject = m->windowSum = m->run = 0;
    std::copy(std::begin(kStartTargets), std::end(kStartTargets), m->targets);
    m->mean = 0.0f;
    m->meanCount = 0;
    m->longMean = 0.0f;
    m->P = m->U = 0;
}

float VYX_AutoPitchDeltaRun(VYX_AutoPitchDelta_channel_memory* m, int lag) {
    std::memmove(m->lags, m->lags + 1, 5 * sizeof(int32_t));
    m->lags[5] = lag;
    const int value = Judge(m);
    std::memmove(m->accepted, m->accepted + 1, 49 * sizeof(int32_t));
    m->accepted[49] = value;
    const int W = std::clamp(m->W, 1, 49);
    // Adds the newest value and drops the one that just left the window: with W = 2 the window is
    // entries 48 and 49, and entry 47 leaves.
    m->windowSum += value - m->accepted[49 - W];
    m->run = value != 0 ? m->run + 1 : 0;
    if (m->run > m->R) {
        m->mean = static_cast<float>(m->windowSum) / static_cast<float>(W);
        m->longMean =
            (static_cast<float>(m->meanCount) * m->longMean + m->mean) / static_cast<float>(m->meanCount + 1);
        ++m->meanCount;
    } else {
        m->mean = 0.0f;
    }
    const float mm = m->mean;
    const bool voiced = mm != 0.0f;
    float* T = m->targets;
    switch (m->kind) {
        case 1:
            if (voiced) Kind1(m, mm);
            return T[0];
        case 2:
            if (voiced) Counters23(m, mm), Kind2(m, mm);
            return T[1];
        case 3:
            if (voiced) Counters23(m, mm), Kind3(m, mm);
            return T[2];
        case 5:
            if (voiced) {
                const float J = (mm - 75) / 8;
                T[4] = J > T[4] ? 0.93f * T[4] + 0.07f * J : 0.9f * T[4] + 0.1f * J;
            }
            // The clamp applies to the answer only; the stored target may lie outside and needs
            // some blocks to come back.
            return Clamp(T[4], -6.0f, -1.2f);
        case 6:
            if (voiced) T[5] = 0.9f * T[5] + 0.1f * (mm - 18) / 8;
            return Clamp(T[5], 1.8f, 6.5f);
        default:
            // Settles at (mm + 25) / 8: a mean lag of 40 gives 8.125.
            if (voiced) T[3] = 0.9f * T[3] + 0.1f * (mm + 25) / 8;
            return SharedTarget(m->kind, T[3]);
    }
}

void VYX_MelodyCalcu(VYX_Melody_memory* m) {
    m->table = VYX_songsheet40;
    m->count = 8;
    for (int i = 0; i < 8; ++i) {
        const VYX_SongNote& n = VYX_songsheet40[i];
        // frames - 1 steps make the last block land on the end pitch; a one-block note would
        // divide by zero.
        m->slopes[i] =
            n.frames > 1 ? static_cast<float>(n.end - n.start) / static_cast<float>(n.frames - 1) : 0.0f;
    }
}

void VYX_MelodyReset(VYX_Melody_memory* m) {
    m->note = m->frame = 0;
}

float VYX_MelodyRun(VYX_Melody_memory* m) {
    if (m->table == nullptr || m->count <= 0) return 0.0f;
    const VYX_SongNote& n = m->table[m->note];
    const float shift = (static_cast<float>(m->frame) * m->slopes[m->note] + n.start) * 0.1f;
    if (++m->frame >= n.frames) {
        m->frame = 0;
        if (++m->note >= m->count) m->note = m->frame = 0;
    }
    return shift;
}

void VYX_BurstCalcu(VYX_Burst_memory* m, int rate) {
    VYX_Generator_memory& g = m->source;
    g.kind = 1;
    g.channels = 1;
    g.level = -34.0f;
    g.rate = rate;
    g.seed = 13579;
    VYX_GeneratorCalcu_API(&g);
    // Set after the Calcu call, so this amplitude stands whatever that call derives from the
    // level.
    g.amplitude = 5000.0f;
}

float VYX_BurstRun(VYX_Burst_memory* m, int lag) {
    int16_t x = 0;
    VYX_GeneratorRun_API(&m->source, nullptr, 1, &x);
    const float u = static_cast<float>(x) / 10000.0f + 0.5f;
    // With x uniform in -5000..5000, u runs from 0 to 1, so about one eligible voiced block in ten
    // starts a burst. The counter gives seven burst blocks (7 to 1) and falls on to -12, so the
    // next start comes 20 blocks later at the earliest. Unvoiced blocks inside a burst still use
    // it up.
    if (m->counter < -11 && u < 0.1f && lag != 0) {
        m->counter = 7;
    } else if (m->counter >= -11) {
        --m->counter;
    }
    return lag != 0 && m->counter > 0 ? -27.0f : 0.2f;
}
