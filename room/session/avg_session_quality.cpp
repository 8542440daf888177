// The session's quality feed: the hello's audio report, the quality statistics and quality report,
// the end-report histograms, and the receive-side bandwidth estimator.
#include <algorithm>
#include <chrono>

#include "report/av_quality_report.h"
#include "report/avg_quality_statistics.h"
#include "room/protocol/av_assert.h"
#include "room/protocol/cs_0x115_0x116.h"
#include "room/session/avg_session.h"
#include "room/session/me_audio_stat.h"
#include "room/session/multi_media_engine.h"
#include "room/transport/band_estimator.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {
namespace {
// Once per hello, the session pulls one statistics record from the audio engine and spreads it
// over the outgoing hello, the quality report, the shared statistics content and the end-report
// histograms. RoomLogic_OnHelloBegin drives that path and calls the AVGQuality update methods in
// turn; RoomLogic_OnHelloEnd passes the measured round trip and loss back to the audio logic and
// creates the bandwidth estimator once a threshold is given. The estimator is shared with the
// packet receive path under m_estimatorLock, the histograms sit under m_statLock, and calls into
// the engine are made under m_engineLock.
constexpr const char* kTag = LogWriter::kTag;

// Attach takes over the reference that GetInstance hands out, so the scope pointer gives it back
// when it goes out of scope. The result is empty when GetInstance fails, and callers must test it
// before use.
AVScopePtr<AVGQualityStatistics> Statistics() {
    AVScopePtr<AVGQualityStatistics> stats;
    AVGQualityStatistics* raw = nullptr;
    if (AVGQualityStatistics::GetInstance(&raw)) stats.Attach(raw);
    return stats;
}
// The cast keeps the low 32 bits of the steady clock, so the value wraps after about 49.7 days.
// The receive path stamps its estimator packets with the same clock cut to the same width, which
// keeps the two comparable.
uint32_t NowMs() {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}
}  // namespace

// Fills the audio part of an outgoing hello and updates the quality statistics as a side effect.
// The 2000 used throughout is the time in milliseconds that one hello stands for, so calling this
// at another pace would skew the totals.
void CAVGSession::RoomLogic_OnHelloBegin(IAVGRoomLogic* logic, Cs0x115_0x116::tagDataSend* hello) {
    if (hello == nullptr) {
        AVAssertFail();
        return;
    }
    // Keeps the session alive to the end of the call, even if the sink callback below drops the
    // last outside reference.
    AVScopePtr<CAVGSession> hold(this);
    uint32_t timeEnd = 0;
    uint16_t processCpu = 0, systemCpu = 0;
    // The three locals start at zero, so without a sink the hello goes out with a zero end time
    // and zero CPU rates.
    if (m_pSink) m_pSink->RoomLogic_OnHelloBegin(&timeEnd, &processCpu, &systemCpu);
    hello->dwTimeEnd = timeEnd;
    hello->dwValue14 = 0;
    hello->wExeCpuRate = processCpu;
    hello->wSysCpuRate = systemCpu;
    AVScopePtr<AVGQualityStatistics> stats = Statistics();
    // A zero on either side counts as no reading, and the pair is then left out so that it cannot
    // pull the CPU figures down.
    if (stats && processCpu != 0 && systemCpu != 0) stats->AddCpuSample(processCpu, systemCpu);

    if (AVScopePtr<ICoreAudioLogic> audio = AudioLogic()) {
        tagAudioReportState& report = hello->audioReport;
        if (audio->IsRecStreamEnabled()) {
            report.dwMicStatus = 1;
        } else {
            report.dwMicStatus = 3;
            // The same bit is set in the branch without audio logic, so the flag covers both a
            // stream that is not recording and a missing audio part.
            hello->cFlag |= 4;
        }
        tagMEAudioStatDef stat;
        audio->GetStat(&stat, true);
        const uint32_t sendRate = stat.uploadPktRate, recvRate = stat.recvBitRate;
        // Turns rates into amounts for the interval: an upload rate of 30 adds 30 * 2000 = 60000.
        // The active time on the next line grows by the full 2000 ms for any non-zero rate and by
        // nothing for a zero one.
        AVQualityReport::GetInstance()->AddAudioSample(stat.uploadBitRate * 2000, recvRate * 2000);
        AVQualityReport::GetInstance()->AddAudioTime(stat.uploadBitRate != 0 ? 2000 : 0,
                                                     recvRate != 0 ? 2000 : 0);
        if (stats)
            stats->AddAudioSample(static_cast<int>(stat.uploadBitRate * 2000),
                                  static_cast<int>(recvRate * 2000));
        report.dwRecvExpect = stat.expected;
        report.dwRecved = stat.received;
        report.dwLossTime = stat.helloValue;
        report.dwLossModel = stat.reserved1;
        report.dwDelay = stat.helloRtt;
        report.dwBytes = recvRate;
        report.dwJitter = stat.jitter;
        report.dwQuality0 = stat.codecScore;
        report.dwQuality1 = stat.breakScore;
        // The packed switch word: score valid (bit 0), alert (bit 1), bits 3-5 the low-quality flags.
        report.dwAudioFlags =
            (stat.scoreValid & 1u) | (uint32_t(stat.alert & 1u) << 1) | ((stat.lowFlags & 7u) << 5);
        // One report per member the engine receives, with its loss, jitter and retransmission figures.
        const uint32_t reported = stat.reportCount;  // the record is packed: read by value
        // The engine's count is capped at kMaxReports so that the copy loop below stays within the
        // record's report array. A count of zero leaves pChannelInfo null with dwChannelCount 0.
        const uint32_t channels = std::min<uint32_t>(reported, tagMEAudioStatDef::kMaxReports);
        report.pChannelInfo.reset(channels ? new MEReportDef[channels] : nullptr);
        report.dwChannelCount = channels;
        for (uint32_t i = 0; i < channels; ++i) report.pChannelInfo[i] = stat.reports[i];
        report.dwInDevMeterVal = stat.engineMeters[0];
        report.dwOutDevMeterVal = stat.engineMeters[1];
        report.dwStatValue = stat.engineMeters[2];
        report.dwLossRateBeforeArq = stat.arqSummary[0];
        report.dwLossRateAfterArq = stat.arqSummary[1];
        report.dwBitRateBeforeArq = stat.arqSummary[2];
        report.dwBitRateAfterArq = stat.arqSummary[3];
        report.dwArqMaxReqCounts = stat.arqSummary[4];
        report.dwArqAvgReqCounts = stat.arqSummary[5];
        report.dwArqMaxCostTime = stat.arqSummary[6];
        report.dwArqAvgCostTime = stat.arqSummary[7];
        report.dwArqRequestCount = stat.arqWord80;
        report.dwArqReceiveCount = stat.arqWord84;
        AVGQuality_UpdateAudioStat(stat);
        AVGQuality_UpdateAVStat();
        report.dwEncBr = stat.uploadBitRate;
        report.dwEncPktBr = sendRate;
        // Bandwidth comes before status because GetAudioBandwidth advances the query counter that
        // the status call uses to decide whether to log. Both lock m_estimatorLock themselves, so
        // they must run before the guard below; that mutex is not recursive and would deadlock.
        hello->dwAudioBandwidth = GetAudioBandwidth();
        hello->dwAudioBandwidthStatus = GetAudioBandwidthStatus();
        std::lock_guard<std::mutex> guard(m_estimatorLock);
        if (m_pBandEstimator) {
            // The round trip is fed in after the estimate was read, so it can only influence the
            // bandwidth reported by a later hello.
            m_pBandEstimator->UpdateRtt(report.dwDelay);
            m_pBandEstimator->Process(NowMs());
        }
    } else {
        hello->cFlag |= 4;
    }
    AVGQuality_UpdateDurations();
    uint32_t members = 0;
    // A null logic, or one that is not a CAVGRoomLogic, gives a member count of zero.
    if (auto* room = dynamic_cast<CAVGRoomLogic*>(logic)) members = room->GetUserCount();
    AVGQuality_UpdateRoomStat(members);
}

// Feeds one engine record into three places: the shared content, the end-report histograms and the
// retransmission words of the quality report. Without the statistics instance it returns early,
// and the histograms get no sample for this hello either.
void CAVGSession::AVGQuality_UpdateAudioStat(const tagMEAudioStatDef& stat) {
    AVScopePtr<AVGQualityStatistics> stats = Statistics();
    if (!stats) {
        VYX_LOGI(kTag, "AVGQualityStatistics::GetInstance fialed");
        return;
    }
    stats->WithContent([&stat](AVGReportContent::tagAVGAllReportContent& content) {
        content.audioQuality.audioBasicInfo.dwAudioStatCount += 1;
        content.audioQuality.audioLinkDelay.AddValue(stat.helloRtt);
        content.audioQuality.audioJitter.AddValue(stat.jitter);
    });
    AVQualityReport* report = AVQualityReport::GetInstance();
    const bool selfMic = report->GetUserState(AVQualityReport::kOwnAudioOn);
    const bool otherMic = report->GetUserState(AVQualityReport::kOtherAudioOn);
    VYX_LOGV(kTag, "UpdateAudioStat, bSelfMicOn = %d, bOtherMicOn = %d. ", selfMic ? 1 : 0, otherMic ? 1 : 0);
    const uint32_t send = stat.uploadBitRate, recv = stat.recvBitRate;
    std::lock_guard<std::mutex> guard(m_statLock);
    // A zero rate is a real measurement only while the matching microphone is on. With send 0 and
    // the own microphone on, the histogram gets 0; with it off, it gets 0xFFFFFFFF, which keeps
    // silence by choice apart from a failed upload. The condition groups as (send != 0 ||
    // selfMic), and the next line does the same for the other side.
    m_endReport[kSendBitRate].Add(send != 0 || selfMic ? send : 0xFFFFFFFFu);
    m_endReport[kRecvBitRate].Add(recv != 0 || otherMic ? recv : 0xFFFFFFFFu);
    m_endReport[kJitter].Add(stat.jitter);
    m_endReport[kPesq].Add(stat.codecScore);
    VYX_LOGV(kTag, "UpdateAudioStat:: Send Br: %d, Recv Br: %d, Jitter: %d, Pesq: %d. ",
             static_cast<int>(send), static_cast<int>(recv), static_cast<int>(stat.jitter),
             static_cast<int>(stat.codecScore));
    // Retransmission: loss rates in percent (the engine gives 1/10000), then bit rates, request counts
    // and cost times as the engine measured them.
    const uint32_t arq[8] = {stat.arqSummary[0] / 100, stat.arqSummary[1] / 100, stat.arqSummary[2],
                             stat.arqSummary[3],       stat.arqSummary[4],       stat.arqSummary[5],
                             stat.arqSummary[6],       stat.arqSummary[7]};
    // Relies on the eight retransmission histograms having consecutive indexes from kLossBeforeArq
    // on, in the order of the arq array. The two loss rates were cut to whole percent by integer
    // division, so 250 from the engine is added as 2.
    for (int i = 0; i < 8; ++i) m_endReport[kLossBeforeArq + i].Add(arq[i]);
    VYX_LOGV(
        kTag,
        "UpdateAudioStat:: Before loss: %d, after loss: %d, before bitr: %d, after bitr: %d, max req: %d, "
        "avg req: %d, max cost: %d, avg cost: %d. ",
        int(arq[0]), int(arq[1]), int(arq[2]), int(arq[3]), int(arq[4]), int(arq[5]), int(arq[6]),
        int(arq[7]));
    // The quality report takes each retransmission histogram's first eight shares, packed two words in
    // one (the first word in the high half).
    uint64_t packed[8] = {};
    for (int i = 0; i < 8; ++i) {
        unsigned words[2] = {};
        m_endReport[kLossBeforeArq + i].CopyResult(words, 2, 255, 0);
        // The cast to 64 bits must come before the shift, as a 32-bit word cannot be shifted by
        // 32. Words 0x01020304 and 0x05060708 become 0x0102030405060708.
        packed[i] = uint64_t{words[0]} << 32 | words[1];
    }
    report->SetAudioArqLossBefore(packed[0]);
    report->SetAudioArqLossAfter(packed[1]);
    report->SetAudioArqBitrateBefore(packed[2]);
    report->SetAudioArqBitrateAfter(packed[3]);
    report->SetAudioArqMaxReqCnt(packed[4]);
    report->SetAudioArqAvgReqCnt(packed[5]);
    report->SetAudioArqMaxCostTime(packed[6]);
    report->SetAudioArqAvgCostTime(packed[7]);
}

// Adds the room connection's loss figures to the shared content. It needs both a current room
// logic and an audio logic, and does nothing if either is gone.
void CAVGSession::AVGQuality_UpdateAVStat() {
    AVScopePtr<CAVGRoomLogic> logic = CurrentRoomLogic();
    if (!logic || !AudioLogic()) return;
    AVScopePtr<AVGQualityStatistics> stats = Statistics();
    if (!stats) {
        VYX_LOGI(kTag, "AVGQualityStatistics::GetInstance fialed");
        return;
    }
    {
        // The guard has its own block so that m_statLock is free again before the room logic is
        // called. AVGQuality_UpdateAudioStat takes the same non-recursive lock, so this method
        // must not be called from inside its guarded part.
        std::lock_guard<std::mutex> guard(m_statLock);
        m_recvSizeStat.UpdateStat();
    }
    tagAVGRoomStat room;
    logic->GetStat(&room);
    // With the reliable-UDP sender or receiver on, its own loss pair stands for that direction.
    const bool udtSend = (room.dwValue[11] & 0xFF) != 0, udtRecv = ((room.dwValue[11] >> 8) & 0xFF) != 0;
    // Word 11 holds the sender switch in its low byte, the receiver switch in the next byte and
    // the sender's loss in its high half. With 0x00050001 the sender is on and its loss is 5,
    // while the receiver is off and its loss comes from the low half of word 7.
    const uint32_t sendLoss = udtSend ? room.dwValue[11] >> 16 : room.dwValue[4] & 0xFFFF;
    const uint32_t sendMode = udtSend ? room.dwValue[12] & 0xFFFF : room.dwValue[4] >> 16;
    const uint32_t recvLoss = udtRecv ? room.dwValue[12] >> 16 : room.dwValue[7] & 0xFFFF;
    const uint32_t recvMode = udtRecv ? room.dwValue[13] & 0xFFFF : room.dwValue[7] >> 16;
    stats->WithContent([&](AVGReportContent::tagAVGAllReportContent& content) {
        content.audioVideoQuality.audioVideoSendLossPackRate.AddValue(sendLoss);
        content.audioVideoQuality.audioVideoRecvLossPackRate.AddValue(recvLoss);
        content.audioVideoQuality.audioVideoSendLossPackMode.AddValue(sendMode);
        content.audioVideoQuality.audioVideoRecvLossPackMode.AddValue(recvMode);
    });
}

// Credits a full interval to each stream that is enabled at the moment of the hello. A microphone
// found on in five hellos counts 10000 ms, whatever happened between them.
void CAVGSession::AVGQuality_UpdateDurations() {
    AVScopePtr<AVGQualityStatistics> stats = Statistics();
    AVScopePtr<ICoreAudioLogic> audio = AudioLogic();
    if (!stats || !audio) return;
    const bool mic = audio->IsRecStreamEnabled(), speaker = audio->IsPlayStreamEnabled();
    stats->WithContent([mic, speaker](AVGReportContent::tagAVGAllReportContent& content) {
        if (mic) content.connectInfo.dwRecStreamMs += 2000;
        if (speaker) content.connectInfo.dwPlayStreamMs += 2000;
    });
}

void CAVGSession::AVGQuality_UpdateRoomStat(uint32_t memberCount) {
    AVScopePtr<AVGQualityStatistics> stats = Statistics();
    if (!stats) return;
    AVScopePtr<CAVGRoomLogic> logic = CurrentRoomLogic();
    tagAVGRoomStat room;
    // GetStat is tried only when a room logic exists. If either step fails, the member count is
    // still recorded below, but the delay, the loss and the sample count stay as they are.
    const bool haveRoom = logic && logic->GetStat(&room);
    stats->WithContent([&](AVGReportContent::tagAVGAllReportContent& content) {
        content.jxCpuUsagRate.AddValue(0);
        content.sysCpuUsageRate.AddValue(0);
        content.roomMemberCount.AddValue(memberCount);
        if (!haveRoom) return;
        const uint32_t rtt = room.dwValue[10];
        // The rates and losses are widened to 64 bits so that their products below cannot overflow
        // 32 bits.
        const uint64_t sendRate = room.dwValue[1], recvRate = room.dwValue[6];
        const uint64_t upLoss = room.dwValue[4] & 0xFFFF, downLoss = room.dwValue[7] & 0xFFFF;
        content.intServerDelay.AddValue(rtt);
        const uint64_t rates = sendRate + recvRate;
        // Loss is weighted by traffic: a send rate of 30 with loss 10 and a receive rate of 90
        // with loss 2 give (300 + 180) / 120 = 4. With no traffic the term is 0, which avoids a
        // division by zero. This field and dwAvgHelloRtt hold running sums, and dwRoomStatCount
        // counts the samples needed to turn them into means.
        content.connectInfo.dwAvgRoomLoss +=
            rates == 0 ? 0u : static_cast<uint32_t>((sendRate * upLoss + recvRate * downLoss) / rates);
        content.connectInfo.dwAvgHelloRtt += rtt;
        content.connectInfo.dwRoomStatCount += 1;
    });
}

void CAVGSession::RoomLogic_OnHelloEnd(IAVGRoomLogic*, uint32_t rtt, uint16_t loss) {
    AVScopePtr<ICoreAudioLogic> audio = AudioLogic();
    if (!audio) return;
    audio->OnHelloEnd(rtt, loss);
    const uint32_t threshold = audio->GetKalmanThreshold();
    // The estimator has to exist before the threshold is set, because SetKalmanThreshold skips a
    // missing one.
    EnableAudioKalman(threshold != 0);
    SetKalmanThreshold(threshold);
}

// Only ever switches on: false returns at once and leaves an existing estimator running. The check
// under the lock keeps a second call from replacing the estimator and losing its state.
void CAVGSession::EnableAudioKalman(bool on) {
    if (!on) return;
    std::lock_guard<std::mutex> guard(m_estimatorLock);
    if (m_pBandEstimator) return;
    m_pBandEstimator = IBandEstimator::CreateBandEstimator(5000);
    VYX_LOGI(kTag, "Create Multi--User Audio Kalman Module.");
}

// A zero threshold leaves the estimator's current setting alone. The log line follows the counter
// advanced by GetAudioBandwidth, so it appears on about one hello in twenty.
void CAVGSession::SetKalmanThreshold(uint32_t threshold) {
    std::lock_guard<std::mutex> guard(m_estimatorLock);
    if (threshold != 0 && m_pBandEstimator) m_pBandEstimator->SetOverUseInitialThreshold(threshold);
    if (m_dwBandwidthQueries % 20 == 0)
        VYX_LOGI(kTag, "<kalman> Save Muti--User Audio Overuse Threshold %f", static_cast<double>(threshold));
}

bool CAVGSession::HasBandEstimator() {
    std::lock_guard<std::mutex> guard(m_estimatorLock);
    return m_pBandEstimator != nullptr;
}

// More than a getter: it advances the query counter and passes the value on to the engine. Without
// an estimator the bandwidth is 0, and that 0 is passed on too.
uint32_t CAVGSession::GetAudioBandwidth() {
    uint32_t value = 0;
    {
        // The block releases m_estimatorLock before m_engineLock is taken. RoomLogic_OnRecvStream
        // holds the engine lock when it enters the estimator, so holding both here in the opposite
        // order could deadlock.
        std::lock_guard<std::mutex> guard(m_estimatorLock);
        if (m_pBandEstimator) value = m_pBandEstimator->LatestEstimateBW();
    }
    if (++m_dwBandwidthQueries % 20 == 0) VYX_LOGD(kTag, "GetAudioBandwidth: %d", static_cast<int>(value));
    std::lock_guard<std::recursive_mutex> guard(m_engineLock);
    if (m_pMMEngine) Bridge()->SetAudioBandwidth(value);
    return value;
}

// Works like GetAudioBandwidth, with the same lock order, but only reads the query counter.
// Without an estimator it reports 0, the same value as a normal network.
uint32_t CAVGSession::GetAudioBandwidthStatus() {
    int status = 0;
    {
        std::lock_guard<std::mutex> guard(m_estimatorLock);
        if (m_pBandEstimator) status = m_pBandEstimator->LatestEstimateStatus();
    }
    if (m_dwBandwidthQueries % 20 == 0)
        VYX_LOGD(kTag, "GetAudioBandwidthStatus: %d, Normal:0, Under:1, Over:2.", status);
    std::lock_guard<std::recursive_mutex> guard(m_engineLock);
    if (m_pMMEngine) Bridge()->SetAudioNetStatus(static_cast<uint32_t>(status));
    return static_cast<uint32_t>(status);
}

// Called for each voice packet handed to the engine. Packets that arrive before the estimator
// exists are ignored.
void CAVGSession::OnRecvAudioKalman(uint32_t bytes, uint32_t stamp, uint32_t timeMs) {
    std::lock_guard<std::mutex> guard(m_estimatorLock);
    if (m_pBandEstimator) m_pBandEstimator->OnRecvPacket(bytes, stamp, timeMs);
}

// Returns false when there is no engine or when the bridge reports nothing, and callers must not
// use the record in that case.
bool CAVGSession::AudioErrorInfo(tagMEAudioErrorInfoDef& out) {
    std::lock_guard<std::recursive_mutex> guard(m_engineLock);
    return m_pMMEngine && Bridge()->GetAudioErrorInfo(&out) != 0;
}

// A result of 0 can mean no error or no information, as both cases end in the same value.
uint32_t CAVGSession::GetAudioEngineErrorCode() {
    tagMEAudioErrorInfoDef info;
    return AudioErrorInfo(info) ? info.errorCode : 0;
}

// On failure both outputs keep the values they had, so the caller has to initialise them.
void CAVGSession::GetAudioBreakNum(uint32_t& large, uint32_t& small) {
    tagMEAudioErrorInfoDef info;
    if (!AudioErrorInfo(info)) return;
    large = info.largeBreaks;
    small = info.smallBreaks;
}

uint32_t CAVGSession::GetRSGroupeFail() {
    tagMEAudioErrorInfoDef info;
    return AudioErrorInfo(info) ? info.rsGroupFail : 0;
}

void CAVGSession::AVGQuality_SetAudioStat() {
    AVScopePtr<AVGQualityStatistics> stats = Statistics();
    if (!stats) {
        VYX_LOGI(kTag, "AVGQualityStatistics::GetInstance fialed");
        return;
    }
    // The break counts are read before the content lock is taken: the bridge has its own locks.
    tagMEAudioErrorInfoDef info;
    if (AudioErrorInfo(info)) {
        stats->WithContent([&](AVGReportContent::tagAVGAllReportContent& content) {
            content.audioQuality.audioBasicInfo.dwAudioBreak1 = info.largeBreaks;
            content.audioQuality.audioBasicInfo.dwAudioBreak2 = info.smallBreaks;
        });
    }
    uint64_t first = 0, second = 0, third = 0;
    bool quality = false;
    {
        // The engine lock is confined to this block, so it is already free when WithContent takes
        // the content lock below.
        std::lock_guard<std::recursive_mutex> guard(m_engineLock);
        if (m_pMMEngine) quality = m_pMMEngine->GetAudioQuality(first, second, third);
    }
    if (!quality) return;
    stats->WithContent([&](AVGReportContent::tagAVGAllReportContent& content) {
        AVGReportContent::tagAVGAudioQualityRate& rate = content.audioQuality.audioQualityRate;
        rate.SetAAudioQuality(first, second);
        const auto& q = rate.dwQualityPair;
        // The log is written inside the callback because q refers into the locked content.
        // Dividing by 256 drops the low eight bits, so a stored 1152 is shown as 4.
        VYX_LOGI(kTag, "CSReport-Multi Audio Stat[%d %d %d %d %d %d] AvgQuality:%d\n", int(q[0] / 256),
                 int(q[1] / 256), int(q[2] / 256), int(q[3] / 256), int(q[4] / 256), int(q[5] / 256),
                 int(q[6] / 256));
    });
}

}  // namespace korvane::av
