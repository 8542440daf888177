/*
 * Finds the device's own output in the microphone and strips the howling tones. Process reads the
 * 180 ms old reference from the ring, turns it and the dithered microphone frame into 32-bit
 * fingerprint words, and slides the recent microphone words over the longer reference history. A
 * loud, close match starts a countdown during which the echo-control unit filters the frame. The
 * result is written to the ring last, so the reference is what really left Process. Prepare must
 * run first to set rate, thresholds and ring offset.
 */
#include "engine/nodes/howling_detector.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/dsp/noise_suppressor.h"

namespace TE {

namespace {
constexpr int kMaxFrame = 960;
constexpr int kMaxWords = 64;
}  // namespace

CHowlingDetector::CHowlingDetector()
    : m_pMem(std::make_unique<VYX_Howling_memory>()), m_pMatcher(std::make_unique<FPAUTHENTICATE>()) {
    int32_t err = 0;
    m_pMem->instance = Aecmaec_Creat(&err, 1);
    m_pMem->matcher = m_pMatcher.get();
    FPAUTHENTICATEReset_API(m_pMatcher.get());
    m_pMem->dither.seed = 13579;
    m_ring.assign(kRingSamples, 0);
    m_refFrame.assign(kMaxFrame, 0);
    m_scratch.assign(kMaxFrame, 0);
    m_refWords.assign(kMaxWords, 0);
    m_obsWords.assign(kMaxWords, 0);
    m_refLevels.assign(kMaxWords, 0.0f);
    m_obsLevels.assign(kMaxWords, 0.0f);
    // Reserved above the longest history, so the per-frame push and erase do not reallocate: with
    // P 45 and S 121 the reference peaks at 167 words.
    m_ref.reserve(400);
    m_probe.reserve(100);
    m_loud.reserve(100);
}

int CHowlingDetector::ActiveNotches() const {
    const AecmaecState* unit = m_pMem->instance;
    const auto* ns = unit != nullptr ? static_cast<const VYX_ZOFT_Ns_memory*>(unit->ns) : nullptr;
    return ns != nullptr ? ns->activeNotches : 0;
}

CHowlingDetector::~CHowlingDetector() {
    Aecmaec_Free(m_pMem->instance);
}

// Rate and nodeMode go in before the calculation, and the matcher's fields are read back after it.
// Clearing the histories means no match is tried until P + S blocks have arrived again.
void CHowlingDetector::ApplySet(bool second) {
    m_pMem->rate = m_nRate;
    m_pMem->nodeMode = second ? 1 : 0;
    VYX_HowlingCalcu_API(m_pMem.get());
    // The second echo-control instance serves as the howling notch tracker: its suppressor tracks
    // the howling tones and its notch equaliser removes them (echo cancellation stays off).
    if (AecmaecState* unit = m_pMem->instance) {
        unit->eqOn = 1;
        if (auto* ns = static_cast<VYX_ZOFT_Ns_memory*>(unit->ns)) ns->notchFlag = 1;
    }
    const FPAUTHENTICATE* m = m_pMatcher.get();
    m_nP = m->window;
    m_nW = m->window;
    m_nS = m->maxLag;
    m_nDist = m->strictThreshold;
    m_fLoudFactor = 1.0f / static_cast<float>(std::max(1, m_nW));
    m_fLoudThreshold = m->minActivity;
    m_fLevelThreshold = m->activeLevel;
    m_ref.clear();
    m_probe.clear();
    m_loud.clear();
}

void CHowlingDetector::Prepare(int rate) {
    m_nRate = rate;
    ApplySet(false);
    // The read side starts 180 ms behind the write side.
    m_nRead = 0;
    // At 16 kHz the lead is 2880 samples, and the zeroed ring makes them silence. Process reads
    // and writes equal counts, so the lead stays constant.
    m_nWritten = static_cast<int64_t>(rate * 0.18);
    std::fill(m_ring.begin(), m_ring.end(), int16_t{0});
}

void CHowlingDetector::ReadReference(int16_t* out, int count) {
    for (int i = 0; i < count; ++i) {
        if (m_nRead < m_nWritten) {
            out[i] = m_ring[static_cast<size_t>(m_nRead % kRingSamples)];
            ++m_nRead;
        } else {
            out[i] = 0;
        }
    }
}

void CHowlingDetector::WriteReference(const int16_t* in, int count) {
    for (int i = 0; i < count; ++i) {
        if (m_nWritten - m_nRead >= kRingSamples) break;  // would overrun the read side
        m_ring[static_cast<size_t>(m_nWritten % kRingSamples)] = in[i];
        ++m_nWritten;
    }
}

bool CHowlingDetector::Process(int16_t* frame, int count) {
    count = std::min(count, kMaxFrame);
    ReadReference(m_refFrame.data(), count);
    VYX_GeneratorRun_API(&m_pMem->dither, frame, count, m_scratch.data());
    FPAUTHENTICATE* m = m_pMatcher.get();
    int nRefWords = 0, nRefLevels = 0, nObsWords = 0, nObsLevels = 0;
    VYX_AHRAFSExtractionRun_API(&m->extRef, m_refFrame.data(), count, m_refWords.data(), &nRefWords,
                                m_refLevels.data(), &nRefLevels);
    VYX_AHRAFSExtractionRun_API(&m->extObs, m_scratch.data(), count, m_obsWords.data(), &nObsWords,
                                m_obsLevels.data(), &nObsLevels);
    float L = -90.0f;
    float M = 0.0f;
    for (int j = 0; j < nObsLevels; ++j) {
        // Reference and probe words go in as pairs; a word added to just one history would shift
        // all later lags.
        if (nObsWords == nObsLevels && j < nRefWords) {
            m_ref.push_back(m_refWords[static_cast<size_t>(j)]);
            if (static_cast<int>(m_ref.size()) > m_nP + m_nS) m_ref.erase(m_ref.begin());
            m_probe.push_back(m_obsWords[static_cast<size_t>(j)]);
            if (static_cast<int>(m_probe.size()) > m_nP) m_probe.erase(m_probe.begin());
        }
        m_loud.push_back(m_obsLevels[static_cast<size_t>(j)] > m_fLevelThreshold ? 1 : 0);
        if (static_cast<int>(m_loud.size()) > m_nW) m_loud.erase(m_loud.begin());
        L = std::max(L, m_obsLevels[static_cast<size_t>(j)]);
    }
    if (nObsLevels > 0) {
        int loud = 0;
        for (uint8_t b : m_loud) loud += b;
        // Divides by the full window even while it fills: 20 loud blocks of 45 give 0.44.
        M = static_cast<float>(loud) * m_fLoudFactor;
    }
    bool detected = false;
    if (static_cast<int>(m_ref.size()) == m_nP + m_nS && static_cast<int>(m_probe.size()) == m_nP) {
        int dmin = 1 << 30;
        // The last i lines the probe up with the newest reference words, i = 0 with the oldest.
        // With P 45 each lag compares 1440 bits, so a limit of 552 lets about 38 percent differ.
        for (int i = 0; i <= m_nS; ++i) {
            int d = 0;
            for (int j = 0; j < m_nP; ++j) {
                d += std::popcount(m_ref[static_cast<size_t>(i + j)] ^ m_probe[static_cast<size_t>(j)]);
            }
            dmin = std::min(dmin, d);
        }
        m_nLastDmin = dmin;
        detected = L > -45.0f && dmin < m_nDist && M > m_fLoudThreshold;
    }
    // Happens once per object: the second set clears the histories, while the countdown below
    // keeps the suppression going.
    if (detected && m_nState == 0) {
        m_nState = 2;
        ApplySet(true);
    }
    bool suppressing = false;
    if (detected) {
        m_nCountdown = kSuppressFrames;
        suppressing = true;
    } else {
        // After the last detection the count runs from 1500 down to 2, giving 1499 further frames,
        // 1500 in all: 30 s at 20 ms.
        suppressing = m_nCountdown >= 2;
        if (m_nCountdown > 0) --m_nCountdown;
    }
    if (suppressing && m_pMem->instance != nullptr) {
        // Cancellation off, suppression (the notch tracker) on, notch equaliser on.
        int32_t outCount = 0, flag = 0;
        std::memcpy(m_scratch.data(), frame, static_cast<size_t>(count) * 2);
        if (Aecmaec_Process(m_pMem->instance, m_scratch.data(), count, frame, &outCount, &flag, 0, 1) != 0) {
            std::memcpy(frame, m_scratch.data(), static_cast<size_t>(count) * 2);
        }
    }
    WriteReference(frame, count);
    return suppressing;
}

}  // namespace TE
