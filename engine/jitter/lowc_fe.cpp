/*
 * Replaces lost audio blocks by looping the last pitch periods of what was received. At a
 * supported rate, good and concealed blocks alike enter one sliding history. The first loss copies
 * it to a float buffer, measures the pitch and loops one period; the second and third losses widen
 * the loop to two and three periods. The level falls from the second loss on, and the seventh is
 * silent. The next good block is cross-faded with the still running loop. m_nEraseCnt selects the
 * step, and Select must succeed before the other private methods, which read m_p.
 */
#include "engine/jitter/lowc_fe.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace TE {

namespace {

constexpr float kAttenuationPerBlock = 0.2f;
constexpr int kDecimation = 2;  // coarse pitch search on every second sample

// The sizes in a row depend on each other: poverlap_max is a quarter of pitch_max, and history_len
// is three times pitch_max plus poverlap_max (3 x 120 + 30 = 390), so a loop of three periods
// still has its fade samples in front of it.
constexpr ZoftLowcFE::Params kParams[] = {
    {8000, 40, 120, 80, 30, 390, 160, 280, 250.0f, 32, 80, 0.0025f},
    {16000, 80, 240, 160, 60, 780, 320, 560, 500.0f, 64, 160, 0.00125f},
    {48000, 240, 720, 480, 180, 2340, 960, 1680, 1500.0f, 192, 480, 0.000416675f},
};
// Largest values in the table; the constructor sizes the buffers from them once, so a bigger row
// has to raise them.
constexpr int kMaxHistory = 2340;
constexpr int kMaxOverlap = 180;
constexpr int kMaxFrame = 480;
// The history is a window sliding along a longer array: a saved block moves the window instead of
// the whole history, which is moved back to the array's start once every few blocks.
constexpr int kHistoryCapacity = kMaxHistory + 8 * kMaxFrame;

// Clamps before the cast, as converting an out-of-range float is undefined; fractions are cut
// towards zero.
int16_t Saturate(float t) {
    return static_cast<int16_t>(std::clamp(t, -32768.0f, 32767.0f));
}

}  // namespace

const ZoftLowcFE::Params* ZoftLowcFE::ParamsFor(int rate) {
    for (const Params& p : kParams) {
        if (p.rate == rate) return &p;
    }
    return nullptr;
}

ZoftLowcFE::ZoftLowcFE()
    : m_pitchBuf(kMaxHistory, 0.0f),
      m_lastQ(kMaxOverlap, 0.0f),
      m_history(kHistoryCapacity, 0),
      m_tmp(kMaxFrame, 0) {}

bool ZoftLowcFE::Select(int rate) {
    const Params* p = ParamsFor(rate);
    if (p == nullptr) return false;
    // Both pointers lead into the same table, so comparing them compares rates. The old pitch
    // state can stay: with a zero erase count the next dofe computes it afresh.
    if (p != m_p) {
        // A new rate starts from an empty history.
        m_p = p;
        m_nEraseCnt = 0;
        std::fill(m_history.begin(), m_history.end(), 0);
        m_nHistStart = 0;
    }
    return true;
}

void ZoftLowcFE::addtohistory(int16_t* s, int rate) {
    if (!Select(rate)) return;
    keep(s);
    const Params& p = *m_p;
    // Holds back the newest poverlap_max samples, because the first lost block may still rewrite
    // that many. At 8000 Hz samples 280 to 359 of the 390 are returned.
    std::memcpy(s, History() + p.history_len - p.frame - p.poverlap_max, p.frame * sizeof(int16_t));
}

void ZoftLowcFE::keephistory(const int16_t* s, int rate) {
    if (Select(rate)) keep(s);
}

void ZoftLowcFE::keep(const int16_t* s) {
    int16_t* block = nexthistoryblock();
    std::memcpy(block, s, m_p->frame * sizeof(int16_t));
    if (m_nEraseCnt > 0) {
        // The block in the history is the one cross-faded from the concealment.
        const int olen = std::min(m_nPOverlap + (m_nEraseCnt - 1) * m_p->eoverlap_incr, m_p->frame);
        getfespeech(m_tmp.data(), olen);
        overlapaddatend(block, m_tmp.data(), olen);
        m_nEraseCnt = 0;
    }
}

void ZoftLowcFE::dofe(int16_t* out, int rate) {
    if (!Select(rate)) {
        return;
    }
    const Params& p = *m_p;
    const int end = p.history_len;
    if (m_nEraseCnt == 0) {
        for (int i = 0; i < end; ++i) m_pitchBuf[i] = History()[i];
        m_nPitch = findpitch();
        m_nPOverlap = m_nPitch >> 2;
        // Saves the real ending before it is overwritten; the next two losses fade from it again
        // into an earlier period.
        std::copy(m_pitchBuf.begin() + end - m_nPOverlap, m_pitchBuf.begin() + end, m_lastQ.begin());
        m_nPOffset = 0;
        m_nPitchBLen = m_nPitch;
        m_nPitchBufStart = end - m_nPitchBLen;
        // Fades the end of the loop into the samples just before its start, so the jump from end
        // to start is continuous.
        overlapadd(m_lastQ.data(), m_pitchBuf.data() + m_nPitchBufStart - m_nPOverlap,
                   m_pitchBuf.data() + end - m_nPOverlap, m_nPOverlap);
        for (int i = 0; i < m_nPOverlap; ++i) {
            History()[end - m_nPOverlap + i] = Saturate(m_pitchBuf[end - m_nPOverlap + i]);
        }
        getfespeech(out, p.frame);
    } else if (m_nEraseCnt == 1 || m_nEraseCnt == 2) {
        int16_t tail[kMaxOverlap];
        const int saveOffset = m_nPOffset;
        // Takes what the old loop would have played next, then rewinds the offset and folds it
        // into one period, so the wider loop starts in phase and can be faded in from this tail.
        getfespeech(tail, m_nPOverlap);
        m_nPOffset = saveOffset;
        while (m_nPOffset > m_nPitch) m_nPOffset -= m_nPitch;
        m_nPitchBLen += m_nPitch;
        m_nPitchBufStart = end - m_nPitchBLen;
        overlapadd(m_lastQ.data(), m_pitchBuf.data() + m_nPitchBufStart - m_nPOverlap,
                   m_pitchBuf.data() + end - m_nPOverlap, m_nPOverlap);
        getfespeech(out, p.frame);
        overlapadd(tail, out, out, m_nPOverlap);
        scalespeech(out);
    } else if (m_nEraseCnt > 5) {
        std::fill(out, out + p.frame, 0);
    } else {
        getfespeech(out, p.frame);
        scalespeech(out);
    }
    ++m_nEraseCnt;
    savespeech(out);
}

int16_t* ZoftLowcFE::nexthistoryblock() {
    const Params& p = *m_p;
    // At 48000 Hz eight blocks fit behind the first window (2340 + 8 x 480 = 6180); the ninth
    // moves the history back first.
    if (m_nHistStart + p.history_len + p.frame > static_cast<int>(m_history.size())) {
        std::memmove(m_history.data(), History(), p.history_len * sizeof(int16_t));
        m_nHistStart = 0;
    }
    // The window moves on by one block: its oldest block drops out, the new one comes in at its end.
    m_nHistStart += p.frame;
    return History() + p.history_len - p.frame;
}

void ZoftLowcFE::savespeech(int16_t* s) {
    const Params& p = *m_p;
    int16_t* block = nexthistoryblock();
    std::memcpy(block, s, p.frame * sizeof(int16_t));
    std::memcpy(s, block - p.poverlap_max, p.frame * sizeof(int16_t));
}

// Reads the loop from m_nPOffset, which persists between calls so that blocks join up. Needs a
// nonzero m_nPitchBLen, set by the first loss.
void ZoftLowcFE::getfespeech(int16_t* out, int count) {
    while (count > 0) {
        const int n = std::min(m_nPitchBLen - m_nPOffset, count);
        for (int i = 0; i < n; ++i) out[i] = Saturate(m_pitchBuf[m_nPitchBufStart + m_nPOffset + i]);
        m_nPOffset += n;
        if (m_nPOffset == m_nPitchBLen) m_nPOffset = 0;
        out += n;
        count -= n;
    }
}

void ZoftLowcFE::overlapaddatend(int16_t* s, const int16_t* f, int count) {
    if (count <= 0) return;
    // Starts at the level where the last concealed block ended: 0.6 after three losses, 0 after
    // six or more.
    const float gain = std::max(0.0f, 1.0f - (m_nEraseCnt - 1) * kAttenuationPerBlock);
    const float incr = 1.0f / count;
    const float incrGain = incr * gain;
    float lw = (1.0f - incr) * gain;
    float rw = incr;
    for (int i = 0; i < count; ++i) {
        s[i] = Saturate(lw * f[i] + rw * s[i]);
        lw -= incrGain;
        rw += incr;
    }
}

void ZoftLowcFE::scalespeech(int16_t* out) {
    // Called with the count before this loss is added: the second loss falls from 1.0 to 0.8, the
    // sixth from 0.2 to 0.
    float g = 1.0f - (m_nEraseCnt - 1) * kAttenuationPerBlock;
    for (int i = 0; i < m_p->frame; ++i) {
        out[i] = static_cast<int16_t>(out[i] * g);
        g -= m_p->atten_incr;
    }
}

int ZoftLowcFE::findpitch() {
    const Params& p = *m_p;
    const float* l = m_pitchBuf.data() + p.history_len - p.corr_len;
    const float* r = m_pitchBuf.data() + p.history_len - p.corr_buf_len;
    auto scaled = [&](float corr, float energy) {
        // The energy of l is the same at every lag, so leaving it out does not change the ranking.
        // The floor prevents a division by zero.
        return corr / std::sqrt(std::max(energy, p.corr_min_power));
    };

    // Coarse search on every second sample.
    const float* rp = r;
    float energy = 0, corr = 0;
    for (int i = 0; i < p.corr_len; i += kDecimation) {
        energy += rp[i] * rp[i];
        corr += rp[i] * l[i];
    }
    float best = scaled(corr, energy);
    int bestMatch = 0;
    for (int j = kDecimation; j <= p.pitch_diff; j += kDecimation) {
        energy -= rp[0] * rp[0];
        energy += rp[p.corr_len] * rp[p.corr_len];
        rp += kDecimation;
        corr = 0;
        for (int i = 0; i < p.corr_len; i += kDecimation) corr += rp[i] * l[i];
        const float c = scaled(corr, energy);
        // Ties go to the shorter lag here, unlike in the fine search. An all-zero history at 8000
        // Hz gives 80 here, then 79, so a pitch of 41.
        if (c >= best) {
            best = c;
            bestMatch = j;
        }
    }

    // Fine search around the coarse match.
    int j = std::max(0, bestMatch - (kDecimation - 1));
    const int k = std::min(p.pitch_diff, bestMatch + (kDecimation - 1));
    rp = r + j;
    energy = 0, corr = 0;
    for (int i = 0; i < p.corr_len; ++i) {
        energy += rp[i] * rp[i];
        corr += rp[i] * l[i];
    }
    best = scaled(corr, energy);
    bestMatch = j;
    for (++j; j <= k; ++j) {
        energy -= rp[0] * rp[0];
        energy += rp[p.corr_len] * rp[p.corr_len];
        ++rp;
        corr = 0;
        for (int i = 0; i < p.corr_len; ++i) corr += rp[i] * l[i];
        const float c = scaled(corr, energy);
        if (c > best) {
            best = c;
            bestMatch = j;
        }
    }
    return p.pitch_max - bestMatch;
}

void ZoftLowcFE::overlapadd(const float* l, const float* r, float* o, int count) {
    if (count <= 0) return;
    const float incr = 1.0f / count;
    float lw = 1.0f - incr, rw = incr;
    for (int i = 0; i < count; ++i) {
        o[i] = std::clamp(lw * l[i] + rw * r[i], -32768.0f, 32767.0f);
        lw -= incr;
        rw += incr;
    }
}

void ZoftLowcFE::overlapadd(const int16_t* l, const int16_t* r, int16_t* o, int count) {
    if (count <= 0) return;
    const float incr = 1.0f / count;
    float lw = 1.0f - incr, rw = incr;
    for (int i = 0; i < count; ++i) {
        // o may be the same array as r, as in dofe: each sample is read before it is written.
        o[i] = Saturate(lw * l[i] + rw * r[i]);
        lw -= incr;
        rw += incr;
    }
}

}  // namespace TE
