// The room logic's feed into the room's end report and the quality report: the per-period traffic
// distributions, the averages written when the session closes, and the audio-video synchronisation
// samples of the 500 ms timer.
#include "report/av_quality_report.h"
#include "report/avg_quality_statistics.h"
#include "room/protocol/av_assert.h"
#include "room/session/avg_room_logic.h"
#include "room/transport/avg_inside_param_impl.h"

namespace korvane::av {

// Feeds the room's end report and the quality report from the room's own measurements. The hello
// reply goes to the report statistics, while the sent hello, joined with the room statistic words,
// becomes a snapshot that callers copy out under m_paraLock. The round-trip average is read under
// a separate lock, m_statLock. The synchronisation tick looks up per-member marks, lets the
// sampler work on them and then passes its totals on. The report singletons may be null, and the
// steps that do not need them still run.
void CAVGRoomLogic::ReportPeriodEnd(const tagHelloReply* reply) {
    CAVGRoomReportStats::Active active;
    if (AVQualityReport* report = AVQualityReport::GetInstance()) {
        active.sendAudio = report->GetUserState(AVQualityReport::kOwnAudioOn);
        active.sendVideo = report->GetUserState(1);
        active.recvAudio = report->GetUserState(AVQualityReport::kOtherAudioOn);
        active.recvVideo = report->GetUserState(3);
    }
    // Without a report instance the four flags keep their defaults, and the update still runs.
    m_reportStats.UpdateReportContent(active);
    if (reply != nullptr) m_reportStats.OnHelloReply(reply->wValue1);
}

// A null hello leaves the previous snapshot untouched. The statistics are fetched before
// m_paraLock is taken, so GetStat never runs under it.
void CAVGRoomLogic::SaveParas(const tagHelloSend* hello) {
    if (hello == nullptr) {
        AVAssertFail();
        return;
    }
    tagAVGRoomStat stat;
    GetStat(&stat);
    const uint32_t* w = stat.dwValue;
    std::lock_guard<std::mutex> guard(m_paraLock);
    RoomStatParam& p = m_paras;
    p.tickCountBegin = hello->dwUTimeBegin;
    p.tickCountEnd = hello->dwUTimeEnd;
    // The period is two seconds: packets / 2 per second, bytes / 256 about kbit/s.
    p.recvPacketRate = hello->dwRecvPkg / 2;
    p.sendPacketRate = hello->dwValue14 / 2;
    // Integer division: 64000 bytes in a period store 250, where the exact figure is 256 kbit/s.
    p.kbpsRecv = hello->dwRecvBytes / 256;
    p.kbpsSend = hello->dwByteCount / 256;
    p.rtt = hello->dwRTT;
    // Several statistic words pack two 16-bit values: 0x00140005 here gives loss 5 and gap 20.
    p.recvLossRate = static_cast<uint16_t>(w[7] & 0xFFFF);
    p.recvGapAvg = static_cast<uint16_t>(w[7] >> 16);
    p.appCpu = hello->wExeCpuRate;
    p.sysCpu = hello->wSysCpuRate;
    // The server's measure of this member's up-link loss, the audio loss of a voice member.
    p.sendLossRate = static_cast<uint16_t>(w[4] & 0xFFFF);
    p.sendLossValue2 = static_cast<uint16_t>(w[4] >> 16);
    p.sendAudioLossRate = p.sendLossRate;
    // A transport loss above 100 % is not a loss figure: the last plausible one stays.
    constexpr uint32_t kMaxLoss = 9999;
    // The limit is inclusive: 9999 is stored, while 10000 leaves the earlier value.
    if ((w[11] >> 16) <= kMaxLoss) p.sendLossRateUdt = static_cast<uint16_t>(w[11] >> 16);
    if ((w[12] >> 16) <= kMaxLoss) p.recvLossRateUdt = static_cast<uint16_t>(w[12] >> 16);
    p.udtUnsend = w[14];
    // A zero address or port keeps the last known one, but the flags below are overwritten each
    // time.
    if (w[18] != 0) p.interfaceIp = w[18];
    if ((w[19] >> 16) != 0) p.interfacePort = static_cast<uint16_t>(w[19] >> 16);
    p.isTcp = static_cast<uint8_t>(w[19] & 0xFF);
    p.isOc = static_cast<uint8_t>(w[21] & 0xFF);
    p.udtEnable = static_cast<uint8_t>((w[21] >> 8) & 0xFF);
    p.clientIp = w[20];
    const tagAudioReportState& audio = hello->audioReport;
    // The snapshot holds its own copy of the array, which must have at least dwChannelCount
    // entries. A hello without one clears the list, so no earlier period's channels linger.
    if (audio.pChannelInfo)
        p.channelReports.assign(audio.pChannelInfo.get(), audio.pChannelInfo.get() + audio.dwChannelCount);
    else
        p.channelReports.clear();
}

// Copies under the lock SaveParas writes under, so a caller never gets a mix of two periods.
bool CAVGRoomLogic::GetParas(RoomStatParam* param) {
    if (param == nullptr) return AVAssertFail();
    std::lock_guard<std::mutex> guard(m_paraLock);
    *param = m_paras;
    return true;
}

void CAVGRoomLogic::GetAVQulityInfo(AVGReportContent::tagAVGAllReportContent* content) {
    if (content == nullptr) {
        AVAssertFail();
        return;
    }
    uint32_t rtt = 0;
    {
        // The inner block releases m_statLock before FillContent runs; only the average leaves it.
        std::lock_guard<std::mutex> guard(m_statLock);
        m_rttSampler.ResetEx();
        rtt = m_rttSampler.GetValueAvg(1);
    }
    m_reportStats.FillContent(*content, rtt);
}

void CAVGRoomLogic::ReportSyncPeriod(int32_t largestMs) {
    AVGQualityStatistics* raw = nullptr;
    if (AVGQualityStatistics::GetInstance(&raw)) {
        AVScopePtr<AVGQualityStatistics> stats;
        stats.Attach(raw);
        stats->AddAVSyncPeriodMax(largestMs);
        stats->ClearSyncMaps();
    }
    if (AVQualityReport* report = AVQualityReport::GetInstance()) report->SetAVSyncPeriodMax(largestMs);
}

void CAVGRoomLogic::SyncTick() {
    AVGQualityStatistics* raw = nullptr;
    AVScopePtr<AVGQualityStatistics> stats;
    if (AVGQualityStatistics::GetInstance(&raw)) stats.Attach(raw);
    // The six per-member marks the quality statistics keep, in their declaration order.
    const auto values = [&stats](uint64_t member) {
        CAVGSyncStat::MemberValues p;
        // Without statistics, or for a member absent from a map, the slot keeps its default. The
        // lock is taken per member, so marks may change between two members of one sample.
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
        // Read after Sample, so this tick is included. Buckets are indexed from 0, the consecutive
        // maxima from 1.
        report->SetAVSyncInfo(buckets[0], buckets[1], buckets[2], buckets[3], buckets[4], buckets[5],
                              m_syncStat.MaxConsecutive(1), m_syncStat.MaxConsecutive(2),
                              m_syncStat.MaxConsecutive(3), m_syncStat.TotalCount());
    }
}

}  // namespace korvane::av
