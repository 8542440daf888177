/*
 * Turns two audio streams into 32-bit words, one per 64-sample hop, and finds the delay between
 * them by sliding the newest observed words along the reference history and counting differing
 * bits. Each extractor resamples, cuts hops, and makes a word from band energies compared with the
 * previous hop's. The matcher appends both sides' words in step, picks a window size from its
 * match state, scans the offsets and lets a new lag replace the current one only when it is
 * clearly better. Settings must be written first, then the Calcu call derives edges, thresholds
 * and history lengths from them, and only then can blocks be processed.
 */
#include "engine/dsp/fingerprint.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include "engine/dsp/avx2_bit_count.h"
#endif

namespace {

// The largest block FPAUTHENTICATEProcess_API works on in one pass, samples.
constexpr int kBlock = 1024;

// Spaces the edges evenly in log frequency as 300 * (maxFreq / 300)^(i / 33), so i = 0 gives 300
// Hz and i = 33 gives maxFreq.
float EdgeFrequency(int i, float maxFreq) {
    return static_cast<float>(std::exp(i * std::log(maxFreq / 300.0) / 33.0 + std::log(300.0)));
}

// One completed hop at fpRate: level, window, and after warm-up the word.
void Hop(AHRAFS* x, const int16_t* hop, uint32_t* words, int* nwords, float* levels, int* nlevels) {
    // Levels are taken before the warm-up test, so the first hops of a stream yield a level
    // without a word.
    if (x->withLevels == 1 && levels != nullptr) {
        levels[(*nlevels)++] = VYX_LevelRun_API_avgxdb(&x->level, hop, kVyxFpHop);
    }
    float frame[kVyxFpFrame];
    VYX_OWASAnalysisRun_API(&x->owas, hop, frame);
    // The frame spans four hops: warm goes 64, 128, 192 with early returns, and the fourth hop
    // reaches 256 and gives the first word.
    if (x->warm < kVyxFpFrame) {
        x->warm += kVyxFpHop;
        if (x->warm < kVyxFpFrame) return;
    }
    VYX_ZOFT_RealFFT_Run(&x->fft, frame, frame, kVyxFpFrame);
    // Power per bin 0..255 with bins above 128 mirrored.
    float power[kVyxFpFrame];
    // The transform packs its two real-valued bins, 0 and 128, into the first two slots; real and
    // imaginary pairs follow.
    power[0] = frame[0] * frame[0];
    power[128] = frame[1] * frame[1];
    for (int k = 1; k < 128; ++k) {
        power[k] = frame[2 * k] * frame[2 * k] + frame[2 * k + 1] * frame[2 * k + 1];
        // The mirror is needed because band edges may lie above half the rate: mode 1 runs at 5535
        // Hz with a top edge of 5500 Hz, which is bin 254.
        power[256 - k] = power[k];
    }
    float bands[kVyxFpBands];
    for (int j = 0; j < kVyxFpBands; ++j) {
        float e = 0.0f;
        // The upper edge is exclusive, and equal edges make an empty band of energy 0. In mode 0
        // edges 0 and 1 both round to bin 5, so band 0 is empty.
        for (int k = x->edges[j]; k < x->edges[j + 1]; ++k) e += power[k];
        bands[j] = e;
    }
    uint32_t word = 0;
    for (int k = 0; k < 32; ++k) {
        // Bit k is set when the step from band k to band k + 1 has grown since the last hop: 5 - 3
        // now against 4 - 3 before sets it. Equality leaves it clear, so steady silence gives 0.
        // The 33 bands yield exactly 32 bits.
        if (bands[k] - bands[k + 1] > x->prevBands[k] - x->prevBands[k + 1]) word |= 1u << k;
    }
    // Must follow the bit loop, which still needs the previous hop's energies, and runs even when
    // the caller wants no words.
    std::memcpy(x->prevBands, bands, sizeof(bands));
    if (words != nullptr) words[(*nwords)++] = word;
}

// Drops signal history but keeps the configuration such as band edges, so a stream can restart
// without another Calcu call. Clearing warm makes the extractor collect a full frame again before
// it emits a word.
void ClearExtractor(AHRAFS* x) {
    x->warm = 0;
    x->reframe.count = 0;
    std::memset(x->prevBands, 0, sizeof(x->prevBands));
    std::memset(x->owas.history, 0, sizeof(x->owas.history));
}

// Restarts the activity count at a new length. The length is held to 1..130 because it is both the
// divisor of invWindow and the modulus of ringPos, and must fit the array. The activity value
// itself stays as it was until the next hop.
void ClearRing(FPAUTHENTICATE* m, int length) {
    std::memset(m->activeFlags, 0, sizeof(m->activeFlags));
    m->ringPos = 0;
    m->ringSum = 0;
    m->ringLength = std::clamp(length, 1, kVyxFpRingMax);
    m->invWindow = 1.0f / static_cast<float>(m->ringLength);
}

// Converts a required share of equal bits into a limit on bit errors, truncated. With fraction
// 0.665, lowBands 0 and window 20 that is 0.335 * 640, or 214 errors; a higher fraction is
// therefore stricter.
int Threshold(float fraction, int lowBands, int window) {
    return static_cast<int>((1.0f - fraction) * static_cast<float>((32 - lowBands) * window));
}

// Appends to a history, dropping the oldest words beyond keep.
void Append(uint32_t* history, int32_t* count, uint32_t word, int keep) {
    if (*count >= kVyxFpHistory) return;
    history[(*count)++] = word;
    if (*count > keep) {
        const int drop = *count - keep;
        // The regions overlap, hence memmove. Words stay oldest first with the newest at count -
        // 1: with keep 3, appending 4 to 1, 2, 3 leaves 2, 3, 4.
        std::memmove(history, history + drop, sizeof(uint32_t) * keep);
        *count = keep;
    }
}

// Accepts or rejects the best lag against the current one.
bool Accept(const FPAUTHENTICATE* m, const int32_t* dist, int N, int best, int bi, int second, int si,
            int W) {
    // Offset N lines the window up with the newest reference words, so it means lag 0, and smaller
    // offsets mean longer lags.
    const int lag = N - bi;
    const float bits = static_cast<float>(W * (32 - m->lowBands));
    const int cur = m->currentLag;
    const float gap = static_cast<float>(second - best) / bits;
    // Neighbouring lags score alike because frames overlap by three quarters, so a runner-up next
    // to the best is expected. If that runner-up is the current lag, moving takes a clear margin:
    // with 960 bits, 53 fewer errors for a longer lag and 44 for a shorter one. Otherwise the move
    // is refused only towards a longer lag with a gap of at most 0.013.
    if (std::abs(si - bi) <= 1) {
        if (cur != N - si) return !(cur < lag && gap <= 0.013f);
        return cur < lag ? gap > 0.055f : gap > 0.045f;
    }
    // The runner-up is a separate minimum and also the current lag, so the best must win by more
    // than 2 percent of the bits, 20 errors out of 960.
    if (cur == N - si) return gap > 0.02f;
    // The current lag's distance: a lag outside this scan (the window size changed) is unknown,
    // so the new best lag is taken.
    const int ci = N - cur;
    if (cur < 0 || ci < 0 || ci > N) return true;
    const int curd = dist[ci];
    const float g2 = static_cast<float>(curd - best) / bits;
    // A current lag that no longer passes the threshold is given up for a small gain; one that
    // still passes needs a larger one. If the best is the current lag, the gap is 0 and the result
    // is false, which changes nothing.
    return curd >= m->acceptThreshold ? g2 > 0.009f : g2 > 0.025f;
}

}  // namespace

namespace {

// Hamming distance of the observed window (W words) against the reference at every offset 0..N,
// over the bits in mask.
inline __attribute__((always_inline)) void WindowDistances(const uint32_t* ref, const uint32_t* obs, int W, int N,
                                                           uint32_t mask, int32_t* dist) {
    for (int j = 0; j <= N; ++j) {
        int d = 0;
        // Reads up to ref[N + W - 1], so ref must hold N + W words.
        for (int k = 0; k < W; ++k) d += __builtin_popcount(mask & (ref[j + k] ^ obs[k]));
        dist[j] = d;
    }
}

using WindowDistancesFn = void (*)(const uint32_t*, const uint32_t*, int, int, uint32_t, int32_t*);

// Compiles the shared loop for the baseline processor. Forced inlining lets each wrapper build the
// loop with its own instruction set, so the results are the same and only the speed differs.
void PortableWindowDistances(const uint32_t* ref, const uint32_t* obs, int W, int N, uint32_t mask, int32_t* dist) {
    WindowDistances(ref, obs, W, N, mask, dist);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same loop with the processor's population-count instruction.
__attribute__((target("popcnt"))) void PopcntWindowDistances(const uint32_t* ref, const uint32_t* obs, int W, int N,
                                                             uint32_t mask, int32_t* dist) {
    WindowDistances(ref, obs, W, N, mask, dist);
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Eight offsets at a time: lane l of a register holds offset j + l, so every word k of the window
// is one load of the reference at j + k against the observed word broadcast. Bits are counted per
// byte through a nibble table and summed per byte (at most 8 per word: 31 words fit a byte), then
// per 32-bit lane. Exact integer counts, the same as the scalar loop.
__attribute__((target("avx2,popcnt"))) void Avx2WindowDistances(const uint32_t* ref, const uint32_t* obs, int W,
                                                                 int N, uint32_t mask, int32_t* dist) {
    const __m256i vmask = _mm256_set1_epi32(static_cast<int32_t>(mask));
    int j = 0;
    // Stops while a full group of eight still fits in 0..N, which keeps both the store into dist
    // and the load at ref + j + k inside their arrays.
    for (; j + 7 <= N; j += 8) {
        __m256i total = _mm256_setzero_si256();
        // Byte counters are emptied into 32-bit lanes every 31 words, since 31 * 8 = 248 fits a
        // byte while a 32nd word could bring 256 and wrap to 0.
        for (int k0 = 0; k0 < W; k0 += 31) {
            const int k1 = std::min(W, k0 + 31);
            __m256i bytes = _mm256_setzero_si256();
            for (int k = k0; k < k1; ++k) {
                const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ref + j + k));
                const __m256i x =
                    _mm256_and_si256(_mm256_xor_si256(r, _mm256_set1_epi32(static_cast<int32_t>(obs[k]))), vmask);
                bytes = _mm256_add_epi8(bytes, vyx::dsp::Avx2ByteBitCounts(x));
            }
            total = _mm256_add_epi32(total, vyx::dsp::Avx2SumBytesPerLane(bytes));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dist + j), total);
    }
    // Handles the up to seven offsets left over; with N = 9 the vector loop covers 0..7 and this
    // one 8 and 9.
    for (; j <= N; ++j) {
        int d = 0;
        for (int k = 0; k < W; ++k) d += __builtin_popcount(mask & (ref[j + k] ^ obs[k]));
        dist[j] = d;
    }
}
#endif

// Chosen at the first call rather than by a load-time resolver, which would run before a sanitizer's
// runtime is ready.
WindowDistancesFn ChooseWindowDistances() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // Fills the data that __builtin_cpu_supports reads, which matters if the first call comes from
    // a static initialiser.
    __builtin_cpu_init();
    // Both features are tested because the AVX2 version is also compiled for popcnt, which its
    // scalar tail can use.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) return Avx2WindowDistances;
    if (__builtin_cpu_supports("popcnt")) return PopcntWindowDistances;
#endif
    return PortableWindowDistances;
}

}  // namespace

// Hamming distance of the observed window (W words) against the reference at every offset 0..N,
// over the bits in mask, with the population-count instruction where the processor has it.
void VyxFpWindowDistances(const uint32_t* ref, const uint32_t* obs, int W, int N, uint32_t mask, int32_t* dist) {
    // A function-local static is initialised once, even when several threads make the first call
    // together.
    static const WindowDistancesFn distances = ChooseWindowDistances();
    distances(ref, obs, W, N, mask, dist);
}

// Mode fixes the fingerprint rate and top band edge, and everything after that depends on them:
// resampler ratio, level meter rate and band edges. The order of the steps therefore matters, and
// a changed mode or inRate needs a new call.
void VYX_AHRAFSCalcu_API(AHRAFS* x) {
    ClearExtractor(x);
    x->owas.N = kVyxFpFrame;
    x->owas.H = kVyxFpHop;
    x->owas.type = 0;
    VYX_OWASCalcu_API(&x->owas);
    VYX_ZOFT_RealFFT_Init(&x->fft, kVyxFpFrame);
    if (x->mode == 2) {
        x->frameSeconds = static_cast<double>(0.37f);
        x->maxFreq = 2000.0f;
    } else if (x->mode == 1) {
        x->frameSeconds = static_cast<double>(0.04625f);
        x->maxFreq = 5500.0f;
    } else {
        x->frameSeconds = 256.0 / 16000.0;
        x->maxFreq = 6000.0f;
    }
    // The rate is truncated to whole hertz: 256 / 0.04625 gives 5535 in mode 1 and 256 / 0.37
    // gives 691 in mode 2.
    x->fpRate = x->mode == 0 ? 16000 : static_cast<int>(256.0 / x->frameSeconds);
    x->resampler.inRate = x->inRate;
    x->resampler.outRate = x->fpRate;
    x->resampler.channels = 1;
    x->resampler.method = 5;
    x->resampler.order = 12;
    VYX_ResampleCalcu_API(&x->resampler);
    x->level.channels = 1;
    x->level.rate = x->fpRate;
    x->level.reserved = 0.5f;
    x->level.fallTime = 300.0f;
    x->level.level = -150.0f;
    VYX_LevelCalcu_API(&x->level);
    for (int i = 0; i <= kVyxFpBands; ++i) {
        x->edges[i] =
            static_cast<int>(EdgeFrequency(i, x->maxFreq) * 256.0f / static_cast<float>(x->fpRate) + 0.5f);
        // Edges index the 256 power bins, so they must not pass 256. In mode 2 the top edge would
        // be 2000 * 256 / 691, about bin 741, and is cut to 256.
        x->edges[i] = std::clamp(x->edges[i], 0, kVyxFpFrame);
    }
}

void VYX_AHRAFSExtractionRun_API(AHRAFS* x, const int16_t* samples, int count, uint32_t* words, int* nwords,
                                 float* levels, int* nlevels) {
    // Zeroed up front so that the early return below leaves valid counts.
    if (nwords != nullptr) *nwords = 0;
    if (nlevels != nullptr) *nlevels = 0;
    int wordCount = 0, levelCount = 0;
    const bool resample = x->inRate != x->fpRate;
    // Input is taken in passes whose resampled output fits the scratch.
    const int pass = resample ? kVyxFpScratch / (x->resampler.L / std::max(1, x->resampler.M) + 2) : count;
    for (int start = 0; start < count; start += pass) {
        const int n = std::min(pass, count - start);
        const int16_t* in = samples + start;
        int got = n;
        if (resample) {
            if (x->resampler.methodFunc == nullptr) return;
            VYX_ResampleRun_API(&x->resampler, in, n, x->scratch, &got);
            in = x->scratch;
        }
        // The copy is limited to the free space of the reframe buffer.
        const int room = kVyxReframeCapacity - x->reframe.count;
        got = std::min(got, room);
        std::memcpy(x->reframe.samples + x->reframe.count, in, sizeof(int16_t) * got);
        x->reframe.count += got;
        int16_t hop[kVyxFpHop];
        // Takes out every full hop; a remainder shorter than 64 samples waits for the next call.
        while (VYX_putoutAPI_ForReframe(&x->reframe, hop, kVyxFpHop) == 1) {
            Hop(x, hop, words, &wordCount, levels, &levelCount);
        }
    }
    if (nwords != nullptr) *nwords = wordCount;
    if (nlevels != nullptr) *nlevels = levelCount;
}

void FPAUTHENTICATEReset_API(FPAUTHENTICATE* m) {
    // A record whose ring was never sized gets length 1, which avoids a zero divisor.
    ClearRing(m, m->ringLength > 0 ? m->ringLength : 1);
    for (AHRAFS* x : {&m->extRef, &m->extObs}) {
        ClearExtractor(x);
        x->level.level = -150.0f;
    }
    m->refCount = 0;
    m->obsCount = 0;
    m->delayMs = -123.0f;
    // A negative lag makes the computed delay negative too, which Process takes as unknown.
    m->currentLag = -123;
    m->matchedOnce = 0;
    m->matchedNow = 0;
    m->stableCount = 0;
    // Larger than a full window can produce (130 * 32 = 4160 bits), so it cannot pass for a match.
    // Until the first scan the confidence is then negative.
    m->bestDistance = 8192;
    m->activity = -1.0f;
    m->quietCount = 0;
    m->loudCount = 0;
}

void FPAUTHENTICATECalcu_API(FPAUTHENTICATE* m) {
    m->extRef.mode = m->extObs.mode = m->extMode;
    m->extRef.inRate = m->refRate;
    m->extObs.inRate = m->obsRate;
    m->extRef.withLevels = m->extObs.withLevels = 1;
    VYX_AHRAFSCalcu_API(&m->extRef);
    VYX_AHRAFSCalcu_API(&m->extObs);
    m->refCount = 0;
    m->obsCount = 0;
    // The matched window is the upper bound for the other windows and sets how many observed words
    // are kept, so it is limited before anything is derived from it.
    m->windowMatched = std::clamp(m->windowMatched, 1, kVyxFpRingMax);
    m->window = m->windowMatched;
    ClearRing(m, m->window);
    m->lowBands = 0;
    // Counts the edges at or below lowFreq. The first edge is 300 Hz, so a lowFreq of 0 leaves out
    // none.
    while (m->lowBands <= kVyxFpBands && EdgeFrequency(m->lowBands, m->extObs.maxFreq) <= m->lowFreq)
        ++m->lowBands;
    m->lowBands = std::min(m->lowBands, 32);
    m->strictThreshold = Threshold(m->strictFraction, m->lowBands, m->window);
    m->acceptThreshold = Threshold(m->acceptFraction, m->lowBands, m->window);
    // Milliseconds to words of 64 samples: 5535 Hz and 780 ms give 67.
    m->maxLag = static_cast<int>(static_cast<float>(m->extObs.fpRate) * m->maxDelayMs / 1000.0f / 64.0f);
}

void FPAUTHENTICATESettings_API(FPAUTHENTICATE* m, int settingsIndex, int rate) {
    // Indices 1 and 3 share the row with shorter windows and the longer 1800 ms search; all other
    // values take the second row.
    const int odd = settingsIndex == 1 || settingsIndex == 3;
    m->settingsIndex = settingsIndex;
    m->windowIdle = odd ? 6 : 20;
    m->windowQuiet = odd ? 15 : 25;
    m->windowMatched = odd ? 26 : 30;
    m->strictFraction = odd ? 0.6f : 0.65f;
    m->acceptFraction = odd ? 0.62f : 0.6f;
    m->maxDelayMs = odd ? 1800 : 780;
    m->lowFreq = 0.0f;
    m->extMode = 1;
    m->refRate = m->obsRate = rate;
    m->activeLevel = -36.0f;
    m->minRefLevel = -75.0f;
    m->minActivity = 0.45f;
    m->smallStepMs = 5000;
    // The generator is cleared and given a fixed seed, so repeated runs dither identically.
    m->dither = VYX_Generator_memory{};
    m->ditherSeed = 13579;
    m->dither.seed = m->ditherSeed;
    m->dither.channels = 1;
    m->dither.kind = 1;
    m->dither.level = -85.0f;
    m->dither.rate = rate;
    VYX_GeneratorCalcu_API(&m->dither);
}

float FPAUTHENTICATEProcess_API(FPAUTHENTICATE* m, const int16_t* ref, const int16_t* obs, int count) {
    float confidence = 0.0f;
    for (int start = 0; start < count; start += kBlock) {
        const int n = std::min(kBlock, count - start);
        int16_t dithered[kBlock];
        // The dithered reference goes to a local copy; the caller's samples stay as they are.
        VYX_GeneratorRun_API(&m->dither, ref + start, n, dithered);
        // At most one hop per 64 input samples at rates above the fingerprint rate; more at lower.
        uint32_t refWords[kBlock], obsWords[kBlock];
        float refLevels[kBlock], obsLevels[kBlock];
        int nrw = 0, nrl = 0, now = 0, nol = 0;
        VYX_AHRAFSExtractionRun_API(&m->extRef, dithered, n, refWords, &nrw, refLevels, &nrl);
        VYX_AHRAFSExtractionRun_API(&m->extObs, obs + start, n, obsWords, &now, obsLevels, &nol);
        float maxLevel = -90.0f;
        const int levels = std::min(nol, nrl);
        for (int j = 0; j < levels; ++j) {
            // During warm-up there are fewer words than levels and index j would pair different
            // hops, so nothing is stored then. Both histories grow together, which keeps their
            // newest words from the same hop.
            if (now == nol && j < nrw) {
                // Holds one matched window plus the longest lag, for example 30 + 67 = 97 words,
                // while the observed side needs the window alone.
                Append(m->refHistory, &m->refCount, refWords[j], m->maxLag + m->windowMatched);
                Append(m->obsHistory, &m->obsCount, obsWords[j], m->windowMatched);
            }
            const float lr = refLevels[j];
            const int flag = lr > m->activeLevel ? 1 : 0;
            // Swaps the oldest flag for the new one in the running sum, so the ring is not summed
            // again.
            m->ringSum += flag - m->activeFlags[m->ringPos];
            m->activeFlags[m->ringPos] = flag;
            m->ringPos = (m->ringPos + 1) % m->ringLength;
            if (lr > -45.0f) {
                // Eleven loud hops are only counted and the twelfth clears quietCount, so a short
                // burst does not end the quiet state. Sixty quiet hops clear loudCount in turn.
                if (m->loudCount < 11) {
                    ++m->loudCount;
                } else {
                    m->quietCount = 0;
                    m->loudCount = std::min(m->loudCount + 1, 10000);
                }
            } else {
                if (m->quietCount < 100000)
                    ++m->quietCount;
                else
                    m->loudCount = 0;
                if (m->quietCount > 59) m->loudCount = 0;
            }
            maxLevel = std::max(maxLevel, lr);
            m->activity = m->invWindow * static_cast<float>(m->ringSum);
        }
        // Window by state.
        int W;
        float fraction;
        // Before the first match a shorter window answers sooner; once matched, the window depends
        // on whether the reference has gone quiet for 51 hops.
        if (m->matchedOnce == 0) {
            W = m->windowIdle;
            fraction = 0.665f;
        } else if (m->quietCount < 51) {
            W = m->windowMatched;
            fraction = m->acceptFraction;
        } else {
            W = m->windowQuiet;
            fraction = 0.67f;
        }
        // No more than windowMatched observed words are stored, so a longer window could not be
        // filled.
        W = std::clamp(W, 1, std::min(m->windowMatched, kVyxFpRingMax));
        if (W != m->window) {
            m->window = W;
            ClearRing(m, W);
        }
        m->strictThreshold = Threshold(m->strictFraction, m->lowBands, W);
        m->acceptThreshold = Threshold(fraction, m->lowBands, W);

        const int nref = m->refCount;
        m->matchedNow = 0;
        // The two extra words make N at least 2, so dist[0] and dist[1] exist for the start of the
        // search.
        if (nref >= W + 2 && m->obsCount >= W) {
            const int N = nref - W;
            const uint32_t mask = 0xFFFFFFFFu >> m->lowBands;
            const uint32_t* o = m->obsHistory + m->obsCount - W;
            int best = 0, bi = 0, second = 0, si = 0;
            int32_t* dist = m->dist;
            VyxFpWindowDistances(m->refHistory, o, W, N, mask, dist);
            if (dist[1] < dist[0]) {
                best = dist[1], bi = 1, second = dist[0], si = 0;
            } else {
                best = dist[0], bi = 0, second = dist[1], si = 1;
            }
            for (int j = 2; j <= N; ++j) {
                if (dist[j] < best) {
                    // The old best becomes the runner-up. Comparisons are strict, so on a tie the
                    // earlier offset, which is the longer lag, stays best.
                    second = best, si = bi, best = dist[j], bi = j;
                } else if (dist[j] < second) {
                    second = dist[j], si = j;
                }
            }
            m->bestDistance = best;
            const int lag = N - bi;
            // A low error count alone is not enough: the reference must be loud in this block and
            // active in more than 0.405 of the ring with the standard settings, at least 13 of 30
            // hops.
            if (best < m->acceptThreshold && maxLevel > m->minRefLevel &&
                m->activity > 0.9f * m->minActivity) {
                bool take = true;
                // The first match has no earlier lag to defend and is taken at once.
                if (m->matchedOnce == 0) {
                    m->matchedOnce = 1;
                } else {
                    take = Accept(m, dist, N, best, bi, second, si, W);
                }
                if (take) m->currentLag = lag;
                // Set even when the new lag was refused, because the block did match.
                m->matchedNow = 1;
            }
        }
        const float D =
            64.0f * static_cast<float>(m->currentLag) * 1000.0f / static_cast<float>(m->extObs.fpRate);
        if (D >= 0.0f) {
            // A first value, a shorter delay or a rise below smallStepMs is reported at once. For
            // scale, a lag of 10 words at 5535 Hz is 115.6 ms.
            if (m->delayMs > D || m->delayMs < 0.0f || D - m->delayMs < static_cast<float>(m->smallStepMs)) {
                m->delayMs = D;
                m->stableCount = 0;
            } else if (m->matchedNow == 1 && ++m->stableCount > 4) {
                m->delayMs = D;
                m->stableCount = 0;
            }
        }
        // Share of equal bits at the best offset: 96 errors in 30 * 32 bits give 0.9. If this
        // block was not scanned, the distance of the last scan is used again.
        confidence = 1.0f - static_cast<float>(m->bestDistance) / static_cast<float>(W * (32 - m->lowBands));
    }
    // Reflects the last block only, and is 0 when count is 0.
    return confidence;
}
