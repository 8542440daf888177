/*
 * Measures signal level in dB with a peak meter that rises at once and falls at a fixed rate, and
 * turns such levels and other control data into single figures and gains. The meter state must
 * have its fall rate calculated before a run, and it keeps the last level, so consecutive calls
 * continue one curve. Samples up to full scale are looked up in a table shared by all meters and
 * built once under a once flag. The histogram estimate and the stepped fade gain are independent
 * of the meter.
 */
#include "engine/dsp/level_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "engine/dsp/fast_db.h"

// Indexed by absolute sample value. There are 32769 entries because -32768 has the magnitude
// 32768, which reads 0 dB; 16384 reads about -6.02 dB.
float db_short[32769];
uint8_t db_shortcalcued = 0;

namespace {

std::once_flag g_dbShortOnce;

void BuildDbShort() {
    // Zero has no logarithm, so silence is minus infinity. In the meter any finite falling level
    // wins over it.
    db_short[0] = -std::numeric_limits<float>::infinity();
    for (int i = 1; i <= 32768; ++i) db_short[i] = static_cast<float>(20.0 * std::log10(i / 32768.0));
    db_shortcalcued = 1;
}

float InstantLevel(int32_t x) {
    // Widened to 64 bits first, because the magnitude of the lowest 32-bit value does not fit in
    // 32 bits.
    int64_t a = std::llabs(static_cast<int64_t>(x));
    if (a > 32768) return static_cast<float>(20.0 * std::log10(static_cast<double>(a) / 32768.0));
    return db_short[a];
}

// Runs the meter over count samples through a per-level sink; returns the number of levels.
template <class Sample, class Sink>
int Meter(VYX_Level_memory* m, const Sample* in, int count, Sink&& sink) {
    if (m->channels != 1 && m->channels != 2) return 0;
    std::call_once(g_dbShortOnce, BuildDbShort);
    // count covers all channels; an odd last sample in stereo is ignored.
    const int frames = count / m->channels;
    float level = m->level;
    for (int i = 0; i < frames; ++i) {
        float inst;
        if (m->channels == 1) {
            inst = InstantLevel(in[i]);
        } else {
            inst = std::max(InstantLevel(in[2 * i]), InstantLevel(in[2 * i + 1]));
        }
        // A louder frame takes over at once, otherwise the level drops by fall. From -10 dB with a
        // fall of 0.01, a frame at -20 dB gives -10.01 dB.
        level = std::max(level - m->fall, inst);
        sink(i, level);
    }
    m->level = level;
    return frames;
}

// The meter on 32-bit samples. Samples up to full scale read the same table as the 16-bit meter;
// louder ones (a mix of several loud inputs, every sample while it is over full scale) take the
// polynomial logarithm, within 3e-5 dB of the exact one, computed for a block at a time in a loop
// the compiler runs four lanes wide.
void MeterInt(VYX_Level_memory* m, const int32_t* in, int count, float* levels) {
    if (m->channels != 1 && m->channels != 2) return;
    std::call_once(g_dbShortOnce, BuildDbShort);
    const int ch = m->channels;
    // Must stay even, so that a stereo pair is never split between two blocks.
    constexpr int kBlock = 512;  // samples
    float loud[kBlock];
    float level = m->level;
    int out = 0;
    for (int start = 0; start + ch <= count; start += kBlock) {
        // Rounded down to whole frames: 5 samples left in stereo give 4.
        const int n = std::min(kBlock, count - start) / ch * ch;
        const int32_t* x = in + start;
        // Computed for every sample, without a branch, and used only for those above 32768; for
        // the rest, zero included, the table value is taken below.
        for (int i = 0; i < n; ++i) loud[i] = TE::dsp::FastAmplitudeDb(std::fabs(static_cast<float>(x[i])));
        auto inst = [&](int i) {
            const int64_t a = std::llabs(static_cast<int64_t>(x[i]));
            return a > 32768 ? loud[i] : db_short[a];
        };
        for (int i = 0; i < n; i += ch) {
            const float v = ch == 1 ? inst(i) : std::max(inst(i), inst(i + 1));
            level = std::max(level - m->fall, v);
            levels[out++] = level;
        }
    }
    m->level = level;
}

}  // namespace

void VYX_LevelCalcu_API(VYX_Level_memory* m) {
    std::call_once(g_dbShortOnce, BuildDbShort);
    // The result is 80 dB spread over fallTime milliseconds: at 48000 Hz and 1000 ms, 80000 /
    // 48000000 = 0.00167 dB per frame. With a zero or negative product the level never falls and
    // the meter holds its peak.
    const float denom = static_cast<float>(m->rate) * m->fallTime;
    m->fall = denom > 0.0f ? 80000.0f / denom : 0.0f;
}

void VYX_LevelRun_API(VYX_Level_memory* m, const int16_t* in, int count, float* levels) {
    Meter(m, in, count, [levels](int i, float l) { levels[i] = l; });
}

float VYX_LevelRun_API_avgxdb(VYX_Level_memory* m, const int16_t* in, int count) {
    if (m->channels != 1 && m->channels != 2) return 0.0f;
    // At most 1056 frames are averaged. Frames past that are not metered at all, so the stored
    // level does not move on for them.
    count = std::min(count, 1056 * m->channels);
    double sum = 0.0;
    int n = Meter(m, in, count, [&sum](int, float l) { sum += l; });
    return n > 0 ? static_cast<float>(sum / n) : 0.0f;
}

void VYX_LevelRun_API_intin(VYX_Level_memory* m, const int32_t* in, int count, float* levels) {
    MeterInt(m, in, count, levels);
}

float VYX_Statistics_API(const VYX_LevelHistogram* h) {
    // 1234 marks an empty histogram, and 12345 further down marks one with no usable value;
    // callers must tell both from real levels.
    if (h->total == 0) return 1234.0f;
    const float total = static_cast<float>(h->total);
    int stop = -1;
    // Ends at 38 because bin i + 1 is read too.
    for (int i = 0; i <= 38; ++i) {
        float f = h->counts[i] / total;
        float next = h->counts[i + 1] / total;
        // Finds the first bin that is clearly occupied: above 1.5 %, or above 0.78 % if the next
        // bin does not drop away. With 0.9 % followed by 0.6 % it stops, as the drop is under 0.4
        // points; followed by 0.4 % it goes on.
        if (f > 0.015f || (f > 0.0078f && (next > 0.01f || next - f > -0.004f))) {
            stop = i;
            break;
        }
    }
    if (stop < 0) return h->counts[39] != 0 ? h->values[39] : 12345.0f;
    float answer;
    if (stop == 0) {
        answer = h->values[0];
    } else {
        double weighted = 0.0;
        double counted = 0.0;
        // Average of the bin values up to the stop, weighted by count, so sparse bins before it
        // still pull the answer: counts 5 and 20 weight the values 0.2 and 0.8.
        for (int i = 0; i <= stop; ++i) {
            weighted += static_cast<double>(h->counts[i]) * h->values[i];
            counted += h->counts[i];
        }
        answer = counted > 0.0 ? static_cast<float>(weighted / counted) : 12345.0f;
    }
    if (answer == 12345.0f) answer = h->counts[stop] != 0 ? h->values[stop] : 12345.0f;
    return answer;
}

float VYX_DuckerProcess(VYX_Ducker_memory* m, int rising) {
    if (m->mode == 0) {
        // The down steps are stored as negative numbers, so both directions add. Each direction is
        // clamped only at the limit it moves towards, and the returned gain already includes this
        // call's step.
        m->gainDb += rising ? m->upStepDb : m->downStepDb;
        m->gainDb = rising ? std::min(m->gainDb, m->maxDb) : std::max(m->gainDb, m->minDb);
        return static_cast<float>(std::pow(10.0, m->gainDb / 20.0));
    }
    if (m->mode == 1) {
        m->gainLin += rising ? m->upStepLin : m->downStepLin;
        m->gainLin = rising ? std::min(m->gainLin, m->maxLin) : std::max(m->gainLin, m->minLin);
        return m->gainLin;
    }
    return 0.0f;
}

void VYX_DuckerFadeSetup(VYX_Ducker_memory* m, int fadeMs, bool fadeIn) {
    constexpr float kSpanLin = 0.9683772f;  // 1 - 0.03162277: -30 dB to 0 dB
    constexpr float kOther = 0.05f;
    std::memset(m, 0, sizeof(*m));
    m->mode = 1;
    m->frameMs = 20;
    m->minTime = 0.001f;
    m->time = fadeMs > 0 ? static_cast<float>(fadeMs) / 1000.0f : m->minTime;
    // One step per 20 ms: a fade of 200 ms takes 10 calls of about 0.0968 each. Fades under 20 ms,
    // zero or negative ones finish in a single call.
    const float frames = std::max(1.0f, static_cast<float>(fadeMs) / 20.0f);
    m->maxLin = 1.0f;
    m->minLin = 0.03162277f;
    m->maxDb = 0.0f;
    m->minDb = -30.0f;
    m->gainDb = 0.0f;
    m->gainLin = fadeIn ? m->minLin : 1.0f;
    // The direction opposite to the fade gets 0.05 frames, hence a step of about 19.4, which
    // reaches its limit in one call.
    const float own = fadeIn ? frames : kOther;
    const float other = fadeIn ? kOther : frames;
    m->upStepLin = kSpanLin / own;
    m->upStepDb = 30.0f / own;
    m->downStepLin = -kSpanLin / other;
    m->downStepDb = -30.0f / other;
}
