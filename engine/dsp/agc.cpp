/*
 * Steers a recording or playback gain for blocks of interleaved 16-bit audio, working from the
 * level, noise floor and voicing of each block. A caller fills the settings in VYX_AGC_memory,
 * lets VYX_AGCCalcu_API derive thresholds and filters from them, then calls VYX_AGCRun_API once
 * per block. That call measures the block, picks a step in dB, lets the boost supervision shift
 * the gain, and then applies the step under hold times and limits. The resulting gain G is not
 * multiplied into the samples; it goes out through the report, while the samples are copied, gated
 * or shaped by the dynamics curve. VYX_AGCReset_API clears the running state, and Calcu compares
 * its settings with remembered ones to recognise a restart, so a reset placed between two Calcu
 * calls loses that match. The counters advance by 20 per block.
 */
#include "engine/dsp/agc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "engine/dsp/sample_math.h"

// Sixth-order Butterworth high-pass sections with their -3 dB point at 600 Hz, one set per rate:
// each pole pair (Q = 0.5176, 0.7071, 1.9319) mapped with the bilinear transform, the corner
// pre-warped, every section at unit gain at half the rate.
const float VYX_NUM8[4][6] = {{1.0f, 0.0f, 0.0f, 0.84608688f, -1.69217376f, 0.84608688f},
                              {1.0f, 0.0f, 0.0f, 0.71573741f, -1.43147482f, 0.71573741f},
                              {1.0f, 0.0f, 0.0f, 0.657274495f, -1.31454899f, 0.657274495f},
                              {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}};
// The last three columns hold the feedback coefficients of the section in the same row of the
// matching numerator table, the leading 1 being the undelayed term. Check for the first row at
// 8000 Hz, at half the rate: the numerator gives 0.84608688 + 1.69217376 + 0.84608688 =
// 3.38434752, the denominator 1 + 1.59464057 + 0.78970695 = 3.38434752, so the gain is 1. A
// numerator and denominator from different rates break this. Rows run from the sharpest pole pair
// to the flattest.
const float VYX_DEN8[4][6] = {{1.0f, 0.0f, 0.0f, 1.0f, -1.59464057f, 0.78970695f},
                              {1.0f, 0.0f, 0.0f, 1.0f, -1.34896775f, 0.513981894f},
                              {1.0f, 0.0f, 0.0f, 1.0f, -1.23878127f, 0.390316717f},
                              {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}};
const float VYX_NUM16[4][6] = {{1.0f, 0.0f, 0.0f, 0.929994588f, -1.85998918f, 0.929994588f},
                               {1.0f, 0.0f, 0.0f, 0.846459254f, -1.69291851f, 0.846459254f},
                               {1.0f, 0.0f, 0.0f, 0.804726461f, -1.60945292f, 0.804726461f},
                               {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}};
const float VYX_DEN16[4][6] = {{1.0f, 0.0f, 0.0f, 1.0f, -1.83393339f, 0.886044963f},
                               {1.0f, 0.0f, 0.0f, 1.0f, -1.66920314f, 0.716633874f},
                               {1.0f, 0.0f, 0.0f, 1.0f, -1.58690679f, 0.631999055f},
                               {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}};
const float VYX_NUM24[4][6] = {{1.0f, 0.0f, 0.0f, 0.955170998f, -1.910342f, 0.955170998f},
                               {1.0f, 0.0f, 0.0f, 0.894858606f, -1.78971721f, 0.894858606f},
                               {1.0f, 0.0f, 0.0f, 0.863383406f, -1.72676681f, 0.863383406f},
                               {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}};
const float VYX_DEN24[4][6] = {{1.0f, 0.0f, 0.0f, 1.0f, -1.89850942f, 0.922174575f},
                               {1.0f, 0.0f, 0.0f, 1.0f, -1.77863178f, 0.800802647f},
                               {1.0f, 0.0f, 0.0f, 1.0f, -1.71607129f, 0.737462335f},
                               {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}};
const float VYX_NUM32[4][6] = {{1.0f, 0.0f, 0.0f, 0.967113742f, -1.93422748f, 0.967113742f},
                               {1.0f, 0.0f, 0.0f, 0.920066158f, -1.84013232f, 0.920066158f},
                               {1.0f, 0.0f, 0.0f, 0.894930602f, -1.7898612f, 0.894930602f},
                               {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}};
const float VYX_DEN32[4][6] = {{1.0f, 0.0f, 0.0f, 1.0f, -1.92750058f, 0.940954388f},
                               {1.0f, 0.0f, 0.0f, 1.0f, -1.83373266f, 0.846531975f},
                               {1.0f, 0.0f, 0.0f, 1.0f, -1.78363638f, 0.796086029f},
                               {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}};
const float VYX_NUM441[4][6] = {{1.0f, 0.0f, 0.0f, 0.976593082f, -1.95318616f, 0.976593082f},
                                {1.0f, 0.0f, 0.0f, 0.941341796f, -1.88268359f, 0.941341796f},
                                {1.0f, 0.0f, 0.0f, 0.922124588f, -1.84424918f, 0.922124588f},
                                {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}};
const float VYX_DEN441[4][6] = {{1.0f, 0.0f, 0.0f, 1.0f, -1.94961345f, 0.956758875f},
                                {1.0f, 0.0f, 0.0f, 1.0f, -1.87923984f, 0.886127342f},
                                {1.0f, 0.0f, 0.0f, 1.0f, -1.84087573f, 0.847622622f},
                                {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}};
const float VYX_NUM48[4][6] = {{1.0f, 0.0f, 0.0f, 0.97858679f, -1.95717358f, 0.97858679f},
                               {1.0f, 0.0f, 0.0f, 0.945976856f, -1.89195371f, 0.945976856f},
                               {1.0f, 0.0f, 0.0f, 0.92812044f, -1.85624088f, 0.92812044f},
                               {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}};
const float VYX_DEN48[4][6] = {{1.0f, 0.0f, 0.0f, 1.0f, -1.95415227f, 0.960194894f},
                               {1.0f, 0.0f, 0.0f, 1.0f, -1.88903308f, 0.894874345f},
                               {1.0f, 0.0f, 0.0f, 1.0f, -1.85337538f, 0.859106383f},
                               {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}};

namespace {

// Limit per channel for the stack buffers in VYX_AGCRun_API, which shortens longer input to it;
// 1056 frames last 22 ms at 48000 Hz. Raising it grows several arrays on the stack at once.
constexpr int kMaxFrames = 1056;

// The floor of 1e-10 keeps the logarithm finite: zero or negative input yields -200 dB.
float Db(float linear) {
    return 20.0f * std::log10(std::max(linear, 1e-10f));
}
float Lin(float db) {
    return std::pow(10.0f, db / 20.0f);
}

bool Digital(const VYX_AGC_memory* a) {
    return (a->controlWord & kAgcDigital) != 0;
}
bool Analog(const VYX_AGC_memory* a) {
    return (a->controlWord & kAgcAnalog) != 0;
}
// Gates SuperviseBoost, so the branches there for kAgcBoostContinuous are reached only when one of
// these two bits is set as well.
bool BoostBits(const VYX_AGC_memory* a) {
    return (a->controlWord & (kAgcBoostHalf | kAgcBoostDb)) != 0;
}

// The mode picks the row, then a positive boostStep wins over boostSign. Modes without a case give
// 0, which makes Digital, Analog and BoostBits all false.
int ControlWord(VYX_AGC_memory* a) {
    const bool step = a->boostStep > 0.0f;
    // The comparison with -0.5 splits a setting of -1 from 0 and above without relying on exact
    // float equality.
    const bool high = a->boostSign > -0.5f;
    switch (a->mode) {
        case 10:
            return step ? 0x0F : high ? 0x0D : 0x08;
        case -30:
            return step ? 0x0F : high ? 0x58 : 0x48;
        case -20:
            return step ? 0x0F : high ? 0x59 : 0x08;
        case -5:
            return 0x20;
        case -1:
            return 0x30;
        default:
            return 0;
    }
}

void HighPassTable(int rate, const float (**num)[6], const float (**den)[6]) {
    switch (rate) {
        case 8000:
            *num = VYX_NUM8, *den = VYX_DEN8;
            break;
        case 16000:
            *num = VYX_NUM16, *den = VYX_DEN16;
            break;
        case 24000:
            *num = VYX_NUM24, *den = VYX_DEN24;
            break;
        case 32000:
            *num = VYX_NUM32, *den = VYX_DEN32;
            break;
        case 44100:
            *num = VYX_NUM441, *den = VYX_DEN441;
            break;
        // A rate without a set of its own gets the 48000 Hz coefficients. They fix the corner
        // relative to the rate, so at 96000 Hz it would sit at 1200 Hz rather than 600 Hz.
        default:
            *num = VYX_NUM48, *den = VYX_DEN48;
            break;
    }
}

// Analog increase factor by the decision noise, first five increases and later ones.
float NoiseFactor(float Nd, bool firstFive) {
    // Tested from loud to quiet, so each limit belongs to the louder range: exactly -60 gives 1.6
    // or 1.1, while -65 gives 1.8 or 1.6. Quieter noise permits larger steps.
    if (Nd >= -60.0f) return firstFive ? 1.6f : 1.1f;
    if (Nd >= -70.0f) return firstFive ? 1.8f : 1.6f;
    if (Nd >= -80.0f) return firstFive ? 2.3f : 2.3f;
    return firstFive ? 3.0f : 2.8f;
}

// Returns a positive step in dB which Run turns into a factor with Lin. Analog example with upDb
// 1.03, Nd -65, d -13, Kmax -20, voiced and among the first five: 1.03 * 1.8 * 1.1 * 3.0 = about
// 6.12 dB.
float IncreaseStep(const VYX_AGC_memory* a, float Nd, float d) {
    const float up = a->upDb;
    // Run counts an increase only when the raised gain is really taken over, so steps held back by
    // the hold timer do not use up the first five.
    const bool first = a->increases < 5;
    const bool voiced = a->voicedHold > 0;
    if (Analog(a)) {
        float st = up * NoiseFactor(Nd, first);
        if (d < -15.0f)
            st *= first ? 1.2f : 1.4f;
        else if (d < -12.0f)
            st *= first ? 1.1f : 1.2f;
        if (voiced) {
            if (a->Kmax < -23.0f)
                st *= first ? 4.0f : 5.0f;
            else if (a->Kmax < -18.0f)
                st *= first ? 3.0f : 4.0f;
            else if (a->Kmax < -12.0f)
                st *= first ? 2.0f : 3.0f;
        }
        // Assigns instead of scaling, so the noise and voicing factors gathered above are dropped
        // when the level is already within 7 dB of the top. It therefore has to stay last: with
        // upDb 1.03 and d = -5 the step is 0.515 dB.
        if (first && d >= -7.0f && d <= 0.0f) st = up * (d >= -4.0f ? 0.3f : 0.5f);
        return st;
    }
    if (BoostBits(a)) {
        float st = up;
        if (Nd < -80.0f)
            st *= first ? 1.28f : 1.21f;
        else if (Nd < -70.0f)
            st *= first ? 1.17f : 1.12f;
        else if (Nd < -60.0f)
            st *= first ? 1.12f : 1.05f;
        // This also replaces the noise factor. The voiced factors below need d under -12, so they
        // can never enlarge this reduced step.
        if (d >= -7.0f && d <= 0.0f && a->G > 0.5f) st = up * 0.7f;
        if (voiced) {
            if (d < -15.0f)
                st *= 1.5f;
            else if (d < -12.0f)
                st *= 1.1f;
        }
        return st;
    }
    return a->G > 0.5f ? up * 0.7f : up;
}

// downDb is positive and the factors are negative, so the result is a negative step in dB. Later
// assignments override earlier ones, which makes the order of the tests part of the behaviour.
float DecreaseStep(const VYX_AGC_memory* a, float Nd, float K, float I, float d, bool forcedSpeech, float H) {
    const float down = a->downDb;
    if (Analog(a)) {
        float st;
        if (K <= -0.4f && I <= -0.4f)
            st = down * (Nd > -40.0f ? -0.7f : -0.6f);
        else
            st = Nd > -35.0f ? -down : down * (Nd > -40.0f ? -0.8f : -0.7f);
        if (d < -7.0f) st = down * -0.3f;
        if (I > 7.0f)
            st = std::min(st, -3.2f);
        else if (I > 5.5f)
            st = std::min(st, -1.7f);
        // The speech time replaces that step while the control is still learning the talker.
        const int t = a->speechTime;
        // The three ranges cover everything up to 16999, the last branch serving 3400 to 5099;
        // from 17000 on the step computed above stands. Example: t = 4000, downDb 1.15 and I = 0
        // give 1.15 * -2.5 = -2.875 dB.
        if (t <= 3399) {
            st = I > 8.0f ? -4.0f : down * (I > -0.5f || K > -0.5f ? -3.1f : -1.8f);
        } else if (t >= 5100 && t <= 16999) {
            st = I > 6.0f ? -2.0f : down * -1.3f;
        } else if (t < 5100) {
            st = I > 7.0f ? -3.0f : down * (I > -0.4f || K > -0.4f ? -2.5f : -1.5f);
        }
        return st;
    }
    float st;
    if (Nd > -35.0f || (H + I > -2.8f && forcedSpeech))
        st = down * -1.25f;
    else
        st = down * (Nd > -40.0f ? -1.1f : -1.0f);
    if (d < -6.0f) st = down * -0.6f;
    return st;
}

// Counts clipping events of one frame (0, 1 or 2) from runs beyond 0.973 of its extremes.
}  // namespace

// Works per channel in two passes: the first finds the extremes, the second looks for unbroken
// runs of samples close to them, as a flattened wave shows. The result is the worst grade found,
// not a sum over channels.
int VYX_AGCClipEvents(const int16_t* x, int frames, int channels, int rate) {
    // Run lengths in samples, rounded down: at 48000 Hz they are 104 and 65, so 105 samples in a
    // row grade 2 and 66 grade 1. At 8000 Hz the limits are 17 and 10.
    const int longRun = static_cast<int>(0.00218 * rate);
    const int shortRun = static_cast<int>(0.00136 * rate);
    int result = 0;
    for (int c = 0; c < channels; ++c) {
        int hi = 0, lo = 0;
        for (int i = 0; i < frames; ++i) {
            hi = std::max<int>(hi, x[i * channels + c]);
            lo = std::min<int>(lo, x[i * channels + c]);
        }
        // Flat stretches in quiet material are no sign of clipping, so a channel peaking below
        // 9000 is skipped; silence, where both extremes are 0, drops out here too.
        if (std::max(hi, -lo) < 9000) continue;
        const float hiT = 0.973f * static_cast<float>(hi), loT = 0.973f * static_cast<float>(lo);
        int runHi = 0, runLo = 0;
        for (int i = 0; i < frames; ++i) {
            const int v = x[i * channels + c];
            // The sign tests matter when a channel never leaves one side of zero. With hi = 0 the
            // limit would be 0 as well, and every zero sample would lengthen the run.
            runHi = hi > 0 && v >= hiT ? runHi + 1 : 0;
            runLo = lo < 0 && v <= loT ? runLo + 1 : 0;
            const int run = std::max(runHi, runLo);
            // 2 is the highest grade, so the remaining samples and channels cannot change the
            // result.
            if (run > longRun) return 2;
            if (run > shortRun) result = 1;
        }
    }
    return result;
}

namespace {

// Moves the boost position one step (V for the boost step, W for the 10 dB step) and compensates
// the digital gain.
void ExecuteBoost(VYX_AGC_memory* a, int V, int W) {
    a->L += 10.0f * static_cast<float>(W);
    const float delta = std::fabs(a->boostStep) * static_cast<float>(V) + 10.0f * static_cast<float>(W);
    a->U += std::fabs(a->boostStep) * static_cast<float>(V);
    float g;
    // A small move is weighted by 25 dB per unit: delta 1 multiplies the gain by 0.056. A 10 dB
    // step up takes 14 dB off, 4 dB more than it adds, whereas a 10 dB step down gives exactly 10
    // dB back.
    if (std::fabs(delta) < 1.1f)
        g = a->G * Lin(-25.0f * delta);
    else if (delta > 0.0f)
        g = a->G * Lin(-(delta + 4.0f));
    else
        g = a->G * Lin(-delta);
    // The learnt floor Gf bounds the compensation from below. The upper bound comes later, from
    // the clamps in VYX_AGCRun_API.
    a->G = std::max(g, a->Gf);
}

// Boost supervision: watches for long low gains with clipping (one step down) and for repeated
// increases at full gain over a quiet floor (one step up). Returns the step direction.
int SuperviseBoost(VYX_AGC_memory* a, const int16_t* x, int frames, float J, float K, bool decided,
                   bool decrease, bool increase) {
    const int cw = a->controlWord;
    const float range = a->boostHigh - a->boostLow;
    int reserve = 0;
    if (cw & (kAgcBoostContinuous | kAgcBoostDb)) {
        // A head start for the step-up count of the next window. With lowTarget at -9, a Kmax
        // below -33 is worth 2 and one below -25 is worth 1.
        if (a->lowTarget - a->Kmax > 24.0f)
            reserve = 2;
        else if (a->lowTarget - a->Kmax > 16.0f)
            reserve = 1;
    }
    // The feedback parameters are reloaded only when U differs from the value last used. Reset
    // puts Ulast at -200 and U at 0, so the first call after it loads them.
    if (a->U != a->Ulast) {
        if (cw & kAgcBoostContinuous) VYX_BoostChangeFeedbackParameter(a, range > 0 ? a->U / range : 0.0f);
        if (cw & kAgcBoostDb) VYX_BoostChangeFeedbackParameter(a, a->L / 30.0f);
        a->Ulast = a->U;
    }
    // Loud frames restart the quiet count. Once 30 of them have been seen the ceiling watch below
    // stays off, until an executed step up clears loudCount.
    if (K >= -80.5f) {
        a->topCount = 0;
        a->loudCount = std::min(a->loudCount + 1, 35);
    } else if (a->loudCount <= 29) {
        const bool top = ((cw & kAgcBoostContinuous) && range > 0 && a->U / range > 0.8f) ||
                         ((cw & kAgcBoostHalf) && a->U > 0.5f);
        // The counter moves only while the boost is near its top. The 21st such quiet frame lowers
        // the ceiling, which later step-up attempts are checked against.
        if (top && ++a->topCount > 20) {
            if (cw & kAgcBoostContinuous) a->ceiling = a->U - a->boostStep;
            if (cw & kAgcBoostHalf) a->ceiling = 0.0f;
        }
    }
    int direction = 0;
    // Step-down watch.
    if (a->downPause > 0) {
        // For 100 frames after a step down nothing is counted, which gives the new position time
        // to show its effect.
        --a->downPause;
    } else {
        if (a->G < a->lowGainGain) ++a->lowGainFrames;
        // Adds 0, 1 or 2 per frame, and scans the samples only when a gain step was decided at low
        // gain.
        if (decided && a->G < 0.55f) a->clipEvents += VYX_AGCClipEvents(x, frames, a->channels, a->rate);
        if (decrease) ++a->clipEvents;
        // Both limits must be passed within one period. With the defaults from Calcu that means
        // more than 65 frames under gain 0.33 and more than 4 clipping events within 400 frames;
        // otherwise all three counts start afresh.
        if (a->lowGainFrames > a->lowGainCount && a->clipEvents > a->clipCount) {
            direction = -1;
            a->downPause = 100;
            a->lowGainFrames = a->clipEvents = a->periodFrames = 0;
        } else if (++a->periodFrames >= a->period) {
            a->lowGainFrames = a->clipEvents = a->periodFrames = 0;
        }
    }
    // Step-up watch.
    if (a->upPause > 0) {
        --a->upPause;
    } else {
        a->lowestJ = std::min(a->lowestJ, J);
        a->highestK = std::max(a->highestK, K);
        // An increase counts double when the loudest K of the window is more than 20 dB under
        // lowTarget, that is below -29 for a target of -9. Three such increases make 6 and pass a
        // highGainCount of 5.
        if (increase && a->G > 0.95f) a->upCount += a->lowTarget - a->highestK > 20.0f ? 2 : 1;
        // The floor must have dipped under -40 at some point in the window, and a step down
        // decided in this same frame takes precedence.
        if (a->upCount > a->highGainCount && a->lowestJ < -40.0f && direction == 0) {
            direction = 1;
            a->upPause = 100;
            a->upCount = reserve, a->windowFrames = 0, a->lowestJ = 0.0f, a->highestK = -95.0f;
        } else if (++a->windowFrames >= a->lowGainWindow) {
            a->upCount = reserve, a->windowFrames = 0, a->lowestJ = 0.0f, a->highestK = -95.0f;
        }
    }
    // A restart with unchanged settings and a stored gain asks for one step up without waiting for
    // the watch. Clearing the flag makes it happen once; the first-frame code in Run has already
    // read it by then.
    if (a->restartUnchanged == 1 && a->storedGainWord >= 0 && direction == 0) {
        direction = 1;
        a->restartUnchanged = 0;
    }
    // Execution within the allowed range.
    if (direction > 0) {
        // The first kind of boost with room left is moved and the others stay put. If none has
        // room the direction falls back to 0, so the caller is told only of steps that took place.
        if ((cw & kAgcBoostContinuous) && (cw & kAgcBoostUp) &&
            a->U + 1.0f <= std::min(a->boostHigh, a->ceiling))
            ExecuteBoost(a, 1, 0);
        else if ((cw & kAgcBoostHalf) && (cw & kAgcBoostUp) && a->U <= std::min(0.5f, a->ceiling))
            ExecuteBoost(a, 1, 0);
        else if ((cw & kAgcBoostDb) && a->L + 1.0f <= std::min(30.0f, a->ceiling))
            ExecuteBoost(a, 0, 1);
        else
            direction = 0;
        if (direction > 0) a->loudCount = 0;
    } else if (direction < 0) {
        if ((cw & kAgcBoostContinuous) && a->U - 1.0f >= a->boostLow)
            ExecuteBoost(a, -1, 0);
        else if ((cw & kAgcBoostHalf) && a->U >= 0.5f)
            ExecuteBoost(a, -1, 0);
        else if ((cw & kAgcBoostDb) && a->L - 1.0f >= 0.0f)
            ExecuteBoost(a, 0, -1);
        else
            direction = 0;
    }
    return direction;
}

// Digital-mode limits on the new gain X around the current gain a at decision noise N.
float LimitDigital(const VYX_AGC_memory* st, float X, float a, float N) {
    // Takes the upper bound first, the reverse of std::clamp, which needs the lower bound not to
    // exceed the upper. Each use below keeps that order for its range of a.
    auto clampUpDown = [&](float upTo, float downTo) { return std::clamp(X, downTo, upTo); };
    // The wide limit comes first and the ranges below tighten it as the gain nears 1. Example: a =
    // 0.95, N = -55 and X = 1.05 become 1.01 here and then 0.96.
    X = N > -58.0f ? std::clamp(X, a - 0.06f, a + 0.06f) : std::clamp(X, a - 0.12f, a + 0.12f);
    if (a > 0.92f) {
        X = clampUpDown(a + (N > -60.0f ? 0.01f : 0.03f), a - 0.04f);
    } else if (a > 0.87f) {
        if (N > -60.0f) {
            X = clampUpDown(a + (N > -50.0f ? 0.01f : N > -55.0f ? 0.02f : 0.025f), a - 0.04f);
        } else {
            X = clampUpDown(std::min(a + 0.04f, 0.95f), a - 0.05f);
        }
        // A rise that would cross this limit is cancelled rather than shortened. With the reset
        // value 1.1 the limit is 0.9, so from a = 0.88 at N = -65 a proposed 0.91 ends as 0.88.
        const float g1 = st->onsetGain[0][std::clamp(st->boostIndex, 0, 6)] - 0.2f;
        if (X > a && a < g1 && X >= g1) X = a;
    } else if (a > 0.82f) {
        X = N > -56.0f ? clampUpDown(a + 0.025f, a - 0.04f)
                       : clampUpDown(std::min(a + 0.05f, 0.95f), a - 0.05f);
    } else if (a > 0.75f || X > 0.75f) {
        // The enclosing test also looks at X, so a jump into this range from below is limited as
        // well: in quiet noise the gain stops at 0.85 or at 0.1 above its old value, whichever is
        // lower.
        X = N > -54.0f ? clampUpDown(a + 0.035f, a - 0.05f)
                       : clampUpDown(std::min(a + 0.1f, 0.85f), a - 0.05f);
    }
    return X;
}

// Overwrites the block with an attenuated copy of x, or leaves out untouched. It therefore has to
// run after whatever filled out for this block.
void Gate(VYX_AGC_memory* a, const int16_t* x, int n, float peak, int16_t* out) {
    const float limit = a->G > 18.0f && a->mode != 0 && a->mode != 4 ? -42.0f : -40.0f;
    if (peak > limit) {
        a->gateCount = 4;
        return;
    }
    // One loud block reloads the count to 4, so the first three quiet blocks pass unchanged and
    // the fourth is the first to be attenuated.
    if (a->gateCount > 0) --a->gateCount;
    if (a->gateCount > 0) return;
    // The factors are about -30 dB for analog control and -12 dB otherwise.
    const float factor = Analog(a) ? 0.03125f : 0.25f;
    for (int i = 0; i < n; ++i) out[i] = TE::dsp::Sat16(static_cast<double>(x[i]) * factor);
}

}  // namespace

// Clears what the control has learnt and counted but leaves the settings, thresholds and gain
// limits of VYX_AGCCalcu_API alone. It also sets storedGainWord to -1, so a gain to resume from
// has to be written after this call.
void VYX_AGCReset_API(VYX_AGC_memory* a) {
    a->G = 1.0f;
    // This is +1 dB. Run applies it to the input only when externalBoost is not 0, and raises it
    // after repeated forced decreases.
    a->s = 1.1220185f;
    a->lastGain = 1.0f;
    a->Gf = 1.0f;
    a->digitalReport = 0.0f;
    a->Nm = a->Np = 0.0f;
    a->NmIndex = a->NpIndex = 0;
    std::fill(std::begin(a->NmWindow), std::end(a->NmWindow), 0.0f);
    std::fill(std::begin(a->NpWindow), std::end(a->NpWindow), 0.0f);
    a->Kmax = -90.0f;
    a->KmaxCollect = -100.0f;
    a->KmaxFrames = 0;
    a->vadState = 1;
    a->decision = 1;
    a->lastFreeDecision = 1;
    a->vadHang = 11;
    a->speechHold = 20;
    a->prevForced = 0;
    std::fill(std::begin(a->lagHistory), std::end(a->lagHistory), 0);
    std::fill(std::begin(a->scoreHistory), std::end(a->scoreHistory), 0.0f);
    a->windowSum = 0.0f;
    a->run = 0;
    a->voicing = a->voicingMean = 0.0f;
    a->voicedHold = 0;
    a->h = 0;
    a->learning = 300;
    a->speechTime = 0;
    a->upCounter = a->downCounter = a->holdTimer = 0;
    a->increases = 0;
    a->gateCount = 4;
    a->forcedFrames = 0;
    a->gainAtForcedDecrease = 1.0f;
    a->U = 0.0f;
    a->Ulast = -200.0f;
    a->ceiling = 100.0f;
    a->L = 0.0f;
    // 123 marks a cell without a measurement. It lies outside the -39.5 to 0 range tested in Run,
    // and as a left neighbour it makes the difference negative, so an onset is found only between
    // two measured cells.
    for (auto& table : a->noiseTable)
        for (auto& row : table) std::fill(std::begin(row), std::end(row), 123.0f);
    for (auto& row : a->onsetGain) std::fill(std::begin(row), std::end(row), 1.1f);
    a->boostIndex = 0;
    a->loudCount = a->topCount = 0;
    a->periodFrames = a->lowGainFrames = a->clipEvents = a->downPause = 0;
    a->windowFrames = a->upCount = a->upPause = 0;
    a->lowestJ = 0.0f;
    a->highestK = -95.0f;
    // A value ControlWord cannot return, so the next Calcu call does not take itself for a
    // restart.
    a->sentinelWord = -12345;
    a->sentinelLow = a->sentinelHigh = a->sentinelStep = -12345.0f;
    a->restartUnchanged = 0;
    a->floorFrames = a->quietRun = a->floorEvents = 0;
    a->recordedGain = 0.0f;
    a->storedGainWord = -1;
    a->pesvLevel = 0.0f;
    a->level.level = -150.0f;
    a->dynamic.smoothed = a->dynamic.lastTarget = 1.0f;
    VYX_FilterReset_API(&a->highPass);
    VYX_FilterReset_API(&a->pitch.filter1);
    VYX_FilterReset_API(&a->pitch.filter2);
    a->firstFrame = 1;
}

// Reads channels, rate, mode, flags, the gain limits in dB and the boost fields, so these must be
// set first. It keeps the current gain and the learnt boost position, but refreshes filters,
// thresholds and dynamics.
void VYX_AGCCalcu_API(VYX_AGC_memory* a) {
    a->maxGainDb = std::min(a->maxGainDb, 36.0f);
    a->minGainDb = std::max(a->minGainDb, -20.0f);
    // Taking the smaller of the two limits keeps minGain at or below maxGain, which the std::clamp
    // calls in Run require. A range of 0 to 29 dB becomes 1.0 to about 28.2.
    a->minGain = Lin(std::min(a->maxGainDb, a->minGainDb));
    a->maxGain = Lin(a->maxGainDb);
    const int word = ControlWord(a);
    // The same settings again mark a restart, which keeps the learnt boost.
    a->restartUnchanged = word == a->sentinelWord && a->boostLow == a->sentinelLow &&
                          a->boostHigh == a->sentinelHigh && a->boostStep == a->sentinelStep;
    // The remembered settings may be replaced only after the comparison above; stored earlier,
    // every call would look like a restart.
    a->sentinelWord = word;
    a->sentinelLow = a->boostLow;
    a->sentinelHigh = a->boostHigh;
    a->sentinelStep = a->boostStep;
    a->controlWord = word;
    // These modes ignore the configured range and use about -37.7 dB to 0 dB, the same bounds Run
    // puts on a digital gain.
    if ((a->mode == -30 || a->mode == -20) && word != 0x0F && a->boostSign > -0.5f) {
        a->minGain = 0.013f, a->maxGain = 1.0f;
    }
    if (a->mode == -1) a->minGain = 0.013f, a->maxGain = 1.0f;
    // From 32000 Hz up the control moves in smaller steps and Run uses the slow gain modifier.
    const bool wide = a->rate >= 32000;
    a->upDb = a->upDbBase = wide ? 0.53f : 1.03f;
    a->downDb = a->downDbBase = wide ? 0.45f : 1.15f;
    a->upWait = 500;
    a->downWait = 80;
    a->upperThreshold = (word & kAgcAnalog) ? -4.2f : -3.8f;
    a->lowTarget = -9.0f;
    a->period = 400;
    a->lowGainWindow = 240;
    a->lowGainGain = 0.33f;
    a->lowGainCount = 65;
    a->clipCount = 4;
    a->highGainCount = 5;
    a->slowModifier = wide ? 1 : 0;
    // Dynamics defaults.
    VYX_Dynamic_memory& dy = a->dynamic;
    dy.channels = a->channels;
    dy.rate = a->rate;
    dy.kneeCount = 1;
    dy.slopeBelow = 1.0f;
    if (a->flags & 0x100) {
        dy.knees[0][0] = -15.0f, dy.knees[0][1] = -3.1f, dy.top = -1.2f;
    } else {
        dy.knees[0][0] = dy.knees[0][1] = -1.8f, dy.top = 0.0f;
    }
    if (a->flags & 0x004) {
        dy.attackMs = 1.0f, dy.releaseMs = 110.0f;
    } else {
        dy.attackMs = 1.25f;
        // 0.0005 ms is far shorter than one sample, which lasts about 0.02 ms at 48000 Hz, so the
        // release is practically immediate.
        dy.releaseMs = (a->flags & 0x008) ? 0.0005f : 70.0f;
    }
    dy.smoothed = dy.lastTarget = 1.0f;
    VYX_DynamicCalcu_API(&dy);
    a->level.channels = a->channels;
    a->level.rate = a->rate;
    a->level.reserved = 0.5f;
    a->level.fallTime = 300.0f;
    VYX_LevelCalcu_API(&a->level);
    // High-pass of the speech-level path.
    const float(*num)[6];
    const float(*den)[6];
    HighPassTable(a->rate, &num, &den);
    a->highPass.channels = a->channels;
    VYX_FilterCalcu_API_FromMatlabTable(&a->highPass, num, den);
    VYX_FilterReset_API(&a->highPass);
    a->boostLimit = 10.0f;
    a->boostFactor = 1.2589254f;
    a->boostFrameLimit = 4;
    a->pesv.channels = a->channels;
    a->pesv.rate = a->rate;
    VYX_PESVResetCalcu_API(&a->pesv);
    // Narrow-band copy for the pitch detector: sinc method at multiples of 8000 Hz, linear at 44100.
    a->toNarrow.inRate = a->rate;
    a->toNarrow.outRate = 8000;
    a->toNarrow.channels = 1;
    a->toNarrow.order = 12;
    a->toNarrow.method = a->rate == 44100 ? 2 : 0;
    VYX_ResampleCalcu_API(&a->toNarrow);
    // Pitch pre-filters and thresholds; the detector's level is in dB of raw sample energy and its
    // score runs 0..2.
    VYX_PitchNccSetup(&a->pitch, 30.0f, 1.0f);
    VYX_FilterReset_API(&a->pitch.filter1);
    VYX_FilterReset_API(&a->pitch.filter2);
    a->pitch.enabled = 1;
    // Makes the next Run call choose the starting gain and add its head start to speechTime.
    a->firstFrame = 1;
}

// n counts samples over all channels. in and out may be the same buffer, since the analysis works
// on a private copy; info and report may be null, and a null out limits the call to speech
// detection. A bad channel count or an empty block returns without writing out.
void VYX_AGCRun_API(VYX_AGC_memory* a, const int16_t* in, int n, int16_t* out, VYX_AGC_frameinfo* info,
                    VYX_AGC_report* report) {
    const int ch = a->channels;
    if ((ch != 1 && ch != 2) || n <= 0) return;
    // Samples beyond the limit, or an odd last one with two channels, are dropped, and their
    // places in out are not written.
    const int frames = std::min(n / ch, kMaxFrames);
    n = frames * ch;
    // 1. Entry: bypass or dynamics only.
    if (a->mode == 0 && a->bypass != 0 && (a->flags & 0x001) == 0) {
        if (out != nullptr && in != out) std::memmove(out, in, sizeof(int16_t) * n);
        return;
    }
    float levels[kMaxFrames];
    // Only these exact flag values take the short path, which shapes the input without pre-gain.
    // It returns before the speech time, the starting gain and the noise trackers are touched.
    if (a->bypass == 1 && a->mode == 0 && (a->flags == 0x001 || a->flags == 0x101)) {
        VYX_LevelRun_API(&a->level, in, n, levels);
        if (out != nullptr) VYX_DynamicRun_API(&a->dynamic, in, levels, n, out, nullptr);
        return;
    }
    // The report carries data both ways: the forced state is read from it here and results are
    // written to it below.
    const int forced = report != nullptr ? report->forcedState : 0;
    const bool digital = Digital(a), analog = Analog(a);
    // 2. Speech time and pre-gain.
    if (a->prevForced == 0 && a->speechTime <= 16999) a->speechTime += 20;
    // 0.55 is about -5.19 dB; the decision stage adds 5.192746 dB back so its thresholds keep
    // their meaning.
    float pre = (a->flags & 0x040) ? 0.55f : 1.0f;
    if (a->externalBoost != 0) pre *= a->s;
    int16_t x[kMaxFrames * 2];
    for (int i = 0; i < n; ++i) x[i] = pre == 1.0f ? in[i] : TE::dsp::Sat16(static_cast<double>(in[i]) * pre);
    // First frame after configuration: the starting gain.
    if (a->firstFrame == 1) {
        a->firstFrame = 0;
        if (digital) {
            // A stored word of 13107 means 13107 / 65535 = 0.2 and is lifted to 0.4; without a
            // recognised restart or a stored word the start is 0.9.
            a->G = a->restartUnchanged && a->storedGainWord >= 0
                       ? std::max(a->storedGainWord / 65535.0f, 0.4f)
                       : 0.9f;
            a->speechTime += 1700;
        } else if (analog) {
            const float stored = a->storedGainWord >= 0 ? a->storedGainWord / 65535.0f : -1.0f;
            // A stored gain is resumed only within the configured range and up to 8.912509, which
            // is 19 dB. It earns a longer speech time than the configured start gain, so the steep
            // early decrease steps are skipped.
            if (stored >= a->minGain && stored <= std::min(a->maxGain, 8.912509f)) {
                a->G = stored;
                a->speechTime += 11900;
            } else {
                a->G = std::clamp(Lin(a->startGainDb), a->minGain, a->maxGain);
                a->speechTime += 3400;
            }
            a->levelOffset = std::clamp(a->levelOffset, Db(a->minGain), Db(a->maxGain));
        }
    }
    // 3. Analysis.
    VYX_LevelRun_API(&a->level, x, n, levels);
    const int half = frames / 2;
    double sa = 0.0, sb = 0.0;
    float peak = -140.0f;
    for (int i = 0; i < frames; ++i) {
        const float l = std::max(-140.0f, levels[i]);
        (i < half ? sa : sb) += l;
        peak = std::max(peak, l);
    }
    // Each half's sum taken twice over the whole frame: the mean level of that half.
    const float ma = half > 0 ? static_cast<float>(2.0 * sa / frames) : 0.0f;
    const float mb = frames - half > 0 ? static_cast<float>(2.0 * sb / frames) : 0.0f;
    float m = (ma + mb) / 2.0f;
    // The floors freeze while a forced state is active, except in the learning phase: 300 less 20
    // per block covers the first 15 blocks after a reset.
    if (forced == 0 || a->learning > 0) {
        VYX_noise_db3(&a->Nm, &a->NmIndex, a->NmWindow, 120, m);
        VYX_noise_db3(&a->Np, &a->NpIndex, a->NpWindow, 100, peak);
    }
    a->learning = std::max(0, a->learning - 20);
    int decision = 1;
    if ((a->flags & 0x818) != 0 || a->externalBoost != 0 || a->bypass == 0) {
        decision = VYX_AGCVAD(&a->vadState, &a->vadHang, a->Nm, ma, mb, m);
    }
    // In a forced state the last free decision is repeated. The detector above has still run, so
    // its own state keeps moving.
    if (forced != 0)
        decision = a->lastFreeDecision;
    else
        a->lastFreeDecision = decision;
    a->decision = decision;
    if (report != nullptr) report->speech = decision;
    a->speechHold = decision ? 20 : std::max(0, a->speechHold - 1);
    // A speech detector only: nothing below feeds the level, the floors or the detector above.
    if (out == nullptr) return;
    // The speech-level statistic, the pitch detector and the voicing built on it feed only the
    // gain decisions (step 5 on), which mode 0 does not make; there they are not computed.
    bool voicedLag = false;
    if (a->mode != 0) {
        int16_t hp[kMaxFrames * 2];
        VYX_FilterRun_API(&a->highPass, x, n, hp);
        a->pesvLevel = VYX_PESVRun_API(&a->pesv, hp, n);
        int16_t left[kMaxFrames];
        // The pitch detector hears only the first channel.
        for (int i = 0; i < frames; ++i) left[i] = x[i * ch];
        int16_t narrow[kMaxFrames * 2];
        int narrowCount = frames;
        if (a->rate != 8000) {
            VYX_ResampleRun_API(&a->toNarrow, left, frames, narrow, &narrowCount);
        } else {
            std::memcpy(narrow, left, sizeof(int16_t) * frames);
        }
        int lag = 0;
        float pitchLevel = 0.0f;
        // 160 samples are 20 ms at 8000 Hz. With a shorter block the lag stays 0, which breaks the
        // chain of accepted lags below.
        if (narrowCount >= 160) VYX_pitch_NCCRun_API(&a->pitch, narrow, &lag, &pitchLevel);
        // One lag in this range keeps voicedHold above zero for the next eight blocks, since it
        // loses 20 per block.
        if (lag >= 36 && lag <= 74)
            a->voicedHold = 180;
        else
            a->voicedHold = std::max(0, a->voicedHold - 20);
        // 4. Voicing score from the lag history (the lag two frames old against its neighbours).
        std::memmove(a->lagHistory + 1, a->lagHistory, sizeof(int32_t) * 5);
        a->lagHistory[0] = lag;
        const int l1 = a->lagHistory[1], l2 = a->lagHistory[2], l3 = a->lagHistory[3];
        // Uses the three lags before the newest one; a zero among them or a jump over 20 rejects
        // the block.
        const bool accepted = l1 && l2 && l3 && std::abs(l1 - l2) <= 20 && std::abs(l2 - l3) <= 20;
        std::memmove(a->scoreHistory + 1, a->scoreHistory, sizeof(float) * 49);
        a->scoreHistory[0] = a->pitch.score * 10000.0f;
        a->windowSum = a->scoreHistory[0];
        a->run = accepted ? a->run + 1 : 0;
        // Three accepted blocks in a row are needed, and each needs three earlier lags, so the
        // sixth block of a steady tone is the first to show a voicing score.
        if (a->run > 2) {
            a->voicing = a->windowSum / 10000.0f;
            a->voicingMean = 0.95f * a->voicingMean + 0.05f * a->voicing;
        } else {
            a->voicing = 0.0f;
        }
        a->h = std::max(0, a->h - 20);
        voicedLag = accepted;
    }

    // 5. Decision.
    float step = 0.0f;
    float J = a->Nm, K = m, d = -0.0001f, Nd = -41.0f, H = 0.0f, I = 0.0f;
    bool decrease = false, increase = false;
    if (a->mode != 0) {
        // An external noise value is used when it is 0 dB or below; a positive one, or a missing
        // info, falls back to the tracked peak floor Np. With externalBoost 1 the input gain is
        // added, because the supplied value does not include it.
        const float E = info != nullptr && info->externalNoise <= 0.0f
                            ? info->externalNoise + (a->externalBoost == 1 ? Db(a->s) : 0.0f)
                            : a->Np;
        // During learning a loud estimate counts as -41, which stays under the limits of bi, so an
        // unsettled floor cannot trigger a decrease through bi.
        Nd = a->learning > 20 && E > -41.0f ? -41.0f : E;
        if (a->externalBoost == 1)
            H = forced ? 3.0f : 0.0f;
        else if (a->externalBoost == 2)
            H = forced ? 3.0f : 2.0f;
        float incOff = 0.0f, quietOff = 0.0f;
        int downWaitOff = 0, upWaitOff = 0;
        if (a->externalBoost != 0) {
            const float margin = digital && a->G > 0.15f && Nd > -45.0f ? 0.15f : 0.4f;
            // Once the input boost is at 10 and the gain has climbed clearly past its last forced
            // decrease, the control leans towards cuts: a rise needs the counter above 700 instead
            // of 500, a cut above 70 instead of 80.
            if (a->s >= 10.0f && a->G > a->gainAtForcedDecrease + margin) {
                incOff = -3.0f, quietOff = 4.0f, downWaitOff = -10, upWaitOff = 200;
            }
        }
        I = info != nullptr ? info->referenceLevel : 0.0f;
        if (digital && a->G > 0.15f && Nd > -45.0f && forced) I += 0.5f;
        if (a->flags & 0x040) {
            J += 5.192746f;
            m += 5.192746f;
            K = m;
        }
        if (!digital) {
            J -= a->levelOffset;
            K = std::min(m - a->levelOffset, 0.0f);
            // At a gain of 1 or less the block's own level stands in for the reference.
            I = (a->G <= 1.0f ? m : I) - a->levelOffset;
            d = std::min(mb - a->levelOffset, -0.0001f);
        } else {
            J = std::min(a->Nm + 3.0f, 0.0f);
            K = std::min(m + 3.0f, 0.0f);
            d = std::min(mb, -0.0001f);
        }
        bool bi = false, bh = false;
        if (analog) {
            const float N = Db(a->G);
            // bi means the gain is too high for this noise: it rules out the noise verdict and
            // opens the decrease path. bh only blocks increases, with limits that tighten as the
            // gain grows: at 10 dB, noise of -42 blocks since the limit is -43.
            bi = N > 6.0f && Nd > -34.0f;
            bh = Nd >= (N < 9.0f ? -41.0f : N <= 15.0f ? -43.0f : -44.0f);
        } else if (digital) {
            if (a->mode == -20) {
                const int b = std::clamp(a->boostIndex, 0, 6);
                // Turns the gain into a column of one percent each, starting at 0.80: a gain of
                // 0.875 gives 87 - 80 = 7. Gains under 0.80 are not recorded.
                const int gi = static_cast<int>(100.0f * a->G) - 80;
                if (gi >= 0 && gi <= 20) a->noiseTable[0][b][gi] = Nd;
                for (int g = 1; g <= 20; ++g) {
                    const float v = a->noiseTable[0][b][g];
                    // Looks for the lowest gain where one more percent lifts the noise by over 8.5
                    // dB; column 7 would store 0.87. LimitDigital reads the stored value.
                    if (v >= -39.5f && v <= 0.0f && v - a->noiseTable[0][b][g - 1] > 8.5f) {
                        a->onsetGain[0][b] = 0.8f + 0.01f * static_cast<float>(g);
                        break;
                    }
                }
            }
            bi = (a->G > 0.45f && Nd > -34.0f) || (a->G > 0.3f && a->G <= 0.45f && Nd > -32.0f);
            bh = Nd >= (a->G < 0.4f ? -41.0f : a->G <= 0.75f ? -42.0f : -43.0f);
        }
        float B;
        if (digital)
            B = a->Nm < -55.0f || Nd < -51.0f ? -95.0f : a->G < 0.05f ? -95.0f : -40.0f;
        else
            B = Nd < -65.0f || a->speechTime <= 16999 ? -50.0f : -38.0f;
        const float upper = a->upperThreshold;
        // A block judged noise leaves the gain and both counters as they are. With J = -60 a K of
        // -52 qualifies, being within 9.8 dB of the floor; below B it qualifies whatever the
        // floor.
        const bool noise = !bi && upper > H + I && ((K <= J + 9.8f && K < upper) || K < B);
        // 7. Voicing timer.
        const float xv = digital && a->G < 0.4f ? 1.4f : (analog && Db(a->G) < 7.0f ? 1.35f : 1.5f);
        const bool large = digital ? a->G > 0.4f : Db(a->G) > 7.0f;
        // h is the time for which unforced blocks may count towards an increase; 900 lasts 45
        // blocks. Voicing is ignored when the block's peak lies far under its own level at high
        // gain.
        if (a->voicing > xv && !(d < 0.0f && peak < d - 18.0f && large)) a->h = 900;
        // Reloaded on each block while the gain is low, so the way up stays open. The next line
        // may cut it back to 1000, as the later assignment wins.
        if ((analog && Db(a->G) < 4.0f) || (digital && a->G < 0.1f)) a->h = 1900;
        if (d < -18.0f && a->voicedHold > 80) a->h = 1000;
        // 8. Peak-of-level hold.
        if (forced == 0 || digital) {
            a->Kmax = K;
            a->KmaxCollect = -100.0f;
            a->KmaxFrames = 0;
        } else {
            // In a forced state of a non-digital mode Kmax becomes the maximum over 210 blocks; in
            // the free state it simply follows K.
            a->KmaxCollect = std::max(a->KmaxCollect, K);
            if (++a->KmaxFrames >= 210) {
                a->Kmax = std::max(a->KmaxCollect, -100.0f);
                a->KmaxCollect = -100.0f;
                a->KmaxFrames = 0;
            }
        }
        // State 2 blocks increases outright, state 1 only once speechHold has run out.
        const bool forcedBlocks = forced == 2 || (forced == 1 && a->speechHold == 0);
        const float quietLimit = a->lowTarget + quietOff;
        // With lowTarget -9 and no offsets, a rise is wanted when K is below -5 and at most 25 dB
        // above J, or below -35 regardless of J. Flag 0x004 narrows this to -6 and 22 dB.
        const bool wantUp = ((K <= J + 16.0f + ((a->flags & 0x004) ? 6.0f : 9.0f) &&
                              K < ((a->flags & 0x004) ? 3.0f : 4.0f) + a->lowTarget + incOff) ||
                             K < quietLimit - 26.0f) &&
                            upper > H + I && !bh && !forcedBlocks;
        if (noise) {
            step = 0.0f;
        } else if (wantUp) {
            // Forced blocks neither raise nor drain the counter. A free block with Kmax = -20 and
            // an accepted lag adds 20 + 40 + 20 + 20 + 80 = 180, so the third one reaches 540 and
            // passes 500.
            if (forced == 0 && a->h > 0) {
                a->upCounter += 20;
                if (a->Kmax < -9.0f) a->upCounter += 40;
                if (a->Kmax < -12.0f) a->upCounter += 20;
                if (a->Kmax < -18.0f) a->upCounter += 20;
                if (voicedLag) a->upCounter += 80;
            }
            if (a->upCounter > a->upWait + upWaitOff) {
                a->upCounter = 0;
                // With the peak already above -2 the wait is used up without a step and has to be
                // earned again.
                if (a->Kmax < -2.0f) {
                    step = IncreaseStep(a, Nd, d);
                    increase = step > 0.0f;
                }
            }
        } else {
            a->upCounter = std::max(0, a->upCounter - 20);
            // Each loud block adds 20 and others here take off 10, so brief peaks fade; with a
            // wait of 80 the fifth loud block in a row triggers the cut.
            if (K > upper + ((a->flags & 0x004) ? 0.0f : 1.5f) || bi || H + I > upper) {
                a->downCounter += 20;
                if (a->downCounter > a->downWait + downWaitOff) {
                    a->downCounter = 0;
                    step = DecreaseStep(a, Nd, K, I, d, forced != 0 && decision != 0, H);
                    decrease = step < 0.0f;
                }
            } else {
                a->downCounter = std::max(0, a->downCounter - 10);
            }
        }
    }
    if (info != nullptr) info->step = step;
    const float f = Lin(step);
    // 6. Boost supervision.
    int boostDirection = 0;
    // Has to come before the new gain is computed, because ExecuteBoost rescales G and the step
    // below must build on the compensated value.
    if (BoostBits(a)) {
        boostDirection = SuperviseBoost(a, x, frames, J, K, step != 0.0f, decrease, increase);
    } else {
        a->U = 0.0f;
    }
    // 7. New gain with hold times.
    if (a->mode != 0 && step != 0.0f) {
        const float mod =
            a->slowModifier ? VYX_GainMicMod_slow(a, a->U, a->G, f) : VYX_GainMicMod_mid(a, a->U, a->G, f);
        float X = a->G * f * mod;
        if (digital) X = LimitDigital(a, X, a->G, Nd);
        const bool longRun = a->speechTime >= 17000;
        // Duration of the hold in the units the timer loses per block, longer once speechTime has
        // reached 17000.
        const int commit = digital ? (longRun ? 4000 : 2500) : (longRun ? 3000 : 1300);
        int margin = 200;
        if (!digital) {
            margin = I > 10.0f  ? (longRun ? 360 : 220)
                     : I > 7.0f ? (longRun ? 560 : 340)
                                : (longRun ? 800 : 400);
        }
        const bool up = X > a->G;
        // Increases wait until the timer has run out, decreases only part of it, and a forced
        // state lets decreases through at once. The digital modes do not start the timer.
        if ((up && a->holdTimer <= 0) || (!up && (a->holdTimer < commit - margin || forced != 0))) {
            a->lastGain = a->G;
            a->G = X;
            if (up) ++a->increases;
            if (!digital) a->holdTimer = commit;
        }
    }
    // Runs down twice as fast while recent voicing supports a wanted increase.
    a->holdTimer = std::max(0, a->holdTimer - (a->voicedHold > 100 && step > 0.0f ? 40 : 20));
    // 9. Digital gain floor: learnt while the reference is active, and quiet runs slowly lift a
    // gain that fell below it.
    if (digital) {
        // Without info the reference counts as 0 dB, that is as active, so the floor is learnt and
        // no quiet lift happens.
        const float ref = info != nullptr ? info->referenceLevel : 0.0f;
        if (ref > -78.0f) {
            // After 100 active blocks Gf follows the gain downwards and is never raised here.
            if (++a->floorFrames > 100 && a->G < a->Gf) a->Gf = a->G;
        }
        if (ref <= -80.0f) {
            if (a->G < a->Gf) a->recordedGain = std::max(a->recordedGain, a->G);
            // Each 26th block of a quiet run adds 0.01 as long as the gain is under both Gf and
            // 0.4. From the fourth lift on, the gain also jumps to just above the highest value
            // recorded below the floor.
            if (++a->quietRun % 26 == 0 && a->G < std::min(a->Gf, 0.4f)) {
                a->G += 0.01f;
                ++a->floorEvents;
            }
            if (a->floorEvents >= 4) a->G = std::max(a->G, a->recordedGain + 0.013f);
        } else {
            a->quietRun = 0;
        }
        // Must precede the report so that the published word matches the gain kept; 65535 stands
        // for a gain of 1.
        a->G = std::clamp(a->G, 0.013f, 1.0f);
        a->digitalReport = 65535.0f * a->G;
        if (report != nullptr) report->digitalWord = static_cast<int32_t>(a->digitalReport);
    }
    // 10. Outputs.
    if (report != nullptr) {
        if (a->controlWord & kAgcBoostHalf) report->boostDirection = static_cast<float>(boostDirection);
        if (analog) {
            // The word scales 1.0 to 65535, so analog gains above 1 exceed 16 bits: a gain of 2
            // gives 131070.
            a->G = std::clamp(a->G, a->minGain, a->maxGain);
            report->gainWord = static_cast<int32_t>(65535.0f * a->G);
        }
        if (a->controlWord & kAgcBoostDb) {
            const float word = analog ? 65535.0f * a->G : 65535.0f;
            // Replaces the word written just above, folding the 10 dB boost steps in L into the
            // reported gain.
            report->gainWord = static_cast<int32_t>(word * Lin(a->L));
        }
    } else if (analog) {
        a->G = std::clamp(a->G, a->minGain, a->maxGain);
    }
    // 11. Input boost after forced decreases.
    if (forced != 0 && decrease) {
        a->gainAtForcedDecrease = a->G;
        // Four forced decreases are only counted and the fifth raises s by 2 dB, up to 10, which
        // is 20 dB. The new value reaches the samples on the next block.
        if (a->forcedFrames < a->boostFrameLimit) {
            ++a->forcedFrames;
        } else {
            a->forcedFrames = 0;
            if (a->G > a->minGain + 0.01f) a->s = std::min(a->s * a->boostFactor, a->boostLimit);
        }
    }
    a->prevForced = forced;
    // 12. Output stage.
    if ((a->flags & 0x001) == 0) {
        // Without flag 0x001 the original input is passed on, without the pre-gain; only the gate
        // writes samples derived from x.
        if (a->flags & 0x080) {
            if (in != out) std::memmove(out, in, sizeof(int16_t) * n);
            Gate(a, x, n, peak, out);
        } else if (in != out) {
            std::memmove(out, in, sizeof(int16_t) * n);
        }
        return;
    }
    // Flag 0x080 takes precedence over the dynamics, so the curve is neither updated nor applied.
    if (a->flags & 0x080) {
        if (in != out) std::memmove(out, in, sizeof(int16_t) * n);
        Gate(a, x, n, peak, out);
        return;
    }
    VYX_UpdateDy(&a->dynamic, a->flags, forced, decision, 0.0f, a->Nm);
    VYX_DynamicRun_API(&a->dynamic, x, levels, n, out, nullptr);
    if (a->flags & 0x200) Gate(a, x, n, peak, out);
}

// Rebuilds the dynamics curve so that it follows the noise floor, then has it recalculated. With
// neither 0x004 nor 0x008 set it returns early and the present curve stays.
void VYX_UpdateDy(VYX_Dynamic_memory* dy, int flags, int forced, int speech, float /*curveShift*/,
                  float noiseFloor) {
    const float d = noiseFloor;
    const int idx = speech == 1 ? 1 : 0;
    if (flags & 0x004) {
        static constexpr float kF[2] = {-10.0f, -3.0f}, kG[2] = {-10.0f, -6.0f}, kT[2] = {1.5f, 1.0f};
        static constexpr float kR[2] = {1.75f, 7.0f}, kM[2] = {3.0f, -2.0f}, kH[2] = {9.43f, 1.43f};
        static constexpr float kL[2] = {11.02f, 2.72f};
        const float e = (flags & 0x400) ? 20.0f : 0.0f;
        // Keeps the floor-dependent knees within a bounded range: a floor of -90 is treated as
        // -69, or as -89 when flag 0x400 widens the range by 20 dB.
        const float o = std::clamp(d, -69.0f - e, -17.0f - e);
        float p0 = kM[idx] + o;
        float p1x = kH[idx] + o, p1y = kL[idx] + o;
        const float p3x = kG[idx], p3y = kF[idx];
        // The crossing of a line of slope 1.73 through the second knee and one of slope 0.37
        // through the last; 1.36 is the difference of the slopes. For speech over a -50 floor, p1
        // = (-48.57, -47.28) and p3 = (-6, -3) give about -27.59.
        float p2x = (-0.37f * p3x + 1.73f * p1x + p3y - p1y) / 1.36f;
        if (e > 0.0f) {
            // Holds the shifted knees in rising order, the second at least 3 dB below the third
            // and the first just below the second. p1x has to be settled before p0 is derived from
            // it.
            p1x = std::min(o + 21.43f, p2x - 3.0f);
            p1y = std::min(o + 22.72f, p2x - 2.0f);
            p0 = std::min(o + 18.0f, p1x - 0.001f);
        }
        float p2y = (p2x - p1x) * 1.73f + p1y;
        // Limits how far the third knee may lift the signal: nothing over a floor above -42.5, 2.5
        // dB at -45, and a fixed 1.75 or 7 dB from -49.5 down. In the -50 speech example it lowers
        // p2y from about -10.99 to -20.59.
        const float lift = d > -42.5f ? 0.0f : d > -49.5f ? -42.5f - d : kR[idx];
        p2y = std::min(p2y, p2x + lift);
        dy->kneeCount = 4;
        dy->knees[0][0] = dy->knees[0][1] = p0;
        dy->knees[1][0] = p1x, dy->knees[1][1] = p1y;
        dy->knees[2][0] = p2x, dy->knees[2][1] = p2y;
        dy->knees[3][0] = p3x, dy->knees[3][1] = p3y;
        dy->slopeBelow = kT[idx];
        dy->top = -1.2f;
    } else if (!(flags & 0x008)) {
        return;
    }
    // Comes after the four-knee curve on purpose of order: in a forced state it replaces that
    // curve with a single knee. State 2 with a floor of -60 gives -40 + 4 = -36 and a top of
    // -34.92.
    if ((flags & 0x008) && forced != 0) {
        const float y = forced == 2 ? std::max(d, -40.0f) + 4.0f : d;
        dy->kneeCount = 1;
        dy->knees[0][0] = dy->knees[0][1] = y;
        dy->top = forced == 2 ? 0.97f * y : 0.0f;
    }
    VYX_DynamicCalcu_API(dy);
}

namespace {

bool Plus(float f) {
    return f > 1.001f;
}

// Extra push for increases at low gain; for a decrease or no change it returns 1. The control bits
// are tested in a fixed order and the first one set decides, so a digital mode with a boost bit
// uses the boost figures.
float ModBits(const VYX_AGC_memory* a, float U, float G, float f, bool slow) {
    if (f == 1.0f || !Plus(f)) return 1.0f;
    const int cw = a->controlWord;
    const float range = a->boostHigh - a->boostLow;
    if (cw & kAgcBoostContinuous) {
        const float r = range > 0.0f ? U / range : 0.0f;
        if (r < 0.2f) return G < (slow ? 0.4f : 0.45f) ? (slow ? 1.05f : 1.08f) : 1.0f;
        if (r < 0.5f) return G < 0.35f ? 1.05f : 1.0f;
        return G < 0.2f ? (slow ? 1.05f : 1.13f) : 1.0f;
    }
    if (cw & kAgcBoostDb) {
        const float r = a->L / 30.0f;
        if (r < 0.2f) return G < 0.5f ? 1.05f : 1.0f;
        if (r < 0.5f) return G < 0.35f ? (slow ? 1.005f : 1.05f) : 1.0f;
        return G < 0.2f ? (slow ? 1.05f : 1.2f) : 1.0f;
    }
    if (cw & kAgcBoostHalf) {
        float v = G < 0.45f ? (U > 0.5f ? 1.05f : 1.1f) : 1.0f;
        if (G < 0.25f) v *= U > 0.5f ? 1.1f : 1.05f;
        return v;
    }
    if (cw & kAgcDigital) {
        if (slow) return G < 0.25f ? 1.05f : 1.0f;
        // The factors stack up as the gain falls: at G = 0.05 they give 1.15 * 1.1 * 1.1 = about
        // 1.39.
        float v = G < 0.4f ? 1.15f : 1.0f;
        if (G < 0.25f) v *= 1.1f;
        if (G < 0.1f) v *= 1.1f;
        return v;
    }
    return 1.0f;
}

}  // namespace

float VYX_GainMicMod_mid(const VYX_AGC_memory* a, float U, float G, float f) {
    return ModBits(a, U, G, f, false);
}

float VYX_GainMicMod_slow(const VYX_AGC_memory* a, float U, float G, float f) {
    return ModBits(a, U, G, f, true);
}

// The larger the share of boost in use, the sooner the step-down watch reacts: from 0.6 up, 51
// frames under gain 0.63 are enough, against 61 under 0.58 in the middle range. In dB mode L = 20
// gives 20 / 30 and lands in the top range.
void VYX_BoostChangeFeedbackParameter(VYX_AGC_memory* a, float fraction) {
    if (fraction >= 0.6f) {
        a->period = 420, a->lowGainGain = 0.63f, a->lowGainCount = 50, a->clipCount = 3, a->highGainCount = 5;
        a->upDb = 0.73f, a->downDb = 1.08f;
    } else if (fraction >= 0.3f) {
        a->period = 400, a->lowGainGain = 0.58f, a->lowGainCount = 60, a->clipCount = 3, a->highGainCount = 5;
        a->upDb = 0.77f, a->downDb = 0.93f;
    } else {
        a->period = 400, a->lowGainGain = 0.40f, a->lowGainCount = 65, a->clipCount = 4, a->highGainCount = 4;
    }
}

// Sets up a mono gain control and a one-input mixer at the same rate. It does not call
// VYX_AGCReset_API, so the gain, counters and other running state stay as the caller left them.
void VYX_VOLNCalcu_API2(VYX_VOLN_memory* v, int rate) {
    VYX_AGC_memory& a = v->agc;
    a.channels = 1;
    a.rate = rate;
    a.levelOffset = 0.0f;
    a.maxGainDb = 29.0f;
    a.minGainDb = 0.0f;
    // 18 dB is a gain of about 7.94, used on the first block unless a usable stored gain exists.
    a.startGainDb = 18.0f;
    a.boostSign = a.boostLow = a.boostHigh = a.boostStep = -1.0f;
    a.flags = 0;
    a.mode = -5;
    a.externalBoost = 0;
    a.bypass = 0;
    // Has to follow the assignments above, since it turns them into the control word and the
    // linear gain limits.
    VYX_AGCCalcu_API(&a);
    VYX_NatureMix_memory& m = v->mix;
    m.channels = 1;
    m.rate = rate;
    m.bypass = 0;
    m.inputs = 1;
    m.gains[0] = 1.0f;
    m.lookAhead = -1;
    m.preset = 0;
    VYX_NatureMixCalcu_API_ForVMic(&m);
    // Samples in 20 ms, rounded down: 960 at 48000 Hz.
    v->frameSamples = static_cast<int>(rate * 0.02);
    v->one = 1;
    v->rate = rate;
    v->counter = 0;
}
