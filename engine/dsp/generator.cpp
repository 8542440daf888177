/*
 * Produces noise, tone and sweep samples from a record the caller owns. VYX_GeneratorCalcu_API
 * must come first: it turns kind, level, frequency and rate into the amplitude, increment and
 * filter pointers that the run functions read, so a change to those settings takes effect only
 * once it is called again. Noise goes from the seed recurrence through the amplitude and, for the
 * coloured kinds, an IIR filter, while the tone and sweep are sines of a running phase. Seed,
 * histories, phase and sweep position stay in the record between calls, which makes consecutive
 * blocks join up; deriving again does not reset them.
 */
#include "engine/dsp/generator.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/sample_math.h"

using TE::dsp::Sat16;

// The length of each table is repeated as nb or na in VYX_GeneratorCalcu_API, so the two must
// change together.
const float VYX_bpink[6] = {0.002f, 0.0059608f, -0.1567492f, -0.1393599f, 0.5617712f, -0.2682396f};
const float VYX_apink[6] = {1.0f, -1.753f, 0.5053011f, 0.3748329f, -0.1373606f, 0.0108350f};
const float VYX_bbrown[11] = {0.000004f,  0.0000238432f, -0.0005914657f, -0.0024261412f,
                              0.0251560f, 0.0493134f,    -0.1598911f,    -0.0724841f,
                              0.3903506f, -0.3013786f,   0.0719525f};
const float VYX_abrown[11] = {1.0f,        -3.506f,     4.083611f,  -1.0219196f, -1.3335563f, 0.8820632f,
                              -0.0363047f, -0.0920247f, 0.0269906f, -0.0029766f, 0.0001174f};
// Gain at 0 Hz is (0.1935996 + 0.1935996) / (1 - 0.6128008) = 1, and the two equal taps cancel at
// half the rate.
const float VYX_bbut[2] = {0.1935996f, 0.1935996f};
const float VYX_abut[2] = {1.0f, -0.6128008f};

// Speech-shaped noise (kind 10): white Gaussian-like noise through an all-pole model of order 20
// per rate. Each model is the order-20 linear predictor (autocorrelation method, Levinson-Durbin)
// of a long-term average speech spectrum given as straight lines in dB over log frequency through
// (50 Hz, -20), (100, -3), (200, 0), (500, 0), (1 kHz, -6), (2 kHz, -13), (4 kHz, -20),
// (8 kHz, -27), (16 kHz, -35) and (24 kHz, -40), sampled at 8193 points up to half the rate. The
// gain k of each rate makes the output RMS equal the configured level re full scale:
// k = 32768 * 10^(-10/20) / sqrt(sum of the squared impulse response of 1/A).
const float VYX_ball[1] = {1.0f};
const float VYX_a8[21] = {
    1.0f,          -0.98862334f,  0.3311022f,    -0.073435045f, 0.084766285f,  -0.011228596f,  0.044244885f,
    0.0029477819f, 0.030728861f,  0.0075087042f, 0.023473423f,  0.0079396647f, 0.018118592f,   0.0070714304f,
    0.014813583f,  0.0067286028f, 0.01356689f,   0.0061557289f, 0.013718597f,  -0.0012068487f, 0.036403608f};
const float VYX_a16[21] = {
    1.0f,          -1.1828713f,    0.36064329f,   -0.10541918f,    0.076881639f,  -0.029991482f,
    0.033582257f,  -0.012066459f,  0.019532046f,  -0.0055797813f,  0.013199267f,  -0.0026587427f,
    0.0097952457f, -0.0011810943f, 0.0077404539f, -0.00048881651f, 0.0063996898f, -0.00056863934f,
    0.0058344081f, -0.0039844155f, 0.017125416f};
const float VYX_a24[21] = {1.0f,           -1.2685615f,    0.41905263f,    -0.15113232f,   0.10064286f,
                           -0.046394584f,  0.036451433f,   -0.017645714f,  0.020344372f,   -0.011550151f,
                           0.014488114f,   -0.0068291331f, 0.0090226188f,  -0.0036928248f, 0.0069207455f,
                           -0.0033944871f, 0.0061024491f,  -0.0029747937f, 0.005093642f,   -0.0053525425f,
                           0.015433433f};
const float VYX_a32[21] = {1.0f,           -1.3295233f,   0.47371783f,    -0.17066542f,   0.095509442f,
                           -0.043886947f,  0.039856753f,  -0.0240891f,    0.020481156f,   -0.011180437f,
                           0.013538122f,   -0.008445198f, 0.0088640163f,  -0.0047288492f, 0.006946859f,
                           -0.0042596197f, 0.0051164672f, -0.0031417045f, 0.0051396275f,  -0.0063530932f,
                           0.013735624f};
const float VYX_a441[21] = {1.0f,           -1.3961802f,   0.53800312f,    -0.19004347f,   0.10718677f,
                            -0.062224391f,  0.046302135f,  -0.024114882f,  0.022767173f,   -0.015139738f,
                            0.013433164f,   -0.010036154f, 0.010732518f,   -0.0063816687f, 0.00698893f,
                            -0.0050806545f, 0.0050644777f, -0.0039502722f, 0.005411605f,   -0.0064543486f,
                            0.011727634f};
const float VYX_a48[21] = {1.0f,           -1.4136779f,   0.55570728f,    -0.19546439f,   0.1104613f,
                           -0.063197325f,  0.043774802f,  -0.024125263f,  0.024198586f,   -0.015786129f,
                           0.014354745f,   -0.010682426f, 0.0095507037f,  -0.0060150086f, 0.0073618425f,
                           -0.0051970697f, 0.0054916304f, -0.0045709674f, 0.0048807438f,  -0.0060572278f,
                           0.011385806f};

namespace {

constexpr double kPi = 3.14159265358979323846;

// 0 dB is 32768 and -20 dB is 3276.8.
float Amp(float db) {
    return static_cast<float>(std::pow(10.0, db / 20.0) * 32768.0);
}

// seed = (seed * 2045 + 1) mod 2^20 (remainder with the dividend's sign); u = seed / 2^20.
float NextU(VYX_Generator_memory* m) {
    // The first seed may be any int32, so the product needs 64 bits. After one step the magnitude
    // stays below 2^20, which a float holds exactly.
    int64_t s = (static_cast<int64_t>(m->seed) * 2045 + 1) % 1048576;
    m->seed = static_cast<int32_t>(s);
    return static_cast<float>(m->seed) * (1.0f / 1048576.0f);
}

bool Gaussian(int kind) {
    return kind == 0 || kind == 2 || kind == 4 || kind == 6 || kind == 10;
}

// For draws in [0, 1), twelve of them less 6 have mean 0 and variance 12 * 1/12 = 1, so amplitude
// is the RMS of the Gaussian-like kinds and their peak is 6 times that. For the uniform kinds
// amplitude is the peak. A Gaussian-like sample moves the seed twelve steps, a uniform one a
// single step.
float NoiseValue(VYX_Generator_memory* m) {
    float v;
    if (Gaussian(m->kind)) {
        float sum = 0.0f;
        for (int i = 0; i < 12; ++i) sum += NextU(m);
        v = sum - 6.0f;
    } else {
        v = 2.0f * NextU(m) - 1.0f;
    }
    return v * m->amplitude;
}

// Uniform white noise (kind 1) of a non-negative seed, the same samples NextU and Put give one by one.
// From a seed in [0, 2^20) the recurrence stays there, where the remainder is a mask, so eight
// consecutive states advance together by the eight-step map, with no step waiting on the last.
constexpr uint32_t kSeedMask = (1u << 20) - 1;
// Going j steps ahead from state s gives mul[j] * s + add[j]; for two steps that is 4182025 * s +
// 2046.
struct SeedJump {
    uint32_t mul[9];  // 2045^j
    uint32_t add[9];  // 1 + 2045 + ... + 2045^(j-1)
};
constexpr SeedJump MakeSeedJump() {
    SeedJump j{};
    j.mul[0] = 1;
    j.add[0] = 0;
    for (int k = 1; k <= 8; ++k) {
        // Wrapping at 2^32 does no harm, because 2^20 divides 2^32 and only the low 20 bits of a
        // state are kept.
        j.mul[k] = j.mul[k - 1] * 2045u;
        j.add[k] = j.add[k - 1] * 2045u + 1u;
    }
    return j;
}
constexpr SeedJump kJump = MakeSeedJump();

void UniformRun(VYX_Generator_memory* m, const int16_t* in, int frames, int step, int16_t* out) {
    const float amp = m->amplitude;
    uint32_t lanes[8];  // the states of the next eight frames
    const auto seed = static_cast<uint32_t>(m->seed);
    // Lane j starts j + 1 steps ahead, since the seed is advanced before it is used: seed 13579
    // puts 506080 in lane 0.
    for (int j = 0; j < 8; ++j) lanes[j] = (kJump.mul[j + 1] * seed + kJump.add[j + 1]) & kSeedMask;
    for (int i = 0; i < frames; i += 8) {
        double v[8];
        for (int j = 0; j < 8; ++j) {
            const float u = static_cast<float>(static_cast<int32_t>(lanes[j])) * (1.0f / 1048576.0f);
            // Computed in float and only then widened, as NoiseValue and Put do, so both paths
            // round alike.
            v[j] = (2.0f * u - 1.0f) * amp;
        }
        const int n = std::min(8, frames - i);
        if (step == 1 && in != nullptr) {
            for (int j = 0; j < n; ++j) out[i + j] = Sat16(static_cast<double>(in[i + j]) + v[j]);
        } else {
            for (int j = 0; j < n; ++j) {
                for (int c = 0; c < step; ++c) {
                    const int at = (i + j) * step + c;
                    out[at] = in == nullptr ? Sat16(v[j]) : Sat16(static_cast<double>(in[at]) + v[j]);
                }
            }
        }
        // Stores the state of the last frame written, not of the last lane. With 9 frames the
        // second pass has n = 1 and keeps lane 0, the ninth state, so the next call carries on
        // with the tenth.
        m->seed = static_cast<int32_t>(lanes[n - 1]);
        for (int j = 0; j < 8; ++j) lanes[j] = (kJump.mul[8] * lanes[j] + kJump.add[8]) & kSeedMask;
    }
}

// Reads in[index] before writing out[index], so both may be the same buffer.
void Put(int16_t* out, const int16_t* in, int index, double value, bool multiply = false) {
    if (in == nullptr) {
        out[index] = Sat16(value);  // clipped rather than wrapped
    } else if (multiply) {
        out[index] = Sat16(static_cast<double>(in[index]) * value);
    } else {
        out[index] = Sat16(static_cast<double>(in[index]) + value);
    }
}

}  // namespace

void VYX_GeneratorCalcu_API(VYX_Generator_memory* m) {
    const float level = m->level;
    switch (m->kind) {
        case 0:
            m->amplitude = Amp(level - 10.0f);
            break;
        case 1:
            m->amplitude = Amp(level);
            break;
        case 2:
        case 3:
            // Both pink kinds use the same filter and differ in their white source and level
            // offset: kind 2 at -20 dB gets Amp(-27.6), about 1366.
            m->amplitude = Amp(level - (m->kind == 2 ? 7.6f : 2.3f));
            m->B = VYX_bpink;
            m->A = VYX_apink;
            m->nb = m->na = 6;
            break;
        case 4:
        case 5:
            m->amplitude = Amp(level - (m->kind == 4 ? 14.3f : 13.0f));
            m->B = VYX_bbrown;
            m->A = VYX_abrown;
            m->nb = m->na = 11;
            break;
        case 6:
        case 7:
            m->amplitude = Amp(level + (m->kind == 6 ? -4.0f : 3.0f));
            m->B = VYX_bbut;
            m->A = VYX_abut;
            m->nb = m->na = 2;
            break;
        case 8:
            m->amplitude = Amp(level);
            // 1000 Hz at 16000 Hz gives pi/8 per sample.
            m->increment = m->rate > 0 ? static_cast<float>(2.0 * kPi * m->frequency / m->rate) : 0.0f;
            break;
        case 10: {
            struct Model {
                int rate;
                const float* a;
                float k;
            };
            static constexpr Model kModels[] = {
                {8000, VYX_a8, 6133.556602f},    {16000, VYX_a16, 4232.093301f},
                {24000, VYX_a24, 3291.492313f},  {32000, VYX_a32, 2705.893036f},
                {44100, VYX_a441, 2139.279396f}, {48000, VYX_a48, 2004.572245f},
            };
            for (const Model& model : kModels) {
                // With an unlisted rate a zeroed record keeps null tables, and the run then
                // returns without writing.
                if (model.rate != m->rate) continue;
                m->A = model.a;
                m->B = VYX_ball;
                m->na = 21;
                m->nb = 1;
                // The +10 cancels the -10 dB inside k. At 16000 Hz and -30 dB this is 10^-1 *
                // 4232.09, about 423.2.
                m->amplitude = static_cast<float>(std::pow(10.0, (level + 10.0f) / 20.0) * model.k);
            }
            break;
        }
        case 9:
            m->amplitude = Amp(level);
            // The sweep's phase is increment * n^2, so its step per sample is about 2 * increment
            // * n. At n = duration * rate that reaches pi, which is half the rate.
            m->increment = (m->rate > 0 && m->phaseOrDuration > 0.0f)
                               ? static_cast<float>((kPi / 2.0) / m->phaseOrDuration / m->rate)
                               : 0.0f;
            break;
        default:
            break;
    }
}

// Each output is the B-weighted inputs minus the A-weighted past outputs. The histories must hold
// at least nb - 1 and na - 1 values, and they carry over, so one call for 320 samples equals 320
// calls for one.
void VYX_iirtmp(int16_t* out, const int16_t* in, int count, float* outHist, int16_t* inHist, const float* B,
                int nb, const float* A, int na) {
    // Histories: [0] newest; at most 30 past values each.
    for (int n = 0; n < count; ++n) {
        const int16_t x = in[n];
        double acc = static_cast<double>(B[0]) * x;
        for (int k = 1; k < nb; ++k) acc += static_cast<double>(B[k]) * inHist[k - 1];
        for (int k = 1; k < na; ++k) acc -= static_cast<double>(A[k]) * outHist[k - 1];
        // Shifts from the oldest end; the other direction would copy the newest value into every
        // slot.
        for (int k = nb - 2; k > 0; --k) inHist[k] = inHist[k - 1];
        if (nb > 1) inHist[0] = x;
        for (int k = na - 2; k > 0; --k) outHist[k] = outHist[k - 1];
        // Keeps the value before saturation, so clipping an output sample does not disturb the
        // feedback.
        if (na > 1) outHist[0] = static_cast<float>(acc);
        out[n] = Sat16(acc);
    }
}

void VYX_GeneratorRun_API(VYX_Generator_memory* m, const int16_t* in, int count, int16_t* out) {
    if (count <= 0) return;
    const bool stereo = m->channels != 1;
    const int frames = stereo ? count / 2 : count;
    const int step = stereo ? 2 : 1;
    const int kind = m->kind;
    // The block path masks the state, which matches the remainder only for non-negative seeds. A
    // negative one takes the sample-by-sample path below, where the sign survives.
    if (kind == 1 && m->seed >= 0) {
        UniformRun(m, in, frames, step, out);
    } else if (kind == 0 || kind == 1) {
        for (int i = 0; i < frames; ++i) {
            float v = NoiseValue(m);
            for (int c = 0; c < step; ++c) Put(out, in, i * step + c, v);
        }
    } else if ((kind >= 2 && kind <= 7) || kind == 10) {
        // More than 31 coefficients would index past the 30-value histories.
        if (m->B == nullptr || m->A == nullptr || m->nb < 1 || m->na < 1 || m->nb > 31 || m->na > 31) return;
        for (int i = 0; i < frames; ++i) {
            // The filter's input history is int16, so the white sample is converted first and its
            // peaks can clip: kind 2 at 0 dB has an amplitude near 13660, and six times that
            // exceeds 32767.
            int16_t raw = Sat16(NoiseValue(m));
            int16_t shaped;
            VYX_iirtmp(&shaped, &raw, 1, m->outHist, m->inHist, m->B, m->nb, m->A, m->na);
            for (int c = 0; c < step; ++c) Put(out, in, i * step + c, shaped);
        }
    } else if (kind == 8) {
        // The start phase is taken once; a later change to it has no effect until phaseStarted is
        // cleared.
        if (!m->phaseStarted) {
            m->phase = m->phaseOrDuration;
            m->phaseStarted = 1;
        }
        double phase = m->phase;
        for (int i = 0; i < frames; ++i) {
            phase += m->increment;
            double v = m->amplitude * std::sin(phase);
            for (int c = 0; c < step; ++c) Put(out, in, i * step + c, v, m->mixMode == 1);
        }
        // Wraps into one turn, since a float loses fine phase steps as it grows. Within a block
        // the phase adds up in double and is rounded only here.
        m->phase = static_cast<float>(phase - 2.0 * kPi * std::floor(phase / (2.0 * kPi)));
    } else if (kind == 9) {
        if (stereo) return;
        for (int i = 0; i < count; ++i) {
            // A double, because n * n passes 32 bits from n = 65536 on.
            double n = m->sweepPos;
            // The end is inclusive: 1 s at 16000 Hz gives samples 0 to 16000. After that the
            // position stops advancing, so silence lasts until the caller clears it.
            if (m->rate > 0 && n / m->rate <= m->phaseOrDuration) {
                out[i] =
                    static_cast<int16_t>(static_cast<int32_t>(m->amplitude * std::sin(m->increment * n * n)));
                ++m->sweepPos;
            } else {
                out[i] = 0;
            }
        }
    }
}

// Shares phase and phaseStarted with the kind 8 run, so the two continue each other on one record.
// It does not check the kind, and needs the increment derived for kind 8.
void VYX_GeneratorSINmonoRun_API_f(VYX_Generator_memory* m, int32_t* out, int count, float offset) {
    if (!m->phaseStarted) {
        m->phase = m->phaseOrDuration;
        m->phaseStarted = 1;
    }
    double phase = m->phase;
    for (int i = 0; i < count; ++i) {
        phase += m->increment;
        out[i] = static_cast<int32_t>(m->amplitude * std::sin(phase) + offset);
    }
    m->phase = static_cast<float>(phase - 2.0 * kPi * std::floor(phase / (2.0 * kPi)));
}
