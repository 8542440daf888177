/*
 * Takes packets from the network, sorts them into one channel per sender and subtype, and works
 * out which ones are missing in front of each. UDTReceiveNetData runs on the caller's thread and
 * only parses, counts and queues; Deliver, the first step of each round, takes the queue over and
 * files the packets through OnDataHandle, then marks the gaps. Settings and clear requests travel
 * the same way: setters store them under m_settingsLock and the next round picks them up. The
 * channel and sender maps belong to the round, whereas m_queueLock covers the queue and the
 * stamp-wrap states.
 */
#include "room/transport/avg_udt_recv.h"

#include <algorithm>
#include <iterator>

#include "room/transport/udt_inside_param.h"

namespace {
constexpr const char* kTag = "CAVGUdtRecv";
constexpr int kVersion = 1985;
constexpr int kPlatform = 111;
constexpr uint32_t kRoundSleepMs = 10;
// Packets this far behind the timeline are late (ms).
constexpr uint32_t kLateMs = 2000;
// One stray late packet must not move a sender's timeline, so it takes this many in a row on one
// channel; a packet that is on time starts the count again.
constexpr uint32_t kLateRunToMoveBack = 5;
}  // namespace

CAVGUdtRecv::CAVGUdtRecv(IUDTRecvEventCallBack* callback) : m_callback(callback) {
    CUDTInsideParam::GetInstance()->SetUDTRecv(this);
}

CAVGUdtRecv::~CAVGUdtRecv() {
    // The worker has to be stopped before the receiver is deregistered and its members go away.
    Stop();
    CUDTInsideParam::GetInstance()->SetUDTRecv(nullptr);
}

bool CAVGUdtRecv::Start() {
    if (!m_stop) return true;
    m_stopEvent = event_create(true, false);
    m_lastStatTick = VGetTickCount();
    CUDTInsideParam::GetInstance()->SetSpeed(&m_totalSpeed, emSpeedTotalRecv);
    m_manual = false;
    // Cleared before the thread starts, because Run loops on it and would otherwise leave at once.
    // It doubles as the running flag: a second Start returns true without doing anything, and a
    // failed one sets it back.
    m_stop = false;
    if (!StartThread()) {
        UDT_LOG(1, kTag, "CAVGUdtRecv:: thread start failed");
        m_stop = true;
        return false;
    }
    UDT_LOG(2, kTag, "CAVGUdtRecv:: thread start... ver %d, platform %d", kVersion, kPlatform);
    return true;
}

// Sets up the same state without a thread or a stop event. As no Run loop exists to finish the
// work, Stop calls EndRun itself in this mode.
bool CAVGUdtRecv::StartManual() {
    if (!m_stop) return true;
    m_lastStatTick = VGetTickCount();
    CUDTInsideParam::GetInstance()->SetSpeed(&m_totalSpeed, emSpeedTotalRecv);
    m_manual = true;
    m_stop = false;
    return true;
}

bool CAVGUdtRecv::Stop() {
    if (m_stop) return true;
    // The flag goes first so that the loop sees it when the event cuts its wait short. The event
    // is destroyed after StopThread because Run waits on it.
    m_stop = true;
    if (m_manual) {
        EndRun();
    } else {
        if (m_stopEvent) event_set(m_stopEvent);
        StopThread();
    }
    if (m_stopEvent) {
        event_destroy(m_stopEvent);
        m_stopEvent = nullptr;
    }
    CUDTInsideParam* param = CUDTInsideParam::GetInstance();
    // Withdraws the pointers to this object's speed meters, so that the shared parameters don't
    // keep them after the stop.
    param->SetSpeed(nullptr, emSpeedTotalRecv);
    param->SetSpeed(nullptr, emSpeedTotalAudioRecv);
    param->SetSpeed(nullptr, emSpeedTotalVideoRecv);
    m_sumExpected = m_sumReceived = m_sumGaps = 0;
    m_enableReGet = 1;
    UDT_LOG(2, kTag, "CAVGUdtRecv:: thread stop... ver %d, platform %d", kVersion, kPlatform);
    return true;
}

void CAVGUdtRecv::Run() {
    Thread_SetName("UDTRecv");
    while (!m_stop) {
        RunRound();
        if (m_stopEvent)
            event_timedwait(m_stopEvent, kRoundSleepMs);
        else
            VSleep(kRoundSleepMs);
    }
    EndRun();
}

void CAVGUdtRecv::RunRound() {
    // Deliver comes first because it refreshes m_cfg and files the queued packets, so the later
    // steps of the round find current settings and channels.
    Deliver();
    HandleSyncDiff();
    OutPacket();
    CheckTimeOutNew();
    CalcStatInfo();
    PublishStats();
}

void CAVGUdtRecv::EndRun() {
    // The statistics are printed while the channels still exist; Clear empties them right after.
    PrintStatInfo();
    Clear();
    PublishStats();
    UDT_LOG(2, kTag, "CAVGUdtRecv:: run stop...");
}

void CAVGUdtRecv::Clear() {
    // The lock is needed for m_queue and m_ringMap, which UDTReceiveNetData also uses. With the
    // wrap states gone, the next stamp of each stream starts from base 0 again.
    std::lock_guard<std::mutex> guard(m_queueLock);
    m_queue.clear();
    m_work.clear();
    m_chnMap.clear();
    m_ringMap.clear();
    m_infoMap.clear();
    m_senderCount = 0;
    UDT_LOG(2, kTag, "CAVGUdtRecv:: Clear.");
}

// Fills m_set, which Deliver copies into m_cfg at the start of a round, so a round doesn't see
// half of a change. For many fields 0 means either keep the present value or take a default, and
// several of those defaults depend on mode bit 0.
void CAVGUdtRecv::UDTSetRecvParams(const tagUDTRecvParams& p) {
    std::lock_guard<std::mutex> guard(m_settingsLock);
    Settings& s = m_set;
    // Kept because the default OutDelay below follows the mode in force before this call: 100 when
    // its bit 0 was set, else 500.
    const uint32_t oldMode = s.Mode;
    // Zero keeps the old interval, and anything below 100 is raised: 50 becomes 100.
    if (p.wRequestInterval) s.RequestInterval = std::max<uint32_t>(p.wRequestInterval, 100);
    if (p.wFirstReGetTime) s.FirstReGetTime = std::max<uint32_t>(p.wFirstReGetTime, 200);
    // The maximum is updated before the delta is checked against it. With a stored maximum of
    // 1000, a request for delta 1500 and maximum 1200 changes neither, since 1500 exceeds both.
    if (p.wTimelineDeltaMax >= p.wTimelineDelta) s.TimelineDeltaMax = p.wTimelineDeltaMax;
    if (p.wCalcTimer) s.CalcTimer = p.wCalcTimer;
    if (s.TimelineDeltaMax >= p.wTimelineDelta && s.TimelineDelta != p.wTimelineDelta) {
        s.TimelineDelta = p.wTimelineDelta;
        // Makes the next Deliver write the new delta into the channels that already exist; new
        // ones read it from m_cfg.
        m_timelineDeltaChanged = true;
    }
    s.OutDelay = p.wOutDelay ? p.wOutDelay : ((oldMode & 1) ? 100 : 500);
    if (p.wMinDelay) s.MinDelay = p.wMinDelay;
    if (s.Mode != p.wMode) {
        s.Mode = p.wMode;
        m_modeChanged = true;
    }
    const bool lowDelay = s.Mode & 1;
    s.PushGopN = p.wPushGopN;
    s.MaxResendCnt = p.wMaxResendCnt;
    s.ResendScanTime = p.wResendScanTime;
    s.ResendTimeDelta = p.wResendTimeDelta;
    s.MinLossOfResend = p.wMinLossOfResend;
    // Two settings share one value: 0x0305 gives a first-request limit of 3 and a count of 5,
    // while 0xFFFF selects 0 and 2.
    s.FirstReqLimit = p.wResendCtrl == 0xFFFF ? 0 : p.wResendCtrl >> 8;
    s.CntOfCtrlReqTimeDelta = p.wResendCtrl == 0xFFFF ? 2 : p.wResendCtrl & 0xFF;
    if (p.wTimelineChangeRange) {
        s.CalcTimelineChangeRange = p.wTimelineChangeRange;
    } else {
        s.CalcTimelineChangeRange = lowDelay ? 20 : 500;
        s.ReqJitterChangeRange = lowDelay ? 20 : 25;
    }
    s.CalcTimelineChangValue = p.wTimelineChangeValue ? p.wTimelineChangeValue : 1;
    s.BufExtBigDelta = p.wBufExtBigDelta ? p.wBufExtBigDelta : (lowDelay ? 500 : 3000);
    s.BufExtSmallDelta = p.wBufExtSmallDelta ? p.wBufExtSmallDelta : (lowDelay ? 10 : 500);
    s.BufJitterFactor = p.wBufJitterFactor ? p.wBufJitterFactor : 12;
    if (p.dwBufExWaitFactor == 0xFFFFFFFF) {
        s.BufExLossStep = lowDelay ? 300 : 2000;
        s.BufExWaitUnit = lowDelay ? 100 : 1000;
    } else {
        // The upper 16 bits hold the loss step and the lower 16 the wait unit: 0x012C0064 gives
        // 300 and 100. A plain 80 has no upper part, so the step becomes 100 and the unit 80.
        s.BufExLossStep = p.dwBufExWaitFactor > 0xFFFF ? p.dwBufExWaitFactor >> 16 : 100;
        s.BufExWaitUnit = p.dwBufExWaitFactor & 0xFFFF;
    }
    // A step factor of 0 would divide the timeline step by zero: 0 keeps the built-in factor.
    const uint32_t fast = p.wBufStepFactor == 0xFFFF ? 12 : p.wBufStepFactor >> 8;
    const uint32_t slow = p.wBufStepFactor == 0xFFFF ? 8 : p.wBufStepFactor & 0xFF;
    // Each half falls back by itself: 0x0A00 gives a fast factor of 10 and the built-in slow
    // factor 8.
    s.BufFastFactor = fast ? fast : 12;
    s.BufSlowFactor = slow ? slow : 8;
    s.ResetTimelineValue = p.wResetTimelineValue ? p.wResetTimelineValue : (lowDelay ? 300 : 1000);
    s.NormalDelay = (s.Mode & 4) ? 0 : p.wNormalDelay;
    UDT_LOG(2, kTag,
            "UDTRSetRecvParams FirstReGetTime %u %u RequestInterval %u %u TimelineDeltaMax %u %u "
            "TimelineDelta %u %u "
            "RTT %d CalcTimer %u %u OutDelay %u %u MinDelay %u %u Mode %u %u PushGopN %u %u NormalDelay "
            "%uMaxResendCnt %d ResendScanTime %d ResendTimeDelta %d m_dwMinLossOfResend %d",
            s.FirstReGetTime, p.wFirstReGetTime, s.RequestInterval, p.wRequestInterval, s.TimelineDeltaMax,
            p.wTimelineDeltaMax, s.TimelineDelta, p.wTimelineDelta, static_cast<int>(s.RTT), s.CalcTimer,
            p.wCalcTimer, s.OutDelay, p.wOutDelay, s.MinDelay, p.wMinDelay, s.Mode, p.wMode, s.PushGopN,
            p.wPushGopN, s.NormalDelay, static_cast<int>(s.MaxResendCnt), static_cast<int>(s.ResendScanTime),
            static_cast<int>(s.ResendTimeDelta), static_cast<int>(s.MinLossOfResend));
    UDT_LOG(2, kTag,
            "UDTRSetRecvParams 2 FirstReqLimit %d CntOfCtrlReqTimeDelta %d CalcTimelineChangeRange %d "
            "CalcTimelineChangValue %d BufExtBigDelta %d BufExtSmallDelta %d BufJitterFactor %d "
            "BufExWaitFactor %d "
            "%d BufFastFactor %d BufSlowFactor %d ResetTimelineValue %d",
            static_cast<int>(s.FirstReqLimit), static_cast<int>(s.CntOfCtrlReqTimeDelta),
            static_cast<int>(s.CalcTimelineChangeRange), static_cast<int>(s.CalcTimelineChangValue),
            static_cast<int>(s.BufExtBigDelta), static_cast<int>(s.BufExtSmallDelta),
            static_cast<int>(s.BufJitterFactor), static_cast<int>(s.BufExLossStep),
            static_cast<int>(s.BufExWaitUnit), static_cast<int>(s.BufFastFactor),
            static_cast<int>(s.BufSlowFactor), static_cast<int>(s.ResetTimelineValue));
}

void CAVGUdtRecv::UDTSetRecvRTT(unsigned rtt) {
    std::lock_guard<std::mutex> guard(m_settingsLock);
    Settings& s = m_set;
    s.RTT = rtt;
    const uint32_t x = rtt + 50;
    // The interval rises at once with the round trip and falls back to a floor: from 200, an rtt
    // of 300 gives 350, and a later rtt of 100 gives 200, or 125 when mode bit 0 is set.
    if (x > s.RequestInterval)
        s.RequestInterval = x;
    else
        s.RequestInterval = (s.Mode & 1) ? rtt + 25 : std::max<uint32_t>(x, 200);
    if (s.Mode & 1)
        s.AddDelay = 0;
    else
        s.AddDelay = std::max(s.AddDelay, std::min<uint32_t>(s.TimelineDeltaMax, rtt));
    UDT_LOG(2, kTag, "SetRecvRTT dwRTT:%u m_dwUdtlossDataRequestInterval:%u m_dwAddDelay %u", rtt,
            s.RequestInterval, s.AddDelay);
}

void CAVGUdtRecv::UDTEnableReGetPkg(uint8_t on) {
    if (m_enableReGet.exchange(on) != on) UDT_LOG(2, kTag, "UDTR EnableReGetPkg bEnable[%d]", on);
}

void CAVGUdtRecv::SetRoomState(unsigned state) {
    m_roomState = state;
    UDT_LOG(2, kTag, "UDTR SetRoomState %d", static_cast<int>(state));
}

// Runs on the caller's thread and leaves ordering to the round. It returns true in each case, also
// when the receiver is stopped or the queue is full, so the result doesn't tell whether the packet
// was kept.
bool CAVGUdtRecv::UDTReceiveNetData(unsigned senderSeq, uint64_t sender, unsigned headSeq, uint16_t value16,
                                    uint8_t subType, IUDTRawData* packet, unsigned length) {
    if (m_stop) return true;
    uint32_t stamp32 = value16;
    uint32_t base = 0;
    uint8_t switching = 0;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        const tagInPktKey key{sender, subType};
        auto ring = m_ringMap.find(key);
        // The number of wrap states is bounded. Once the table is full, a new stream gets no state
        // and its 16-bit value is logged without a base.
        if (ring == m_ringMap.end() && m_ringMap.size() < kMaxWrapStates)
            ring = m_ringMap.emplace(key, tagPkgRingParam{}).first;
        if (ring != m_ringMap.end()) {
            tagPkgRingParam& r = ring->second;
            // While cSwitch is set, stamps from both sides of a wrap may arrive mixed. With base
            // 0, 65000 followed by 100 raises the base to 65536 and gives 65636; a straggler of
            // 65400 then still gives 65400, because the raise is taken off again. The first value
            // from 10001 to 50000 ends this state, which lets the next wrap be recognised.
            if (r.cSwitch) {
                if (value16 >= 10001 && value16 <= 50000) {
                    r.cSwitch = 0;
                    stamp32 = r.dwBase + value16;
                } else if (value16 > 50000) {
                    stamp32 = r.dwBase - 0x10000 + value16;
                } else {
                    stamp32 = r.dwBase + value16;
                }
            } else {
                if (value16 <= 9999 && r.wLast >= 50001) {
                    r.cSwitch = 1;
                    r.dwBase += 0x10000;
                }
                stamp32 = r.dwBase + value16;
            }
            r.wLast = value16;
            base = r.dwBase;
            switching = r.cSwitch;
        }
    }
    tagUdtPacketHeadInfo head{};
    if (packet) {
        if (m_callback) m_callback->UdtParsePacketHeadInfo(packet, head);
        {
            std::lock_guard<std::mutex> guard(m_lossLock);
            if (!m_windowOpen) {
                m_windowOpen = true;
                // One below the first sequence, so that highest minus base includes the first
                // packet: 500 to 509 gives 10.
                m_windowBase = headSeq - 1;
                m_windowHighest = headSeq;
            } else if (static_cast<int32_t>(headSeq - m_windowHighest) > 0) {
                m_windowHighest = headSeq;
            }
            ++m_windowPackets;
            m_windowBytes += length;
        }
        m_totalSpeed.AddSample(length);
        (head.cMediaType == 1 ? m_audioSpeed : m_videoSpeed).AddSample(length);
    }
    tagDataPacket record;
    record.dwSenerSeq = senderSeq;
    // The timeline works with the stamp parsed from the packet's header; the widened value16 from
    // above only goes into the log line.
    record.dwTimeStamp = head.dwDataTimeStamp;
    record.llAccount = sender;
    record.dwSeq = headSeq;
    record.pPacket = packet;
    record.dwRecvTick = VGetTickCount();
    record.cSubType = subType;
    record.cGopIdx = head.cGopIdx;
    record.cFrameIdx = head.cFrameIdx;
    record.cPkgIdx = head.cPkgIdx;
    record.cFrameType = head.cFrameType;
    record.cPkgCount = head.cPkgCount;
    record.cFecCount = head.cFecCount;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        // Bounds the memory used when rounds fall behind. New packets are dropped, not queued
        // ones, and the first and then each thousandth drop is logged.
        if (m_queue.size() >= kMaxQueuedPackets) {
            if (m_queueDropped++ % 1000 == 0)
                UDT_LOG(1, kTag, "ReceiveNetData: queue full (%u packets), dropped %u",
                        static_cast<unsigned>(kMaxQueuedPackets), m_queueDropped);
            return true;
        }
        m_queue.push_back(std::move(record));
    }
    UDT_LOG(m_logPrintFlag ? 2 : 4, kTag,
            "ReceiveNetData: SubType %1d %1d seq %5d %5d FT %1d PkgIdx %2d TotalPkgCnt %2d fecN %2d FrmIdx "
            "%2d GopIdx "
            "%2d dataTS %u %5u METS %5u tsBase %u tsSwitch %1d Uin %llu",
            subType, head.cMediaType, senderSeq, headSeq, head.cFrameType, head.cPkgIdx, head.cPkgCount,
            head.cFecCount, head.cFrameIdx, head.cGopIdx, head.dwDataTimeStamp, value16, stamp32, base,
            switching, static_cast<unsigned long long>(sender));
    return true;
}

void CAVGUdtRecv::ClearRecvChn(uint64_t sender, unsigned mode) {
    {
        std::lock_guard<std::mutex> guard(m_settingsLock);
        // Only noted here and carried out by the next Deliver. The mode is a single value, so when
        // several requests arrive before that round, the last mode applies to all the senders
        // collected.
        m_clearMode = mode;
        if (sender != 0 && m_clearSenders.size() < kMaxChannels) m_clearSenders.push_back(sender);
    }
    UDT_LOG(2, kTag, "ClearRecvChn: uin %llu IsClearAll %d", static_cast<unsigned long long>(sender),
            static_cast<int>(mode));
}

CAVGUdtRecv::tagUinDataBuf* CAVGUdtRecv::FindChn(uint64_t sender, uint8_t subType) {
    auto it = m_chnMap.find(tagInPktKey{sender, subType});
    return it == m_chnMap.end() ? nullptr : &it->second;
}

uint32_t CAVGUdtRecv::GetTimelineOut(uint64_t sender) const {
    auto it = m_infoMap.find(sender);
    return it == m_infoMap.end() ? 0 : it->second.dwTimelineOut;
}

size_t CAVGUdtRecv::GetWaitingPackets(uint64_t sender, uint8_t subType) const {
    auto it = m_chnMap.find(tagInPktKey{sender, subType});
    return it == m_chnMap.end() ? 0 : it->second.mapPkt.size();
}

void CAVGUdtRecv::Deliver() {
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        // The swap keeps the lock short, so network callers don't wait while packets are handled.
        // m_work was cleared at the end of the previous round, so the queue starts empty again.
        m_work.swap(m_queue);
    }
    {
        std::lock_guard<std::mutex> guard(m_settingsLock);
        m_cfg = m_set;
        if (m_timelineDeltaChanged) {
            for (auto& [key, chn] : m_chnMap) chn.ConfMin = m_cfg.TimelineDelta;
            m_timelineDeltaChanged = false;
        }
    }
    for (tagDataPacket& packet : m_work) OnDataHandle(packet);
    m_work.clear();
    for (auto& [key, chn] : m_chnMap) {
        if (IsUdtVideoSubType(key.cSubType)) {
            VideoPreLost(key, chn);
        } else {
            // Has to run before AudioPreLost, which marks the first packet as done; after that the
            // gap since the last released packet would no longer be filled in.
            PreLostSinceLastOut(chn);
            AudioPreLost(chn.mapPkt);
            AudioPreLost(chn.mapHistory);
        }
    }
    bool modeChanged = false;
    {
        std::lock_guard<std::mutex> guard(m_settingsLock);
        modeChanged = m_modeChanged;
        m_modeChanged = false;
    }
    // On a change to a mode with bit 0 or bit 2 set, a sender that lags too far is moved forward
    // at once: with the newest stamp 9000, the timeline at 3000 and a maximum of 1000, it jumps to
    // 8000. A timeline of 0 hasn't begun and is left alone.
    if (modeChanged && (m_cfg.Mode & 5)) {
        for (auto& [sender, info] : m_infoMap) {
            if (info.dwTimelineOut == 0 || info.dwNewestStamp - info.dwTimelineOut <= m_cfg.TimelineDeltaMax)
                continue;
            const uint32_t old = info.dwTimelineOut;
            info.dwTimelineOut = info.dwNewestStamp - m_cfg.TimelineDeltaMax;
            UDT_LOG(2, kTag,
                    "UdtModeProcessNew TimelineOut Init Old:%u,New:%u, dwDataLen %d m_dwTimelineDeltaMax %d",
                    old, info.dwTimelineOut, static_cast<int>(info.dwNewestStamp - old),
                    static_cast<int>(m_cfg.TimelineDeltaMax));
        }
    }
    // The request is taken under the settings lock and carried out outside it, so that the host may
    // call in from its OnUDTRecvNoPacket.
    uint32_t clearMode = 0;
    std::vector<uint64_t> clearSenders;
    {
        std::lock_guard<std::mutex> guard(m_settingsLock);
        clearMode = m_clearMode;
        clearSenders.swap(m_clearSenders);
        m_clearMode = 0;
    }
    if (clearMode != 0) CarryOutClear(clearMode, clearSenders);
}

CAVGUdtRecv::ChnMap::iterator CAVGUdtRecv::EraseChannel(ChnMap::iterator it, bool report) {
    // Copied because erasing the entry destroys its key, which the sender check below still needs.
    // The host is told before the channel goes, and the returned iterator lets callers erase
    // inside a loop.
    const tagInPktKey key = it->first;
    if (report) {
        ++m_chnClearCnt;
        UDT_LOG(2, kTag, "OnUDTRecvNoPacket UIN:%llu subType %2d",
                static_cast<unsigned long long>(key.llAccount), key.cSubType);
        if (m_callback) m_callback->OnUDTRecvNoPacket(key.llAccount, key.cSubType);
    }
    it = m_chnMap.erase(it);
    bool lastOfSender = true;
    for (const auto& [other, chn] : m_chnMap) lastOfSender = lastOfSender && other.llAccount != key.llAccount;
    // The sender's shared record, with its timeline, may go only with the last of its channels,
    // since audio and video of one sender use it together.
    if (lastOfSender) {
        m_infoMap.erase(key.llAccount);
        UDT_LOG(2, kTag, "m_mapUinDataInfo clean: UIN:%llu subType %2d",
                static_cast<unsigned long long>(key.llAccount), key.cSubType);
        if (m_senderCount > 0) --m_senderCount;
        // With no sender left, detailed logging is switched back on, so the start of the next
        // stream shows up in the log.
        if (m_senderCount == 0) m_logPrintFlag = 1;
    } else {
        UDT_LOG(
            2, kTag,
            "m_mapUinDataInfo do not clean: DeleteUinNum %1d bDropFlag %1d subType %2d UinNum %1d UIN:%llu",
            0, 0, key.cSubType, static_cast<int>(m_senderCount),
            static_cast<unsigned long long>(key.llAccount));
    }
    return it;
}

void CAVGUdtRecv::CarryOutClear(uint32_t mode, const std::vector<uint64_t>& senders) {
    // Mode 0xFF clears the non-audio channels of all senders and ignores the list. Packets that
    // arrived since this round's swap are removed from the queue first, or the next round would
    // open the channels again with them.
    if (mode == 0xFF) {
        {
            std::lock_guard<std::mutex> guard(m_queueLock);
            std::erase_if(m_queue, [](const tagDataPacket& p) { return p.cSubType != kUdtSubAudio; });
        }
        for (auto it = m_chnMap.begin(); it != m_chnMap.end();)
            it = it->first.cSubType != kUdtSubAudio ? EraseChannel(it, true) : std::next(it);
        return;
    }
    for (uint64_t sender : senders) {
        {
            std::lock_guard<std::mutex> guard(m_queueLock);
            std::erase_if(m_queue, [sender](const tagDataPacket& p) {
                return p.llAccount == sender && p.cSubType == kUdtSubMainVideo;
            });
        }
        // In the other modes the value is the subtype whose channel is cleared for each listed
        // sender.
        auto it = m_chnMap.find(tagInPktKey{sender, static_cast<uint8_t>(mode)});
        if (it != m_chnMap.end()) EraseChannel(it, true);
    }
}

// Mode bit 3 hands audio to the host on arrival, with no sorting or waiting. An audio channel left
// from before the mode was set is erased together with the packets waiting in it, and without
// OnUDTRecvNoPacket, because the audio itself goes on.
void CAVGUdtRecv::SendAudioDirect(tagDataPacket& packet) {
    if (m_callback) {
        int result = 0;
        m_callback->OnUDTRecvOutData(packet.pPacket.get(), &result);
    }
    auto it = m_chnMap.find(tagInPktKey{packet.llAccount, kUdtSubAudio});
    if (it != m_chnMap.end()) {
        UDT_LOG(2, kTag, "SendAudioPkgDirectly clear audio m_mapUinInPkt, UIN:%llu",
                static_cast<unsigned long long>(packet.llAccount));
        EraseChannel(it, false);
    }
    UDT_LOG(4, kTag,
            "UDTR audio pkt send out directly, SubType:%u dwSenerSeq:%u dwSeq:%u dwTimeStamp:%u mode %d "
            "llAccount:%llu",
            packet.cSubType, packet.dwSenerSeq, packet.dwSeq, packet.dwTimeStamp,
            static_cast<int>(m_cfg.Mode), static_cast<unsigned long long>(packet.llAccount));
}

bool CAVGUdtRecv::CheckDuplicate(tagUinDataBuf& chn, const tagDataPacket& packet) {
    // Looked up before the pruning below, so a record that expires in this very call still
    // identifies its duplicate.
    const bool duplicate = chn.mapDuplicate.count(packet.dwSenerSeq) != 0;
    const uint32_t now = VGetTickCount();
    const uint32_t keep = std::max<uint32_t>(m_cfg.TimelineDeltaMax, 6000);
    for (auto it = chn.mapDuplicate.begin(); it != chn.mapDuplicate.end();) {
        // Pruning starts at the lowest sequence and stops at the first record that is young
        // enough, which keeps the usual call short. Records last at least 6000 ms: a timeline
        // maximum of 4000 still means 6000, one of 8000 means 8000.
        if (now - it->second < keep) break;
        it = chn.mapDuplicate.erase(it);
    }
    return duplicate;
}

// Takes one packet through channel creation, start-up checks, duplicate and lateness tests, and
// finally into the channel's sorted map. The early returns discard the packet, so whatever must
// count each arrival, such as TotalRecv and the receive ticks, is updated before them.
void CAVGUdtRecv::OnDataHandle(tagDataPacket& packet) {
    const uint8_t subType = packet.cSubType;
    if ((m_cfg.Mode & 8) && subType == kUdtSubAudio) {
        SendAudioDirect(packet);
        return;
    }
    const uint32_t now = VGetTickCount();
    const tagInPktKey key{packet.llAccount, subType};
    auto chnIt = m_chnMap.find(key);
    if (chnIt == m_chnMap.end()) {
        if (m_chnMap.size() >= kMaxChannels) {
            UDT_LOG(3, kTag, "OnDataHandle: %u channels already, packet of Uin %llu subtype %d dropped",
                    static_cast<unsigned>(kMaxChannels), static_cast<unsigned long long>(packet.llAccount),
                    subType);
            return;
        }
        // Worked out before the channel is added, because afterwards the sender would already be
        // found in m_chnMap and m_senderCount would stay too low.
        const bool newSender = !m_infoMap.count(packet.llAccount) &&
                               std::none_of(m_chnMap.begin(), m_chnMap.end(), [&](const auto& entry) {
                                   return entry.first.llAccount == packet.llAccount;
                               });
        tagUinDataBuf fresh;
        fresh.dwLastRecvTick = now;
        fresh.dwRecvFirstPkgTime = now;
        fresh.ConfMin = m_cfg.TimelineDelta;
        fresh.ConfMax = m_cfg.TimelineDeltaMax;
        chnIt = m_chnMap.emplace(key, std::move(fresh)).first;
        if (newSender) ++m_senderCount;
    }
    tagUinDataBuf& chn = chnIt->second;
    tagUinDataInfo& info = m_infoMap[packet.llAccount];
    if (IsUdtVideoSubType(subType)) {
        info.dwVideoBits |= subType == kUdtSubMainVideo ? 1 : subType == kUdtSubSmallVideo ? 2 : 4;
        if (info.dwLinkMicQuickOut == 0) SetLinkMicQuickOut(chn, info);
        CalcVidGopInfo(chn, info, packet);
    }
    const bool loud = m_logPrintFlag || (chn.dwLogFlag & 1);
    chn.dwLogFlag &= ~1u;
    UDT_LOG(loud ? 2 : 4, kTag,
            "OnDataHandle: Type %1d seq %5d %5d FT %1d PIdx %2d TPkgCnt %2d fecN %2d FIdx %2d GIdx %2d dTS "
            "%u AudDelay "
            "%u RTS %u Uin %llu",
            subType, packet.dwSenerSeq, packet.dwSeq, packet.cFrameType, packet.cPkgIdx, packet.cPkgCount,
            packet.cFecCount, packet.cFrameIdx, packet.cGopIdx, packet.dwTimeStamp, chn.dwCurPlayDelay,
            static_cast<unsigned>(chn.nRTS), static_cast<unsigned long long>(packet.llAccount));
    // Runs once per channel, on the first packet more than 1500 ms after the channel's first. It
    // forces start-up states that are still unset, so that a signal that didn't come can't hold
    // them back for good.
    if (!chn.bStartChecked && now - chn.dwRecvFirstPkgTime > 1500) {
        chn.bStartChecked = true;
        if (m_roomState == 0) {
            m_roomState = 3;
            UDT_LOG(1, kTag,
                    "m_dwRoomLogicState didn't set to be true for a long time(%d)! force to be true.", 1500);
        }
        if (info.dwVidResetTimelineMin == 0 && info.dwVideoBits) {
            UDT_LOG(2, kTag, "TimelineMinReset: old-dwVidResetTimelineMin %1d", 0);
            info.dwVidResetTimelineMin = 1;
        }
        if (info.dwLinkMicQuickOut == 1) {
            UDT_LOG(2, kTag,
                    "dwLinkMicQuickOut have been not reset to 0 more than %d, reset it, type %d seq %d gidx "
                    "%d fidx %d "
                    "uin %llu",
                    1500, subType, packet.dwSenerSeq, packet.cGopIdx, packet.cFrameIdx,
                    static_cast<unsigned long long>(packet.llAccount));
            ResetLinkMicQuickOut(key, chn, info);
        }
        m_logPrintFlag = 0;
    }
    if (m_logPrintFlag && now - chn.dwRecvFirstPkgTime >= 400) {
        m_logPrintFlag = 0;
        UDT_LOG(2, kTag, "m_LogPrintFlag set to 0");
    }
    if (packet.dwSeq > info.dwMaxSeq) info.dwMaxSeq = packet.dwSeq;
    // Has to come before the tick is refreshed below, or the pause would read as 0. After 2000 ms
    // without audio the measured play delay is out of date and restarts at 120.
    if (chn.dwLastAudioRecvTick != 0 && static_cast<int32_t>(now - chn.dwLastAudioRecvTick) > 0 &&
        now - chn.dwLastAudioRecvTick >= 2000) {
        UDT_LOG(2, kTag,
                "UDTR OnDataHandle Reset dwCurPlayDelay=%u To %u due to long time no audiodata coming "
                "CurRecvTime:%u "
                "LastRecvTime:%u Delta:%u RTS:%u",
                chn.dwCurPlayDelay, 120u, now, chn.dwLastAudioRecvTick, now - chn.dwLastAudioRecvTick,
                static_cast<unsigned>(chn.nRTS));
        chn.dwCurPlayDelay = 120;
    }
    if (subType == kUdtSubAudio) chn.dwLastAudioRecvTick = now;
    chn.dwLastRecvTick = now;
    ++chn.TotalRecv;

    const bool duplicate = CheckDuplicate(chn, packet);
    // A duplicate must not count as the answer to a request, nor feed the timeline's range a
    // second time.
    if (!duplicate) {
        bool afterRequest = false;
        if (chn.downRst.RecvPkg(packet.dwSenerSeq, packet.dwSeq, afterRequest))
            UDT_LOG(3, kTag, "recv_request_pkg: subtype %1d seq %5d %5d Uin %llu", subType, packet.dwSenerSeq,
                    packet.dwSeq, static_cast<unsigned long long>(packet.llAccount));
        CalcTimelineMaxMin(info, packet, afterRequest);
    }
    // The waiting packets are checked as well, because the duplicate records are pruned by age and
    // limited in number and may forget a sequence that still waits.
    if (duplicate || chn.mapPkt.count(packet.dwSenerSeq)) {
        UDT_LOG(3, kTag,
                "Pkg is duplicated: SubType %1u SendSeq %5u %5u Duplicate %1d TimeStamp %u TLMin %u gI %2d "
                "fI %2d pI "
                "%2d ft %1d GopC %2d Uin %llu",
                subType, packet.dwSenerSeq, packet.dwSeq, duplicate ? 1 : 0, packet.dwTimeStamp,
                info.TimelineMin, packet.cGopIdx, packet.cFrameIdx, packet.cPkgIdx, packet.cFrameType,
                static_cast<int>(chn.dwGopCnt), static_cast<unsigned long long>(packet.llAccount));
        return;
    }
    // A packet behind the last released one whose time has passed was given up and counted lost
    // when its successor left; releasing it now would hand the host old media out of order and count
    // it twice. (In mode bit 2 video keeps such packets: the decoder uses them for FEC.)
    const uint32_t behind = chn.dwLastOutSeq - packet.dwSenerSeq;
    if (chn.dwLastOutSeq != 0xFFFFFFFF && behind < 0x8000 && packet.dwTimeStamp <= info.dwTimelineOut &&
        !(IsUdtVideoSubType(subType) && (m_cfg.Mode & 4))) {
        UDT_LOG(3, kTag,
                "Pkg is late, given up already: SubType %1u SendSeq %5u %5u LastOut %u TimeStamp %u TLO %u "
                "Uin %llu",
                subType, packet.dwSenerSeq, packet.dwSeq, chn.dwLastOutSeq, packet.dwTimeStamp,
                info.dwTimelineOut, static_cast<unsigned long long>(packet.llAccount));
        return;
    }
    if (chn.mapPkt.size() >= kMaxWaitingPackets) {
        UDT_LOG(3, kTag, "OnDataHandle: %u packets wait already, subtype %d seq %u Uin %llu dropped",
                static_cast<unsigned>(kMaxWaitingPackets), subType, packet.dwSenerSeq,
                static_cast<unsigned long long>(packet.llAccount));
        return;
    }
    // Sequence and stamp are copied out because the packet is moved into the map next and its
    // fields shouldn't be relied on afterwards.
    const uint32_t seq = packet.dwSenerSeq;
    const uint32_t stamp = packet.dwTimeStamp;
    chn.mapPkt.emplace(seq, std::move(packet));
    // At the limit the lowest sequence makes room, as it is the least likely to arrive again.
    if (chn.mapDuplicate.size() >= kMaxDuplicateRecords) chn.mapDuplicate.erase(chn.mapDuplicate.begin());
    chn.mapDuplicate[seq] = chn.dwLastRecvTick;

    // With the timeline at 10000, a stamp of 8000 is late and 8001 is not. The sum is 64-bit so
    // that a stamp near the top of its range can't wrap and look late.
    if (uint64_t{stamp} + kLateMs <= info.dwTimelineOut && subType != kUdtSubNone &&
        subType != kUdtSubSubVideo) {
        ++chn.dwLateCnt;
        if (chn.dwLateCnt == kLateRunToMoveBack) {
            const uint32_t back = chn.mapPkt.empty() ? stamp : chn.mapPkt.begin()->second.dwTimeStamp;
            UDT_LOG(
                1, kTag,
                "Server Push Early Packet Make TimelineOut From %u Back to %u diff %d pkgListSize %d Seq %d",
                info.dwTimelineOut, back, static_cast<int>(info.dwTimelineOut - back),
                static_cast<int>(chn.mapPkt.size()), static_cast<int>(seq));
            // The sender's stamps have evidently moved back, so the timeline follows to the stamp
            // of the lowest waiting sequence. The newest stamp has to move with it, or the
            // buffered length would still be measured from the old one, and the start-up check
            // begins again.
            info.dwTimelineOut = back;
            info.dwVidResetTimelineMin = 0;
            info.dwNewestStamp = stamp;
            chn.dwRecvFirstPkgTime = now;
            chn.bStartChecked = false;
            chn.dwLateCnt = 0;
        }
        UDT_LOG(
            3, kTag,
            "skippkg, subtype %d seq %d skipNum %d METimeStamp %u timelineOut %u datalen %d pkgListSize %d",
            subType, static_cast<int>(seq), static_cast<int>(chn.dwLateCnt), stamp, info.dwTimelineOut,
            static_cast<int>(info.dwNewestStamp - info.dwTimelineOut), static_cast<int>(chn.mapPkt.size()));
    } else {
        chn.dwLateCnt = 0;
    }
}

void CAVGUdtRecv::PreLostSinceLastOut(tagUinDataBuf& chn) {
    if (chn.dwLastOutSeq == 0xFFFFFFFF) return;
    // A re-sent packet behind the last released one fills a gap of its own: the gap that counts here
    // is in front of the first newer packet.
    auto it = chn.mapPkt.begin();
    while (it != chn.mapPkt.end() && static_cast<int32_t>(it->first - chn.dwLastOutSeq) <= 0) ++it;
    if (it == chn.mapPkt.end() || it->second.cPreLostDone) return;
    const uint32_t gap = it->first - chn.dwLastOutSeq - 1;
    // With 10 released last and 14 the first newer packet, 3 are missing. The field has 8 bits,
    // hence the limit of 255; distances from 0x8000 up aren't taken as loss.
    if (gap > 0 && gap < 0x8000) it->second.cPreLost = static_cast<uint8_t>(std::min<uint32_t>(gap, 255));
}

void CAVGUdtRecv::AudioPreLost(PacketMap& packets) {
    if (packets.size() < 2) return;
    auto first = packets.begin();
    auto second = std::next(first);
    const uint32_t g = second->first - first->first - 1;
    // Splits a loss count after a re-sent packet has arrived inside the gap. If 20 had 5 missing
    // before it (15 to 19) and 17 is now first, g is 2, so 17 takes over 5 - 1 - 2 = 2 for 15 and
    // 16, and the loop below sets 20 to the remaining 2.
    if (g < second->second.cPreLost && !first->second.cPreLostDone) {
        first->second.cPreLost = static_cast<uint8_t>(second->second.cPreLost - 1 - g);
        first->second.cFrmLost = 0;
    }
    first->second.cPreLostDone = 1;
    for (auto prev = first, cur = second; cur != packets.end(); prev = cur, ++cur) {
        tagDataPacket& p = cur->second;
        const uint32_t d = cur->first - prev->first;
        if (d == 0 || d > 0x7FFF) {
            UDT_LOG(1, kTag, "Err! pkg is out of order: subType %1d preSeq %5d nextSeq %5dUin %llu",
                    p.cSubType, static_cast<int>(prev->first), static_cast<int>(cur->first),
                    static_cast<unsigned long long>(p.llAccount));
            continue;
        }
        // A packet already settled with no loss keeps its 0; the others are recounted, since a
        // re-sent packet may have narrowed their gap.
        if (!(p.cPreLostDone && p.cPreLost == 0))
            p.cPreLost = static_cast<uint8_t>(std::min<uint32_t>(d - 1, 255));
        p.cFrmLost = 0;
        p.cPreLostDone = 1;
    }
}

// Sets for each waiting video packet how many are missing before it and how many of those belong
// to its own frame, and at once asks for losses not requested yet. It runs each round over the
// whole map, so the done flags and wReqCnt keep settled packets from being counted or requested
// anew.
void CAVGUdtRecv::VideoPreLost(const tagInPktKey& key, tagUinDataBuf& chn) {
    auto& packets = chn.mapPkt;
    if (packets.empty()) return;
    auto first = packets.begin();
    tagDataPacket& f = first->second;
    const int frameTotal = f.cPkgCount + f.cFecCount;
    if (frameTotal - f.cPkgIdx < 1) {
        UDT_LOG(1, kTag, "Pkg num error 1, seq %d p_pkg %d p_fec %d p_pkgidx %d ft %1d fidx %3d gidx %3d",
                static_cast<int>(f.dwSenerSeq), f.cPkgCount, f.cFecCount, f.cPkgIdx, f.cFrameType,
                f.cFrameIdx, f.cGopIdx);
        return;
    }
    // Packets of the frame still to come after this one: 8 data and 2 FEC packets with index 3
    // leave 6.
    f.wPkgIdxLeft = static_cast<uint16_t>(frameTotal - f.cPkgIdx - 1);
    auto second = std::next(first);
    if (second != packets.end() && second->second.cPreLost > 0 &&
        second->first - first->first - 1 < second->second.cPreLost && !f.cPreLostDone) {
        const uint32_t gap = second->first - first->first - 1;
        f.cPreLost = static_cast<uint8_t>(second->second.cPreLost - gap - 1);
        // Of the packets missing before index 3, at most 3 can belong to the same frame; the rest
        // belong to earlier ones.
        f.cFrmLost = std::min(f.cPkgIdx, f.cPreLost);
        f.cPreLostDone = 1;
    } else if (chn.dwLastOutSeq < f.dwSenerSeq && !f.cPreLostDone) {
        const uint32_t lost = f.dwSenerSeq - chn.dwLastOutSeq - 1;
        f.cPreLost = static_cast<uint8_t>(std::min<uint32_t>(lost, 255));
        f.cFrmLost = std::min(f.cPkgIdx, f.cPreLost);
        f.cPreLostDone = 1;
        UDT_LOG(3, kTag,
                "queue first pkg lost %d, preSeq %d OutSeq %d, gidx %d fidx %d pidx %d PrePkgIdxLeft %d "
                "FrmLostNum %d "
                "pkglistsize %d",
                f.cPreLost, static_cast<int>(f.dwSenerSeq), static_cast<int>(chn.dwLastOutSeq), f.cGopIdx,
                f.cFrameIdx, f.cPkgIdx, f.wPkgIdxLeft, f.cFrmLost, static_cast<int>(packets.size()));
    }
    m_pendingReq.clear();
    auto sendPending = [&] {
        if (m_pendingReq.empty()) return;
        UDT_LOG(4, kTag, "req_lost: gidx %d fidx %d ft %d size %d", f.cGopIdx, f.cFrameIdx, f.cFrameType,
                static_cast<int>(m_pendingReq.size()));
        // Immediate requests follow the request switch and the resend limit like the scan's.
        if (m_cfg.MaxResendCnt != 0) {
            m_lossMap.clear();
            // RequestLossPacket takes a map by channel, so this channel's list is wrapped in
            // m_lossMap, which is emptied before and after to keep other entries out of the
            // request.
            m_lossMap[key] = m_pendingReq;
            RequestLossPacket(m_lossMap);
            m_lossMap.clear();
        }
        m_pendingReq.clear();
    };
    tagDataPacket* prev = &f;
    for (auto it = second; it != packets.end(); ++it) {
        tagDataPacket& p = it->second;
        const int total = p.cPkgCount + p.cFecCount;
        // An index outside its frame makes the packet useless for counting. prev stays where it
        // is, so the next gap is measured from the last packet that made sense.
        if (p.cPkgIdx >= total) {
            UDT_LOG(1, kTag, "Pkg num error 2, seq %d p_pkg %d p_fec %d p_pkgidx %d ft %1d fidx %3d gidx %3d",
                    static_cast<int>(p.dwSenerSeq), p.cPkgCount, p.cFecCount, p.cPkgIdx, p.cFrameType,
                    p.cFrameIdx, p.cGopIdx);
            continue;
        }
        p.wPkgIdxLeft = static_cast<uint16_t>(total - p.cPkgIdx - 1);
        const uint32_t d = p.dwSenerSeq - prev->dwSenerSeq;
        if (d == 0 || d > 0x7FFF) {
            UDT_LOG(1, kTag,
                    "Err! pkg is out of order: subType %1d preSeq %5d nextSeq %5d ft %1d gIdx %2d fIdx %2d "
                    "pIdx %2d Uin "
                    "%llu",
                    p.cSubType, static_cast<int>(prev->dwSenerSeq), static_cast<int>(p.dwSenerSeq),
                    p.cFrameType, p.cGopIdx, p.cFrameIdx, p.cPkgIdx,
                    static_cast<unsigned long long>(p.llAccount));
            prev = &p;
            continue;
        }
        const uint32_t gap = d - 1;
        const bool sameFrame = p.cFrameIdx == prev->cFrameIdx && p.cGopIdx == prev->cGopIdx;
        uint32_t count = std::min<uint32_t>(gap, 255);
        if (gap > 0 && !sameFrame) {
            // A gap between frames is counted in full, up to 100, if the previous frame is
            // incomplete or more GOPs are buffered than PushGopN. Otherwise only the missing front
            // of the new frame counts: a gap of 40 before index 2 gives 2.
            if (prev->wPkgIdxLeft > 0 || chn.dwGopCnt > m_cfg.PushGopN) {
                if (gap > 100)
                    UDT_LOG(3, kTag,
                            "Lost %3d is bigger than 100, curSeq %5d preSeq %5d preGIdx %2d preFIdx %2d "
                            "curGIdx %2d "
                            "curFIdx %2d",
                            static_cast<int>(gap), static_cast<int>(p.dwSenerSeq),
                            static_cast<int>(prev->dwSenerSeq), prev->cGopIdx, prev->cFrameIdx, p.cGopIdx,
                            p.cFrameIdx);
                count = std::min<uint32_t>(gap, 100);
            } else {
                count = p.cPkgIdx;
            }
        }
        // Gaps in front of the opening frames of type 1 or 2 aren't losses, as the stream only
        // begins there. The state goes from 0 to 1 at the first such packet and to 2 at the next
        // one of another type, after which gaps count for every type.
        if (p.cFrameType == 1 || p.cFrameType == 2) {
            if (chn.dwVideoStartState == 0) chn.dwVideoStartState = 1;
            if (chn.dwVideoStartState == 1) count = 0;
        } else if (chn.dwVideoStartState == 1) {
            chn.dwVideoStartState = 2;
        }
        if (!(p.cPreLostDone && p.cPreLost == 0)) p.cPreLost = static_cast<uint8_t>(count);
        // Within a frame the losses add up from packet to packet: 1 so far and 2 more give 3. In a
        // new frame, the packets in front of this index are the ones missing.
        p.cFrmLost =
            sameFrame ? static_cast<uint8_t>(std::min<uint32_t>(prev->cFrmLost + count, 255)) : p.cPkgIdx;
        p.cPreLostDone = 1;
        if (count > 0 && p.wReqCnt == 0 && p.cFrameType == 0 && !(m_cfg.Mode & 4)) {
            // Sequence 20 with 3 missing asks for 19, 18 and 17. wReqCnt then stops later rounds
            // from making this immediate request again.
            for (uint32_t i = 1; i <= count; ++i) m_pendingReq.push_back(p.dwSenerSeq - i);
            p.wReqCnt = 1;
        }
        // A packet of another frame type closes the batch, so the requests collected before it go
        // out on their own; the call after the loop sends what remains.
        if (p.cFrameType != 0) sendPending();
        prev = &p;
    }
    sendPending();
}
