// The room logic's feed into the room's end report and the quality report: the per-period traffic
// distributions, the averages written when the session closes, and the audio-video synchronisation
// samples of the 500 ms timer.
#include "report/av_quality_report.h"
#include "report/avg_quality_statistics.h"
#include "room/protocol/av_assert.h"
#include "room/session/avg_room_logic.h"
#include "room/transport/avg_inside_param_impl.h"

namespace korvane::av {

void CAVGRoomLogic::ReportPeriodEnd(const tagHelloReply* reply) {
    CAVGRoomReportStats::Active active;
    if (AVQualityReport* report = AVQualityReport::GetInstance()) {
        active.sendAudio = report->GetUserState(AVQualityReport::kOwnAudioOn);
        active.sendVideo = report->GetUserState(1);
        active.recvAudio = report->GetUserState(AVQualityReport::kOtherAudioOn);
        active.recvVideo = report->GetUserState(3);
    }
    m_reportStats.UpdateReportContent(active);
    if (reply != nullptr) m_reportStats.OnHelloReply(reply->wValue1);
}

void CAVGRoomLogic::GetAVQulityInfo(AVGReportContent::tagAVGAllReportContent* content) {
    if (content == nullptr) {
        AVAssertFail();
        return;
    }
    uint32_t rtt = 0;
    {
        std::lock_guard<std::mutex> guard(m_statLock);
        m_rttSampler.ResetEx();
        rtt = m_rttSampler.GetValueAvg(1);
    }
    m_reportStats.FillContent(*content, rtt);
}

void CAVGRoomLogic::SyncTick() {
    AVGQualityStatistics* raw = nullptr;
    AVScopePtr<AVGQualityStatistics> stats;
    if (AVGQualityStatistics::GetInstance(&raw)) stats.Attach(raw);
    // The six per-member marks the quality statistics keep, in their declaration order.
    const auto values = [&stats](uint64_t member) {
        CAVGSyncStat::MemberValues p;
        if (!stats) return p;
        std::lock_guard<std::mutex> guard(stats->m_mapsLock);
        const std::map<uint64_t, uint32_t>* maps[6] = {
            &stats->m_audioSyncMap,     &stats->m_videoSyncMap,     &stats->m_subVideoSyncMap,
            &stats->m_audioRecvSyncMap, &stats->m_videoRecvSyncMap, &stats->m_subVideoRecvSyncMap};
        for (size_t i = 0; i < 6; ++i) {
            auto it = maps[i]->find(member);
            if (it != maps[i]->end()) p[i] = it->second;
        }
        return p;
    };
    CAVGInsideParamImpl* inside = CAVGInsideParamImpl::GetInstance();
    m_syncStat.Sample(values, [inside](uint64_t member, int32_t d1, int32_t d2, int32_t d3) {
        if (inside) inside->SetSyncDiff(member, d1, d2, d3);
    });
    if (AVQualityReport* report = AVQualityReport::GetInstance()) {
        const auto buckets = m_syncStat.Histogram();
        report->SetAVSyncInfo(buckets[0], buckets[1], buckets[2], buckets[3], buckets[4], buckets[5],
                              m_syncStat.MaxConsecutive(1), m_syncStat.MaxConsecutive(2),
                              m_syncStat.MaxConsecutive(3), m_syncStat.TotalCount());
    }
}

}  // namespace korvane::av
