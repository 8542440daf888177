// The receiver's figures: the periodic statistics step, the host's queries, the first-I-frame
// figures and the end-of-run summary. The host's queries read copies the receive thread publishes
// once per round under the statistics lock, so they never walk maps the receive thread is changing.
#include <algorithm>

#include "room/transport/avg_udt_recv.h"

namespace {
constexpr const char* kTag = "CAVGUdtRecv";
// Compared against millisecond ticks from VGetTickCount, separately from the configurable
// CalcTimer period.
constexpr uint32_t kLogFlagPeriodMs = 4000;
}  // namespace

// Runs two independent timers off one tick reading, so both decide on the same instant. Elapsed
// time is an unsigned difference, which stays right when the tick counter wraps past its 32-bit
// limit.
void CAVGUdtRecv::CalcStatInfo() {
    const uint32_t now = VGetTickCount();
    if (now - m_lastStatTick > m_cfg.CalcTimer) {
        CalcRecvLoss();
        m_lastStatTick = now;
        // Each statistics period adds one delay sample per channel, so RealAccNum / RealAccCnt is
        // an average over periods, not over packets.
        for (auto& [key, chn] : m_chnMap) {
            chn.RealAccNum += chn.dwDelaySample;
            ++chn.RealAccCnt;
        }
    }
    // Zero means the flag timer has not started, so the first call only starts it. A tick of 0 is
    // stored as 1 here to keep it distinct from that marker.
    if (m_last4000Tick == 0) {
        m_last4000Tick = now ? now : 1;
    } else if (now - m_last4000Tick > kLogFlagPeriodMs) {
        m_last4000Tick = now;
        // OR-ing sets just these bits and leaves the other flags in the word as they were.
        for (auto& [key, chn] : m_chnMap) chn.dwLogFlag |= 3;
        for (auto& [sender, info] : m_infoMap) info.dwLogFlags |= 4;
    }
    // Outside both timers, so this check runs on every call.
    CheckPkgRequestFail();
}

// Walks the live maps and therefore belongs on the thread that changes them; the lock guards just
// the published copies that the host's queries read.
void CAVGUdtRecv::PublishStats() {
    std::lock_guard<std::mutex> guard(m_statLock);
    // Sizing to the map first keeps the index below in range and drops the entries of channels
    // that have gone since the last round.
    m_chnStats.resize(m_chnMap.size());
    size_t i = 0;
    for (const auto& [key, chn] : m_chnMap) {
        tagRecvChnStatInfo& out = m_chnStats[i++];
        out.llAccount = key.llAccount;
        out.dwSubType = key.cSubType;
        out.dwRecvTimeElp = chn.RecvTimeElp;
        out.dwFrmElp = chn.FrmElp;
        out.dwFirstCanDec = chn.FirstCanDec;
        out.dwCanDecodedTimeElp = chn.CanDecodedTimeElp;
        out.dwConfMin = chn.ConfMin;
        out.dwConfMax = chn.ConfMax;
        out.dwRealMin = chn.RealMin;
        out.dwRealMax = chn.RealMax;
        // A channel with no samples yet reports 0 instead of dividing by zero. With samples
        // summing to 300 over 4 periods it reports 75.
        out.dwRealAvg = chn.RealAccCnt ? chn.RealAccNum / chn.RealAccCnt : 0;
        out.dwSkipNum = chn.dwLateCnt;
        out.dwStampErrCnt = chn.StampErrCnt;
        out.dwTotalRecv = chn.TotalRecv;
        out.dwTotalLoss = chn.TotalLoss;
        out.dwTotalReqFail = chn.TotalReqFail;
        out.dwHoldMs = chn.dwHoldMs;
        // These two values are kept per account, so channels of one account that differ in sub
        // type report the same ones, and an account with no entry reports 0.
        auto info = m_infoMap.find(key.llAccount);
        out.dwTarget = info != m_infoMap.end() ? info->second.Target : 0;
        out.dwDataLen = info != m_infoMap.end() ? info->second.DataLen : 0;
    }
    m_statChnClearCnt = m_chnClearCnt;
}

void CAVGUdtRecv::UDTCalcRecvLoss(unsigned& lossRate, unsigned& expected, unsigned& received,
                                  unsigned& gapsPerHundred) {
    std::lock_guard<std::mutex> guard(m_statLock);
    lossRate = m_recvLossRate;
    expected = m_recvExpected;
    received = m_recvReceived;
    gapsPerHundred = m_recvGapsPerHundred;
}

// Reading is destructive: each call closes the current loss window, so the figures cover the time
// since the previous call and a second caller would take part of the first one's counts.
void CAVGUdtRecv::GetDownPacketRecvInfo(unsigned& total, unsigned& received, unsigned& bytes,
                                        unsigned& firstIFrame) {
    {
        std::lock_guard<std::mutex> guard(m_lossLock);
        // The signed cast keeps the distance right across sequence wrap; a negative distance is
        // treated as 0 below.
        const int32_t span = m_windowOpen ? static_cast<int32_t>(m_windowHighest - m_windowBase) : 0;
        // Duplicates can push the packet count above the sequence span, so the larger is used and
        // total never falls below received.
        total = std::max<uint32_t>(span > 0 ? static_cast<uint32_t>(span) : 0, m_windowPackets);
        received = m_windowPackets;
        bytes = m_windowBytes;
        if (total > 0 && total >= received) {
            // Loss is in hundredths of a percent: a span of 100 with 95 packets gives 5 * 10000 /
            // 100 = 500, or 5%. The 64-bit product avoids overflow for large losses.
            const uint32_t loss = static_cast<uint32_t>(uint64_t{total - received} * 10000 / total);
            m_dwDownLoss100 = loss;
            // Windows without loss stay out of the minimum, maximum and sum, so the average
            // describes lossy windows alone.
            if (loss > 0) {
                m_downLossMin = std::min(m_downLossMin, loss);
                m_downLossMax = std::max(m_downLossMax, loss);
                m_downLossSum += loss;
                ++m_downLossCnt;
            }
            m_downLossCur = loss;
        } else {
            // Reached when the window is empty. The current loss drops to 0, while m_dwDownLoss100
            // keeps its previous value.
            m_downLossCur = 0;
        }
        m_windowOpen = false;
        m_windowBase = m_windowHighest = m_windowPackets = m_windowBytes = 0;
    }
    // The loss lock is already released here, so it is never held together with the settings lock.
    if (total != received) {
        uint32_t minLoss = 0;
        {
            std::lock_guard<std::mutex> guard(m_settingsLock);
            minLoss = m_set.MinLossOfResend;
        }
        UDT_LOG(2, kTag, "UDTR CalcDownLoss Total:%6u Real:%6u LossRate:%5u m_dwMinLossOfResend:%4u", total,
                received, m_dwDownLoss100.load(), minLoss);
    }
    firstIFrame = m_firstIFrame;
}

// The two locks are taken one after the other, not nested, so the loss figures and the channel
// counts may come from slightly different moments.
bool CAVGUdtRecv::GetRecvInfo(tagRecvInfo& info) {
    {
        std::lock_guard<std::mutex> guard(m_lossLock);
        info.dwMaxDownLoss = m_downLossMax;
        info.dwMinDownLoss = m_downLossMin;
        info.dwCurDownLoss = m_downLossCur;
    }
    std::lock_guard<std::mutex> guard(m_statLock);
    info.dwChnNum = static_cast<uint32_t>(m_chnStats.size());
    info.dwChnClearCnt = m_statChnClearCnt;
    return true;
}

// Returns how many entries were written, which may be fewer than count; a null array or zero count
// gives 0. Entries beyond the returned number are left untouched.
unsigned CAVGUdtRecv::GetRecvChnInfo(tagRecvChnStatInfo* infos, unsigned count) {
    if (!infos || count == 0) return 0;
    std::lock_guard<std::mutex> guard(m_statLock);
    const unsigned filled = std::min<unsigned>(count, static_cast<unsigned>(m_chnStats.size()));
    std::copy_n(m_chnStats.begin(), filled, infos);
    return filled;
}

// Fed packet by packet; the frame type and decodable verdict kept in the channel carry over
// between calls, so packets must arrive here in output order.
void CAVGUdtRecv::OutVideoStatInfo(tagUinDataBuf& chn, const tagDataPacket& packet) {
    const uint32_t now = VGetTickCount();
    const bool iFrame = packet.cFrameType == 0;
    const bool lastOfFrame = packet.cLastOfFrame || packet.cPkgIdx >= packet.cPkgCount;
    if (iFrame && lastOfFrame && chn.dwIFrameComplete != 2) {
        const uint32_t elapsed = now - chn.dwRecvFirstPkgTime;
        // Packs elapsed time into the top 16 bits, the FEC count into bits 8-15 and the lost count
        // into the low 8. For 300 ms, 3 FEC and 1 lost this is 0x012C0301. Elapsed times above
        // 65535 ms lose their upper bits.
        m_firstIFrame = ((elapsed & 0xFFFF) << 16) | (uint32_t{packet.cFecCount} << 8) | packet.cFrmLost;
        UDT_LOG(2, kTag,
                "I-frame last pkg is out, tickTime %5d fecN %1d Lost %1d gIdx %2d gCnt %2d fIdx %2d pIdx %2d "
                "Account "
                "%llu",
                static_cast<int>(elapsed), packet.cFecCount, packet.cFrmLost, packet.cGopIdx,
                static_cast<int>(chn.dwGopCnt), packet.cFrameIdx, packet.cPkgIdx,
                static_cast<unsigned long long>(packet.llAccount));
        // The value 2 latches the channel, so later I-frames do not overwrite the packed figure
        // through it.
        chn.dwIFrameComplete = 2;
    }
    // 0xFFFFFFFF marks a channel with no packet yet; adopting the first packet's type avoids
    // seeing a false type change.
    if (chn.dwLastFrameType == 0xFFFFFFFF) chn.dwLastFrameType = packet.cFrameType;
    // An I-frame counts as decodable while its losses do not exceed its FEC packets: 2 lost with 3
    // FEC passes, 4 lost does not.
    if (iFrame) chn.cDecodable = packet.cFrmLost <= packet.cFecCount ? 1 : 0;
    // The second case catches an I-frame whose last packet was missing or which was not decodable:
    // the first packet of another type ends it, using the verdict left by its latest packet.
    const bool ended = (iFrame && lastOfFrame && chn.cDecodable) || (!iFrame && chn.dwLastFrameType == 0);
    if (ended) {
        ++chn.dwIFrameCnt;
        if (chn.dwIFrameCnt == 1) {
            chn.FirstCanDec = chn.cDecodable;
            UDT_LOG(2, kTag, "first I-frm IsDecoded %1d, cur-gIdx %2d gCnt %2d cur-fIdx %2d Uin %llu",
                    chn.cDecodable, packet.cGopIdx, static_cast<int>(chn.dwGopCnt), packet.cFrameIdx,
                    static_cast<unsigned long long>(packet.llAccount));
        }
        // Zero means not measured yet, so this may be set by a later I-frame than the one behind
        // FirstCanDec if the first could not be decoded.
        if (chn.CanDecodedTimeElp == 0 && chn.cDecodable) {
            chn.CanDecodedTimeElp = now - chn.dwRecvFirstPkgTime;
            UDT_LOG(2, kTag,
                    "first I-frm can be decoded, Elp time %d RecvStartTime %d cur-gIdx %2d gCnt %2d cur-fIdx "
                    "%2d Uin "
                    "%llu.",
                    static_cast<int>(chn.CanDecodedTimeElp), static_cast<int>(chn.dwRecvFirstPkgTime),
                    packet.cGopIdx, static_cast<int>(chn.dwGopCnt), packet.cFrameIdx,
                    static_cast<unsigned long long>(packet.llAccount));
        }
    }
    // Clearing the verdict keeps one frame's result from being applied to the next.
    if (packet.cFrameType != chn.dwLastFrameType || ended) {
        chn.cDecodable = 0;
        chn.dwLastFrameType = packet.cFrameType;
    }
}

// Reads the live channel map rather than the published copies, so it must not run while the
// receive thread may still change that map.
void CAVGUdtRecv::PrintStatInfo() {
    UDT_LOG(2, kTag, "--------- UdtRecvEndStatInfo ---------");
    UDT_LOG(2, kTag, "ChnInfo: ChnClearCnt %d", static_cast<int>(m_chnClearCnt));
    {
        std::lock_guard<std::mutex> guard(m_lossLock);
        UDT_LOG(2, kTag, "DownLoss: min %d max %d AccVal %d AccCnt %d Avg %d",
                static_cast<int>(m_downLossMin), static_cast<int>(m_downLossMax),
                static_cast<int>(m_downLossSum), static_cast<int>(m_downLossCnt),
                m_downLossCnt ? static_cast<int>(m_downLossSum / m_downLossCnt) : 0);
    }
    for (const auto& [key, chn] : m_chnMap) {
        UDT_LOG(2, kTag, "--- SubType %1d Uin %llu --- ", key.cSubType,
                static_cast<unsigned long long>(key.llAccount));
        UDT_LOG(2, kTag, "  StmInfo: SkipNum %d StampErrCnt %d", static_cast<int>(chn.dwLateCnt),
                static_cast<int>(chn.StampErrCnt));
        UDT_LOG(2, kTag, "  First I-Frm Info: RecvTimeElp %d FrmElp %d FirstCanDec %d CanDecodedTimeElp %d",
                static_cast<int>(chn.RecvTimeElp), static_cast<int>(chn.FrmElp),
                static_cast<int>(chn.FirstCanDec), static_cast<int>(chn.CanDecodedTimeElp));
        UDT_LOG(
            2, kTag,
            "  DelayInfo: ConfMin %d ConfMax %d RealMin %d RealMax %d RealAccNum %d RealAccCnt %d RealAvg %d",
            static_cast<int>(chn.ConfMin), static_cast<int>(chn.ConfMax), static_cast<int>(chn.RealMin),
            static_cast<int>(chn.RealMax), static_cast<int>(chn.RealAccNum), static_cast<int>(chn.RealAccCnt),
            chn.RealAccCnt ? static_cast<int>(chn.RealAccNum / chn.RealAccCnt) : 0);
        UDT_LOG(2, kTag, "  PkgInfo: TotalRecv %d TotalLoss %d TotalReqFail %d",
                static_cast<int>(chn.TotalRecv), static_cast<int>(chn.TotalLoss),
                static_cast<int>(chn.TotalReqFail));
    }
    UDT_LOG(2, kTag, "--------- end ---------");
}
