// The receiver's release side: the per-sender playout timeline and its adaptive target, the delay
// extremes learnt from arriving packets, the release of audio and video in timestamp order, the
// start delay of a channel, the link-mic quick start, GOP bookkeeping and the sync offsets.
#include <algorithm>
#include <cstdlib>

#include "room/transport/avg_udt_recv.h"

namespace {
// Lets packets out when a per-sender clock, dwTimelineOut, reaches their timestamp, and steers
// that clock so that enough media stays buffered. Arrivals feed CalcTimelineMaxMin, whose delay
// extremes give CalcTimelineOut its target; a loss met at release feeds back through dwExWaitTick
// and FFactor. OutPacket moves the clocks first and then serves the channels, so a sender's audio
// and video follow one clock. SetSyncDiff and DisableSyncTemp leave their input under m_syncLock,
// HandleSyncDiff collects it and CalcSyncDiff applies it in small steps. The maps are used without
// a lock and belong to the receive thread.
constexpr const char* kTag = "CAVGUdtRecv";
// Shorter rounds add up, because the last tick is left alone until an advance is made. At FFactor
// 12 this is also the least d for which the speed-up d / FFactor reaches a whole millisecond; 11 /
// 12 would give 0.
constexpr uint32_t kMinAdvanceMs = 12;
// Sync table index -> sub type.
constexpr uint8_t kSyncSubType[4] = {kUdtSubMainVideo, kUdtSubSmallVideo, kUdtSubSubVideo, kUdtSubAudio};

// The delay value of a packet: arrival minus send time plus 2^31, so differences are one-way delay
// differences.
uint32_t DelayValue(const tagDataPacket& packet) {
    // The 2^31 offset keeps a sender clock that runs ahead of ours from wrapping the result: tick
    // 4000 and stamp 5000 give 2^31 - 1000, which still compares correctly with 2^31 + 1000.
    return (packet.dwRecvTick ^ 0x80000000u) - packet.dwTimeStamp;
}
}  // namespace

// Keeps two pairs of extremes. Each moves outwards with a new extreme and creeps back by step when
// the current packet lies farther inside than the range. The Timeline pair includes packets that
// came after a request, because the playout buffer has to wait for them; the Down pair leaves them
// out, because their delay contains the request and would stretch DownJitter.
void CAVGUdtRecv::CalcTimelineMaxMin(tagUinDataInfo& info, const tagDataPacket& packet, bool afterRequest) {
    const uint32_t x = DelayValue(packet);
    const uint32_t range = m_cfg.CalcTimelineChangeRange;
    const uint32_t step = m_cfg.CalcTimelineChangValue;
    const uint32_t reqRange = m_cfg.ReqJitterChangeRange;
    const uint32_t now = VGetTickCount();
    // With range 500 and step 1, a minimum of 1000 becomes 1001 for x = 1600 and stays for x =
    // 1400, so a lasting rise in delay is followed slowly.
    if (x < info.TimelineMin)
        info.TimelineMin = x;
    else if (x - info.TimelineMin > range)
        info.TimelineMin += step;
    if (!afterRequest) {
        if (x < info.DownMin)
            info.DownMin = x;
        else if (x - info.DownMin > reqRange)
            info.DownMin += step;
    }
    // CalcVidGopInfo raises this to 1, and the sender's next packet restarts the maxima from the
    // present delay. State 2 bars a second reset and lets CalcTimelineOut adjust the speed of a
    // sender with dwVideoBits set. If x is itself the minimum there is no spread to go by, and
    // ResetTimelineValue is used.
    if (info.dwVidResetTimelineMin == 1) {
        const uint32_t oldMax = info.TimelineMax;
        info.TimelineMax = x > info.TimelineMin ? x : info.TimelineMin + m_cfg.ResetTimelineValue;
        info.DownMax = info.DownMin + 100;
        info.dwVidResetTimelineMin = 2;
        UDT_LOG(2, kTag,
                "Reset_TimelineMax: subtype %1d seq %5d %5d oldmin %u oldmax %u dwTimeLine %u delta %d",
                packet.cSubType, static_cast<int>(packet.dwSenerSeq), static_cast<int>(packet.dwSeq),
                info.TimelineMin, oldMax, x, static_cast<int>(info.TimelineMax - info.TimelineMin));
    }
    if (info.SubMax == 0) info.SubMax = x;
    if (info.Max == 0) info.Max = x;
    if (x <= info.TimelineMax) {
        if (info.TimelineMax - x > range) info.TimelineMax -= step;
    } else {
        const uint32_t oldTimelineMax = info.TimelineMax;
        if (x > info.Max) {
            const uint32_t oldMax = info.Max;
            const uint32_t oldSubMax = info.SubMax;
            info.SubMax = oldMax;
            info.Max = x;
            UDT_LOG(3, kTag,
                    "UpdateTimelineMaxValue subtype:%u Uin:%llu newMax:%u  oldMax=newSubMax:%u delta:%u  "
                    "oldSubMax:%u",
                    packet.cSubType, static_cast<unsigned long long>(packet.llAccount), x, oldMax, x - oldMax,
                    oldSubMax);
            const uint32_t spread =
                info.TimelineMax >= info.TimelineMin ? info.TimelineMax - info.TimelineMin : 0;
            const uint32_t bigThreshold = std::max<uint32_t>(1000, spread / 2);
            // A single extreme delay must not blow up the buffer. With TimelineMin 0 and both
            // maxima at 300, x = 1700 is a rise of 1400, above the threshold of 1000, so
            // TimelineMax stays 300 and Max alone remembers 1700. A following packet at 1500 is no
            // new record, takes the branch below and does raise TimelineMax to 1500.
            if (x - oldMax < 1001 || x - oldMax <= bigThreshold) {
                info.TimelineMax = x;
            } else {
                info.TimelineMax = oldMax;
                UDT_LOG(3, kTag,
                        "UpdateTimelineMax subtype:%u Uin:%llu maybeBigValue subMax:%u Max:%u MaxAdd:%u "
                        "curBigThresh:%u "
                        " curTraget:%u  ",
                        packet.cSubType, static_cast<unsigned long long>(packet.llAccount), info.SubMax,
                        info.Max, x - oldMax, bigThreshold, info.Target);
            }
            info.dwMaxResetTick = now;
        } else {
            if (x > info.SubMax) {
                UDT_LOG(3, kTag,
                        "UpdateTimelineSubMaxValue subtype:%u Uin:%llu   newSubMax:%u  oldSubMax:%u delta:%u",
                        packet.cSubType, static_cast<unsigned long long>(packet.llAccount), x, info.SubMax,
                        x - info.SubMax);
                info.SubMax = x;
            } else {
                UDT_LOG(3, kTag,
                        "UpdateTimelineMax subtype:%u Uin:%llu newTimeLineMax:%u  oldTimeLineMax:%u delta:%u "
                        " oldSubMax:%u",
                        packet.cSubType, static_cast<unsigned long long>(packet.llAccount), x,
                        info.TimelineMax, x - info.TimelineMax, info.SubMax);
            }
            info.TimelineMax = x;
        }
        if (info.dwMaxResetTick == 0) {
            info.dwMaxResetTick = now;
        } else if (now - info.dwMaxResetTick > 4999) {
            UDT_LOG(3, kTag,
                    "Reset TimelineMax_SubMaxValue subtype:%u Uin:%llu oldMax:%u oldSubMax:%u "
                    "newMax=newSubMax:%u "
                    "ResetTimeDelta:%u",
                    packet.cSubType, static_cast<unsigned long long>(packet.llAccount), info.Max, info.SubMax,
                    info.TimelineMax, now - info.dwMaxResetTick);
            // Five seconds have passed without a new record, so Max falls back to TimelineMax and
            // the next outlier is measured against recent delays, not an old peak.
            info.Max = info.TimelineMax;
            info.SubMax = info.TimelineMax;
            info.dwMaxResetTick = now;
        }
        UDT_LOG(4, kTag,
                "AdjustLimit Max: SubType %1u Old-TimelineMax %u dwTimeLine %u Delta %4d new-Max-Min %d Seq "
                "%5d %5d UIN "
                "%llu",
                packet.cSubType, oldTimelineMax, x, static_cast<int>(x - oldTimelineMax),
                static_cast<int>(info.TimelineMax - info.TimelineMin), static_cast<int>(packet.dwSenerSeq),
                static_cast<int>(packet.dwSeq), static_cast<unsigned long long>(packet.llAccount));
    }
    if (!afterRequest) {
        if (x > info.DownMax)
            info.DownMax = x;
        else if (info.DownMax - x > reqRange)
            info.DownMax -= step;
    }
    if (packet.dwTimeStamp > info.dwNewestStamp) info.dwNewestStamp = packet.dwTimeStamp;
}

// Returns the lowest front timestamp among the sender's channels if it lies more than threshold
// ahead of the timeline, else 0. The walk relies on keys sorting by account first. At timeline
// 10000 and threshold 5000, a stamp of 15000 gives 0 and 15001 is returned. The 64-bit sum cannot
// wrap near the top of the timestamp range.
uint32_t CAVGUdtRecv::FindTimeStampJump(uint64_t sender, uint32_t timelineOut, uint32_t threshold) {
    bool found = false;
    uint32_t minStamp = 0;
    for (auto it = m_chnMap.lower_bound(tagInPktKey{sender, 0});
         it != m_chnMap.end() && it->first.llAccount == sender; ++it) {
        if (it->second.mapPkt.empty()) continue;
        const uint32_t stamp = it->second.mapPkt.begin()->second.dwTimeStamp;
        if (!found || stamp < minStamp) minStamp = stamp;
        found = true;
    }
    if (!found || uint64_t{minStamp} <= uint64_t{timelineOut} + threshold) return 0;
    UDT_LOG(2, kTag,
            "FindTimeStampJump ullAcount:%llu, uTimelineOut:%u, uMinTimeStamp:%u, diff %d, JumThld %d",
            static_cast<unsigned long long>(sender), timelineOut, minStamp,
            static_cast<int>(minStamp - timelineOut), static_cast<int>(threshold));
    return minStamp;
}

// Advances one sender's timeline by the elapsed time, somewhat faster when too much media is
// buffered and slower when too little, or moves it across a gap in the timestamps. Timeline 0
// means not started; the release functions set it from the first packet they find waiting.
void CAVGUdtRecv::CalcTimelineOut(uint64_t sender, tagUinDataInfo& info) {
    if (info.dwTimelineOut == 0) return;
    const uint32_t now = VGetTickCount();
    if (info.dwLastAdvanceTick == 0) {
        info.dwLastAdvanceTick = now;
        return;
    }
    const uint32_t d = now - info.dwLastAdvanceTick;
    if (d < kMinAdvanceMs) return;
    if (d > 300)
        UDT_LOG(2, kTag,
                "CalcTimelineOut tick diff %d is too big, maybe thread has been cap, bDropFlag %d, "
                "dwDropTimelineOut "
                "%u, dwDropFindInDeliver %u, uin %llu",
                static_cast<int>(d), 0, 0u, 0u, static_cast<unsigned long long>(sender));
    const uint32_t mode = m_cfg.Mode;
    const uint32_t spread = info.TimelineMax >= info.TimelineMin ? info.TimelineMax - info.TimelineMin : 0;
    uint32_t extra = 0;
    // Nonzero once a release has met a loss; the amount is then worked out anew from the current
    // downlink loss. Without Mode & 1 and with the default settings, a loss of 2500 gives (2500 /
    // 2000 + 1) * 1000 = 2000 ms. With Mode & 1, loss 300 and spread 450 give 500, while loss 0
    // and a spread below 400 give 0 and end the extra wait.
    if (info.dwExWaitTick != 0) {
        const uint32_t loss = m_dwDownLoss100;
        if (mode & 1) {
            if (loss <= 500)
                info.dwExWaitTick = loss + (spread >= 500 ? 300 : spread >= 400 ? 200 : 0);
            else
                info.dwExWaitTick = loss < 2001 ? 200 : 300;
        } else {
            info.dwExWaitTick = (loss / m_cfg.BufExLossStep + 1) * m_cfg.BufExWaitUnit;
        }
        extra = info.dwExWaitTick;
        UDT_LOG(4, kTag,
                "dwExWaitTick=%u dwExWaitTickAdd:%u m_dwDownLoss:%u  dwTargetValue:%u LossFactor:%u "
                "ScaleFactor:%u",
                info.dwExWaitTick, extra, loss, info.Target, m_cfg.BufExLossStep, m_cfg.BufExWaitUnit);
    }
    info.dwLastAdvanceTick = now;
    uint32_t target = 0;
    if (mode & 4) {
        target = (mode & 32) ? spread : spread / 2;
        target = std::min(std::max(target, m_cfg.TimelineDelta), m_cfg.TimelineDeltaMax);
    } else {
        // BufJitterFactor is in tenths. At 12, a spread of 2000 and an extra of 1000 give 2400 +
        // 1000 = 3400 ms, within the default limits of 1000 and 6000. With Mode & 1 the extra may
        // go on top of TimelineDeltaMax.
        target = static_cast<uint32_t>(uint64_t{m_cfg.BufJitterFactor} * spread / 10) + extra;
        target = std::max(target, m_cfg.TimelineDelta);
        target = std::min(target, m_cfg.TimelineDeltaMax + ((mode & 1) ? extra : 0));
    }
    // Band above the target in which the speed is left alone. Without Mode & 5 it is 30% of the
    // target and at least 100 ms, so 300 for a target of 1000.
    const uint32_t small = (mode & 5) ? m_cfg.BufExtSmallDelta : (3 * target > 1009 ? 3 * target / 10 : 100);
    const uint32_t big = std::max(m_cfg.BufExtBigDelta + target, m_cfg.NormalDelay);
    // Media time from the release position to the newest packet; the max makes it 0 when the
    // timeline has overtaken that packet.
    uint32_t dataLen = std::max(info.dwTimelineOut, info.dwNewestStamp) - info.dwTimelineOut;
    int stepSign = 0;
    // A sender with dwVideoBits set keeps normal speed until CalcTimelineMaxMin has done its
    // reset. With target 1000, small 300 and NormalDelay 0, a dataLen of 1400 speeds up, 1200
    // changes nothing and 900 slows down, twice as hard with Mode & 4.
    if (info.dwVideoBits == 0 || info.dwVidResetTimelineMin == 2) {
        const uint32_t bound = std::max(small + target, m_cfg.NormalDelay);
        if (dataLen > bound)
            stepSign = 1;
        else if (dataLen >= target)
            stepSign = 0;
        else
            stepSign = (mode & 4) ? -2 : -1;
    }
    // The correction is a share of d, so after a stall of over a second it would be a large leap;
    // the timeline then moves by plain d.
    if (d > 1000) stepSign = 0;
    const uint32_t j1 = (mode & 4) ? 1000 : 15000;
    uint32_t j2 = (mode & 4) ? 1000 : 5000;
    bool jumped = false;
    const uint64_t out = info.dwTimelineOut;
    // A newest stamp far ahead is just a hint. FindTimeStampJump also wants the front packets of
    // the sender's channels to lie beyond j2, so that they are not jumped over. dwJumpCheck brings
    // in the limits 6000 and 1000 for one check.
    if (out + j1 < info.dwNewestStamp || (info.dwJumpCheck && out + 6000 < info.dwNewestStamp)) {
        if (info.dwJumpCheck) j2 = 1000;
        if (const uint32_t found = FindTimeStampJump(sender, info.dwTimelineOut, j2)) {
            info.dwTimelineOut = found;
            jumped = true;
        }
        info.dwJumpCheck = 0;
    }
    if (!jumped) {
        bool plain = false;
        if (dataLen == 0) {
            // From the third empty round on the timeline runs at real time, because slowing down
            // further would not bring any data into the buffer.
            if (++info.dwEmptyRounds >= 3) plain = true;
        } else {
            // Data after more than 50 empty rounds may carry timestamps that have moved far on, so
            // the next advance looks for a jump more eagerly.
            if (info.dwEmptyRounds > 50) info.dwJumpCheck = 1;
            info.dwEmptyRounds = 0;
        }
        if (plain) {
            info.dwTimelineOut += d;
        } else {
            // For d = 24, speeding up at FFactor 12 gives 24 + 2 = 26. Slowing down at
            // BufSlowFactor 8 gives 21, or 18 with a step of -2. A factor of 0 is taken as 1 to
            // avoid dividing by it.
            const int64_t factor = stepSign > 0 ? info.FFactor : m_cfg.BufSlowFactor;
            const int64_t advance = int64_t{d} + (int64_t{d} * stepSign) / (factor ? factor : 1);
            info.dwTimelineOut = static_cast<uint32_t>(int64_t{info.dwTimelineOut} + advance);
        }
    }
    info.Target = target;
    info.DataLen = dataLen;
    const bool loud = info.dwLogFlags & 4;
    if (loud || stepSign != 0) {
        info.dwLogFlags &= ~4u;
        UDT_LOG(loud ? 2 : 4, kTag,
                "TimelineOut:%u TickDiff:%u Step:%d FFactor:%u ExWaitTick:%u Target:%u DataLen:%u ExtBig:%u "
                "ExtSmall:%u TLDMax:%u TinyID:%llu",
                info.dwTimelineOut, d, stepSign, info.FFactor, info.dwExWaitTick, target, dataLen, big, small,
                m_cfg.TimelineDeltaMax, static_cast<unsigned long long>(sender));
    }
}

void CAVGUdtRecv::OutPacket() {
    if (m_roomState != 3) return;
    for (auto& [sender, info] : m_infoMap) CalcTimelineOut(sender, info);
    for (auto& [key, chn] : m_chnMap) {
        if (key.cSubType == kUdtSubAudio)
            OutPacketAudio(key, chn);
        else
            OutPacketVideo(key, chn);
    }
}

// Holds a new channel back until it may start; bOutStarted then lets it straight through. Video
// starts when its first waiting packet has frame type 0, and main or sub video opens the audio
// channel too. Audio otherwise waits for that video. After 500 ms, or after a shorter OutDelay
// with Mode & 1, a channel starts regardless, so audio without video is not held for good.
bool CAVGUdtRecv::OutPutDelay(const tagInPktKey& key, tagUinDataBuf& chn) {
    if (chn.bOutStarted) return true;
    const uint32_t now = VGetTickCount();
    uint32_t elapsed = 0;
    if (chn.dwRecvFirstPkgTime != 0) {
        if (static_cast<int32_t>(now - chn.dwRecvFirstPkgTime) < 0) {
            UDT_LOG(1, kTag, "OutPutDelay, tick overturn happened! tick %d dwRecvFirstPkgTime %d",
                    static_cast<int>(now), static_cast<int>(chn.dwRecvFirstPkgTime));
            chn.bOutStarted = true;
            return true;
        }
        elapsed = now - chn.dwRecvFirstPkgTime;
    }
    bool start = false;
    if (key.cSubType == kUdtSubAudio) {
        tagUinDataBuf* video = FindChn(key.llAccount, kUdtSubMainVideo);
        if (!video) video = FindChn(key.llAccount, kUdtSubSubVideo);
        start = video && video->bOutStarted;
    } else if (!chn.mapPkt.empty() && chn.mapPkt.begin()->second.cFrameType == 0) {
        start = true;
        if (key.cSubType == kUdtSubMainVideo || key.cSubType == kUdtSubSubVideo) {
            if (tagUinDataBuf* audio = FindChn(key.llAccount, kUdtSubAudio)) audio->bOutStarted = true;
        }
    }
    if (elapsed > 500 || ((m_cfg.Mode & 1) && elapsed > m_cfg.OutDelay)) start = true;
    if (start) {
        chn.bOutStarted = true;
        UDT_LOG(2, kTag, "Chn waiting for output is done, DelayTime %d GopCnt %d OutPutDelay",
                static_cast<int>(elapsed), static_cast<int>(chn.dwGopCnt));
    }
    return start;
}

// Passes a raw pointer; the packet stays owned by the map entry until the caller erases it. The
// caller must have checked m_callback and must update dwLastOutSeq afterwards, since the sequence
// check here compares with the previous release. The value the host writes becomes nRTS, which the
// audio play delay moves towards.
void CAVGUdtRecv::ReleaseToHost(tagUinDataBuf& chn, tagDataPacket& packet) {
    int result = 0;
    const uint32_t before = VGetTickCount();
    m_callback->OnUDTRecvOutData(packet.pPacket.get(), &result);
    const uint32_t took = VGetTickCount() - before;
    if (took > 100) UDT_LOG(2, kTag, "OutPacketAudioNew CallBack Take %u, more than 100ms", took);
    if (chn.dwLastOutSeq != 0xFFFFFFFF && packet.dwSenerSeq - chn.dwLastOutSeq > 1 &&
        packet.dwSenerSeq - chn.dwLastOutSeq < 0x80000000u && packet.cPreLost == 0)
        UDT_LOG(2, kTag, "PrePkgLost is Error! %u,%u", chn.dwLastOutSeq, packet.dwSenerSeq);
    chn.nRTS = result;
    const uint32_t held = before - packet.dwRecvTick;
    // Running mean in which the new value weighs one eighth, with 4 added for rounding: 100 and a
    // new 180 give 884 / 8 = 110. A receive tick later than now shows up as a huge held and is
    // ignored.
    if (held < 0x80000000u) chn.dwHoldMs = (7 * chn.dwHoldMs + held + 4) / 8;
    chn.dwOutLostCnt += packet.cPreLost;
    chn.TotalLoss += packet.cPreLost;
    if (!chn.bFirstOutNoted) {
        chn.bFirstOutNoted = true;
        chn.dwFirstOutStamp = packet.dwTimeStamp;
    }
}

// Returns the number of packets released. Unlike video, audio may go out up to dwCurPlayDelay ms
// ahead of the timeline, is trimmed to start with the video, and leaves history entries for the
// loss scan.
uint32_t CAVGUdtRecv::OutPacketAudio(const tagInPktKey& key, tagUinDataBuf& chn) {
    if (m_roomState != 3) {
        UDT_LOG(1, kTag, "OutPacketAudioNew RoomState:%u is Wrong!", m_roomState.load());
        return 0;
    }
    if (!OutPutDelay(key, chn) || chn.mapPkt.empty()) return 0;
    auto infoIt = m_infoMap.find(key.llAccount);
    if (infoIt == m_infoMap.end()) return 0;
    tagUinDataInfo& info = infoIt->second;
    const uint32_t now = VGetTickCount();
    CalcSyncDiff(chn, info);
    // Follows nRTS by 1 ms at a time, at least 11 ms apart, so going from 0 to 40 takes over 400
    // ms and the sound does not shift abruptly.
    if (now - chn.dwPlayDelayTick > 10) {
        const int rts = chn.nRTS;
        if (static_cast<int>(chn.dwCurPlayDelay) < rts)
            ++chn.dwCurPlayDelay;
        else if (static_cast<int>(chn.dwCurPlayDelay) > rts && chn.dwCurPlayDelay > 0)
            --chn.dwCurPlayDelay;
        chn.dwPlayDelayTick = now;
    }
    if (info.dwTimelineOut == 0) {
        info.dwTimelineOut = chn.mapPkt.begin()->second.dwTimeStamp;
        info.dwLastAdvanceTick = now;
        UDT_LOG(2, kTag, "TimelineOut Init %u Uin:%llu OutPacketAudioNew", info.dwTimelineOut,
                static_cast<unsigned long long>(key.llAccount));
    }
    const int64_t offset = (m_cfg.Mode & 4) ? 0 : chn.nSync;
    tagUinDataBuf* video = FindChn(key.llAccount, kUdtSubMainVideo);
    if (!video) video = FindChn(key.llAccount, kUdtSubSubVideo);
    const bool keepHistory = IsDoResend();
    uint32_t released = 0;
    for (auto it = chn.mapPkt.begin(); it != chn.mapPkt.end();) {
        tagDataPacket& packet = it->second;
        // Until the first audio has gone out, audio older than the first released video is
        // dropped, so that the two start together.
        if (!chn.bFirstOutNoted && video && video->bFirstOutNoted &&
            packet.dwTimeStamp < video->dwFirstOutStamp) {
            UDT_LOG(2, kTag, "Skip audio packet at beginning seq %u StartStamp:%u PacketStamp:%u",
                    packet.dwSenerSeq, video->dwFirstOutStamp, packet.dwTimeStamp);
            it = chn.mapPkt.erase(it);
            continue;
        }
        if (!m_callback) break;
        // The list is in sequence order, and the first packet not yet due ends the walk. With
        // timeline 5000, play delay 40 and offset -60, stamps up to 5100 go out. Signed 64-bit
        // terms keep a negative offset from wrapping.
        if (int64_t{info.dwTimelineOut} + chn.dwCurPlayDelay < int64_t{packet.dwTimeStamp} + offset) break;
        ReleaseToHost(chn, packet);
        chn.flowStat.RecvData(packet.dwSenerSeq);
        chn.dwLastOutSeq = packet.dwSenerSeq;
        if (packet.cPreLost > 0) {
            // CalcTimelineOut works the amount out again at its next advance, so what counts here
            // is that it becomes nonzero and switches the extra wait on. With Mode & 1, a loss
            // below 750 gives 0 and keeps the present value.
            const uint32_t loss = m_dwDownLoss100;
            if (m_cfg.Mode & 1)
                info.dwExWaitTick = std::max((loss / 750) * m_cfg.BufExWaitUnit, info.dwExWaitTick);
            else
                info.dwExWaitTick = (loss / 2000 + 1) * m_cfg.BufExWaitUnit;
            info.FFactor = m_cfg.BufFastFactor;
            UDT_LOG(
                3, kTag,
                "OutPacketAudioNew lost %d Packets Before %u ExWaitTick %u m_dwDownLoss100 %d, curDiffAV %d "
                "pkgListSize %d",
                packet.cPreLost, packet.dwSenerSeq, info.dwExWaitTick, static_cast<int>(loss), chn.nSync,
                static_cast<int>(chn.mapPkt.size()));
        }
        const bool loud = m_logPrintFlag || (chn.dwLogFlag & 2);
        chn.dwLogFlag &= ~2u;
        UDT_LOG(loud ? 2 : 4, kTag,
                "OutPkt type:%d Seq:%u %u TLO:%u ME:%u DataLen:%u Jitter:%u Tickout:%u FT:%d GOP:%d FIdx:%d "
                "Data:%d "
                "Fec:%d AudDelay:%u RTS:%u Uin:%llu OutTick:%u Sync:%d %d TarSync:%d LMQO %d",
                packet.cSubType, packet.dwSenerSeq, packet.dwSeq, info.dwTimelineOut, packet.dwTimeStamp,
                info.dwNewestStamp - info.dwTimelineOut, info.DownJitter, now - packet.dwRecvTick,
                packet.cFrameType, packet.cGopIdx, packet.cFrameIdx, packet.cPkgCount, packet.cFecCount,
                chn.dwCurPlayDelay, static_cast<unsigned>(chn.nRTS),
                static_cast<unsigned long long>(packet.llAccount), now, chn.nSync, static_cast<int>(offset),
                chn.nTarSync, static_cast<int>(info.dwLinkMicQuickOut));
        if (keepHistory) {
            if (chn.mapHistory.size() >= kMaxHistory) chn.mapHistory.erase(chn.mapHistory.begin());
            tagDataPacket& kept = chn.mapHistory[packet.dwSenerSeq];
            // The entry keeps the figures CheckLostGap reads, while the packet itself is let go.
            // The log line above must come first, because it reads the entry that is moved from
            // here.
            kept = std::move(packet);
            kept.pPacket.reset();
        }
        it = chn.mapPkt.erase(it);
        ++released;
    }
    return released;
}

// Works like OutPacketAudio but without play delay or history entries. During a quick start it
// pulls the shared timeline along, which can make the sender's audio due as well.
uint32_t CAVGUdtRecv::OutPacketVideo(const tagInPktKey& key, tagUinDataBuf& chn) {
    if (m_roomState != 3) {
        UDT_LOG(1, kTag, "OutPacketVideoNew RoomState:%u is Wrong!", m_roomState.load());
        return 0;
    }
    if (!OutPutDelay(key, chn) || chn.mapPkt.empty()) return 0;
    auto infoIt = m_infoMap.find(key.llAccount);
    if (infoIt == m_infoMap.end()) return 0;
    tagUinDataInfo& info = infoIt->second;
    const uint32_t now = VGetTickCount();
    CalcSyncDiff(chn, info);
    if (info.dwTimelineOut == 0) {
        const tagDataPacket& first = chn.mapPkt.begin()->second;
        info.dwTimelineOut = first.dwTimeStamp;
        info.dwLastAdvanceTick = now;
        info.dwLastOutGop = first.cGopIdx;
        UDT_LOG(2, kTag, "TimelineOut Init %u Uin:%llu OutPacketVideoNew", info.dwTimelineOut,
                static_cast<unsigned long long>(key.llAccount));
    }
    int64_t offset = (m_cfg.Mode & 4) ? 0 : chn.nSync;
    uint32_t released = 0;
    for (auto it = chn.mapPkt.begin(); it != chn.mapPkt.end();) {
        tagDataPacket& packet = it->second;
        if (info.dwLinkMicQuickOut == 1) {
            // Packets of the GOP last released go out at once, because a timeline equal to their
            // stamp and an offset of 0 satisfy the test below. The first packet of another GOP
            // ends this, and the timeline returns to the earliest packet waiting.
            if (packet.cGopIdx == info.dwLastOutGop) {
                UDT_LOG(3, kTag,
                        "send pkg, old tl %d, new tl %d, type %d seq %u gidx %d fidx %d pidx %d mets %d "
                        "pkgsize %d uin "
                        "%llu",
                        static_cast<int>(info.dwTimelineOut), static_cast<int>(packet.dwTimeStamp),
                        packet.cSubType, packet.dwSenerSeq, packet.cGopIdx, packet.cFrameIdx, packet.cPkgIdx,
                        static_cast<int>(packet.dwTimeStamp), static_cast<int>(chn.mapPkt.size()),
                        static_cast<unsigned long long>(key.llAccount));
                info.dwTimelineOut = packet.dwTimeStamp;
                offset = 0;
            } else {
                UDT_LOG(2, kTag,
                        "send second gop pkg, reset dwLinkMicQuickOut to 0, type %d seq %u gidx %d fidx %d "
                        "pidx %d mets "
                        "%d pkgsize %d uin %llu",
                        packet.cSubType, packet.dwSenerSeq, packet.cGopIdx, packet.cFrameIdx, packet.cPkgIdx,
                        static_cast<int>(packet.dwTimeStamp), static_cast<int>(chn.mapPkt.size()),
                        static_cast<unsigned long long>(key.llAccount));
                ResetLinkMicQuickOut(key, chn, info);
            }
        }
        if (int64_t{info.dwTimelineOut} < int64_t{packet.dwTimeStamp} + offset || !m_callback) {
            // A kUdtSubNone packet that is not due is stepped over and stays waiting; for other
            // subtypes the walk ends here.
            if (packet.cSubType == kUdtSubNone) {
                ++it;
                continue;
            }
            break;
        }
        ReleaseToHost(chn, packet);
        info.dwLastOutGop = packet.cGopIdx;
        const uint32_t behind = chn.dwLastOutSeq - packet.dwSenerSeq;
        // With Mode & 4, a packet 1 to 29 behind the last release is handed out but not counted,
        // so dwLastOutSeq does not step back: after 100, sequence 95 is 5 behind. For 101 the
        // difference wraps to 0xFFFFFFFF, and it counts as usual.
        if (!((m_cfg.Mode & 4) && chn.dwLastOutSeq != 0xFFFFFFFF && behind >= 1 && behind <= 29)) {
            chn.flowStat.RecvData(packet.dwSenerSeq);
            chn.dwLastOutSeq = packet.dwSenerSeq;
        }
        OutVideoStatInfo(chn, packet);
        if (packet.cPreLost > 0) {
            const uint32_t loss = m_dwDownLoss100;
            info.dwExWaitTick = (loss / m_cfg.BufExLossStep + 1) * m_cfg.BufExWaitUnit;
            info.FFactor = m_cfg.BufFastFactor;
            UDT_LOG(
                3, kTag,
                "OutPacketVideoNew lost %d Packets Before %u ExWaitTick %u m_dwDownLoss100 %d curDiffAV %d "
                "pkgListSize %d",
                packet.cPreLost, packet.dwSenerSeq, info.dwExWaitTick, static_cast<int>(loss), chn.nSync,
                static_cast<int>(chn.mapPkt.size()));
        }
        const bool loud = m_logPrintFlag || (chn.dwLogFlag & 2);
        chn.dwLogFlag &= ~2u;
        UDT_LOG(loud ? 2 : 4, kTag,
                "OutPkt type:%d Seq:%u %u TLO:%u ME:%u DataLen:%u Jitter:%u Tickout:%u FT:%d GOP:%d FIdx:%d "
                "PIdx:%d "
                "Data:%d Fec:%d Uin:%llu OutTick:%u Sync:%d %d TarSync:%d LMQO %d",
                packet.cSubType, packet.dwSenerSeq, packet.dwSeq, info.dwTimelineOut, packet.dwTimeStamp,
                info.dwNewestStamp - info.dwTimelineOut, info.DownJitter, now - packet.dwRecvTick,
                packet.cFrameType, packet.cGopIdx, packet.cFrameIdx, packet.cPkgIdx, packet.cPkgCount,
                packet.cFecCount, static_cast<unsigned long long>(key.llAccount), now, chn.nSync,
                static_cast<int>(offset), chn.nTarSync, static_cast<int>(info.dwLinkMicQuickOut));
        it = chn.mapPkt.erase(it);
        ++released;
    }
    return released;
}

// Swaps the queued offsets out, so m_syncLock is not held while channels are worked on. Each entry
// is turned into nTarSync, the distance a channel has yet to move, which CalcSyncDiff then works
// off.
void CAVGUdtRecv::HandleSyncDiff() {
    std::vector<tagSyncInfo>& entries = m_syncWork;
    entries.clear();
    bool disable = false;
    uint64_t disableSender = 0;
    uint32_t disableTick = 0;
    {
        std::lock_guard<std::mutex> guard(m_syncLock);
        entries.swap(m_syncList);
        disable = m_syncDisablePending;
        disableSender = m_syncDisableSender;
        disableTick = m_syncDisableTick;
        m_syncDisablePending = false;
    }
    for (const tagSyncInfo& entry : entries) {
        auto infoIt = m_infoMap.find(entry.llAccount);
        if (infoIt == m_infoMap.end()) continue;
        const tagUinDataInfo& info = infoIt->second;
        int applied[4] = {};
        int most = 0;
        for (int i = 0; i < 4; ++i) {
            if (const tagUinDataBuf* chn = FindChn(entry.llAccount, kSyncSubType[i])) applied[i] = chn->nSync;
            UDT_LOG(4, kTag, "CurDiff:%d,Index:%d", applied[i], i);
            const int candidate = entry.nDiff[i] - applied[i];
            if (i == 0 || candidate > most) most = candidate;
        }
        const tagUinDataBuf* audio = FindChn(entry.llAccount, kUdtSubAudio);
        const uint32_t dataLen = std::max(info.dwTimelineOut, info.dwNewestStamp) - info.dwTimelineOut;
        const uint32_t spread =
            info.TimelineMax >= info.TimelineMin ? info.TimelineMax - info.TimelineMin : 0;
        const uint32_t bound =
            static_cast<uint32_t>(most + 50) + spread + (audio ? audio->dwCurPlayDelay : 0);
        // Either the other streams are held back, or the one with the large offset is let out
        // sooner. With a main offset of 100, the rest 0 and nothing applied yet, most is 100. If
        // little is buffered, main gets 0 and audio +100, which delays audio. If more than bound
        // is buffered, the target is 0, so main gets -100 and audio 0.
        const int target = dataLen <= bound ? most : -(audio ? audio->nSync : 0);
        for (int i = 0; i < 4; ++i)
            if (tagUinDataBuf* chn = FindChn(entry.llAccount, kSyncSubType[i]))
                chn->nTarSync = target - entry.nDiff[i];
        UDT_LOG(2, kTag, "SetTargetDiff Main:%d, Sub:%d, Audio:%d, MainTar:%d, SubTar:%d, AudioTar:%d",
                entry.nDiff[0], entry.nDiff[2], entry.nDiff[3], target - entry.nDiff[0],
                target - entry.nDiff[2], target - entry.nDiff[3]);
    }
    if (disable) {
        auto infoIt = m_infoMap.find(disableSender);
        if (infoIt != m_infoMap.end()) infoIt->second.dwSyncDisableTick = disableTick ? disableTick : 1;
    }
}

// Shifts nTarSync into nSync by 1 ms at a time, more than 20 ms apart, so playout does not leap.
// It stops with 50 left: a target of 100 moves nSync by 50. For 30 s after DisableSyncTemp the
// target is dropped and nSync returns to 0 by 1 per call.
void CAVGUdtRecv::CalcSyncDiff(tagUinDataBuf& chn, const tagUinDataInfo& info) {
    const uint32_t now = VGetTickCount();
    if (info.dwSyncDisableTick != 0 && now - info.dwSyncDisableTick < 30000) {
        chn.nTarSync = 0;
        if (chn.nSync > 0)
            --chn.nSync;
        else if (chn.nSync < 0)
            ++chn.nSync;
        return;
    }
    if (std::abs(chn.nTarSync) > 50 && now - chn.dwSyncTick > 20) {
        if (chn.nTarSync > 0) {
            --chn.nTarSync;
            ++chn.nSync;
        } else {
            ++chn.nTarSync;
            --chn.nSync;
        }
        chn.dwSyncTick = now;
    }
}

// Reads the settings from m_set under their lock, because m_cfg is the receive thread's copy. The
// two locks are taken one after the other, not nested. With Mode & 1, main offsets under 200 ms
// are ignored, as is every call while TimelineDeltaMax is 1000 or less.
void CAVGUdtRecv::SetSyncDiff(uint64_t sender, int main, int min, int sub) {
    uint32_t mode = 0;
    uint32_t deltaMax = 0;
    {
        std::lock_guard<std::mutex> guard(m_settingsLock);
        mode = m_set.Mode;
        deltaMax = m_set.TimelineDeltaMax;
    }
    if ((mode & 1) && (std::abs(main) < 200 || deltaMax <= 1000)) return;
    std::lock_guard<std::mutex> guard(m_syncLock);
    tagSyncInfo entry;
    entry.llAccount = sender;
    entry.nDiff[0] = main;
    entry.nDiff[1] = min;
    entry.nDiff[2] = sub;
    entry.nDiff[3] = 0;
    m_syncList.push_back(entry);
    // A host that reports faster than the rounds collect loses its oldest entries first.
    if (m_syncList.size() > kMaxSyncEntries)
        m_syncList.erase(m_syncList.begin(), m_syncList.end() - static_cast<std::ptrdiff_t>(kMaxSyncEntries));
}

// Leaves sender and tick in a single slot that HandleSyncDiff empties; a second call before that
// replaces the first. The 30 s count from this call, not from the pick-up.
void CAVGUdtRecv::DisableSyncTemp(uint64_t sender) {
    std::lock_guard<std::mutex> guard(m_syncLock);
    m_syncDisablePending = true;
    m_syncDisableSender = sender;
    m_syncDisableTick = VGetTickCount();
}

void CAVGUdtRecv::SetLinkMicQuickOut(tagUinDataBuf& chn, tagUinDataInfo& info) {
    // The mask wants 1 set and both 4 and 0x40 clear: mode 3 passes, 5 and 0x41 do not. A channel
    // that has already counted three GOPs gets no quick start.
    if ((m_cfg.Mode & 0x45) != 1 || chn.dwGopCnt >= 3) return;
    info.dwLinkMicQuickOut = 1;
    UDT_LOG(2, kTag, "set link mic quick out to 1, GopCnt %d", static_cast<int>(chn.dwGopCnt));
}

// Sets the timeline to the earliest front packet of this channel and its counterparts, which are
// audio for video and the video channels for audio. With the next video at 8040 and audio waiting
// at 7900 it becomes 7900, so that the audio is paced again and not all due at once.
void CAVGUdtRecv::ResetLinkMicQuickOut(const tagInPktKey& key, tagUinDataBuf& chn, tagUinDataInfo& info) {
    info.dwLinkMicQuickOut = 2;
    UDT_LOG(2, kTag, "reset link mic quick out to 2");
    if (chn.mapPkt.empty()) {
        UDT_LOG(2, kTag, "no packet in stUinDataBuf");
        UDT_LOG(2, kTag, "reset timelineout but dwOutTS is 0");
        return;
    }
    const tagDataPacket& first = chn.mapPkt.begin()->second;
    uint32_t outStamp = first.dwTimeStamp;
    UDT_LOG(2, kTag, "reset timelineout, dwTimelineOut %u dwOutTS %u, type %d seq %u uin %llu",
            info.dwTimelineOut, outStamp, key.cSubType, first.dwSenerSeq,
            static_cast<unsigned long long>(key.llAccount));
    auto lower = [&](uint8_t subType, const char* line) {
        const tagUinDataBuf* other = FindChn(key.llAccount, subType);
        if (!other || other->mapPkt.empty()) return;
        const uint32_t stamp = other->mapPkt.begin()->second.dwTimeStamp;
        // A stamp of 0 counts as none, since a timeline of 0 would mean not started.
        if (stamp == 0) return;
        UDT_LOG(3, kTag, line, stamp);
        if (outStamp == 0 || stamp < outStamp) outStamp = stamp;
    };
    if (key.cSubType == kUdtSubAudio) {
        lower(kUdtSubMainVideo, "find a max vid min outTS %u");
        lower(kUdtSubSmallVideo, "find a min vid min outTS %u");
        lower(kUdtSubSubVideo, "find a sub vid min outTS %u");
    } else {
        lower(kUdtSubAudio, "find a aud min outTS %u");
    }
    if (outStamp != 0) {
        UDT_LOG(2, kTag, "reset timelineout from %u to dwOutTS %u, type %d seq %u uin %llu",
                info.dwTimelineOut, outStamp, key.cSubType, first.dwSenerSeq,
                static_cast<unsigned long long>(key.llAccount));
        info.dwTimelineOut = outStamp;
    } else {
        UDT_LOG(2, kTag, "reset timelineout but dwOutTS is 0");
    }
}

// Counts GOPs as packets arrive, not as they are released. A change of GOP counts when the packet
// is ahead of dwLastSeenSeq by less than 0x8000, so a late packet from an older GOP does not look
// like a new one.
void CAVGUdtRecv::CalcVidGopInfo(tagUinDataBuf& chn, tagUinDataInfo& info, tagDataPacket& packet) {
    const uint32_t now = VGetTickCount();
    if (!chn.bSeenVideo) {
        chn.bSeenVideo = true;
        chn.dwLastSeenSeq = packet.dwSenerSeq;
        chn.dwLastSeenGop = packet.cGopIdx;
        if (packet.cFrameType == 0) {
            chn.dwGopCnt = 1;
            chn.RecvTimeElp = now - chn.dwRecvFirstPkgTime;
            UDT_LOG(2, kTag, "FirstIFrmRecv: time %d cur %d chn_start %d", static_cast<int>(chn.RecvTimeElp),
                    static_cast<int>(now), static_cast<int>(chn.dwRecvFirstPkgTime));
        } else {
            UDT_LOG(2, kTag, "First pkg isn't I frame, ft %1d gIdx %2d fIdx %2d pIdx %2d seq %5d",
                    packet.cFrameType, packet.cGopIdx, packet.cFrameIdx, packet.cPkgIdx,
                    static_cast<int>(packet.dwSenerSeq));
        }
    } else if (const uint32_t ahead = packet.dwSenerSeq - chn.dwLastSeenSeq; ahead > 0 && ahead < 0x8000) {
        if (packet.cGopIdx != chn.dwLastSeenGop) {
            const uint32_t before = chn.dwGopCnt++;
            // before is the count without this GOP, so at PushGopN 2 the change from 2 to 3 asks
            // CalcTimelineMaxMin for its reset. Requiring state 0 keeps the other channels of the
            // sender from asking again.
            if (before == m_cfg.PushGopN && info.dwVidResetTimelineMin == 0) {
                UDT_LOG(2, kTag, "TimelineMinReset: old-dwVidResetTimelineMin %1d, GopCnt %1d", 0,
                        static_cast<int>(chn.dwGopCnt));
                info.dwVidResetTimelineMin = 1;
            }
        }
        chn.dwLastSeenSeq = packet.dwSenerSeq;
        chn.dwLastSeenGop = packet.cGopIdx;
    } else if (packet.cFrameType == 0 && chn.dwGopCnt == 0) {
        chn.dwGopCnt = 1;
        chn.RecvTimeElp = now - chn.dwRecvFirstPkgTime;
        UDT_LOG(2, kTag, "FirstIFrmRecv: out of order, time %d cur %d chn_start %d",
                static_cast<int>(chn.RecvTimeElp), static_cast<int>(now),
                static_cast<int>(chn.dwRecvFirstPkgTime));
    }
    // cPkgIdx counts from 0, so index 4 of 5 is the last. dwIFrameComplete follows from the
    // arrival of this packet alone, not from a count of the others in the frame.
    if (packet.cPkgIdx + 1 == packet.cPkgCount) {
        packet.cLastOfFrame = 1;
        if (packet.cFrameType == 0 && chn.dwIFrameComplete == 0) {
            chn.dwIFrameComplete = 1;
            UDT_LOG(2, kTag, "Recv I Frame!");
        }
    }
}
