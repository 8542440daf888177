/*
 * Hides lost half frames by repeating the last pitch periods of the history. VYX_GpplcCalcu must
 * accept the sizes first; VYX_GpplcRun_API then records a good half frame or has Conceal
 * synthesise one, and Save stores the result and applies the delay. erasecnt selects the stage:
 * the first loss copies the history into pitchbuf and finds the pitch, the next two lengthen the
 * replayed loop, and later ones fade to silence. The first good half frame afterwards is
 * cross-faded from the synthetic signal.
 */
#include "engine/dsp/pitch_plc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/dsp/sample_math.h"

using TE::dsp::Sat16;

namespace {

constexpr float kAttenFac = 0.2f;

float* PitchBufEnd(PitchPlcState* p) {
    return p->pitchbuf + p->historyLen;
}
float* PitchBufStart(PitchPlcState* p) {
    return PitchBufEnd(p) - p->pitchblen;
}

void OverlapAddShort(const int16_t* l, const int16_t* r, int16_t* o, int count) {
    const float incr = 1.0f / static_cast<float>(count);
    float lw = 1.0f - incr;
    float rw = incr;
    for (int i = 0; i < count; ++i) {
        o[i] = Sat16(lw * l[i] + rw * r[i]);
        lw -= incr;
        rw += incr;
    }
}

// Matches the newest corrLen samples against windows starting up to pitchMax earlier; offset j
// stands for a lag of pitchMax - j, so at 8000 Hz a lag of 57 is offset 63. A coarse pass tries
// every second offset on every second sample, then a full-resolution pass checks the winner and
// its neighbours.
int FindPitch(PitchPlcState* p) {
    constexpr int kNdec = 2;
    const float* end = PitchBufEnd(p);
    const float* l = end - p->corrLen;
    const float* r = end - p->corrBufLen;
    const float minPower = static_cast<float>(p->corrMinPower);
    const int corrLen = p->corrLen;

    const float* rp = r;
    float energy = 0.0f;
    float corr = 0.0f;
    for (int i = 0; i < corrLen; i += kNdec) {
        energy += rp[i] * rp[i];
        corr += rp[i] * l[i];
    }
    // The floor keeps near-silent windows from dividing by zero. The energy of l is the same for
    // all lags, so it is left out.
    float bestcorr = corr / std::sqrt(std::max(energy, minPower));
    int bestmatch = 0;
    for (int j = kNdec; j <= p->pitchDiff; j += kNdec) {
        energy -= rp[0] * rp[0];
        energy += rp[corrLen] * rp[corrLen];
        rp += kNdec;
        corr = 0.0f;
        for (int i = 0; i < corrLen; i += kNdec) corr += rp[i] * l[i];
        corr /= std::sqrt(std::max(energy, minPower));
        // Ties go to the later offset here, the shorter lag, but to the earlier one in the fine
        // pass. At 8000 Hz an all-zero history picks offset 80, then 79, and returns a pitch of
        // 41.
        if (corr >= bestcorr) {
            bestcorr = corr;
            bestmatch = j;
        }
    }
    int j = std::max(bestmatch - (kNdec - 1), 0);
    int k = std::min(bestmatch + (kNdec - 1), static_cast<int>(p->pitchDiff));
    rp = r + j;
    energy = 0.0f;
    corr = 0.0f;
    for (int i = 0; i < corrLen; ++i) {
        energy += rp[i] * rp[i];
        corr += rp[i] * l[i];
    }
    bestcorr = corr / std::sqrt(std::max(energy, minPower));
    bestmatch = j;
    for (int i = j + 1; i <= k; ++i) {
        energy -= rp[0] * rp[0];
        energy += rp[corrLen] * rp[corrLen];
        ++rp;
        corr = 0.0f;
        for (int n = 0; n < corrLen; ++n) corr += rp[n] * l[n];
        corr /= std::sqrt(std::max(energy, minPower));
        if (corr > bestcorr) {
            bestcorr = corr;
            bestmatch = i;
        }
    }
    return p->pitchMax - bestmatch;
}

// Appends N samples to the history; with delayed output s receives the N samples that lie
// poverlapMax samples back.
void Save(PitchPlcState* p, int16_t* s, int N, bool delayedOutput) {
    // HL must cover N plus poverlapMax, which VYX_GpplcCalcu ensures when it picks historyLen.
    const int HL = p->historyLen;
    std::memmove(p->history, p->history + N, sizeof(int16_t) * (HL - N));
    std::memcpy(p->history + HL - N, s, sizeof(int16_t) * N);
    if (delayedOutput) std::memcpy(s, p->history + HL - N - p->poverlapMax, sizeof(int16_t) * N);
}

// Attenuation ramp over N samples, from 1 - 0.2 (erasecnt - 1) down by attenIncr per sample.
void Scale(PitchPlcState* p, int16_t* out, int N) {
    float g = 1.0f - static_cast<float>(p->erasecnt - 1) * kAttenFac;
    for (int i = 0; i < N; ++i) {
        out[i] = static_cast<int16_t>(static_cast<float>(out[i]) * std::max(g, 0.0f));
        g -= p->attenIncr;
    }
}

// Synthesises one lost half frame of N samples.
void Conceal(PitchPlcState* p, int16_t* out, int N) {
    const int HL = p->historyLen;
    if (p->erasecnt == 0) {
        for (int i = 0; i < HL; ++i) p->pitchbuf[i] = p->history[i];
        p->pitch = FindPitch(p);
        p->poverlap = p->pitch >> 2;
        float* end = PitchBufEnd(p);
        // lastq keeps the untouched tail, because each lengthening of the loop blends from it
        // again after the end of pitchbuf has been overwritten.
        std::memcpy(p->lastq, end - p->poverlap, sizeof(float) * p->poverlap);
        p->poffset = 0;
        p->pitchblen = p->pitch;
        float* start = PitchBufStart(p);
        // Fades the end of the loop into the samples just before its start, so that wrapping round
        // is smooth. With pitch 57 and overlap 14, the last sample becomes the old end[-58] and
        // the replay goes on with end[-57].
        VYX_overlapadd_float(p->lastq, start - p->poverlap, end - p->poverlap, p->poverlap);
        // The blended tail replaces history that delayed output has not yet sent: at most pitchMax
        // / 4 samples, 30 at 8000 Hz, which is also the delay.
        for (int i = 0; i < p->poverlap; ++i) p->history[HL - p->poverlap + i] = Sat16(end[-p->poverlap + i]);
        VYX_getfespeech(p, out, N);
    } else if (p->erasecnt == 1 || p->erasecnt == 2) {
        // The old loop is continued for poverlap samples first, so that the change to the longer
        // loop can be cross-faded. poffset is then put back so both versions start at the same
        // phase.
        int16_t tmp[kVyxPitchPlcOverlap];
        const int saveoffset = p->poffset;
        VYX_getfespeech(p, tmp, p->poverlap);
        p->poffset = saveoffset;
        while (p->poffset > p->pitch) p->poffset -= p->pitch;
        // Pitch 57 grows the loop from 57 to 114 and then 171. The longest case at 8000 Hz, three
        // periods of 120 plus an overlap of 30, exactly fills the 390 samples.
        p->pitchblen += p->pitch;
        float* end = PitchBufEnd(p);
        float* start = PitchBufStart(p);
        VYX_overlapadd_float(p->lastq, start - p->poverlap, end - p->poverlap, p->poverlap);
        VYX_getfespeech(p, out, N);
        OverlapAddShort(tmp, out, out, p->poverlap);
        Scale(p, out, N);
    } else if (p->erasecnt > 5) {
        // The ramp at erasecnt 5 has run from 0.2 down to about 0, so silence follows without a
        // step.
        std::memset(out, 0, sizeof(int16_t) * N);
    } else {
        VYX_getfespeech(p, out, N);
        Scale(p, out, N);
    }
}

}  // namespace

void VYX_GpplcCalcu(PitchPlcState* p, int rate, int framesz) {
    const int oldHistoryLen = p->historyLen;
    const int oldPitchMax = p->pitchMax;
    const float e = static_cast<float>(rate) / 8000.0f;
    auto scaled = [e](int v) { return static_cast<int32_t>(static_cast<float>(v) * e); };
    p->pitchMin = scaled(40);
    p->pitchMax = scaled(120);
    p->pitchDiff = p->pitchMax - p->pitchMin;
    p->poverlapMax = scaled(30);
    p->corrLen = scaled(160);
    p->corrBufLen = p->corrLen + p->pitchMax;
    p->corrMinPower = scaled(250);
    p->eoverlapIncr = scaled(32);
    p->framesz = framesz;
    p->attenIncr = framesz > 0 ? kAttenFac / static_cast<float>(framesz) : 0.0f;
    // Three longest periods plus the overlap, and never less than one (odd-length) half frame
    // plus the delay.
    p->historyLen = std::max(scaled(390), framesz + 1 + p->poverlapMax);
    // The synthetic signal of a long loss reaches back up to three periods plus an overlap.
    const bool fits = rate > 0 && framesz > 0 && p->pitchMax > 0 && p->historyLen <= kVyxPitchPlcHistory &&
                      p->poverlapMax < kVyxPitchPlcOverlap && p->pitchMax / 4 < kVyxPitchPlcOverlap &&
                      framesz <= kVyxPitchPlcHistory;
    // A rejected configuration still stores its sizes but clears valid, and VYX_GpplcRun_API then
    // returns without writing out.
    p->valid = fits ? 1 : 0;
    if (!fits) return;
    // oldHistoryLen may come from a rejected call and exceed the array, hence the upper bound.
    if (oldHistoryLen > 0 && oldHistoryLen != p->historyLen && oldHistoryLen <= kVyxPitchPlcHistory) {
        // Keep the newest samples at the end of the resized history.
        const int keep = std::min(oldHistoryLen, static_cast<int>(p->historyLen));
        std::memmove(p->history + p->historyLen - keep, p->history + oldHistoryLen - keep,
                     sizeof(int16_t) * keep);
        std::fill(p->history, p->history + p->historyLen - keep, int16_t{0});
    }
    // A new framesz alone can leave both lengths equal, as from 80 to 160 at 8000 Hz; a loss in
    // progress then continues.
    if (oldPitchMax != p->pitchMax || oldHistoryLen != p->historyLen) {
        // The synthetic signal of a loss in progress was laid out for the old sizes (and may
        // reach further back than the new history): the next lost half frame starts afresh.
        p->erasecnt = 0;
        p->poffset = 0;
        p->pitchblen = 0;
    }
}

void VYX_savespeech(PitchPlcState* p, int16_t* s, bool delayedOutput) {
    Save(p, s, p->framesz, delayedOutput);
}

void VYX_getfespeech(PitchPlcState* p, int16_t* out, int count) {
    const float* start = PitchBufStart(p);
    // Taking 80 samples from a loop of 57 copies 57, wraps, copies 23 and leaves poffset at 23.
    // pitchblen must be positive, or no pass would make progress.
    while (count > 0) {
        int cnt = std::min(p->pitchblen - p->poffset, count);
        for (int i = 0; i < cnt; ++i) out[i] = Sat16(start[p->poffset + i]);
        p->poffset += cnt;
        if (p->poffset == p->pitchblen) p->poffset = 0;
        out += cnt;
        count -= cnt;
    }
}

void VYX_overlapadd_float(const float* l, const float* r, float* o, int count) {
    if (count <= 0) return;
    const float incr = 1.0f / static_cast<float>(count);
    float lw = 1.0f - incr;
    float rw = incr;
    for (int i = 0; i < count; ++i) {
        float t = lw * l[i] + rw * r[i];
        o[i] = std::clamp(t, -32768.0f, 32767.0f);
        lw -= incr;
        rw += incr;
    }
}

void VYX_scalespeech(PitchPlcState* p, int16_t* out) {
    Scale(p, out, p->framesz);
}

void VYX_GpplcRun_API(PitchPlcState* p, const int16_t* in, int count, int16_t* out, int good,
                      bool delayedOutput) {
    // A frame of odd length splits into halves of framesz and framesz + 1 samples.
    if (!p->valid || count < 1 || count > p->framesz + 1) return;
    const int N = count;
    int16_t frame[kVyxPitchPlcHistory];
    if (good) {
        std::memcpy(frame, in, sizeof(int16_t) * N);
        if (p->erasecnt > 0) {
            // Cross-fade the continued synthetic signal into the new data.
            int16_t overlap[kVyxPitchPlcHistory];
            // With pitch 57 and two losses the fade spans 14 + 32 = 46 samples. gain then starts
            // the synthetic part at 0.8, where the last attenuation ramp stopped; from six losses
            // on it is 0.
            const int olen = std::min(N, p->poverlap + (p->erasecnt - 1) * p->eoverlapIncr);
            VYX_getfespeech(p, overlap, olen);
            const float gain = std::max(0.0f, 1.0f - kAttenFac * static_cast<float>(p->erasecnt - 1));
            const float incr = 1.0f / static_cast<float>(olen);
            const float incrg = incr * gain;
            float lw = (1.0f - incr) * gain;
            float rw = incr;
            for (int i = 0; i < olen; ++i) {
                frame[i] = Sat16(lw * overlap[i] + rw * frame[i]);
                lw -= incrg;
                rw += incr;
            }
            p->erasecnt = 0;
        }
    } else {
        Conceal(p, frame, N);
        // Counted after Conceal, which therefore sees 0 on the first loss.
        ++p->erasecnt;
    }
    Save(p, frame, N, delayedOutput);
    std::memcpy(out, frame, sizeof(int16_t) * N);
}
