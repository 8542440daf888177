#pragma once
// The room logic's own traffic figures for the room's end report: byte samplers of what it sent and
// received (audio, video, all), samplers of the receive sequence gaps, and twelve distributions of
// the per-period rates, the server's view of the upstream loss and the receive gaps. The hello timer
// closes a period at every hello answer; the session copies the distributions into the report content
// when the room closes.
#include <cstdint>
#include <mutex>

#include "report/avg_report_content.h"
#include "report/vjx_detail_stat.h"
#include "report/vjx_sample_stat.h"

namespace korvane::av {

class CAVGRoomReportStats {
public:
    enum Dist {
        kAudioSendRate,
        kAudioRecvRate,
        kAudioUpLoss,
        kAudioGap,
        kTotalSendRate,
        kTotalRecvRate,
        kTotalUpLoss,
        kTotalGap,
        kVideoSendRate,
        kVideoRecvRate,
        kVideoUpLoss,
        kVideoGap,
        kDistCount,
    };
    // Which directions are on (the quality report's user states 0..3: own audio, own video, the other
    // members' audio, their video).
    struct Active {
        bool sendAudio = false, sendVideo = false, recvAudio = false, recvVideo = false;
    };
    static constexpr uint32_t kIdle = 0xFFFFFFFFu;
    static constexpr uint32_t kPeriodMs = 2000;

    explicit CAVGRoomReportStats(CVjxSampleStat::TickSource clock = &VJX_GetTickCount);

    // Media bytes sent or received; audio is type 1, video types 2 to 7.
    void OnSent(uint8_t type, uint32_t bytes);
    void OnReceived(uint8_t type, uint32_t bytes);
    // Packets the receive sequence trackers found missing in one gap.
    void OnGap(bool video, uint32_t lost);
    // Closes the report period: the rates of the directions that are on (kbit/s over the period),
    // kIdle for the others.
    void UpdateReportContent(const Active& active);
    // At a hello answer: the server's upstream loss (answer field 1) and the period's average gaps.
    void OnHelloReply(uint32_t upLoss);
    // Writes the averages (as sums over the content's audio update count, which divides them) and
    // the non-empty distributions into content; rttAverage is the hello round-trip average (ms).
    void FillContent(AVGReportContent::tagAVGAllReportContent& content, uint32_t rttAverage);

    const CVjxDetailStat& Distribution(Dist which) const { return m_dist[which]; }

private:
    std::mutex m_lock;
    CVjxSampleStat m_audioSent, m_videoSent, m_totalSent;
    CVjxSampleStat m_audioRecv, m_videoRecv, m_totalRecv;
    CVjxSampleStat m_audioGaps, m_videoGaps;
    uint32_t m_audioGapAvg = 0, m_videoGapAvg = 0;  // of the last closed period
    CVjxDetailStat m_dist[kDistCount];
};

}  // namespace korvane::av
