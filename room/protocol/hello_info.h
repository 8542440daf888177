#pragma once
// CHelloInfo: the stream counters of one hello period: packets and bytes sent and received, the
// received sequence span and its loss gaps, and the sizes of received video and audio packets. Fed
// from the media threads and read and reset on the worker task without a lock (the counters are
// relaxed atomics, the size statistics lock themselves), so a count may land in the neighbouring
// period.
#include <atomic>
#include <cstdint>

#include "report/vjx_sample_stat.h"
#include "runtime/sdk/av_object.h"

namespace korvane::av {

struct tagStreamPacket;

class CHelloInfo : public AVObject {
public:
    CHelloInfo();

    // Begin time 0, begin tick now (ms).
    void Init();
    // Starts a period: the two begin values, counters, sequences and the statistics' totals cleared.
    void Reset(uint32_t beginTime, uint32_t beginTick);
    // One more sent packet of len bytes.
    void OnSendStream(const uint8_t* data, uint32_t len);
    // Counts a received packet by its sequence and frame length; null is ignored.
    void OnRecvStream(tagStreamPacket* packet);
    // Adds the packet's data length (bytes) to the video / audio size statistic; null is ignored.
    void OnVideoRecvStream(tagStreamPacket* packet);
    void OnAudioRecvStream(tagStreamPacket* packet);
    // Expected packets of the period: the received sequence span, or the received count when larger.
    uint32_t CalcPacketExpectRecv() const;

    uint32_t GetBeginTime() const { return m_dwBeginTime; }
    uint64_t GetBeginTick() const { return m_u64BeginTick; }
    uint32_t GetSendPackets() const { return m_dwSendPackets.load(std::memory_order_relaxed); }
    uint32_t GetSendBytes() const { return m_dwSendBytes.load(std::memory_order_relaxed); }
    uint32_t GetRecvPackets() const { return m_dwRecvPackets.load(std::memory_order_relaxed); }
    uint32_t GetRecvBytes() const { return m_dwRecvBytes.load(std::memory_order_relaxed); }
    uint32_t GetFirstSeq() const { return m_dwFirstSeq.load(std::memory_order_relaxed); }
    uint32_t GetLastSeq() const { return m_dwLastSeq.load(std::memory_order_relaxed); }
    // One sample per gap: the number of missing packets.
    CVjxSampleStat& LossGaps() { return m_lossGaps; }
    CVjxSampleStat& VideoSizes() { return m_videoSizes; }
    CVjxSampleStat& AudioSizes() { return m_audioSizes; }

private:
    uint32_t m_dwBeginTime = 0;   // the previous period's end time
    uint64_t m_u64BeginTick = 0;  // ms
    // Counted on the engine's sending thread and the receiving thread, reset and read by the hello on
    // the room's task.
    std::atomic<uint32_t> m_dwSendPackets{0};
    std::atomic<uint32_t> m_dwSendBytes{0};
    std::atomic<uint32_t> m_dwRecvPackets{0};
    std::atomic<uint32_t> m_dwRecvBytes{0};
    std::atomic<uint32_t> m_dwFirstSeq{0};  // first received sequence minus 1; 0 while none was counted
    std::atomic<uint32_t> m_dwLastSeq{0};   // highest received sequence
    CVjxSampleStat m_lossGaps{1};
    CVjxSampleStat m_videoSizes{1};
    CVjxSampleStat m_audioSizes{1};
};

}  // namespace korvane::av
