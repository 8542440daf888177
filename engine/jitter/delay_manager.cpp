#include "engine/jitter/delay_manager.h"

#include <algorithm>
#include <cstdlib>

namespace ZoftJBM {

namespace {
constexpr int32_t kQ30One = 1 << 30;
constexpr int32_t kTargetLimit = 53687091;  // 0.05 in Q30
constexpr int kMaxTargetQ8 = 200 * 256 * 3 / 4;
}  // namespace

DelayManager::DelayManager(int maxPackets, int packetLength, int frameLength, int minDelay, int leastRequired,
                           int maxDelay, TickFn tick)
    : m_nMaxPackets(maxPackets),
      m_nPacketLength(packetLength),
      m_nMinDelay(minDelay),
      m_nMaxDelay(maxDelay),
      m_nLeastRequired(leastRequired),
      m_peak(tick),
      m_nFrameLength(frameLength) {
    Reset();
}

void DelayManager::Reset() {
    m_nRate = 8000;
    m_nPacketLength = 160;
    m_bStreaming = false;
    m_peak.Reset();
    for (int i = 0; i < kHistogramBins; ++i) {
        m_iat[i] = i + 1 < 31 ? ((16386 >> (i + 1)) << 16) : 0;
    }
    m_nForgetFactor = 32418;
    m_nIatCounter = 0;
    m_nBaseTargetLevel = 4;
    m_nTargetLevel = 4 << 8;
    m_bLastCngOrDtmf = true;
    m_nFrameLength = m_nRate / 50;
    m_bFirstPacket = true;
}

int DelayManager::Update(uint16_t seq, uint32_t ts, int rate) {
    if (rate < 1) return -1;
    if (rate != m_nRate) {
        m_nRate = rate;
        SetAudioFrameLength(m_nFrameLength);
    }
    if (m_bFirstPacket) {
        m_nIatCounter = 0;
        m_nLastSeq = seq;
        m_nLastTs = ts;
        m_bFirstPacket = false;
        return 0;
    }

    const int16_t seqDiff = static_cast<int16_t>(seq - m_nLastSeq);
    const int32_t tsDiff = static_cast<int32_t>(ts - m_nLastTs);
    int length = m_nPacketLength;
    if (tsDiff > 0 && seqDiff > 0) length = tsDiff / seqDiff;

    if (length > 0) {
        int iat = (m_nIatCounter + length / 2) / length;
        if (seqDiff > 1) {
            iat = std::max(0, iat - (seqDiff - 1));
        } else if (seqDiff <= 0) {
            iat += static_cast<uint16_t>(m_nLastSeq + 1 - seq);
        }
        const int perFrame = m_nFrameLength > 0 ? length / m_nFrameLength : 1;
        const int index = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(iat) * perFrame, 128));
        UpdateHistogram(index);

        // A packet behind its successors (a re-sent one, as a transport hands them over as they
        // arrive) counts in the histogram by how late it came, so the target holds room for such
        // packets as often as they come; it is no delay peak of the path, whose detector would lift
        // the target to its height and drop it again each time, stretching the audio both ways.
        m_bReordered = seqDiff <= 0;
        int target = CalculateTargetLevel(index);
        m_bReordered = false;
        m_nLeastRequired = target;
        const int slow = m_peak.SlowlyDownCalculateLevel();
        if (slow > 0) target = std::max(target, slow);
        if (m_nFrameLength > 0) {
            if (m_nMinDelay > 0) target = std::max(target, m_nMinDelay * 256 / m_nFrameLength);
            if (m_nMaxDelay > 0) target = std::min(target, m_nMaxDelay * 256 / m_nFrameLength);
        }
        m_nTargetLevel = std::max(std::min(target, kMaxTargetQ8), 256);
    }
    m_nIatCounter = 0;
    m_nLastSeq = seq;
    m_nLastTs = ts;
    return 0;
}

int64_t DecayHistogram(int32_t* bins, int n, int forget) {
    // Each bin becomes floor(bin * forget / 2^15). With bin = h * 2^15 + l (h = bin >> 15, 0 <= l <
    // 2^15) that is h * forget + ((l * forget) >> 15) exactly, and for 0 <= forget <= 2^15 every
    // term fits 32 bits, so the loop runs on 32-bit lanes instead of a 64-bit product per bin.
    int64_t sum = 0;
    for (int i = 0; i < n; ++i) {
        const int32_t bin = bins[i];
        const int32_t decayed = (bin >> 15) * forget + static_cast<int32_t>(((bin & 0x7FFF) * forget) >> 15);
        bins[i] = decayed;
        sum += decayed;
    }
    return sum;
}

void DelayManager::UpdateHistogram(int index) {
    int64_t sum = DecayHistogram(m_iat.data(), kHistogramBins, m_nForgetFactor);
    m_iat[index] += (32768 - m_nForgetFactor) << 15;
    sum += (32768 - m_nForgetFactor) << 15;
    // Bring the probabilities back to a sum of exactly one.
    int64_t deviation = sum - kQ30One;
    for (int i = 0; i < kHistogramBins && deviation != 0; ++i) {
        const int64_t step = std::min<int64_t>(std::llabs(deviation), m_iat[i] >> 4);
        if (deviation > 0) {
            m_iat[i] -= static_cast<int32_t>(step);
            deviation -= step;
        } else {
            m_iat[i] += static_cast<int32_t>(step);
            deviation += step;
        }
    }
    m_nForgetFactor += (32748 - m_nForgetFactor) >> 2;
}

int DelayManager::CalculateTargetLevel(int iat) {
    int64_t remainder = kQ30One - static_cast<int64_t>(m_iat[0]);
    int index = 0;
    while (remainder > kTargetLimit && index < kHistogramBins - 1) {
        ++index;
        remainder -= m_iat[index];
    }
    m_nBaseTargetLevel = index;
    const bool held = m_peak.m_bHeldLevel;
    int target = index;
    if ((!m_bReordered && m_peak.Update(iat, index)) || held)
        target = std::max(target, m_peak.MaxPeakHeight());
    target = std::max(target, 1) << 8;
    m_nTargetLevel = target;
    return target;
}

int DelayManager::SetPacketAudioLength(int n) {
    if (n < 1) return -1;
    // Longer packets come further apart: each came as a peak against a target of shorter ones. Once
    // the packets are shorter again those peaks and the levels they hold tell nothing of the path,
    // and holding them would keep the target (and the audio buffered) at the longer packets' for
    // seconds.
    if (n < m_nPacketLength) m_peak.Forget();
    m_nPacketLength = n;
    m_nIatCounter = 0;
    m_bLastCngOrDtmf = true;
    return 0;
}

int DelayManager::SetAudioFrameLength(int n) {
    if (n < 1) return -1;
    m_nFrameLength = n;
    m_peak.SetPacketAudioLength(static_cast<int>(static_cast<int64_t>(n) * 1000 / m_nRate));
    m_nIatCounter = 0;
    m_bLastCngOrDtmf = true;
    return 0;
}

int DelayManager::AverageIAT() const {
    int64_t mean = 0;
    for (int i = 0; i < kHistogramBins; ++i) mean += static_cast<int64_t>(m_iat[i]) * i;
    return static_cast<int>(mean >> 22);  // Q30 x frames -> Q8 frames
}

void DelayManager::UpdateCounters(int samples) {
    m_nIatCounter += samples;
    if (m_nRate > 0)
        m_peak.IncrementCounter(static_cast<int>(static_cast<int64_t>(samples) * 1000 / m_nRate));
}

void DelayManager::BufferLimits(int* lower, int* higher) const {
    if (lower == nullptr || higher == nullptr) return;
    *lower = m_nTargetLevel * 3 / 4;
    const int packet = m_nPacketLength < 1 ? -1 : std::max(m_nPacketLength, 160);
    const int window = packet < 0 || m_nFrameLength < 1 ? 0x7FFF : packet * 256 / m_nFrameLength;
    *higher = std::max(m_nTargetLevel, *lower + window);
}

bool DelayManager::SetMinimumDelay(int samples) {
    const bool aboveMax = m_nMaxDelay > 0 && m_nMaxDelay < samples;
    const bool aboveList = m_nPacketLength > 0 && samples > m_nPacketLength * 200 * 3 / 4;
    m_nMinDelay = (aboveMax || aboveList) ? m_nMaxDelay : samples;
    return true;
}

bool DelayManager::SetMaximumDelay(int samples) {
    if (samples == 0) {
        m_nMaxDelay = 0;
        return true;
    }
    if (samples < m_nMinDelay || samples < m_nPacketLength) return false;
    m_nMaxDelay = samples;
    return true;
}

void BufferLevelFilter::Reset() {
    m_nFactor = 246;
    m_nLevel = 0;
}

void BufferLevelFilter::SetTargetBufferLevel(int frames) {
    m_nFactor = frames <= 1 ? 236 : frames <= 3 ? 241 : frames <= 7 ? 246 : 251;
}

void BufferLevelFilter::Update(int bufferFrames, int stretchedSamples, int packetSamples) {
    m_nLevel = ((m_nFactor * m_nLevel) >> 8) + (256 - m_nFactor) * bufferFrames;
    if (stretchedSamples != 0 && packetSamples > 0) {
        m_nLevel = std::max(0, m_nLevel - stretchedSamples * 256 / packetSamples);
    }
}

}  // namespace ZoftJBM
