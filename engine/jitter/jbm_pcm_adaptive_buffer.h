#pragma once
// CJbmPcmAdaptiveBuffer: the decoded side of one jitter channel: a ring of 16 one-frame PCM slots,
// the leftover PCM between the slots and the output (possibly time-scaled), the time-scale
// modifier, the concealment, the delay estimator set and the playout statistics. Everything is
// allocated by Init (once per decoder format), so the render pull never allocates.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/jitter/delay_manager.h"
#include "engine/jitter/lowc_fe.h"
#include "engine/jitter/time_scale.h"

namespace ZoftJBM {
// The statistics base of the adaptive buffer (it carries no data of its own).
class StatisticsCalculator {
public:
    virtual ~StatisticsCalculator() = default;
};
}  // namespace ZoftJBM

namespace TE {

class CJbmPcmAdaptiveBuffer : public ZoftJBM::StatisticsCalculator {
public:
    static constexpr int kSlots = 16;
    static constexpr int kReportHistory = 10;

    struct Slot {
        uint8_t* pData = nullptr;
        uint16_t nFill = 0;  // bytes
        uint32_t bFilled = 0;
        char bConcealed = 0;
        uint32_t nTick = 0;  // capture tick, ms
    };
    struct ReportEntry {
        int nFecRedundancy = -1;
        int nLeastMs = -1;
    };

    explicit CJbmPcmAdaptiveBuffer(ZoftJBM::TickFn tick = ZoftJBM::EngineTickMs);

    // Sets up for a decoder format: empty slots of one frame each, the leftover, the modifier,
    // the concealment and a fresh estimator set.
    void Init(int rate, int channels, int frameMs, int bits = 16);
    // Frees everything and clears the initialised flag.
    void Uninit();
    // Copies bytes into the slot at the write index; a slot that becomes full is marked filled
    // (with the concealment flag and tick) and the write index advances. data and bytes advance.
    void PutFrame(uint8_t*& data, int& bytes, int unused, char concealed, unsigned tick);
    // Drops k of the oldest held frames to make room in a full ring.
    void DropOldestFrames(int k);
    // Empties every slot and the leftover.
    void ClearPcm();
    // Feeds played audio (samples interleaved) to the concealment history in 10 ms blocks.
    void SavePLCHistoryData(short* pcm, unsigned samples);
    // One concealed 10 ms block (samples interleaved) into pcm.
    void Do10msPcmPlc(short* pcm, unsigned samples);
    // Samples per channel held in the slots and in the leftover.
    int SlotSamples() const { return m_nFramesHeld * (m_nRate / 1000) * m_nFrameMs; }
    int LeftoverSamples() const { return m_nChannels > 0 ? m_nLeftBytes / 2 / m_nChannels : 0; }
    // Zeroes the running statistics (report and detector counters).
    void ZeroStatistics();

    bool m_bInit = false;
    Slot m_slots[kSlots];
    int m_nRead = 0, m_nWrite = 0;
    int m_nFrameBytes = 0, m_nTotalBytes = 0;
    int m_nFramesHeld = 0;
    int m_nChannels = 1, m_nRate = 8000, m_nFrameMs = 20;
    std::vector<uint8_t> m_slotData;
    std::vector<uint8_t> m_leftover;
    int m_nLeftBytes = 0, m_nLeftRead = 0, m_nLeftWrite = 0;
    TimeScaleState m_tsm;
    std::unique_ptr<ZoftLowcFE> m_pPlc;
    std::vector<int16_t> m_mono;
    std::vector<int16_t> m_stretch;  // output of the modifier (2 frames)

    int m_nConsecutivePlc = 0;
    char m_bPrevConcealed = 0;
    int m_nStretched = 0;  // samples per channel since the last level-filter update
    int m_nStartCountdown = 25;
    uint32_t m_nLastReportTime = 0;
    int m_nPacketsReceived = 0;

    std::unique_ptr<ZoftJBM::DelayManager> m_pDelay;
    ZoftJBM::BufferLevelFilter m_filter;
    ReportEntry m_history[kReportHistory];
    int m_nLastTargetMs = 0;
    int m_nHeldArqMs = 0;
    bool m_bReported = false;

    // Report-period counters, samples per channel.
    int64_t m_nAccelerated = 0, m_nExpanded = 0, m_nPlcDecoder = 0, m_nPlcPlayout = 0;
    int64_t m_nDiscarded = 0, m_nLost = 0, m_nElapsed = 0;

    // Read and cleared by the speech-break detector.
    double m_fAccelerateAcc = 0, m_fAccelerateRun = 0, m_fExpandAcc = 0, m_fExpandRun = 0;
    int m_nPlcBlocks = 0, m_nPlcRun = 0, m_nLongPlcRuns = 0;

private:
    ZoftJBM::TickFn m_pTick;
};

}  // namespace TE
