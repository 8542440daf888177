#pragma once
// CAVGUdtRecv: the receive side of the reliable-UDP transport. The host hands it every media packet;
// it sorts them into one channel per sender and stream type, drops duplicates, counts what is
// missing, asks the host to request missing packets again, learns each sender's delay and releases
// the packets in timestamp order on a thread of its own along a per-sender playout timeline. Ticks,
// timestamps and delays are ms; loss rates hundredths of a percent (10000 = all lost).
//
// Everything network input can grow is bounded: channels per receiver, waiting packets per channel,
// the hand-over queue, released history, the duplicate and request records and the wrap states.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "room/transport/avg_speed.h"
#include "room/transport/avg_udt_down_rst.h"
#include "room/transport/pkt_flow_stat.h"
#include "room/transport/udt_block_pool.h"
#include "room/transport/udt_recv_records.h"
#include "room/transport/udt_runtime.h"
#include "room/transport/v_thread.h"

class CAVGUdtRecv : public VThread, public IUDTRecv {
public:
    static constexpr size_t kMaxChannels = 64;            // channels per receiver
    static constexpr size_t kMaxWaitingPackets = 4096;    // waiting packets per channel
    static constexpr size_t kMaxQueuedPackets = 16384;    // packets handed over, not yet sorted
    static constexpr size_t kMaxHistory = 4096;           // released packets kept per channel
    static constexpr size_t kMaxDuplicateRecords = 8192;  // per channel
    static constexpr size_t kMaxWrapStates = 256;         // timestamp wrap states (one per channel key)
    static constexpr size_t kMaxSyncEntries = 20;

    explicit CAVGUdtRecv(IUDTRecvEventCallBack* callback);
    ~CAVGUdtRecv() override;

    bool Stop() override;
    bool Start() override;
    void UDTSetRecvRTT(unsigned rtt) override;
    void UDTSetRecvParams(const tagUDTRecvParams& params) override;
    void UDTCalcRecvLoss(unsigned& lossRate, unsigned& expected, unsigned& received,
                         unsigned& gapsPerHundred) override;
    void GetDownPacketRecvInfo(unsigned& total, unsigned& received, unsigned& bytes,
                               unsigned& firstIFrame) override;
    void UDTEnableReGetPkg(uint8_t on) override;
    void SetRoomState(unsigned state) override;
    bool UDTReceiveNetData(unsigned senderSeq, uint64_t sender, unsigned headSeq, uint16_t value16,
                           uint8_t subType, IUDTRawData* packet, unsigned length) override;
    void ClearRecvChn(uint64_t sender, unsigned mode) override;
    bool GetRecvInfo(tagRecvInfo& info) override;
    unsigned GetRecvChnInfo(tagRecvChnStatInfo* infos, unsigned count) override;
    void SetSyncDiff(uint64_t sender, int main, int min, int sub) override;
    void DisableSyncTemp(uint64_t sender) override;

    // Starts without the receive thread: the caller runs the rounds with RunRound on a tick of its
    // own (tests, fuzzing and benchmarks). Stop then ends the run on the calling thread.
    bool StartManual();
    // One round of the receive loop: hand-over, sync offsets, release, loss scan, statistics.
    void RunRound();

    // Receive-thread views (for manual rounds): a sender's release position in media time (0 when
    // unknown), and the number of channels and waiting packets.
    uint32_t GetTimelineOut(uint64_t sender) const;
    size_t GetChannelCount() const { return m_chnMap.size(); }
    size_t GetWaitingPackets(uint64_t sender, uint8_t subType) const;
    unsigned GetRoomState() const { return m_roomState; }

protected:
    void Run() override;

private:
    // Settings written by the host and copied to the receive thread once per round.
    struct Settings {
        uint32_t RequestInterval = 200;
        uint32_t FirstReGetTime = 300;
        uint32_t TimelineDeltaMax = 6000;
        uint32_t CalcTimer = 2000;
        uint32_t TimelineDelta = 1000;
        uint32_t RTT = 0;
        uint32_t OutDelay = 500;
        uint32_t MinDelay = 500;
        uint32_t Mode = 0;
        uint32_t PushGopN = 2;
        uint32_t MaxResendCnt = 0xFFFF;
        uint32_t ResendScanTime = 0;
        uint32_t ResendTimeDelta = 0;
        uint32_t MinLossOfResend = 0;  // percent
        uint32_t FirstReqLimit = 0;
        uint32_t CntOfCtrlReqTimeDelta = 2;
        uint32_t CalcTimelineChangeRange = 500;
        uint32_t ReqJitterChangeRange = 25;
        uint32_t CalcTimelineChangValue = 1;
        uint32_t BufExtBigDelta = 3000;
        uint32_t BufExtSmallDelta = 500;
        uint32_t BufJitterFactor = 12;
        uint32_t BufExLossStep = 2000;
        uint32_t BufExWaitUnit = 1000;
        uint32_t BufFastFactor = 12;
        uint32_t BufSlowFactor = 8;
        uint32_t ResetTimelineValue = 1000;
        uint32_t NormalDelay = 0;
        uint32_t AddDelay = 0;
    };

    // One sender, shared by its channels.
    struct tagUinDataInfo {
        uint32_t dwTimelineOut = 0;
        uint32_t dwNewestStamp = 0;
        uint32_t TimelineMin = 0xFFFFFFFF;
        uint32_t TimelineMax = 0;
        uint32_t dwVidResetTimelineMin = 0;
        uint32_t dwLastAdvanceTick = 0;
        uint32_t dwVideoBits = 0;
        uint32_t FFactor = 12;
        uint32_t dwExWaitTick = 0;
        uint32_t dwLogFlags = 0;
        uint32_t dwEmptyRounds = 0;
        uint32_t dwSyncDisableTick = 0;
        uint32_t dwMaxSeq = 0;
        uint32_t DownMin = 0xFFFFFFFF;
        uint32_t DownMax = 0;
        uint32_t DownJitter = 0;
        uint32_t dwJumpCheck = 0;
        uint32_t Max = 0;
        uint32_t SubMax = 0;
        uint32_t dwMaxResetTick = 0;
        uint32_t Target = 0;
        uint32_t DataLen = 0;
        uint32_t dwLinkMicQuickOut = 0;
        uint32_t dwLastOutGop = 0;
    };

    // Packets of one channel by sender sequence.
    using PacketMap = udtns::PooledMap<uint32_t, tagDataPacket>;

    // One channel.
    struct tagUinDataBuf {
        uint32_t dwLastRecvTick = 0;
        uint32_t dwRecvFirstPkgTime = 0;
        PacketMap mapPkt;      // waiting for release
        PacketMap mapHistory;  // released, without their packets
        tagCPktFlowStat flowStat;
        uint32_t dwLastOutSeq = 0xFFFFFFFF;
        udtns::PooledMap<uint32_t, uint32_t> mapDuplicate;  // sequence -> receive tick
        CAVGUDTDownRst downRst;
        uint32_t dwGopCnt = 0;
        uint32_t dwCurPlayDelay = 0;
        uint32_t dwLastAudioRecvTick = 0;
        uint32_t ConfMin = 0;
        uint32_t ConfMax = 0;
        uint32_t dwLateCnt = 0;  // SkipNum
        uint32_t TotalRecv = 0;
        uint32_t TotalLoss = 0;
        uint32_t TotalReqFail = 0;
        uint32_t dwLogFlag = 0;
        bool bStartChecked = false;
        // release
        uint32_t dwFirstOutStamp = 0;
        bool bFirstOutNoted = false;
        bool bOutStarted = false;
        uint32_t dwOutLostCnt = 0;
        bool bSeenVideo = false;
        uint32_t dwLastSeenSeq = 0;
        uint32_t dwLastSeenGop = 0;
        uint32_t dwIFrameComplete = 0;
        uint32_t dwVideoStartState = 0;
        int nRTS = 0;
        uint32_t dwPlayDelayTick = 0;
        uint32_t dwHoldMs = 0;  // arrival to release, smoothed over some eight packets
        int nTarSync = 0;
        int nSync = 0;
        uint32_t dwSyncTick = 0;
        // first-I-frame and delay figures
        uint32_t RecvTimeElp = 0;
        uint32_t FrmElp = 0;
        uint32_t FirstCanDec = 0xFFFFFFFF;
        uint32_t CanDecodedTimeElp = 0;
        uint32_t RealMin = 0xFFFFFFFF;
        uint32_t RealMax = 0;
        uint32_t dwDelaySample = 0;
        uint32_t RealAccNum = 0;
        uint32_t RealAccCnt = 0;
        uint32_t StampErrCnt = 0;
        uint32_t dwLastFrameType = 0xFFFFFFFF;
        uint32_t dwIFrameCnt = 0;
        uint8_t cDecodable = 0;
    };

    struct tagPkgRingParam {
        uint32_t dwBase = 0;
        uint16_t wLast = 0;
        uint8_t cSwitch = 0;
    };

    struct tagSyncInfo {
        uint64_t llAccount = 0;
        int nDiff[4] = {};  // main video, small video, sub video, audio
    };

    using ChnMap = std::map<tagInPktKey, tagUinDataBuf>;
    using LossMap = std::map<tagInPktKey, std::vector<uint32_t>>;

    // intake and hand-over (avg_udt_recv.cpp)
    void Deliver();
    void OnDataHandle(tagDataPacket& packet);
    bool CheckDuplicate(tagUinDataBuf& chn, const tagDataPacket& packet);
    // The packets missing between the last released one and the first newer waiting packet. The
    // channel's rules count a gap only from a packet before it in the waiting list: when that packet
    // has left already, the gap would be neither asked for again nor counted lost.
    void PreLostSinceLastOut(tagUinDataBuf& chn);
    void AudioPreLost(PacketMap& packets);
    void VideoPreLost(const tagInPktKey& key, tagUinDataBuf& chn);
    void SendAudioDirect(tagDataPacket& packet);
    void CarryOutClear(uint32_t mode, const std::vector<uint64_t>& senders);
    // Erases a channel; reports it to the host when report is set; keeps the sender map and count.
    ChnMap::iterator EraseChannel(ChnMap::iterator it, bool report);
    void Clear();
    // loss requests (avg_udt_recv_loss.cpp)
    void CheckTimeOutNew();
    bool IsDoResend() const;
    bool IsNotNeedResend(tagDataPacket& packet, uint32_t& fecCovered) const;
    void CheckLostGap(tagDataPacket& packet, uint32_t now, tagUinDataInfo& info, uint32_t spacing,
                      std::vector<uint32_t>& list, tagUinDataBuf& chn, uint32_t fecCovered);
    void RequestLossPacket(const LossMap& lossMap);
    void CheckLossRateAndChnClear();
    void CalcRecvLoss();
    void CheckPkgRequestFail();
    // release and timeline (avg_udt_recv_out.cpp)
    void OutPacket();
    void CalcTimelineMaxMin(tagUinDataInfo& info, const tagDataPacket& packet, bool afterRequest);
    void CalcTimelineOut(uint64_t sender, tagUinDataInfo& info);
    uint32_t FindTimeStampJump(uint64_t sender, uint32_t timelineOut, uint32_t threshold);
    uint32_t OutPacketAudio(const tagInPktKey& key, tagUinDataBuf& chn);
    uint32_t OutPacketVideo(const tagInPktKey& key, tagUinDataBuf& chn);
    // Hands one packet to the host and books it; the common part of both release paths.
    void ReleaseToHost(tagUinDataBuf& chn, tagDataPacket& packet);
    bool OutPutDelay(const tagInPktKey& key, tagUinDataBuf& chn);
    void HandleSyncDiff();
    void CalcSyncDiff(tagUinDataBuf& chn, const tagUinDataInfo& info);
    void SetLinkMicQuickOut(tagUinDataBuf& chn, tagUinDataInfo& info);
    void ResetLinkMicQuickOut(const tagInPktKey& key, tagUinDataBuf& chn, tagUinDataInfo& info);
    void CalcVidGopInfo(tagUinDataBuf& chn, tagUinDataInfo& info, tagDataPacket& packet);
    tagUinDataBuf* FindChn(uint64_t sender, uint8_t subType);
    // statistics (avg_udt_recv_stat.cpp)
    void CalcStatInfo();
    void OutVideoStatInfo(tagUinDataBuf& chn, const tagDataPacket& packet);
    void PrintStatInfo();
    // Copies the figures the host's queries read, under the statistics lock.
    void PublishStats();
    // End of the run: summary and clean-up.
    void EndRun();

    IUDTRecvEventCallBack* m_callback;

    // hand-over
    std::mutex m_queueLock;
    std::vector<tagDataPacket> m_queue;
    std::vector<tagDataPacket> m_work;  // the swapped-out queue, handled by the receive thread
    std::map<tagInPktKey, tagPkgRingParam> m_ringMap;
    uint32_t m_queueDropped = 0;

    // receive-thread state
    ChnMap m_chnMap;
    std::map<uint64_t, tagUinDataInfo> m_infoMap;
    Settings m_cfg;  // the settings of this round
    std::atomic<bool> m_stop{true};
    bool m_manual = false;
    event_t* m_stopEvent = nullptr;
    std::atomic<unsigned> m_roomState{0};
    std::atomic<uint32_t> m_logPrintFlag{1};
    uint32_t m_senderCount = 0;
    uint32_t m_chnClearCnt = 0;
    std::vector<uint32_t> m_pendingReq;  // immediate requests of one video walk
    LossMap m_lossMap;
    std::vector<tagReplyData> m_replies;

    // settings
    std::mutex m_settingsLock;
    Settings m_set;
    bool m_timelineDeltaChanged = false;
    bool m_modeChanged = false;
    uint32_t m_clearMode = 0;
    std::vector<uint64_t> m_clearSenders;
    std::atomic<uint8_t> m_enableReGet{1};

    // rate meters: all, audio and video bytes received
    CAVGSpeed m_totalSpeed{10};
    CAVGSpeed m_audioSpeed{10};
    CAVGSpeed m_videoSpeed{10};

    // downlink window and loss figures
    std::mutex m_lossLock;
    bool m_windowOpen = false;
    uint32_t m_windowBase = 0;  // first sequence - 1
    uint32_t m_windowHighest = 0;
    uint32_t m_windowPackets = 0;
    uint32_t m_windowBytes = 0;
    std::atomic<uint32_t> m_dwDownLoss100{0};
    uint32_t m_downLossMin = 0xFFFFFFFF;
    uint32_t m_downLossMax = 0;
    uint32_t m_downLossCur = 0;
    uint64_t m_downLossSum = 0;
    uint32_t m_downLossCnt = 0;

    // receive-loss rounds (receive thread)
    uint64_t m_sumExpected = 0, m_sumReceived = 0, m_sumGaps = 0;
    uint32_t m_lossRounds = 0;
    uint32_t m_lastLossRoundTick = 0;
    uint32_t m_lastStatTick = 0;
    uint32_t m_last4000Tick = 0;
    uint32_t m_lastReqFailTick = 0;
    uint32_t m_lastScanTick = 0;
    uint32_t m_warmStartTick = 0;
    std::atomic<uint32_t> m_firstIFrame{0};

    // what the host's queries read
    mutable std::mutex m_statLock;
    uint32_t m_recvLossRate = 0, m_recvExpected = 0, m_recvReceived = 0, m_recvGapsPerHundred = 0;
    std::vector<tagRecvChnStatInfo> m_chnStats;
    uint32_t m_statChnClearCnt = 0;

    // sync offsets
    std::mutex m_syncLock;
    std::vector<tagSyncInfo> m_syncList;
    std::vector<tagSyncInfo> m_syncWork;  // the list taken by one round
    bool m_syncDisablePending = false;
    uint64_t m_syncDisableSender = 0;
    uint32_t m_syncDisableTick = 0;
};
