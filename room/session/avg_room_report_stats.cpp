/*
 * Counts a room's media traffic and turns it into bucketed distributions and averages for the end
 * report. Bytes and gaps collect in samplers until UpdateReportContent closes the period, which
 * turns them into rates and stores the average gaps. OnHelloReply then adds the loss figure and
 * those stored averages, so it belongs after UpdateReportContent, and FillContent copies the
 * result out. These methods share one non-recursive mutex, so none of them may call another while
 * holding it.
 */
#include "room/session/avg_room_report_stats.h"

namespace korvane::av {
namespace {
bool IsVideoType(uint8_t type) {
    return type >= 2 && type <= 7;
}

// The period's kbit/s of a byte sampler whose interval was just closed.
uint32_t Kbps(CVjxSampleStat& sampler) {
    // Bits per millisecond equal kbit/s: 5000 bytes give 40000 bits over 2000 ms, which is 20. The
    // product is widened to 64 bits because bytes times 8 can exceed 32 bits.
    return static_cast<uint32_t>(uint64_t{sampler.GetSampleValue()} * 8 / CAVGRoomReportStats::kPeriodMs);
}
}  // namespace

CAVGRoomReportStats::CAVGRoomReportStats(CVjxSampleStat::TickSource clock)
    : m_audioSent(0, clock),
      m_videoSent(0, clock),
      m_totalSent(0, clock),
      m_audioRecv(0, clock),
      m_videoRecv(0, clock),
      m_totalRecv(0, clock),
      m_audioGaps(0, clock),
      m_videoGaps(0, clock) {
    // Ending the bounds with kIdle gives idle periods a bucket of their own, the eighth, while a
    // rate of 0 falls in the first. A silent direction and a switched-off one thus stay
    // distinguishable.
    for (Dist d : {kAudioSendRate, kAudioRecvRate})
        m_dist[d].SetInterval(8, 0, 10, 30, 50, 100, 150, 32767, kIdle);
    for (Dist d : {kAudioUpLoss, kAudioGap}) m_dist[d].SetInterval(8, 0, 2, 4, 7, 10, 15, 20, 32767);
    for (Dist d : {kTotalSendRate, kTotalRecvRate, kVideoSendRate, kVideoRecvRate})
        m_dist[d].SetInterval(8, 0, 100, 150, 250, 500, 1000, 32767, kIdle);
    for (Dist d : {kTotalUpLoss, kTotalGap, kVideoUpLoss, kVideoGap})
        m_dist[d].SetInterval(8, 0, 200, 500, 1000, 1500, 2000, 3000, 32767);
}

void CAVGRoomReportStats::OnSent(uint8_t type, uint32_t bytes) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (type == 1) {
        m_audioSent.AddSampleEx(bytes);
    } else if (IsVideoType(type)) {
        m_videoSent.AddSampleEx(bytes);
    } else {
        // Leaving here keeps other types out of the total too, so the total stays the sum of audio
        // and video.
        return;
    }
    m_totalSent.AddSampleEx(bytes);
}

void CAVGRoomReportStats::OnReceived(uint8_t type, uint32_t bytes) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (type == 1) {
        m_audioRecv.AddSampleEx(bytes);
    } else if (IsVideoType(type)) {
        m_videoRecv.AddSampleEx(bytes);
    } else {
        return;
    }
    m_totalRecv.AddSampleEx(bytes);
}

void CAVGRoomReportStats::OnGap(bool video, uint32_t lost) {
    // A zero must not become a sample, or it would lower the average: gaps of 2, 2, 2 and 0 are to
    // average 2.
    if (lost == 0) return;
    std::lock_guard<std::mutex> guard(m_lock);
    (video ? m_videoGaps : m_audioGaps).AddSampleEx(lost);
}

void CAVGRoomReportStats::UpdateReportContent(const Active& active) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (CVjxSampleStat* s : {&m_audioSent, &m_videoSent, &m_totalSent, &m_audioRecv, &m_videoRecv,
                              &m_totalRecv, &m_audioGaps, &m_videoGaps})
        s->ResetEx();
    // Kept in members because the samplers move on to the next period while OnHelloReply still
    // needs these figures. The intervals must be closed first, as the averages and the rates below
    // are read from the closed interval.
    m_audioGapAvg = m_audioGaps.GetValueAvg(1);
    m_videoGapAvg = m_videoGaps.GetValueAvg(1);
    // A direction counts by the member state at the period's end (the own microphone, the others'
    // audio, video likewise): a direction switched off is idle even when media went that way earlier
    // in the period, and one switched on counts its rate, 0 for a silent period.
    const auto rate = [](bool on, CVjxSampleStat& sampler) { return on ? Kbps(sampler) : kIdle; };
    m_dist[kAudioSendRate].Add(rate(active.sendAudio, m_audioSent));
    m_dist[kAudioRecvRate].Add(rate(active.recvAudio, m_audioRecv));
    m_dist[kVideoSendRate].Add(rate(active.sendVideo, m_videoSent));
    m_dist[kVideoRecvRate].Add(rate(active.recvVideo, m_videoRecv));
    // The total is idle only when both audio and video are off; with one of them on, its rate is
    // counted.
    m_dist[kTotalSendRate].Add(rate(active.sendAudio || active.sendVideo, m_totalSent));
    m_dist[kTotalRecvRate].Add(rate(active.recvAudio || active.recvVideo, m_totalRecv));
}

void CAVGRoomReportStats::OnHelloReply(uint32_t upLoss) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_dist[kAudioUpLoss].Add(upLoss);
    m_dist[kVideoUpLoss].Add(upLoss);
    m_dist[kTotalUpLoss].Add(upLoss);
    // These are the averages of the last closed period. A second call without a new
    // UpdateReportContent would count the same averages again.
    m_dist[kAudioGap].Add(m_audioGapAvg);
    m_dist[kVideoGap].Add(m_videoGapAvg);
    m_dist[kTotalGap].Add(m_audioGapAvg + m_videoGapAvg);
}

void CAVGRoomReportStats::FillContent(AVGReportContent::tagAVGAllReportContent& content,
                                      uint32_t rttAverage) {
    std::lock_guard<std::mutex> guard(m_lock);
    AVGReportContent::tagAVGAudioBasicInfo& basic = content.audioQuality.audioBasicInfo;
    // The content divides these three by its count of audio updates; a room logic that reports
    // averages stores them multiplied by that count so that the report carries the averages.
    const uint32_t count = basic.dwAudioStatCount;
    basic.dwAvgSendLoss = m_dist[kAudioUpLoss].SampleAverage() * count;
    basic.dwAvgRecvLoss = m_dist[kAudioGap].SampleAverage() * count;
    basic.dwAvgHelloRttSample = rttAverage * count;
    const auto copy = [this](Dist d, auto& record) {
        unsigned words[2] = {};
        // Shares are scaled to 255 and rounded down, so two equally filled buckets report 127 each
        // and a single filled one reports 255.
        m_dist[d].CopyResult(words, 2, 255, 0);
        record.CopyShares(words[0], words[1]);
    };
    copy(kAudioSendRate, content.audioQuality.audioSendBitRate);
    copy(kAudioRecvRate, content.audioQuality.audioRecvBitRate);
    copy(kAudioUpLoss, content.audioQuality.audioSendLossPackRate);
    copy(kAudioGap, content.audioQuality.audioRecvLossPackRate);
    copy(kTotalSendRate, content.audioVideoQuality.audioVideoSendBitRate);
    copy(kTotalRecvRate, content.audioVideoQuality.audioVideoRecvBitRate);
    copy(kTotalUpLoss, content.audioVideoQuality.audioVideoSendLossPackRate);
    copy(kTotalGap, content.audioVideoQuality.audioVideoRecvLossPackRate);
    copy(kVideoSendRate, content.videoQuality.videoSendMainBigViewBitRate);
    copy(kVideoRecvRate, content.videoQuality.videoRecvMainViewBitRate);
    copy(kVideoUpLoss, content.videoQuality.videoSendLossPackRate);
    copy(kVideoGap, content.videoQuality.videoRecvLossPackRate);
}

}  // namespace korvane::av
