// The room logic's keep-alive: the hello with the period's statistics and its reply, the three room
// timers, the reconnection rule and the self-audio-selected notice.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "report/av_node_report.h"
#include "report/av_quality_report.h"
#include "room/protocol/av_assert.h"
#include "room/session/avg_env_param.h"
#include "room/session/avg_room_logic.h"
#include "room/transport/avg_inside_param_impl.h"
#include "room/transport/network_impl.h"
#include "room/transport/udt_recv_records.h"
#include "runtime/base/xp_time.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/task/xp_timer.h"

namespace korvane::av {
namespace {

constexpr const char* kTag = LogWriter::kTag;
constexpr uint64_t kCustomCacheMs = 1001;
constexpr uint32_t kRttSampleLimit = 19999;  // ms; longer round trips are stored but not sampled
// Receive channel records read per hello.
constexpr uint32_t kMaxRecvChannels = 20;

// Division rounded up, so a small non-zero amount never shows as 0: 31 packets in 2000 ms are
// 31000 / 2000 = 15.5, stored as 16. A period of length 0 gives 0 instead of a division fault.
uint32_t CeilDiv(uint64_t a, uint64_t b) {
    return b == 0 ? 0 : static_cast<uint32_t>((a + b - 1) / b);
}

// Only these four codes make Hello_OnCallback report a refusal and stop; another code, such as -9,
// lets it go on.
bool IsRefusal(int32_t code) {
    return code == -12 || code == -11 || code == -10 || code == -8;
}

}  // namespace

// The room timers on the shared worker task, forwarding to the room logic while it lives.
class CAVGRoomLogic::RoomTimer : public CXPTimer {
public:
    // The room logic owns this timer, so a strong reference back would keep both alive for good.
    // OnTimer takes a strong one just for the length of a tick.
    RoomTimer(CAVGRoomLogic* host, CXPTaskBase* task)
        : CXPTimer(1, task), m_host(host->GetWeakPtr<CAVGRoomLogic>()) {}
    void OnTimer(unsigned int id) override {
        AVScopePtr<CAVGRoomLogic> host;
        if (m_host.GetScopePtr(host)) host->OnTimer(id);
    }

private:
    AVWeakPtr<CAVGRoomLogic> m_host;
};

// The hello's completion, forwarded to the room logic while it lives.
class CAVGRoomLogic::HelloCallback : public IHelloCallback {
public:
    // Weak for the same reason as in RoomTimer: the logic holds this callback, and a reply that
    // comes after the logic has gone is dropped.
    explicit HelloCallback(CAVGRoomLogic* host) : m_host(host->GetWeakPtr<CAVGRoomLogic>()) {}
    void OnCallback(EAVGCALLBACK_RESULT result, tagHelloSend* send, tagHelloReply* reply) override {
        AVScopePtr<CAVGRoomLogic> host;
        if (m_host.GetScopePtr(host)) host->Hello_OnCallback(result, send, reply);
    }

private:
    AVWeakPtr<CAVGRoomLogic> m_host;
};

// One timer object, made at the first call, serves all ids; the id handed over here comes back in
// OnTimer and selects the tick. Virtual, so that a test can record the timers and run the ticks
// itself.
void CAVGRoomLogic::ArmRoomTimer(uint32_t id, uint32_t intervalMs) {
    if (!m_pRoomTimer) m_pRoomTimer = std::make_unique<RoomTimer>(this, m_task.get());
    m_pRoomTimer->SetTimer(intervalMs, id, 0);
}

void CAVGRoomLogic::KillRoomTimer(uint32_t id) {
    if (m_pRoomTimer) m_pRoomTimer->KillTimer(id);
}

// Entry 10 is the last round trip in ms, written by Hello_OnCallback. A hello that timed out
// leaves it as it was.
uint32_t CAVGRoomLogic::GetRTT() {
    std::lock_guard<std::mutex> guard(m_statLock);
    return m_stat.dwValue[10];
}

// Not a plain read: ResetEx acts on the sampler before the count is taken. The lock is the one
// under which Hello_OnCallback adds samples.
uint32_t CAVGRoomLogic::RttSampleCount() {
    std::lock_guard<std::mutex> guard(m_statLock);
    m_rttSampler.ResetEx();
    return m_rttSampler.GetSampleAcc();
}

void CAVGRoomLogic::StartHello() {
    AsynStartHello(this);
}

// Called off the worker task, it posts itself there and returns; the second run finds itself on
// the right task and does the work. Without a task it runs on the caller's thread. The posted
// closure uses this as a bare pointer, so origin must keep the logic alive until then, as
// StartHello ensures by passing the logic itself.
void CAVGRoomLogic::AsynStartHello(AVObject* origin) {
    CXPTaskBase* task = m_task.get();
    if (task != nullptr && CXPTaskBase::GetCurrentTask() != task) {
        AVScopePtr<AVObject> keep(origin);
        CXPTaskBase::PushTask(
            task, BindClosure(MakeClosure("AsynStartHello", [this, keep] { AsynStartHello(keep.get()); })));
        return;
    }
    if (!m_pHelloCallback) m_pHelloCallback.Attach(new HelloCallback(this));
    // Each start builds a new job and installs it only when there is a sink and Init succeeds;
    // otherwise the member keeps what it held.
    AVScopePtr<Cs0x115_0x116::CCsCmdJob> job;
    job.Attach(new Cs0x115_0x116::CCsCmdJob());
    if (Sink() && job->Init(m_pHelloInfo.get())) {
        job->SetCsProcessor(GetCsProcessor());
        m_pHelloJob = job.get();
    }
    // Armed even when no job was installed, because HelloTick then still applies the reconnection
    // rule and the other two ticks do not need the job.
    ArmRoomTimer(kTimerShort, kShortMs);
    ArmRoomTimer(kTimerHello, kHelloMs);
    ArmRoomTimer(kTimerPacketLog, kPacketLogMs);
}

void CAVGRoomLogic::OnTimer(uint32_t id) {
    // A sink called during the tick may release the last outside reference, and members are still
    // written after such calls, for instance in ReconnectionRule.
    AVScopePtr<CAVGRoomLogic> keep(this);
    // The send-rate samplers start a new period with every tick.
    m_u64AudioSendBytes.store(0);
    m_u64TotalSendBytes.store(0);
    switch (id) {
        case kTimerHello:
            HelloTick();
            break;
        case kTimerPacketLog:
            PacketLogTick();
            break;
        case kTimerShort:
            ShortTick();
            break;
        default:
            break;
    }
}

// One keep-alive round: notices, loss figures, the request, its sending and finally the
// reconnection rule. Outside the entered state, or without a sink or hello information, nothing
// happens at all, so silence is not judged then either.
void CAVGRoomLogic::HelloTick() {
    AVScopePtr<IAVGRoomSink> sink = Sink();
    if (GetRoomState() != EAVGROOM_STATE_ENTERED || !sink || !m_pHelloInfo) return;
    CHelloInfo& info = *m_pHelloInfo;

    const bool selected = TakeSelfAudioSelected();
    // The sink hears changes only: with false last reported, readings of true, true, false lead to
    // two notices.
    if (selected != m_bSelfAudioSelectedReported) {
        m_bSelfAudioSelectedReported = selected;
        sink->OnSelfAudioBeSelected(this, selected);
    }

    AVScopePtr<ICoreCsProcessor> cs;
    {
        // The strong copy keeps one connection alive for the whole round even if the member is
        // replaced meanwhile; the lock is held only for the copy.
        std::lock_guard<std::mutex> guard(m_lock);
        cs = m_pCsProcessor;
    }
    const bool udtSend = cs && cs->IsUDTSend();
    const bool udtRecv = cs && cs->IsUDTRecv();
    tagUDTLossRate sendLoss, recvLoss;
    uint32_t lossBeforeArq = 0, arqTotal = 0, arqReal = 0, arqResend = 0;
    CAVGInsideParamImpl* inside = CAVGInsideParamImpl::GetInstance();
    if (udtSend) {
        cs->CalcUDTSendLoss(sendLoss);
        lossBeforeArq = inside->GetLostRateBeforeArq(arqTotal, arqReal, arqResend);
        if (AVQualityReport* report = AVQualityReport::GetInstance()) {
            report->SetSendValue(0, lossBeforeArq);
            report->SetSendValue(1, sendLoss.dwLossRate);
            // The share in 1/10000, so 95 of 100 gives 9500. The product is formed in 64 bits
            // because large counts times 10000 would overflow 32, and a total of 0 gives 0.
            report->SetSendValue(
                2, arqTotal == 0 ? 0 : static_cast<uint32_t>(uint64_t{arqReal} * 10000 / arqTotal));
            report->SetSendValue(3, inside->GetUDTSendRTT());
            report->SetSendValue(8, inside->GetAvgSkipRate());
        }
    } else {
        // Without UDT sending these fields all carry the packet count. The upper half of entry 11
        // below is therefore a loss rate only when UDT sending is on, and Hello_OnCallback checks
        // that before using it.
        sendLoss.dwLossRate = sendLoss.dwTotal = sendLoss.dwValue3 = sendLoss.dwFlag = info.GetSendPackets();
        arqTotal = arqReal = info.GetSendPackets();
    }
    uint32_t lossWords[2] = {};
    if (udtRecv) {
        cs->CalcUDTRecvLoss(recvLoss, true);
        ReportRecvChannels(cs.get(), lossWords);
    }
    {
        // Entries 16 and 17 keep their former values in a round without UDT receiving.
        std::lock_guard<std::mutex> guard(m_statLock);
        if (udtRecv) {
            m_stat.dwValue[16] = lossWords[0];
            m_stat.dwValue[17] = lossWords[1];
        }
        // Three values share the word: UDT sending in the low byte, UDT receiving in the next, the
        // loss in the upper half. Both on with a loss of 250 gives 1 + 256 + 250 * 65536 =
        // 16384257. Hello_OnCallback takes it apart again, so the layout must change in both
        // places.
        m_stat.dwValue[11] =
            (udtSend ? 1u : 0u) | (udtRecv ? 1u : 0u) << 8 | (sendLoss.dwLossRate & 0xFFFF) << 16;
        m_stat.dwValue[12] =
            (sendLoss.dwFlag & 0xFFFF) | (udtRecv ? (recvLoss.dwLossRate & 0xFFFF) << 16 : 0);
        m_stat.dwValue[13] = udtRecv ? (recvLoss.dwFlag & 0xFFFF) : 0;
        // Only the low half is replaced; the upper half stays as it was.
        if (udtSend) m_stat.dwValue[4] = (m_stat.dwValue[4] & 0xFFFF0000u) | (lossBeforeArq & 0xFFFF);
    }

    tagHelloSend* raw = nullptr;
    // No request can be built without a job, but a silent server must still be noticed, so the
    // rule runs before leaving.
    if (!m_pHelloJob || !m_pHelloJob->CreateSendData(&raw) || raw == nullptr) {
        ReconnectionRule();
        return;
    }
    CScopePtr<tagHelloSend> request;
    request.Attach(raw);
    // The sink may fill the request here. Wall clock times it sets are kept, since the lines below
    // fill them only when 0, while both tick times are always overwritten.
    sink->OnHelloBegin(this, request.get());
    const uint64_t now = NowMs();
    request->dwUTimeBegin = static_cast<uint32_t>(info.GetBeginTick());
    if (request->dwTimeBegin == 0) request->dwTimeBegin = info.GetBeginTime();
    if (request->dwTimeEnd == 0) request->dwTimeEnd = static_cast<uint32_t>(xp_time());
    request->dwUTimeEnd = static_cast<uint32_t>(now);
    // A start that is missing or not before the end, as after the wall clock was set back, is
    // rebuilt from the ticks. With an end of 5000 s, a start of 5003 s and ticks 6000 ms apart,
    // the start becomes 5000 - 6 = 4994. The unsigned tick difference stays right when the 32-bit
    // tick wraps once.
    if (request->dwTimeBegin == 0 || request->dwTimeEnd <= request->dwTimeBegin)
        request->dwTimeBegin = request->dwTimeEnd - (request->dwUTimeEnd - request->dwUTimeBegin) / 1000;
    if (udtRecv) {
        uint32_t unused = 0;
        cs->GetUDTRecvDownLossInfo(request->dwExpectPkg, request->dwRecvPkg, request->dwRecvBytes, unused);
        request->wAvgLossGap = 0;
    } else {
        request->dwExpectPkg = info.CalcPacketExpectRecv();
        request->dwRecvPkg = info.GetRecvPackets();
        request->dwRecvBytes = info.GetRecvBytes();
        request->wAvgLossGap = static_cast<uint16_t>(info.LossGaps().GetValueAvg(100));
    }
    if (udtSend) {
        uint32_t rate = 0, packets = 0;
        inside->GetTotalSendSpeed(rate, packets);
        // Fixed factors turn the current speeds into amounts, whatever the real length of the
        // period: 50 packets become 100, and a rate of 400 becomes 400 * 2000 / 8 = 100000 bytes.
        request->dwValue14 = packets * 2;
        request->dwByteCount = rate * 2000 / 8;
        request->dwValue18 = sendLoss.dwLossRate;
        request->dwValue19 = sendLoss.dwTotal;
        request->dwValue20 = sendLoss.dwValue3;
    } else {
        request->dwValue14 = info.GetSendPackets();
        request->dwByteCount = info.GetSendBytes();
    }
    if (udtRecv) {
        request->dwValue21 = recvLoss.dwLossRate;
        request->dwValue22 = recvLoss.dwTotal;
        request->dwValue23 = recvLoss.dwValue3;
    }
    {
        std::lock_guard<std::mutex> guard(m_statLock);
        request->dwRTT = m_stat.dwValue[10];
        // Missing packets in 1/10000: 190 of 200 expected gives 10000 - 9500 = 500. Dividing by
        // the larger count keeps a surplus, such as 210 of 200, at 0 instead of letting the
        // unsigned result wrap.
        const uint32_t ratio =
            request->dwExpectPkg == 0
                ? 0
                : 10000u - static_cast<uint32_t>(uint64_t{request->dwRecvPkg} * 10000 /
                                                 std::max(request->dwExpectPkg, request->dwRecvPkg));
        m_stat.dwValue[7] = (ratio & 0xFFFF) | uint32_t{request->wAvgLossGap} << 16;
        if (udtSend) {
            uint32_t rate = 0, packets = 0;
            inside->GetTotalSendSpeed(rate, packets);
            m_stat.dwValue[2] = rate;
            m_stat.dwValue[3] = packets;
            m_stat.dwValue[14] = inside->GetUnsendDataInTick();
            m_stat.dwValue[15] = inside->GetUDTSendCwnd();
        } else {
            // Cleared so that figures from an earlier round with UDT sending do not stay behind.
            m_stat.dwValue[14] = m_stat.dwValue[15] = 0;
        }
    }
    info.VideoSizes().UpdateStat();
    info.AudioSizes().UpdateStat();
    // A new synchronisation period: its rows, the members' special information and the quality
    // statistics' member marks start afresh, while the histogram and the long-gap runs keep counting
    // across periods. The hello carries no field for the period's largest difference: it goes to the
    // quality statistics and the node report.
    ReportSyncPeriod(m_syncStat.TakeHelloValue());
    // A connection that has ended refuses the hello, and the period starts again at the hello's end
    // all the same, as the hello job does whether its send goes out or not. That refusal is expected
    // once the connection has gone: information, not a fault; the breakup rule below decides what the
    // silence means.
    if (!cs || cs->GetCsState() == EAVGCS_STATE_CONNECTED) {
        m_pHelloJob->Hello(request.get(), m_pHelloCallback.get());
    } else {
        VYX_LOGI(kTag, "Hello not sent: the room connection is down (state %u)",
                 static_cast<unsigned>(cs->GetCsState()));
        // The next period starts at exactly the times where this request ended, leaving no gap or
        // overlap between the two.
        info.Reset(request->dwTimeEnd, request->dwUTimeEnd);
    }
    if (m_pHelloJob) SaveParas(request.get());
    ReconnectionRule();
}

// Reads the channel records of the UDT receiver, packs the losses by media kind into two words and
// passes the details to the quality report by member. When there is no information or no channel,
// the words and the stored hold time stay untouched.
void CAVGRoomLogic::ReportRecvChannels(ICoreCsProcessor* cs, uint32_t lossWords[2]) {
    tagRecvInfo info;
    if (!cs->GetUdtRecvInfo(info) || info.dwChnNum == 0) return;
    tagRecvChnStatInfo records[kMaxRecvChannels];
    // Limits the returned number to the array, so the loop cannot run past the records.
    const uint32_t count = std::min(cs->GetUdtRecvChnInfo(records, kMaxRecvChannels), kMaxRecvChannels);
    AVQualityReport* report = AVQualityReport::GetInstance();
    uint32_t audioHoldMs = 0;  // the longest of the audio channels
    for (uint32_t i = 0; i < count; ++i) {
        const tagRecvChnStatInfo& r = records[i];
        if (r.dwSubType == 1) audioHoldMs = std::max(audioHoldMs, r.dwHoldMs);
        // The media kind picks the half word of the loss words and the report's channel.
        uint32_t channel = 0, word = 0, shift = 0;
        switch (r.dwSubType) {
            case 1:
                channel = 3, word = 0, shift = 0;
                break;
            case 2:
                channel = 0, word = 0, shift = 16;
                break;
            case 3:
                channel = 1, word = 1, shift = 0;
                break;
            case 7:
                channel = 2, word = 1, shift = 16;
                break;
            default:
                // A record of another kind is skipped entirely, including its report values.
                continue;
        }
        // Loss before retransmission in 1/10000 of the packets the channel should have had.
        const uint64_t expected = uint64_t{r.dwTotalRecv} + r.dwTotalLoss;
        const auto loss = static_cast<uint32_t>(
            std::min<uint64_t>(expected == 0 ? 0 : r.dwTotalLoss * 10000ull / expected, 65535));
        // Clears the half word before writing it, so among several records of one kind the last
        // decides. An audio loss of 300 and a kind 2 loss of 50 give 50 * 65536 + 300 = 3277100 in
        // word 0.
        lossWords[word] = (lossWords[word] & ~(0xFFFFu << shift)) | loss << shift;
        if (report == nullptr) continue;
        const uint64_t member = r.llAccount;
        const auto pair = [](uint32_t high, uint32_t low) {
            // Each half is capped at 65535, so a large low value cannot spill into the high one.
            return std::min(high, 0xFFFFu) << 16 | std::min(low, 0xFFFFu);
        };
        report->SetRecvReportValue(member, channel, emRecvLossRateRaw, loss);
        report->SetRecvReportValue(member, channel, emRecvP2PDelay, pair(r.dwRealMax, r.dwRealMin));
        report->SetRecvReportValue(member, channel, emRecvDelayConfig, pair(r.dwConfMax, r.dwConfMin));
        report->SetRecvReportValue(member, channel, 6, info.dwChnClearCnt);
        report->SetRecvReportValue(member, channel, 7, r.dwSkipNum);
        report->SetRecvReportValue(member, channel, 8, r.dwStampErrCnt);
        report->SetRecvReportValue(member, channel, emRecvTotalPkg, r.dwTotalRecv);
        report->SetRecvReportValue(member, channel, 10, r.dwTotalLoss);
        report->SetRecvReportValue(member, channel, 11, r.dwTotalReqFail);
        report->SetEnterReportValue(member, channel, 0, r.dwRecvTimeElp);
        report->SetEnterReportValue(member, channel, 1, r.dwFrmElp);
        report->SetEnterReportValue(member, channel, 2, r.dwFirstCanDec);
        report->SetEnterReportValue(member, channel, 3, r.dwCanDecodedTimeElp);
    }
    std::lock_guard<std::mutex> guard(m_paraLock);
    // Becomes 0 when no audio channel was among the records.
    m_paras.udtRecvHoldMs = audioHoldMs;
}

// Judges the connection by the time since the last decode. Too long a silence, or a recorded gap,
// uses up one attempt and reports a breakup, or a kick-out when the count reaches 0; a fresh
// decode after a reported breakup gives one resume. Between the two limits nothing is reported.
void CAVGRoomLogic::ReconnectionRule() {
    AVScopePtr<IAVGRoomSink> sink = Sink();
    tagRoomInfo* room = m_pRoomInfo.get();
    if (!sink || room == nullptr) return;
    const uint64_t now = NowMs();
    const uint64_t last = room->GetLastDecodeTick();
    // A decode tick later than now counts as no silence, where the unsigned difference would be
    // huge.
    const uint64_t diff = now >= last ? now - last : 0;
    if (room->HasDecodeGap() || diff > kBreakupMs) {
        --m_nReconnectCount;
        // Moves the decode tick so that the next report needs further silence of more than
        // kBreakupMs - kBreakupRepeatMs, not just the next hello. Clearing the gap makes it count
        // once.
        room->UpdateDecodeTickAt(now - kBreakupRepeatMs);
        room->ClearDecodeGap();
        // Starting from a count of 2, the first breakup leaves 1 and asks for a reconnect, the
        // second leaves 0 and ends in the kick-out.
        if (m_nReconnectCount == 0) {
            VYX_LOGI(kTag, "Room Redirect OnConnectBreakup No Try More Reconnect Times = %d", 0);
            sink->OnServerKickOut(this, 0);
            // No resume may follow a kick-out.
            m_bBreakupReported = false;
        } else {
            VYX_LOGI(kTag, "Room Redirect And Try More 15 Seconds Reconnect Times = %d", m_nReconnectCount);
            sink->OnConnectBreakup(this);
            m_bBreakupReported = true;
        }
    } else if (diff <= kResumeMs && m_bBreakupReported) {
        VYX_LOGI(kTag, "Room Redirect Stop Action Resume");
        sink->OnConnectResume(this);
        m_bBreakupReported = false;
    }
}

// Turns the finished hello into statistics, then passes the reply on to the sink, the connection
// and the session. Both records may be null: without send the last round trip is used again,
// without reply the parts that need it are skipped.
void CAVGRoomLogic::Hello_OnCallback(EAVGCALLBACK_RESULT result, tagHelloSend* send, tagHelloReply* reply) {
    const uint64_t now = NowMs();
    ReportPeriodEnd(reply);
    uint32_t rtt = 0;
    bool udtSend = false;
    AVScopePtr<ICoreCsProcessor> cs;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        cs = m_pCsProcessor;
    }
    {
        std::lock_guard<std::mutex> guard(m_statLock);
        // Taken from the word HelloTick stored, not from the connection, which may have been
        // replaced since the hello went out.
        udtSend = (m_stat.dwValue[11] & 0xFF) != 0;
        if (send != nullptr) {
            // Sent at tick 1000000 and completed at 1000080 gives 80 ms.
            rtt = static_cast<uint32_t>(now - send->dwUTimeEnd);
            if (result == EAVGCALLBACK_TIMEOUT) {
                VYX_LOG(LOG_LEVEL_DEBUG, kTag,
                        "RTT  HelloTimeOut NoReply  Use  PreRtt:%d  to overwirte dwRTT:%d ",
                        static_cast<int>(m_stat.dwValue[10]), static_cast<int>(rtt));
                // After a timeout the elapsed time is only the wait, so the last known round trip
                // is kept and sampled again.
                rtt = m_stat.dwValue[10];
            }
            const uint32_t period = send->dwUTimeEnd - send->dwUTimeBegin;
            if (!udtSend) {
                // Bytes times 8 over ms gives kbit/s: 75000 bytes in 2000 ms are 300.
                m_stat.dwValue[0] = CeilDiv(uint64_t{send->dwByteCount} * 8, period);
                m_stat.dwValue[1] = CeilDiv(uint64_t{send->dwValue14} * 1000, period);
            }
            m_stat.dwValue[5] = CeilDiv(uint64_t{send->dwRecvBytes} * 8, period);
            m_stat.dwValue[6] = CeilDiv(uint64_t{send->dwRecvPkg} * 1000, period);
            m_stat.dwValue[10] = rtt;
            m_stat.dwValue[8] = send->wExeCpuRate | uint32_t{send->wSysCpuRate} << 16;
            if (rtt <= kRttSampleLimit) m_rttSampler.AddSample(rtt);
        } else {
            AVAssertFail();
            rtt = m_stat.dwValue[10];
        }
    }
    AVScopePtr<IAVGRoomSink> sink = Sink();
    if (reply != nullptr) {
        uint16_t loss = 0;
        {
            std::lock_guard<std::mutex> guard(m_statLock);
            if (!udtSend) m_stat.dwValue[4] = reply->wValue1 | uint32_t{reply->wValue3} << 16;
            // The loss handed to the sink is the one measured here when sending over UDT,
            // otherwise the one the server returned in wValue1.
            loss = udtSend ? static_cast<uint16_t>(m_stat.dwValue[11] >> 16)
                           : static_cast<uint16_t>(m_stat.dwValue[4]);
        }
        if (cs) cs->SetRTT(rtt);
        if (result == EAVGCALLBACK_SUCC) {
            // The new signature is a secret: it is stored, never written to a log.
            if (reply->bufRoomSig.size > 0)
                m_pRoomInfo->SetSig(reply->bufRoomSig.data, reply->bufRoomSig.size);
            if (sink) sink->OnHelloEnd(this, rtt, loss);
        }
        // The signed view makes the codes comparable: 0xFFFFFFF4 is -12.
        const auto code = static_cast<int32_t>(reply->dwResult);
        if (IsRefusal(code)) {
            if (sink) sink->OnServerRefused(this, reply->wReplyCmd, code);
            // A refusal ends the handling here: no node report is saved and no user numbers or
            // room type are passed on.
            return;
        }
    }
    uint32_t clientIp = 0;
    uint16_t clientPort = 0;
    multi::room::NetworkImpl::GetClientConnInfo(clientIp, clientPort);
    {
        std::lock_guard<std::mutex> guard(m_statLock);
        m_stat.dwValue[20] = clientIp;
        // Only the low byte belongs to this flag; the other bits are preserved.
        m_stat.dwValue[21] = (m_stat.dwValue[21] & ~0xFFu) | (GetAccType() == 1 ? 1u : 0u);
    }
    // The room part of the node report is kept on disk at every hello, so that a run that ends
    // abruptly can still be reported at the next start.
    AVScopePtr<AVNodeReport> nodeReport;
    if (AVNodeReport::GetInstance(nodeReport)) nodeReport->Save(AVNodeReport::kPartRoomCur, true);
    ICoreSession* raw = nullptr;
    if (!GetSession(&raw) || raw == nullptr) return;
    AVScopePtr<ICoreSession> session;
    session.Attach(raw);
    const int oldType = session->GetRoomType();
    if (reply != nullptr && sink) {
        // Three separate calls on purpose: joined directly with ||, the first changed number would
        // keep the later setters from running.
        const bool a = session->SetallUserNum(reply->dwAllUserNum);
        const bool b = session->SetaccUserNum(reply->dwAccUserNum);
        const bool c = session->SetproxyUserNum(reply->dwProxyUserNum);
        if (a || b || c)
            sink->OnRoomUserUpdate(this, reply->dwAllUserNum, reply->dwAccUserNum, reply->dwProxyUserNum);
    }
    if (sink) sink->OnAudioStreamsNumUpdate(this);
    // Without a reply the type counts as unchanged. The new type is not written to the session
    // here, so the notice comes again with each hello for as long as the session returns the old
    // one.
    const int newType = reply != nullptr ? static_cast<int>(reply->dwRoomType) : oldType;
    if (reply != nullptr && newType != oldType && sink) sink->OnRoomTypeChanged(this, oldType, newType);
    VYX_LOGI(kTag, "HelloEnd roomType old=%d, new=%d", oldType, newType);
}

void CAVGRoomLogic::PacketLogTick() {
    std::string text;
    char part[128];
    auto add = [&](const char* format, uint32_t value) {
        if (value == 0) return;
        std::snprintf(part, sizeof part, format, static_cast<int>(value));
        text += part;
    };
    // exchange reads and clears in one step, so a packet counted at the same moment falls into the
    // next period and is not lost.
    add(" sendAudPkgCnt = %d", m_dwSendAudioPkg.exchange(0));
    add(" sendVidPkgCnt = %d", m_dwSendVideoPkg.exchange(0));
    add(" m_sendSubVidPkgCnt = %d", m_dwSendSubVideoPkg.exchange(0));
    {
        std::lock_guard<std::mutex> guard(m_pkgLock);
        for (tagAVPkgStatistics& s : m_vecPkgStat) {
            // Members without packets in the period are left out of the line.
            if (s.dwAudioPkgCnt == 0 && s.dwVideoPkgCnt == 0 && s.dwSubVideoPkgCnt == 0) continue;
            std::snprintf(part, sizeof part, ". id = %s tinyId = %llu", s.strId.c_str(),
                          static_cast<unsigned long long>(s.u64Uin));
            text += part;
            add(" recvAudPkgCnt = %d", s.dwAudioPkgCnt);
            add(" recvVidPkgCnt = %d", s.dwVideoPkgCnt);
            add(" recvSubVidPkgCnt = %d", s.dwSubVideoPkgCnt);
            s.dwAudioPkgCnt = s.dwVideoPkgCnt = s.dwSubVideoPkgCnt = 0;
        }
    }
    // Cuts the line only; the counters of members beyond the cut have already been cleared.
    if (text.size() > 1023) text.resize(1023);
    if (!text.empty()) VYX_LOGI(kTag, "AVDATA in 4 secs. %s.", text.c_str());
}

void CAVGRoomLogic::ShortTick() {
    if (GetRoomState() != EAVGROOM_STATE_ENTERED) return;
    // Tried again at every short tick until the position has settled.
    if (!PositionSettled()) checkUpdateSelfPostion();
    SyncTick();
    std::vector<uint64_t> stale;
    // Ages are measured on this clock and not on NowMs, so a test that overrides NowMs does not
    // move them.
    const uint64_t now = Util::GetCurTimeTick();
    {
        std::lock_guard<std::mutex> guard(m_recvLock);
        for (const auto& [sender, entry] : m_mapCustomSeq) {
            // Entries with tick 0 or a tick in the future are left alone. An age of 1000 ms is
            // kept, 1001 is stale.
            if (entry.u64Tick != 0 && now >= entry.u64Tick && now - entry.u64Tick >= kCustomCacheMs)
                stale.push_back(sender);
        }
    }
    // Done after the loop and outside the lock, so the map is not changed while it is being
    // walked.
    for (uint64_t sender : stale) resetCustomSeqCache(sender);
}

}  // namespace korvane::av
