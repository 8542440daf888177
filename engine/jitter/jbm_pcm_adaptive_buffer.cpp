/*
 * Holds one channel's decoded PCM in a ring of one-frame slots, together with the leftover,
 * concealment and estimator objects that serve it. Init lays out the slot memory and must run
 * before PutFrame accepts data. PutFrame fills at the write index, while the owner reads at the
 * read index and updates the public counters itself. Played audio comes back through
 * SavePLCHistoryData, which gives Do10msPcmPlc its material when the ring runs dry.
 */
#include "engine/jitter/jbm_pcm_adaptive_buffer.h"

#include <algorithm>
#include <cstring>

namespace TE {

CJbmPcmAdaptiveBuffer::CJbmPcmAdaptiveBuffer(ZoftJBM::TickFn tick) : m_pTick(tick) {}

void CJbmPcmAdaptiveBuffer::Init(int rate, int channels, int frameMs, int bits) {
    Uninit();
    m_nRate = rate;
    m_nChannels = channels;
    m_nFrameMs = frameMs;
    // The rate is first cut to whole samples per millisecond: 16000 Hz, 20 ms, 16 bits and one
    // channel give 16 * 20 * 16 / 8 = 640 bytes.
    m_nFrameBytes = rate / 1000 * frameMs * bits / 8 * channels;
    m_nTotalBytes = kSlots * m_nFrameBytes;
    m_slotData.assign(static_cast<size_t>(m_nTotalBytes), 0);
    // Slots point into m_slotData, so that vector must not be resized while they are in use.
    for (int i = 0; i < kSlots; ++i) m_slots[i] = Slot{m_slotData.data() + i * m_nFrameBytes};
    m_nRead = m_nWrite = m_nFramesHeld = 0;
    m_leftover.assign(static_cast<size_t>(m_nTotalBytes), 0);
    m_nLeftBytes = m_nLeftRead = m_nLeftWrite = 0;
    m_tsm.Init(rate, channels);
    m_pPlc = std::make_unique<ZoftLowcFE>();
    m_mono.assign(static_cast<size_t>(rate / 100), 0);
    m_stretch.assign(static_cast<size_t>(std::max(m_nFrameBytes, 2)), 0);  // 2 frames of 16-bit samples
    const int frameSamples = rate / 1000 * frameMs;
    m_pDelay = std::make_unique<ZoftJBM::DelayManager>(200, 160, 160, 0, 1024, 1024, m_pTick);
    m_pDelay->SetAudioFrameLength(frameSamples > 0 ? frameSamples : 160);
    m_filter.Reset();
    for (ReportEntry& entry : m_history) entry = ReportEntry{};
    m_nStartCountdown = 25;
    m_nConsecutivePlc = 0;
    m_bPrevConcealed = 0;
    m_nStretched = 0;
    ZeroStatistics();
    m_bInit = true;
}

void CJbmPcmAdaptiveBuffer::Uninit() {
    m_bInit = false;
    m_slotData.clear();
    m_slotData.shrink_to_fit();
    for (Slot& slot : m_slots) slot = Slot{};
    m_leftover.clear();
    m_leftover.shrink_to_fit();
    m_nLeftBytes = m_nLeftRead = m_nLeftWrite = 0;
    m_nFramesHeld = m_nRead = m_nWrite = 0;
    m_pPlc.reset();
    m_pDelay.reset();
}

// One call fills at most one slot, so the caller loops until bytes reaches 0. With 320-byte
// frames, 400 bytes fill one slot and leave 80 in the next, which does not count as held yet. If
// the slot at the write index is still full, nothing moves and bytes stays unchanged, which the
// caller must treat as a stop.
void CJbmPcmAdaptiveBuffer::PutFrame(uint8_t*& data, int& bytes, int, char concealed, unsigned tick) {
    if (!m_bInit || bytes <= 0) return;
    Slot& slot = m_slots[m_nWrite];
    const int n = std::min(bytes, m_nFrameBytes - slot.nFill);
    // A frame decoded in place is there already.
    if (data != slot.pData + slot.nFill) std::memcpy(slot.pData + slot.nFill, data, static_cast<size_t>(n));
    slot.nFill = static_cast<uint16_t>(slot.nFill + n);
    data += n;
    bytes -= n;
    if (slot.nFill >= m_nFrameBytes) {
        slot.bFilled = 1;
        slot.bConcealed = concealed;
        slot.nTick = tick;
        ++m_nFramesHeld;
        m_nWrite = (m_nWrite + 1) % kSlots;
    }
}

// Relies on a full ring, where the write index equals the old read index and the slots from it
// onward are the oldest. With 16 held, both indices at 5 and k = 4, slots 5 to 8 are emptied,
// reading resumes at 9 and 12 frames remain.
void CJbmPcmAdaptiveBuffer::DropOldestFrames(int k) {
    k = std::min(k, m_nFramesHeld);
    m_nRead = (m_nRead + k) % kSlots;
    for (int i = 0; i < k; ++i) {
        Slot& slot = m_slots[(m_nWrite + i) % kSlots];
        slot.nFill = 0;
        slot.bFilled = 0;
    }
    m_nFramesHeld -= k;
}

void CJbmPcmAdaptiveBuffer::ClearPcm() {
    for (Slot& slot : m_slots) {
        if (slot.pData != nullptr) std::memset(slot.pData, 0, static_cast<size_t>(m_nFrameBytes));
        slot.nFill = 0;
        slot.bFilled = 0;
        slot.bConcealed = 0;
    }
    m_nRead = m_nWrite = m_nFramesHeld = 0;
    m_nLeftBytes = m_nLeftRead = m_nLeftWrite = 0;
}

void CJbmPcmAdaptiveBuffer::SavePLCHistoryData(short* pcm, unsigned samples) {
    if (!m_pPlc || m_nChannels < 1) return;
    const unsigned block = static_cast<unsigned>(m_nRate / 100);
    const unsigned ch = static_cast<unsigned>(m_nChannels);
    // Samples after the last complete 10 ms block are left out of the history.
    for (unsigned start = 0; start + block * ch <= samples; start += block * ch) {
        // Mono audio goes into the history as it is played; other layouts are mixed down to one
        // channel first. Stereo, the other common case, avoids a division by a run-time channel
        // count on every sample (the same values: a sum over two divided by two).
        if (ch == 1) {
            m_pPlc->keephistory(pcm + start, m_nRate);
            continue;
        }
        if (ch == 2) {
            for (unsigned i = 0; i < block; ++i)
                m_mono[i] = static_cast<int16_t>((pcm[start + 2 * i] + pcm[start + 2 * i + 1]) / 2);
        } else {
            for (unsigned i = 0; i < block; ++i) {
                int sum = 0;
                for (unsigned c = 0; c < ch; ++c) sum += pcm[start + i * ch + c];
                m_mono[i] = static_cast<int16_t>(sum / static_cast<int>(ch));
            }
        }
        m_pPlc->keephistory(m_mono.data(), m_nRate);
    }
}

// The concealer produces one channel, which is copied to each output channel. A pcm area shorter
// than one block is left untouched.
void CJbmPcmAdaptiveBuffer::Do10msPcmPlc(short* pcm, unsigned samples) {
    if (!m_pPlc || m_nChannels < 1) return;
    const unsigned block = static_cast<unsigned>(m_nRate / 100);
    const unsigned ch = static_cast<unsigned>(m_nChannels);
    if (samples < block * ch) return;
    std::fill(m_mono.begin(), m_mono.end(), 0);
    m_pPlc->dofe(m_mono.data(), m_nRate);
    for (unsigned i = 0; i < block; ++i) {
        for (unsigned c = 0; c < ch; ++c) pcm[i * ch + c] = m_mono[i];
    }
}

void CJbmPcmAdaptiveBuffer::ZeroStatistics() {
    m_nAccelerated = m_nExpanded = m_nPlcDecoder = m_nPlcPlayout = 0;
    m_nDiscarded = m_nLost = m_nElapsed = 0;
    m_nPacketsReceived = 0;
    m_nLastReportTime = 0;
    // Makes the owner's next report run at once instead of waiting for the period to end.
    m_bReported = false;
}

}  // namespace TE
