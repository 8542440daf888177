/*
 * Keeps sent and waiting packets in m_store, keyed by sequence, until an ACK, their age or their
 * resend count removes them. With congestion control on, UDTSaveRawData only queues a packet, and
 * a pass started by OnSenderAvailable offers the unsent ones to the controller and sends what it
 * grants; with it off, a packet counts as sent when it is saved and the passes run through
 * OnCheckResend. ACKs supply round-trip samples, which set the resend time used by later passes.
 * m_ledger outlives the stored packets so that CalcSendLoss can still judge them. m_lock guards
 * the store, the ledger and the parameters, and the private helpers expect it to be held.
 */
#include "room/transport/avg_udt_send.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "room/transport/udt_inside_param.h"
#include "room/transport/v_thread.h"

namespace {
constexpr const char* kTag = "AVGUdtSend";
constexpr int kVersion = 1985;
constexpr int kPlatform = 111;
// Send passes closer together than this are refused, ms.
constexpr uint32_t kPassSpacing = 10;
// A pass lists at most this many unsent audio packets.
constexpr uint32_t kMaxUnsentAudio = 11;

// In force from construction until UDTSetSendParams is called. Stop writes several of these values
// again by hand, so a changed default has to be changed there too.
tagUDTSendParams BuiltInParams() {
    tagUDTSendParams p;
    p.wQueuePeriod = 2000;
    p.wResendMin = 200;
    p.wResendMax = 2000;
    p.wRTTDelta = 150;
    p.wMaxResendCnt = 5;
    p.wTimerResendCnt = 10;
    p.wCalcSendLossTime = 2000;
    p.wRTOFactor = 4;
    p.wCongestionLen = 4000;
    p.wUdtMode = 0;
    return p;
}

// Built-in skip advice by unsent media (ms): {lowest length, skip, left, total}.
struct SkipStep {
    // Lowest unsent length at which the row applies, inclusive.
    uint32_t from;
    uint8_t skip;
    uint32_t left;
    uint32_t total;
};
// Must stay in descending order, because CheckPacket takes the first row whose lowest length is
// reached. 1300 ms passes over 3501 and 1501 and takes the 1251 row: skip 1, left 1, total 5.
// Below 251 ms no row matches and the advice is cleared.
constexpr SkipStep kSkipSteps[] = {
    {3501, 1, 1, 12}, {1501, 1, 1, 7}, {1251, 1, 1, 5}, {1001, 1, 1, 4},
    {751, 1, 1, 3},   {501, 1, 1, 2},  {251, 1, 2, 3},
};
}  // namespace

// The controller and the shared parameters receive plain pointers to the estimator that m_rtt
// owns, so it has to exist before either is told of it.
CAVGUdtSend::CAVGUdtSend(IUDTSendEventCallBack* host)
    : VXPTimer(host), m_params(BuiltInParams()), m_rtt(std::make_unique<CAVGRTT>(4, 4)) {
    m_congestion = std::make_unique<CAVGCongestion>(host, this);
    m_congestion->SetRTT(m_rtt.get());
    CUDTInsideParam::GetInstance()->SetSendRTT(m_rtt.get());
}

// Stop withdraws the speed meters, and the estimator's pointer is withdrawn here, while m_rtt is
// still alive; the members are destroyed only after this body ends.
CAVGUdtSend::~CAVGUdtSend() {
    Stop();
    KillTimer(0xFFFFFFFF);
    CUDTInsideParam::GetInstance()->SetSendRTT(nullptr);
}

// Corrects a private copy first and stores it under the lock in one step, so a running pass sees
// either the old set or the complete new one.
void CAVGUdtSend::UDTSetSendParams(const tagUDTSendParams& params) {
    tagUDTSendParams p = params;
    // With bit 2 set, only a zero is replaced, so short periods are kept: a wQueuePeriod of 500
    // stays 500. A wMaxResendCnt of 0 also stays 0 here, which turns resending off.
    if (p.wUdtMode & 4) {
        if (p.wQueuePeriod == 0) p.wQueuePeriod = 2000;
        if (p.wResendMin == 0) p.wResendMin = 50;
        if (p.wResendMax == 0) p.wResendMax = 2000;
    } else {
        // Without bit 2 the values are floors instead: a wQueuePeriod of 500 becomes 2000, and a
        // wResendMax of 1000 becomes 2000.
        p.wQueuePeriod = std::max<uint16_t>(p.wQueuePeriod, 2000);
        p.wResendMin = std::max<uint16_t>(p.wResendMin, 50);
        p.wResendMax = std::max<uint16_t>(p.wResendMax, 2000);
        if (p.wMaxResendCnt == 0) p.wMaxResendCnt = 5;
    }
    if (p.wTimerResendCnt == 0) p.wTimerResendCnt = 10;
    if (p.wCalcSendLossTime == 0) p.wCalcSendLossTime = 2000;
    // Replaces whatever factor the caller passed, so GetSendParams reports 2 afterwards.
    p.wRTOFactor = 2;
    m_rtt->SetRTOFactor(p.wRTOFactor);
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_params = p;
    }
    UDT_LOG(2, kTag,
            "UDT send, wQueuePeriod[%u] wResendMin[%u] wResendMax[%u] wRTTDelta[%u] wMaxResendCnt[%u] "
            "wTimerResendCnt[%u] wCalcSendLossTime[%u] UdtMode %d Congestion %d CwndLossRate %d "
            "CwndLossRateAfterUDT %d CWndDownFactor %d",
            p.wQueuePeriod, p.wResendMin, p.wResendMax, p.wRTTDelta, p.wMaxResendCnt, p.wTimerResendCnt,
            p.wCalcSendLossTime, p.wUdtMode, p.cCongestion, p.wCwndLossRate, p.wCwndLossRateAfterUDT,
            p.wCwndDownFactor);
    UDTEnableCongestion(p.cCongestion);
    m_congestion->SetSendParams(p);
    CUDTInsideParam::GetInstance()->SetUDTMode(p.wUdtMode);
}

tagUDTSendParams CAVGUdtSend::GetSendParams() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_params;
}

// Only informs the estimator. m_resendTime itself is recomputed when UDTRecvACK next calls
// UpdateResendTime.
void CAVGUdtSend::UDTSetResendTimeByRTT(unsigned rtt) {
    m_rtt->SetHelloRTT(rtt);
}

bool CAVGUdtSend::Start() {
    UDT_LOG(2, kTag, "CAVGUdtSend:Start() m_bStart: %d, ver %d, platform %d", m_started ? 1 : 0, kVersion,
            kPlatform);
    // A repeated call must leave at once: building new meters below would free the ones whose
    // addresses are already published.
    if (m_started) return true;
    if (!m_everStarted) {
        m_everStarted = true;
        SetTimer(100, kTimerCheckPacket);
        m_congestion->Start();
        m_lastLossCalc = VGetTickCount();
    }
    {
        // Stop destroys these meters, so the code that adds samples tests each pointer for null
        // first.
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_totalSpeed = std::make_unique<CAVGSpeed>(10);
        m_sendSpeed = std::make_unique<CAVGSpeed>(10);
        m_audioSpeed = std::make_unique<CAVGSpeed>(10);
        m_videoSpeed = std::make_unique<CAVGSpeed>(10);
    }
    CUDTInsideParam* param = CUDTInsideParam::GetInstance();
    param->SetSpeed(m_totalSpeed.get(), emSpeedTotalSend);
    param->SetSpeed(m_sendSpeed.get(), emSpeedSend);
    param->SetSpeed(m_audioSpeed.get(), emSpeedTotalAudioSend);
    param->SetSpeed(m_videoSpeed.get(), emSpeedTotalVideoSend);
    m_started = true;
    return true;
}

// Does not depend on m_started, so it can run without a preceding Start and again from the
// destructor.
bool CAVGUdtSend::Stop() {
    UDT_LOG(2, kTag, "AVGUDTSend::Stop... ver %d, platform %d", kVersion, kPlatform);
    m_congestion->Stop();
    KillTimer(kTimerCheckPacket);
    KillTimer(kTimerUnused);
    // Unlinked first: the statistics code may be reading a meter until SetSpeed returns.
    CUDTInsideParam* param = CUDTInsideParam::GetInstance();
    param->SetSpeed(nullptr, emSpeedTotalSend);
    param->SetSpeed(nullptr, emSpeedSend);
    param->SetSpeed(nullptr, emSpeedTotalAudioSend);
    param->SetSpeed(nullptr, emSpeedTotalVideoSend);
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The settings fall back to built-in values, so a caller that wants its own must set them
    // again. wUdtMode, cCongestion, wTimerResendCnt and wCalcSendLossTime are not touched here and
    // keep what was last set.
    m_params.wQueuePeriod = 2000;
    m_params.wResendMin = 200;
    m_params.wResendMax = 2000;
    m_params.wRTTDelta = 150;
    m_params.wMaxResendCnt = 5;
    m_params.wRTOFactor = 4;
    m_params.wCongestionLen = 4000;
    m_resendTime = 200;
    m_unsendLen = 0;
    m_stored = false;
    m_totalSpeed.reset();
    m_sendSpeed.reset();
    m_audioSpeed.reset();
    m_videoSpeed.reset();
    m_store.clear();
    m_ledger.clear();
    m_started = false;
    return true;
}

// Every subtype other than audio counts as video. The meters are null before Start and after Stop,
// and such samples are dropped.
void CAVGUdtSend::AddMediaSample(uint8_t subType, uint32_t bytes) {
    CAVGSpeed* meter = subType == kUdtSubTypeAudio ? m_audioSpeed.get() : m_videoSpeed.get();
    if (meter) meter->AddSample(bytes);
}

// Returns true when congestion control is off and the packet is already counted as sent, false
// when it is queued for a later pass. A null packet also gives false, and nothing is stored for
// it.
bool CAVGUdtSend::UDTSaveRawData(IUDTRawData* packet, unsigned size, unsigned seq, uint8_t subType) {
    if (!packet) return false;
    UDT_LOG(4, kTag, "UDTSaveRawData Seq:%u,SubType:%d,Size:%u,ThreadID:%u", seq, subType, size,
            vthread_selfid());
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const uint32_t now = VGetTickCount();
    // Read once, so that the packet's fields and the return value agree even if the switch is
    // flipped during the call.
    const bool congestion = m_congestionEnabled;
    udtns::VUDTPtr<tagUDTSendPacket> stored(new tagUDTSendPacket);
    stored->Release();  // the pointer holds the only reference
    stored->dwSeq = seq;
    stored->dwSaveTime = now;
    stored->cSubType = subType;
    // A dwFirstTime of zero marks a packet as unsent in all the passes, so this branch keeps the
    // payload and sets no times.
    if (congestion) {
        stored->pRawData = packet;
    } else {
        stored->dwFirstTime = now;
        stored->dwLastTime = now;
        if (m_totalSpeed) m_totalSpeed->AddSample(size);
        AddMediaSample(subType, size);
    }
    // Saving the same sequence again replaces the earlier packet, and its ledger entry starts over
    // as unacknowledged.
    m_store[seq] = stored;
    // The ledger takes dwFirstTime as the send time: zero for a queued packet, until CheckSendData
    // sends it and fills the time in.
    m_ledger[seq] = tagUDTSendLoss{seq, stored->dwFirstTime, 0, 0};
    // The first packet since construction or Stop opens the gate that OnTimer checks and tells the
    // controller that media is flowing.
    if (!m_stored) {
        m_stored = true;
        m_congestion->SetEncoding(1);
    }
    // Counts video packets over windows of more than one second and hands the count to the
    // controller. Only a video packet can close a window, so after a pause the count covers a
    // longer time. The packet that closes the window is included.
    if (subType != kUdtSubTypeAudio) {
        ++m_windowCount;
        if (now - m_windowStart >= 1001) {
            m_congestion->ChangeCwndLimit(m_windowCount);
            m_windowCount = 0;
            m_windowStart = now;
        }
    }
    m_congestion->CheckRunning();
    return !congestion;
}

// With a delta of 150 and limits of 200 and 2000, an RTO of 100 gives 250, an RTO of 20 gives 170
// raised to 200, and an RTO of 3000 is cut to 2000. If the limits cross, the maximum wins.
void CAVGUdtSend::UpdateResendTime() {
    const uint32_t rto = m_rtt->GetRTO();
    m_resendTime = std::min<uint32_t>(std::max<uint32_t>(rto + m_params.wRTTDelta, m_params.wResendMin),
                                      m_params.wResendMax);
}

// Each acknowledged packet leaves the store, and the whole batch yields at most one round-trip
// sample. Unknown or repeated sequences do no harm to the store.
bool CAVGUdtSend::UDTRecvACK(const uint32_t* seqs, uint16_t count) {
    if (!seqs || count == 0) return false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        const uint32_t now = VGetTickCount();
        bool sampled = false;
        uint32_t largest = 0;
        for (uint16_t i = 0; i < count; ++i) {
            const uint32_t seq = seqs[i];
            if (auto it = m_store.find(seq); it != m_store.end()) {
                tagUDTSendPacket& packet = *it->second;
                // An ACK for a resent packet does not tell which copy it answers, so such packets
                // are used only when there has been no sample for over a second. Unsent packets
                // have no start time to measure from.
                if (packet.dwFirstTime != 0 && (!packet.cResent || now - m_lastRttSample > 1000)) {
                    // The slowest packet of the batch decides: with first sends 80 and 120 ms ago,
                    // the sample is 120.
                    largest =
                        sampled ? std::max(largest, now - packet.dwFirstTime) : now - packet.dwFirstTime;
                    sampled = true;
                }
                // Has to come before the erase, which may free the packet whose fields are passed
                // here.
                m_congestion->RecvAck_Congestion(seq, packet.cSubType, packet.dwFirstTime);
                m_store.erase(it);
            }
            // Looked up even when the store no longer has the packet: an ACK that arrives after
            // expiry still counts as received, as long as CalcSendLoss has not evaluated the
            // entry.
            if (auto it = m_ledger.find(seq); it != m_ledger.end()) it->second.cAcked = 1;
        }
        if (sampled) {
            m_rtt->AddRTT(largest);
            m_lastRttSample = now;
            UpdateResendTime();
            UDT_LOG(3, kTag, "uRTTCount %d, RTO [%u], ResendTime [%u], wRTTDelta[%u]", 1, m_rtt->GetRTO(),
                    m_resendTime.load(), m_params.wRTTDelta);
        }
        // Reached when ACKs arrive but none gave a sample for over 2 s, as when their packets have
        // already left the store. The estimator is fed its own value plus 200, for example 300
        // then 500, so the resend time backs off instead of staying too short.
        if (now - m_lastRttSample > 2000) {
            m_rtt->AddRTT(m_rtt->GetRTT() + 200);
            m_lastRttSample = now;
            UpdateResendTime();
            UDT_LOG(3, kTag, "RTO [%u],ResendTime [%u],wRTTDelta[%u]", m_rtt->GetRTO(), m_resendTime.load(),
                    m_params.wRTTDelta);
        }
    }
    // Outside the lock: the check may call back into OnSenderAvailable.
    m_congestion->CheckLostRate_AfterACK();
    return true;
}

// Hands out the figures of the last CalcSendLoss run without computing anew. The rate is in parts
// per 10000, and flag is 100 whenever that rate is not zero.
void CAVGUdtSend::UDTCalcSendLoss(unsigned& rate, unsigned& total, unsigned& acked, unsigned& flag) {
    rate = m_lossRate;
    total = m_lossTotal;
    acked = m_lossAcked;
    flag = rate != 0 ? 100 : 0;
}

void CAVGUdtSend::UDTEnableResend(uint8_t on) {
    m_resendEnabled = on != 0;
}

void CAVGUdtSend::UDTEnableCongestion(uint8_t on) {
    const bool enable = on != 0;
    // exchange returns the previous setting, so the log line appears only on a change.
    if (m_congestionEnabled.exchange(enable) != enable) UDT_LOG(2, kTag, "UDTEnableCongestion %d", on);
}

void CAVGUdtSend::SetDoubleSendFlag(bool on) {
    UDT_LOG(2, kTag, "Reset DoubleSendFlag:%d To %d ", m_doubleSend ? 1 : 0, on ? 1 : 0);
    m_doubleSend = on;
}

// Compares the length that CheckPacket last measured, so the answer can lag behind the store until
// the next timer run.
bool CAVGUdtSend::CheckOverBuffer() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_unsendLen > m_params.wCongestionLen;
}

size_t CAVGUdtSend::GetStoreSize() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_store.size();
}

void CAVGUdtSend::UDTOnTimer(unsigned id) {
    OnTimer(id);
    m_congestion->UDTOnTimer(id);
}

void CAVGUdtSend::OnTimer(unsigned id) {
    if (id == kTimerCheckPacket && m_stored) CheckPacket();
}

// Sends a malloc'd copy because the original has to stay in the store for possible resends. The
// buffer belongs to the host after the call and is freed here only when there is no host.
void CAVGUdtSend::SendCopy(tagUDTSendPacket& packet) {
    IUDTRawData* raw = packet.pRawData.get();
    const uint32_t size = raw ? raw->GetSize() : 0;
    const uint8_t* bytes = raw ? raw->GetNativeBuf() : nullptr;
    if (size == 0 || !bytes) {
        UDT_LOG(1, kTag, "UDT ReSendRawData Empty buf");
        return;
    }
    auto* copy = static_cast<uint8_t*>(std::malloc(size));
    if (!copy) return;
    std::memcpy(copy, bytes, size);
    if (m_host)
        m_host->UDTSendDataToNet(copy, size);
    else
        std::free(copy);
    if (m_totalSpeed) m_totalSpeed->AddSample(size);
}

// Time after which an unacknowledged packet gives its place back to the controller when resends
// are off: 1.2 resend times, capped at half the queue period. A resend time of 200 gives 240; 1000
// gives 1200, cut to 1000 for a period of 2000. Up to 41 ms, 50 is added instead of applying the
// cap, so 40 gives 98.
uint32_t CAVGUdtSend::NoResendWait() const {
    const uint32_t twelve = 12 * m_resendTime;
    if (twelve <= 499) return twelve / 10 + 50;
    return std::min<uint32_t>(twelve / 10, m_params.wQueuePeriod / 2u);
}

// needGrant says whether the controller may refuse. Returns true only when the packet was marked
// and counted as resent.
bool CAVGUdtSend::ResendIfDue(tagUDTSendPacket& packet, uint32_t now, bool needGrant) {
    const uint32_t resendTime = m_resendTime;
    // The wait runs from the last transmission, not the first. A wMaxResendCnt of 0 fails the
    // count test for each packet, which is how resending is turned off.
    if (!m_resendEnabled || !packet.pRawData || now - packet.dwLastTime < resendTime ||
        packet.dwResendCnt >= m_params.wMaxResendCnt)
        return false;
    // A refusal returns before any field changes, so the packet stays due and is tried again in
    // the next pass.
    if (needGrant && !m_congestion->ReSendData(packet.dwSeq, packet.cSubType, packet.dwResendCnt)) {
        UDT_LOG(1, kTag, "This should never be triggered!!!");
        return false;
    }
    // Keeps this packet out of normal round-trip sampling and makes it eligible for
    // DoubleSendCheck.
    packet.cResent = 1;
    UDT_LOG(3, kTag, "udt resend size[%u] seq:[%u] resendcnt:[%u] dwTimeNow[%u] LastTime[%u] ResendTime[%u]",
            packet.pRawData->GetSize(), packet.dwSeq, packet.dwResendCnt, now, packet.dwLastTime, resendTime);
    // Without the grant rule the controller is only informed and its answer is ignored. The count
    // passed is the one before this resend, so the first resend reports 0.
    if (!needGrant) m_congestion->ReSendData(packet.dwSeq, packet.cSubType, packet.dwResendCnt);
    packet.dwLastTime = now;
    ++packet.dwResendCnt;
    SendCopy(packet);
    AddMediaSample(packet.cSubType, packet.pRawData->GetSize());
    return true;
}

// Sends extra copies of an audio packet that has already been resent, only with mode bit 0 set and
// bit 2 clear. These copies have their own counter and do not use up wMaxResendCnt.
void CAVGUdtSend::DoubleSendCheck(tagUDTSendPacket& packet, uint32_t now) {
    if (!m_doubleSend || !(m_params.wUdtMode & 1) || (m_params.wUdtMode & 4) ||
        packet.cSubType != kUdtSubTypeAudio || !m_resendEnabled)
        return;
    // A last time ahead of now would make the unsigned difference below wrap to a huge value and
    // pass the spacing test.
    if (static_cast<int32_t>(now - packet.dwLastTime) < 0) {
        UDT_LOG(4, kTag,
                "udt doublesend  cancel seq:[%u] type:%u resendcnt:[%u] doubleSndcnt:[%u] dwTimeNow[%u] "
                "LastTime[%u]  doubleSndDeltaTime[%u] MaxSndCnt[%u]",
                packet.dwSeq, packet.cSubType, packet.dwResendCnt, packet.cDoubleSendCnt, now,
                packet.dwLastTime, kDoubleSendSpacing, kMaxDoubleSend);
        return;
    }
    // A resend in the same pass has just set dwLastTime to now, so its extra copy waits for a
    // later pass once the spacing has gone by.
    if (!packet.cResent || packet.cDoubleSendCnt >= kMaxDoubleSend ||
        now - packet.dwLastTime < kDoubleSendSpacing || !packet.pRawData)
        return;
    ++packet.cDoubleSendCnt;
    UDT_LOG(3, kTag,
            "udt doublesend size[%u] seq:[%u] type:%u resendcnt:[%u] doubleSndcnt:[%u] dwTimeNow[%u] "
            "LastTime[%u] "
            "dwTickNow[%u] delta[%u] doubleSndDeltaTime[%u] MaxSndCnt[%u]",
            packet.pRawData->GetSize(), packet.dwSeq, packet.cSubType, packet.dwResendCnt,
            packet.cDoubleSendCnt, now, packet.dwLastTime, now, now - packet.dwLastTime, kDoubleSendSpacing,
            kMaxDoubleSend);
    // Also postpones the next ordinary resend, since ResendIfDue measures from the same time.
    packet.dwLastTime = now;
    SendCopy(packet);
    AddMediaSample(packet.cSubType, packet.pRawData->GetSize());
}

// The loss figures are computed here at most once per wCalcSendLossTime, after the pass has
// released its own hold on the lock.
bool CAVGUdtSend::OnSenderAvailable(unsigned count) {
    CheckSendData(count);
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (VGetTickCount() - m_lastLossCalc >= m_params.wCalcSendLossTime) CalcSendLoss();
    return true;
}

void CAVGUdtSend::CheckSendData(unsigned count) {
    if (!m_congestionEnabled) {
        OnCheckResend();
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const uint32_t now = VGetTickCount();
    // m_passedOnce lets the first pass through whatever the tick value is.
    if (m_passedOnce && now - m_lastPass < kPassSpacing) {
        UDT_LOG(4, kTag, "CheckSendData:%u is called to much", count);
        return;
    }
    m_passedOnce = true;
    m_lastPass = now;
    uint32_t budget = count;
    // With no count given, half of the available places are used, rounded up: 5 gives 3. Below 3
    // the pass still gets a budget of 1.
    if (count == 0) {
        const int available = m_congestion->GetAvailableSender();
        budget = available >= 3 ? static_cast<uint32_t>(available + 1) / 2 : 1;
    }
    m_sendList.clear();
    uint32_t used = 0;
    uint32_t unsentAudio = 0;
    const uint16_t maxResend = m_params.wMaxResendCnt;
    for (auto it = m_store.begin(); it != m_store.end() && used < budget;) {
        tagUDTSendPacket& packet = *it->second;
        if (packet.dwFirstTime == 0) {
            // These plain pointers stay valid through the pass because the lock is held and the
            // removals below take only packets that have already been sent.
            m_sendList.push_back(&packet);
            ++it;
            // Unsent audio does not use the budget, so it cannot be crowded out by video listed in
            // the same pass; its own limit ends the walk instead.
            if (packet.cSubType == kUdtSubTypeAudio) {
                if (++unsentAudio >= kMaxUnsentAudio) break;
            } else {
                ++used;
            }
            continue;
        }
        if (maxResend == 0 && m_params.cCongestion) {
            const uint32_t wait = NoResendWait();
            // Only the controller's place is given back early. The packet stays stored until the
            // queue period ends, so a later ACK can still find it and supply a sample.
            if (packet.dwFirstTime + wait < now) {
                m_congestion->RemoveDataAddAvail(packet.dwSeq);
                UDT_LOG(
                    3, kTag,
                    "CheckDataRemoveWhenNoResend Seq[%u] Now[%u] FirstTime[%u] QueuePeriod[%d] ReSendCnt[%u] "
                    "maxResendCnt[%u] LastTime[%u] ResendTime[%u] dwWaitTime %d",
                    packet.dwSeq, now, packet.dwFirstTime, m_params.wQueuePeriod, packet.dwResendCnt,
                    maxResend, packet.dwLastTime, m_resendTime.load(), static_cast<int>(wait));
            }
        }
        const bool expired = packet.dwFirstTime + m_params.wQueuePeriod < now;
        // After the last permitted resend the ACK gets one and a half resend times to arrive: 375
        // ms for a resend time of 250.
        const bool exhausted = maxResend != 0 && packet.dwResendCnt >= maxResend &&
                               now > packet.dwLastTime + 3 * m_resendTime / 2;
        if (expired || exhausted) {
            // Copied because the erase may free the packet, while the controller still has to be
            // told its sequence.
            const uint32_t seq = packet.dwSeq;
            UDT_LOG(1, kTag,
                    "RemoveDataAddAvail Seq[%u] Now[%u] FirstTime[%u] QueuePeriod[%d] ReSendCnt[%u] "
                    "maxResendCnt[%u] "
                    "LastTime[%u] ResendTime[%u]",
                    seq, now, packet.dwFirstTime, m_params.wQueuePeriod, packet.dwResendCnt, maxResend,
                    packet.dwLastTime, m_resendTime.load());
            it = m_store.erase(it);
            m_congestion->RemoveTimeOutData(seq);
            if (maxResend != 0) m_congestion->RemoveDataAddAvail(seq);
            continue;
        }
        // Resent video takes part of the budget, leaving less of this pass for new packets; resent
        // audio does not.
        if (ResendIfDue(packet, now, false) && packet.cSubType != kUdtSubTypeAudio) ++used;
        DoubleSendCheck(packet, now);
        ++it;
    }
    int granted = 0;
    // The controller decides how many entries from the front of the list go out. The rest keep a
    // zero dwFirstTime and are listed again by a later pass.
    m_congestion->SendData_GetNext(m_sendList, granted);
    for (int i = 0; i < granted && i < static_cast<int>(m_sendList.size()); ++i) {
        tagUDTSendPacket& packet = *m_sendList[static_cast<size_t>(i)];
        SendCopy(packet);
        UDT_LOG(3, kTag, "UDT Send Data dwSeq:[%u] cSubType[%d]", packet.dwSeq, packet.cSubType);
        const uint32_t size = packet.pRawData ? packet.pRawData->GetSize() : 0;
        if (m_sendSpeed) m_sendSpeed->AddSample(size);
        AddMediaSample(packet.cSubType, size);
        // From here on the packet counts as sent: its resend and expiry clocks start, and the
        // ledger time below starts its loss period.
        packet.dwFirstTime = now;
        packet.dwLastTime = now;
        if (auto entry = m_ledger.find(packet.dwSeq); entry != m_ledger.end()) entry->second.dwSendTime = now;
    }
    // No pointer to a packet may remain once the lock is released, since an ACK can then erase it.
    m_sendList.clear();
}

// The pass used while congestion control is off. It walks the whole store with no budget and sends
// no first copies, so an unsent packet left from a time when control was on waits here until it is
// stale.
bool CAVGUdtSend::OnCheckResend() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const uint32_t now = VGetTickCount();
    const bool congestion = m_congestionEnabled;
    const uint16_t maxResend = m_params.wMaxResendCnt;
    if (m_resendCountStart == 0) m_resendCountStart = now;
    for (auto it = m_store.begin(); it != m_store.end();) {
        tagUDTSendPacket& packet = *it->second;
        const uint32_t seq = packet.dwSeq;
        // Age since saving, not since sending: with wCongestionLen 4000, a packet is stale after
        // more than 7000 ms.
        const bool stale = packet.dwSaveTime + m_params.wCongestionLen + 3000 < now;
        if (stale && packet.dwFirstTime == 0) {
            // An unsent packet has no send time and would never fall due in CalcSendLoss; the mark
            // lets its entry be evaluated, so it does not block those behind it.
            if (auto entry = m_ledger.find(seq); entry != m_ledger.end()) entry->second.cDropped = 1;
            UDT_LOG(1, kTag, "RemoveData Seq[%u] Now[%u] UDTTime[%u] QueuePeriod[%d] ReSendCnt[%u]", seq, now,
                    packet.dwSaveTime, m_params.wQueuePeriod, packet.dwResendCnt);
            it = m_store.erase(it);
            continue;
        }
        if (stale) {
            UDT_LOG(1, kTag, "RemoveData Seq[%u] Now[%u] UDTTime[%u] QueuePeriod[%d] ReSendCnt[%u]", seq, now,
                    packet.dwSaveTime, m_params.wQueuePeriod, packet.dwResendCnt);
            // Read before the erase, which may free the packet.
            const bool video = packet.cSubType != kUdtSubTypeAudio;
            it = m_store.erase(it);
            if (video && congestion) {
                m_congestion->RemoveTimeOutData(seq);
                m_congestion->RemoveDataAddAvail(seq);
            }
            continue;
        }
        if (packet.dwFirstTime == 0) {
            ++it;
            continue;
        }
        if (maxResend == 0 && m_params.cCongestion && packet.dwFirstTime + NoResendWait() < now)
            m_congestion->RemoveDataAddAvail(seq);
        const bool expired = packet.dwFirstTime + m_params.wQueuePeriod < now;
        const bool exhausted = maxResend != 0 && packet.dwResendCnt >= maxResend &&
                               now > packet.dwLastTime + 3 * m_resendTime / 2;
        if (expired || exhausted) {
            UDT_LOG(3, kTag, "RemoveData Seq[%u] Now[%u] FirstTime[%u] QueuePeriod[%d] ReSendCnt[%u]", seq,
                    now, packet.dwFirstTime, m_params.wQueuePeriod, packet.dwResendCnt);
            it = m_store.erase(it);
            if (congestion) {
                m_congestion->RemoveTimeOutData(seq);
                if (maxResend != 0) m_congestion->RemoveDataAddAvail(seq);
            }
            continue;
        }
        if (ResendIfDue(packet, now, congestion)) ++m_resendCount;
        DoubleSendCheck(packet, now);
        ++it;
    }
    // The resend count serves only this log line and starts over about every 2 s.
    if (now - m_resendCountStart >= 2000) {
        UDT_LOG(2, kTag, "udt resend numbers:[%u]  ResendTime[%u] From:[%u] to [%u]", m_resendCount,
                m_resendTime.load(), m_resendCountStart, now);
        m_resendCount = 0;
        m_resendCountStart = now;
    }
    return true;
}

// Evaluates ledger entries from the front and removes them, so each one is counted once. Needs
// m_lock held.
void CAVGUdtSend::CalcSendLoss() {
    const uint32_t now = VGetTickCount();
    m_lastLossCalc = now;
    uint32_t evaluated = 0;
    uint32_t unacked = 0;
    for (auto it = m_ledger.begin(); it != m_ledger.end();) {
        const tagUDTSendLoss& entry = it->second;
        // A packet is judged only after a full queue period, which gives its ACK and any resends
        // time to arrive.
        const bool due = entry.dwSendTime != 0 && now - entry.dwSendTime >= m_params.wQueuePeriod;
        // Stops at the first entry that is still open, even if later ones are due; those wait for
        // a following run.
        if (!due && !entry.cDropped) break;
        ++evaluated;
        if (!entry.cAcked) ++unacked;
        it = m_ledger.erase(it);
    }
    // Parts per 10000: 3 unacknowledged of 200 give 150, or 1.5 percent. The product is taken in
    // 64 bits so that it cannot overflow, and an empty run gives 0 instead of dividing by zero.
    const uint32_t rate = evaluated ? static_cast<uint32_t>(uint64_t{unacked} * 10000 / evaluated) : 0;
    m_lossRate = rate;
    m_lossTotal = evaluated;
    m_lossAcked = evaluated - unacked;
    m_congestion->SetLossRateAfterUDT(rate);
    if (rate != 0)
        UDT_LOG(1, kTag, "UDTS CalcSendLoss dwNoAckNum[%u] dwSendTotalNum[%u] dwSendLossRate[%u]", unacked,
                evaluated, rate);
}

// Measures how much media is waiting, as the time between the save times of the oldest and newest
// unsent packets, and turns it into frame-skip advice.
void CAVGUdtSend::CheckPacket() {
    // Cleared first, so that CheckOverBuffer does not keep reporting an old backlog after the
    // queue has been sent.
    m_unsendLen = 0;
    uint32_t sentBefore = 0;
    size_t total = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        total = m_store.size();
        auto oldest = m_store.end();
        for (auto it = m_store.begin(); it != m_store.end(); ++it) {
            if (it->second->dwFirstTime == 0) {
                oldest = it;
                break;
            }
            ++sentBefore;
        }
        if (oldest != m_store.end() && m_store.rbegin()->second->dwFirstTime == 0) {
            const uint32_t newest = m_store.rbegin()->second->dwSaveTime;
            const uint32_t from = oldest->second->dwSaveTime;
            // Save times of 1000 and 2300 give 1300 ms. The signed test turns a newest time that
            // lies before the oldest into 0 rather than a huge length.
            const uint32_t len = static_cast<int32_t>(newest - from) > 0 ? newest - from : 0;
            m_unsendLen = len;
            CUDTInsideParam* param = CUDTInsideParam::GetInstance();
            param->SetUnsendDataInTick(len);
            // Mode bit 0 selects which of the configured skip tables is read.
            const uint8_t mic = m_params.wUdtMode & 1;
            const std::vector<tagUDTSkipInfo> table = param->GetSkipInfoTable(mic);
            if (!table.empty()) {
                bool found = false;
                // Walks from the end, so with rows in ascending DataLen the largest one below the
                // length wins: for 500, 1000 and 1500, a length of 1200 takes 1000. The comparison
                // is strict, unlike the built-in steps, where an equal length matches.
                for (auto row = table.rbegin(); row != table.rend(); ++row) {
                    if (row->DataLen < len) {
                        param->SetCongestionSkipInfo(1, row->LeftFrm, row->TotalFrm);
                        UDT_LOG(3, kTag, "Skip Here! DataLen:%u, BufLenInTick:%u", len, row->DataLen);
                        found = true;
                        break;
                    }
                }
                // A backlog shorter than all rows withdraws advice given earlier.
                if (!found) param->SetCongestionSkipInfo(0, 0, 0);
            } else {
                bool found = false;
                for (const SkipStep& step : kSkipSteps) {
                    if (len >= step.from) {
                        param->SetCongestionSkipInfo(step.skip, step.left, step.total);
                        found = true;
                        break;
                    }
                }
                if (!found) param->SetCongestionSkipInfo(0, 0, 0);
            }
        }
    }
    UDT_LOG(4, kTag, "OnTimer_CheckPacket uCount:%u, uTotal:%u,", sentBefore, static_cast<unsigned>(total));
}
