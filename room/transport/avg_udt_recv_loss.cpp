// The receiver's loss requests: the scan for missing packets with its pacing and limits, the
// bookkeeping of requested packets, the receive-loss rounds and the removal of idle channels.
#include <algorithm>

#include "room/transport/avg_udt_recv.h"

namespace {
// Asks the host again for missing packets, at a set pace. A gap has no record of its own: it lives
// as cPreLost in the packet after it, so CheckTimeOutNew walks waiting and released packets,
// CheckLostGap turns their gaps into sequence numbers and books them in downRst, and
// RequestLossPacket sends the batch. CheckLossRateAndChnClear adds up the channels' counts, and
// CalcRecvLoss turns the sums into the loss rate that IsDoResend reads for later scans. The
// channel and sender maps are used without a lock; m_statLock covers the published loss figures.
constexpr const char* kTag = "CAVGUdtRecv";
// A channel that received nothing for longer than this (ms) and has nothing waiting is dropped.
constexpr uint32_t kIdleChannelMs = 6000;
constexpr size_t kMaxGapWalk = 100;
constexpr size_t kMaxListPerChannel = 31;
}  // namespace

// MaxResendCnt 0 switches requests off, and MinLossOfResend 0 allows them whatever the loss.
// Otherwise the downlink loss must be above 1% and either reach the set percentage or lie 5 points
// below the receive loss: with MinLossOfResend 5 and a downlink loss of 300, the receive loss must
// be 800 or more.
bool CAVGUdtRecv::IsDoResend() const {
    if (m_cfg.MaxResendCnt == 0) return false;
    if (m_cfg.MinLossOfResend == 0) return true;
    const uint32_t down = m_dwDownLoss100;
    uint32_t recvLoss = 0;
    {
        std::lock_guard<std::mutex> guard(m_statLock);
        recvLoss = m_recvLossRate;
    }
    return down > 100 && (down >= m_cfg.MinLossOfResend * 100 || recvLoss >= down + 500);
}

// Judges from the FEC figures how much of a gap need not be asked for. True means the packet can
// be passed over altogether; otherwise fecCovered tells CheckLostGap how many sequences at the end
// of the gap to leave out.
bool CAVGUdtRecv::IsNotNeedResend(tagDataPacket& packet, uint32_t& fecCovered) const {
    fecCovered = 0;
    const uint32_t p = packet.cPreLost;
    const uint32_t f = packet.cFecCount;
    const uint32_t l = packet.cFrmLost;
    bool canRecover = false;
    if (p > 0 && f > 0 && l < f) {
        uint32_t v = p;
        if (l < p) {
            fecCovered = l;
            v = l;
            UDT_LOG(3, kTag,
                    "resend: subtype %1d pkg lost %d frmlost %d need resend - %d, seq %d gidx %d fidx %d "
                    "pidx %d ft %d "
                    "PkgN %d fecN %d reqCnt %d",
                    packet.cSubType, static_cast<int>(p), static_cast<int>(l), static_cast<int>(p - l),
                    static_cast<int>(packet.dwSenerSeq), packet.cGopIdx, packet.cFrameIdx, packet.cPkgIdx,
                    packet.cFrameType, packet.cPkgCount, packet.cFecCount, packet.wReqCnt);
        } else {
            canRecover = p < 2;
            UDT_LOG(4, kTag,
                    "not resend fec: subtype %1d pkg lost %d frmlost %d don't need resend, seq %d gidx %d "
                    "fidx %d pidx "
                    "%d ft %d PkgN %d fecN %d reqCnt %d",
                    packet.cSubType, static_cast<int>(p), static_cast<int>(l),
                    static_cast<int>(packet.dwSenerSeq), packet.cGopIdx, packet.cFrameIdx, packet.cPkgIdx,
                    packet.cFrameType, packet.cPkgCount, packet.cFecCount, packet.wReqCnt);
        }
        // A v of 1 keeps what was set above: 1 if cFrmLost is below cPreLost, else 0. A v of 2 or
        // 4 leaves out one packet, 3 leaves out two, and above 4 the whole gap is requested.
        if (v == 2 || v == 4)
            fecCovered = 1;
        else if (v == 3)
            fecCovered = 2;
        else if (v > 4)
            fecCovered = 0;
    }
    const bool noNeed = canRecover || packet.wReqCnt >= m_cfg.MaxResendCnt;
    if (noNeed)
        UDT_LOG(3, kTag,
                "not resend: subtype %1d preLost %2d curSeq %5d ft %1d fidx %2d gidx %2d pidx %d PkgIdxLeft "
                "%2d FrmLoss "
                "%2d FecNum %1d ReqCnt %2d MaxReqCnt %2d CanFecRecov %1d",
                packet.cSubType, packet.cPreLost, static_cast<int>(packet.dwSenerSeq), packet.cFrameType,
                packet.cFrameIdx, packet.cGopIdx, packet.cPkgIdx, packet.wPkgIdxLeft, packet.cFrmLost,
                packet.cFecCount, packet.wReqCnt, static_cast<int>(m_cfg.MaxResendCnt), canRecover ? 1 : 0);
    return noNeed;
}

// Appends the sequences missing before packet to list and books them in chn.downRst. The packet is
// changed because its wReqCnt and dwLastReqTick carry the pacing from one scan to the next.
void CAVGUdtRecv::CheckLostGap(tagDataPacket& packet, uint32_t now, tagUinDataInfo& info, uint32_t spacing,
                               std::vector<uint32_t>& list, tagUinDataBuf& chn, uint32_t fecCovered) {
    if (packet.cPreLost == 0) return;
    // The gap may be mere reordering, so it gets DownJitter ms to close by itself. With DownJitter
    // 50 and FirstReqLimit 0, the first request goes out 51 ms after the packet came at the
    // earliest.
    if (now - packet.dwRecvTick <= info.DownJitter && packet.wReqCnt >= m_cfg.FirstReqLimit) return;
    // The timeline has reached the packet behind the gap, so a resent packet would come after its
    // turn.
    if (packet.dwTimeStamp <= info.dwTimelineOut) return;
    // With CntOfCtrlReqTimeDelta 2, the rounds at wReqCnt 0, 1 and 2 run at scan pace; from the
    // fourth on, spacing ms must lie between requests.
    if (packet.wReqCnt > m_cfg.CntOfCtrlReqTimeDelta && now - packet.dwLastReqTick < spacing) return;
    uint32_t preLost = packet.cPreLost;
    if (preLost > 30) {
        UDT_LOG(2, kTag,
                "request, lost %d is too big, something is wrong, subtype %1d seq %5d cPkgIdx %d uin %llu",
                static_cast<int>(preLost), packet.cSubType, static_cast<int>(packet.dwSenerSeq),
                packet.cPkgIdx, static_cast<unsigned long long>(packet.llAccount));
        // Limits the request to the part nearest the packet. With cPreLost 60 and cPkgIdx 12, that
        // is the 12 sequences right before it, which are the earlier packets of its own frame.
        preLost = (packet.cPkgIdx >= 9 && packet.cPkgIdx <= 30) ? packet.cPkgIdx : 10;
    }
    const uint32_t start = packet.dwSenerSeq - preLost;
    UDT_LOG(3, kTag,
            "request: subtype %1d preLost %2d notresend %1d LostStartSeq %5d curSeq %5d pkgN %2d fecN %2d ft "
            "%1d fidx "
            "%2d gidx %2d PkgIdxLeft %2d ReqCnt %2d MaxReqCnt %2d ReqTimeDelta %u",
            packet.cSubType, static_cast<int>(preLost), static_cast<int>(fecCovered), static_cast<int>(start),
            static_cast<int>(packet.dwSenerSeq), packet.cPkgCount, packet.cFecCount, packet.cFrameType,
            packet.cFrameIdx, packet.cGopIdx, packet.wPkgIdxLeft, packet.wReqCnt,
            static_cast<int>(m_cfg.MaxResendCnt), spacing);
    if (fecCovered > preLost) {
        UDT_LOG(1, kTag, "subtype %d preLost %d dwNotNeedResendNum %d error! uin %llu", packet.cSubType,
                static_cast<int>(preLost), static_cast<int>(fecCovered),
                static_cast<unsigned long long>(packet.llAccount));
        fecCovered = 0;
    }
    if (fecCovered == preLost) {
        ++packet.wReqCnt;
        packet.dwLastReqTick = now;
        return;
    }
    const uint32_t maxResend = m_cfg.MaxResendCnt;
    uint32_t walked = 0;
    uint32_t firstTime = 0;
    bool othersExhausted = true;
    // Goes up from the oldest missing number and leaves out the last fecCovered ones. For sequence
    // 105 with three lost and one covered, 102 and 103 are requested and 104 is not.
    for (uint32_t i = 0; i < preLost - fecCovered && list.size() < kMaxGapWalk; ++i) {
        const uint32_t seq = start + i;
        ++walked;
        const uint32_t requested = chn.downRst.GetReqCnt(seq);
        if (requested == 0xFFFFFFFF) {
            list.push_back(seq);
            if (maxResend != 0) chn.downRst.RequestPkg(seq, info.dwMaxSeq);
            ++firstTime;
        } else if (requested < maxResend) {
            list.push_back(seq);
            chn.downRst.RequestPkg(seq, info.dwMaxSeq);
            if (requested + 1 < maxResend) othersExhausted = false;
        }
    }
    // Holds when the walk met no sequence without a record and none has a request left. The
    // packet's own count then jumps to the limit, by which IsNotNeedResend passes it over.
    if (walked > 0 && firstTime == 0 && othersExhausted)
        packet.wReqCnt = static_cast<uint16_t>(maxResend);
    else
        ++packet.wReqCnt;
    packet.dwLastReqTick = now;
}

void CAVGUdtRecv::RequestLossPacket(const LossMap& lossMap) {
    if (!m_enableReGet || lossMap.empty() || !m_callback) return;
    m_replies.clear();
    for (const auto& [key, seqs] : lossMap)
        for (uint32_t seq : seqs) m_replies.push_back(tagReplyData{key.llAccount, key.cSubType, seq, 0});
    if (m_replies.empty()) return;
    // The third argument is the number of entries, not of bytes. The array is m_replies itself and
    // is refilled by the next batch.
    m_callback->UdtRecvHandleEvent(0, reinterpret_cast<uint8_t*>(m_replies.data()),
                                   static_cast<unsigned>(m_replies.size()), 1, 1);
}

void CAVGUdtRecv::CheckTimeOutNew() {
    const uint32_t now = VGetTickCount();
    if (m_warmStartTick == 0) m_warmStartTick = now ? now : 1;
    const uint32_t base = now - m_warmStartTick < 2000 ? 100 : std::min<uint32_t>(m_cfg.RequestInterval, 200);
    // With ResendScanTime 20, RTT 80 and base 200 this gives max(20, 90) = 90 ms. In the first 2 s
    // base holds the RTT part to 100 ms. ResendScanTime 0 means a plain 50 ms.
    const uint32_t threshold =
        m_cfg.ResendScanTime ? std::max(m_cfg.ResendScanTime, std::min<uint32_t>(m_cfg.RTT + 10, base)) : 50;
    if (now - m_lastScanTick >= threshold) {
        m_lastScanTick = now;
        // Least time between repeated requests for one gap. ResendTimeDelta 50 with RTT 80 gives
        // 90, so an answer can arrive first. With ResendTimeDelta 0, RequestInterval 600 and RTT
        // 500 give max(400, 500) = 500.
        const uint32_t spacing = m_cfg.ResendTimeDelta
                                     ? std::max<uint32_t>(m_cfg.ResendTimeDelta, m_cfg.RTT + 10)
                                     : std::max(std::min<uint32_t>(m_cfg.RequestInterval, 400),
                                                std::min(m_cfg.RTT, m_cfg.RequestInterval));
        const bool doResend = IsDoResend();
        m_lossMap.clear();
        for (auto& [key, chn] : m_chnMap) {
            if ((m_cfg.Mode & 8) && key.cSubType == kUdtSubAudio) continue;
            auto infoIt = m_infoMap.find(key.llAccount);
            if (infoIt == m_infoMap.end()) {
                UDT_LOG(1, kTag, "There should not reach unless before close!");
                break;
            }
            tagUinDataInfo& info = infoIt->second;
            const uint32_t cap = (m_cfg.Mode & 1) ? m_cfg.FirstReGetTime : 1200;
            // Takes the next 50 ms step above the delay spread: 120 gives 150 and 0 gives 50.
            // Extremes still at their start values differ by 0 - 0xFFFFFFFF = 1, which also gives
            // 50.
            const uint32_t jitter = std::min<uint32_t>(((info.DownMax - info.DownMin) / 50 + 1) * 50, cap);
            const uint32_t old = info.DownJitter;
            // Moves halfway to the new value, so 100 and 150 give 125. This runs per channel, so a
            // sender with several channels settles faster.
            info.DownJitter = info.DownJitter / 2 + jitter / 2;
            UDT_LOG(4, kTag, "DownJitter is %u, DownMax:%u, DownMin:%u, NewDownJitter:%u ", old, info.DownMax,
                    info.DownMin, info.DownJitter);
            std::vector<uint32_t> list;
            if (doResend) {
                for (auto& [seq, packet] : chn.mapPkt) {
                    if (list.size() >= kMaxListPerChannel) break;
                    uint32_t fecCovered = 0;
                    if ((m_cfg.Mode & 4) && IsNotNeedResend(packet, fecCovered)) continue;
                    CheckLostGap(packet, now, info, spacing, list, chn, fecCovered);
                    if (list.size() >= kMaxGapWalk)
                        UDT_LOG(1, kTag, "lossSeqVector subtype %1d size %d is larger than 100", key.cSubType,
                                static_cast<int>(list.size()));
                }
            }
            // Released packets still stand for their gaps until the timeline has passed them, as
            // with audio let out early by its play delay. They are erased even in rounds without
            // requests. The signed difference keeps the comparison right across a timestamp wrap.
            for (auto it = chn.mapHistory.begin(); it != chn.mapHistory.end();) {
                if (static_cast<int32_t>(it->second.dwTimeStamp - info.dwTimelineOut) < 0) {
                    it = chn.mapHistory.erase(it);
                    continue;
                }
                if (doResend && list.size() <= 30) CheckLostGap(it->second, now, info, spacing, list, chn, 0);
                ++it;
            }
            if (!list.empty()) m_lossMap[key] = std::move(list);
        }
        RequestLossPacket(m_lossMap);
        m_lossMap.clear();
    }
    CheckLossRateAndChnClear();
}

void CAVGUdtRecv::CheckLossRateAndChnClear() {
    const uint32_t now = VGetTickCount();
    if (m_lastLossRoundTick == 0) {
        m_lastLossRoundTick = now ? now : 1;
        return;
    }
    if (now - m_lastLossRoundTick <= 2000) return;
    m_lastLossRoundTick = now;
    ++m_lossRounds;
    for (auto it = m_chnMap.begin(); it != m_chnMap.end();) {
        const tagInPktKey& key = it->first;
        tagUinDataBuf& chn = it->second;
        chn.flowStat.UpdateStat();
        const uint32_t expected = chn.flowStat.m_dwLastMaxOffset;
        const uint32_t received = chn.flowStat.m_dwLastRecvCount;
        const uint32_t gaps = chn.flowStat.m_dwLastGapCount;
        if (key.cSubType == kUdtSubAudio || m_lossRounds >= 3) {
            m_sumExpected += expected;
            m_sumReceived += received;
            m_sumGaps += gaps;
        } else {
            // In the receiver's first two rounds, video losses come from the gaps counted at
            // release: 97 received and dwOutLostCnt 3 make 100 expected. Both counters are then
            // reset so that the next round starts afresh.
            m_sumExpected += chn.dwOutLostCnt + received;
            m_sumReceived += received;
            m_sumGaps += gaps;
            chn.dwOutLostCnt = 0;
            chn.flowStat.Reset();
        }
        if (now - chn.dwLastRecvTick > kIdleChannelMs && chn.mapPkt.empty()) {
            auto info = m_infoMap.find(key.llAccount);
            // dwLastAdvanceTick moves while the sender's timeline runs, so idle channels are kept
            // while release stands still, for example outside room state 3.
            if (info != m_infoMap.end() && now - info->second.dwLastAdvanceTick < 1000) {
                // key and chn refer into the erased entry and must not be used after this; the
                // returned iterator replaces the increment.
                it = EraseChannel(it, true);
                continue;
            }
        }
        ++it;
    }
}

// Turns the sums since the last call into the published figures. 1000 expected, 970 received and
// 10 gaps give 30 lost, a rate of 300 and 300 lost per hundred gaps. Limiting received to expected
// keeps lost from wrapping below zero.
void CAVGUdtRecv::CalcRecvLoss() {
    const uint64_t expected = m_sumExpected;
    const uint64_t received = std::min(m_sumReceived, expected);
    const uint64_t lost = expected - received;
    const uint32_t rate = expected ? static_cast<uint32_t>(lost * 10000 / expected) : 0;
    const uint32_t gapsPerHundred = m_sumGaps ? static_cast<uint32_t>(lost * 100 / m_sumGaps) : 0;
    {
        std::lock_guard<std::mutex> guard(m_statLock);
        m_recvLossRate = rate;
        m_recvExpected = static_cast<uint32_t>(expected);
        m_recvReceived = static_cast<uint32_t>(received);
        m_recvGapsPerHundred = gapsPerHundred;
    }
    if (rate != 0)
        UDT_LOG(2, kTag, "UDTR CalcRecvLoss Total:%u Real:%u LossRate:%u LossMode:%u LossTimes %d",
                static_cast<uint32_t>(expected), static_cast<uint32_t>(received), rate, gapsPerHundred,
                static_cast<int>(m_lossRounds));
    m_sumExpected = m_sumReceived = m_sumGaps = 0;
}

void CAVGUdtRecv::CheckPkgRequestFail() {
    const uint32_t now = VGetTickCount();
    if (m_lastReqFailTick == 0) {
        m_lastReqFailTick = now ? now : 1;
        return;
    }
    if (now - m_lastReqFailTick <= 4000) return;
    m_lastReqFailTick = now;
    // The age limit lies past the longest playout delay: 6020 ms with TimelineDeltaMax 6000 and a
    // smaller RTT, and no less than 1000.
    const uint32_t limit = std::max<uint32_t>(std::max(m_cfg.TimelineDeltaMax, m_cfg.RTT) + 20, 1000);
    for (auto& [key, chn] : m_chnMap) {
        const uint32_t failed = chn.downRst.CheckTimeout(limit);
        chn.TotalReqFail += failed;
        if (failed)
            UDT_LOG(2, kTag, "CheckPkgRequestFail: subtype %1d curNum %3d totalNum %5d Uin %llu",
                    key.cSubType, static_cast<int>(failed), static_cast<int>(chn.TotalReqFail),
                    static_cast<unsigned long long>(key.llAccount));
    }
}
