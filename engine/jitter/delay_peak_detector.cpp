/*
 * Decides from packet inter-arrival times whether delay peaks recur, and remembers how high they
 * were. Update tests each arrival against the target, while IncrementCounter, called between
 * updates, supplies the time from one peak to the next. Recorded peaks feed two memories: a
 * short-lived list behind MaxPeakHeight and MaxPeakPeriod, and two decay records read by
 * SlowlyDownCalculateLevel. SetPacketAudioLength belongs before the first Update, since the peak
 * threshold is 0 until then.
 */
#include "engine/jitter/delay_peak_detector.h"

#include <algorithm>

#include "engine/os/tick_count.h"

namespace ZoftJBM {

uint32_t EngineTickMs() {
    return static_cast<uint32_t>(xc_tick_count());
}

namespace {
constexpr int kMaxPeakPeriodMs = 5000;
constexpr int kResetPeriodMs = 10000;
constexpr int kSlowDecayStepMs = 60;
constexpr int kSlowDecayFloorMs = 120;
}  // namespace

DelayPeakDetector::DelayPeakDetector(TickFn tick) : m_pTick(tick) {
    Reset();
}

// The decay records, threshold and frame length survive this; zeroing m_nPeaks is enough to hide
// the old array entries.
void DelayPeakDetector::Reset() {
    m_nPeriodCounter = -1;
    m_bPeakFound = false;
    m_nPeaks = 0;
    m_nHeldLevelMs = 0;
    m_bHeldLevel = false;
}

void DelayPeakDetector::Forget() {
    Reset();
    m_slow[0] = m_slow[1] = SlowDecay{};
}

void DelayPeakDetector::SetPacketAudioLength(int ms) {
    m_nFrameMs = ms;
    if (ms > 0) m_nThreshold = 78 / ms;
}

int DelayPeakDetector::MaxPeakHeight() const {
    int height = -1;
    for (const Peak& peak : peaks()) height = std::max(height, peak.height);
    if (m_bHeldLevel && m_nFrameMs > 0) height = std::max(height, HeldFrames());
    return height;
}

int DelayPeakDetector::MaxPeakPeriod() const {
    int period = -1;
    for (const Peak& peak : peaks()) period = std::max(period, peak.period_ms);
    return period;
}

bool DelayPeakDetector::Update(int iat, int target) {
    // Doubling matters while target is below the threshold: with threshold 3 and target 2, 5
    // frames is a peak though not above 2 + 3. With target 10 the first test decides, from 14
    // frames up.
    bool peak = iat > target + m_nThreshold || iat > 2 * target;
    if (m_bHeldLevel && m_nFrameMs > 0) {
        const int held = HeldFrames();
        peak = peak || held > target + m_nThreshold || held > 2 * target;
    }
    if (peak) {
        if (m_nPeriodCounter == -1) {
            m_nPeriodCounter = 0;
        } else if (m_nPeriodCounter > kResetPeriodMs) {
            // The counter is back at -1 after this, so the next peak only starts a new count.
            Reset();
        } else if (m_nPeriodCounter > kMaxPeakPeriodMs) {
            m_nPeriodCounter = 0;
        } else {
            const uint32_t now = m_pTick();
            const int height = m_bHeldLevel ? std::max(iat, HeldFrames()) : iat;
            AddPeak({m_nPeriodCounter, height, now});
            ForgetOldPeaks(now);
            // Replacing the lower record keeps the two highest levels: 10 and 12 followed by 11
            // leaves 11 and 12.
            SlowDecay& lower = m_slow[0].level <= m_slow[1].level ? m_slow[0] : m_slow[1];
            const int wanted = (m_bHeldLevel && HeldFrames() > iat) ? HeldFrames() : iat;
            if (lower.level < wanted) {
                lower.steps = 1;
                lower.level = wanted;
                lower.level_ms = wanted * m_nFrameMs;
                lower.time = now;
            }
            m_nPeriodCounter = 0;
        }
    }
    // Runs for ordinary packets too, so the state lapses once no peak has come for twice the
    // longest period, 2000 ms for peaks 1000 ms apart.
    m_bPeakFound = m_nPeaks >= 2 && m_nPeriodCounter <= 2 * MaxPeakPeriod();
    return m_bPeakFound;
}

void DelayPeakDetector::AddPeak(const Peak& peak) {
    if (m_nPeaks == m_peaks.size()) {
        std::move(m_peaks.begin() + 1, m_peaks.end(), m_peaks.begin());
        --m_nPeaks;
    }
    m_peaks[m_nPeaks++] = peak;
}

void DelayPeakDetector::ForgetOldPeaks(uint32_t now) {
    const auto end = std::remove_if(m_peaks.begin(), m_peaks.begin() + m_nPeaks, [&](const Peak& p) {
        // Unsigned subtraction keeps the age right across a tick wrap. A 10-frame peak at 20 ms
        // per frame lives 400 ms.
        return static_cast<int64_t>(now - p.time) > 2LL * p.height * m_nFrameMs;
    });
    m_nPeaks = static_cast<size_t>(end - m_peaks.begin());
}

void DelayPeakDetector::IncrementCounter(int ms) {
    if (m_nPeriodCounter >= 0) m_nPeriodCounter += ms;
}

int DelayPeakDetector::PowPeakTime(int ms, int steps) {
    const int factor = steps == 1 ? 4 : steps == 2 ? 8 : steps == 3 ? 16 : 32;
    return static_cast<int>(std::min<int64_t>(static_cast<int64_t>(ms) * factor, 10000));
}

int DelayPeakDetector::SlowlyDownCalculateLevel() {
    if (m_slow[0].level == 0 || m_slow[1].level == 0) return 0;
    const uint32_t now = m_pTick();
    for (SlowDecay& record : m_slow) {
        // Adding back the steps already taken restores the original peak, so holds lengthen as the
        // level falls: 240 ms is held 960 ms, then 180 ms for 1920 and 120 ms for 3840.
        const int hold = PowPeakTime(record.level_ms + kSlowDecayStepMs * (record.steps - 1), record.steps);
        if (static_cast<int64_t>(now - record.time) <= hold) continue;
        if (record.level_ms < kSlowDecayFloorMs) {
            record = SlowDecay{};
        } else {
            record.level_ms -= kSlowDecayStepMs;
            record.level = m_nFrameMs > 0 ? record.level_ms / m_nFrameMs : 0;
            record.time = now;
            ++record.steps;
        }
    }
    return std::max(m_slow[0].level, m_slow[1].level) << 8;
}

}  // namespace ZoftJBM
