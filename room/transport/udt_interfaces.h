#pragma once
// The boundary between the room connection (the host) and the reliable-UDP transport: the packet
// buffer, the parameter records, the sender and receiver, the host callbacks, the tick source and
// the process-wide parameter object. Times are ms of the transport's tick; loss rates are in
// hundredths of a percent (10000 = 100 %).
#include <cstdint>

#include "room/transport/udt_ref_count.h"

// A packet buffer passed between host and transport; whoever stores a pointer adds a reference.
class IUDTRawData : public udtns::VRefCountSafe {
public:
    // Bytes of the packet.
    virtual uint32_t GetSize() { return 0; }
    virtual uint8_t* GetNativeBuf() { return nullptr; }
};

// The sender's parameters (ms unless noted).
struct tagUDTSendParams {
    uint16_t wQueuePeriod = 0;           // longest stay of a packet in the send store
    uint16_t wResendMin = 0;             // lower bound of the resend interval
    uint16_t wResendMax = 0;             // upper bound of the resend interval
    uint16_t wRTTDelta = 0;              // margin added to the round-trip time for resends
    uint16_t wMaxResendCnt = 0;          // resends per packet
    uint16_t wTimerResendCnt = 0;        // the server's timer resend count (logged only)
    uint16_t wCalcSendLossTime = 0;      // period of the send-loss calculation
    uint8_t cCongestion = 0;             // congestion control on (non-zero)
    uint16_t wCwndLossRate = 0;          // loss rate that shrinks the window
    uint16_t wCwndLossRateAfterUDT = 0;  // loss rate after retransmission that shrinks the window
    uint16_t wCwndDownFactor = 0;        // window reduction factor
    uint64_t ullCwndUpTable = 0;         // eight one-byte growth steps, byte i = bits 8i..8i+7
    uint16_t wCwndMin = 0;               // smallest window
    uint16_t wMinCwndMax = 0;            // smallest allowed upper window limit
    uint16_t wRTOFactor = 0;             // multiplier of the round-trip deviation in the resend time-out
    uint16_t wCongestionLen = 0;         // most buffered media before new media is refused
    uint16_t wUdtMode = 0;  // mode bits (bit 0 microphone skip table / double send, bit 2 no clamps)
};

// The receiver's parameters (ms unless noted).
struct tagUDTRecvParams {
    uint16_t wTimelineDeltaMax = 0;  // largest playout delay
    uint16_t wFirstReGetTime = 0;    // wait before the first loss request
    uint16_t wRequestInterval = 0;   // interval between loss requests
    uint16_t wGetTimeout = 0;        // loss-request time-out
    uint16_t wCalcTimer = 0;         // statistics period (0: the receiver's own)
    uint16_t wTimelineDelta = 0;     // playout delay
    uint16_t wOutDelay = 0;          // output delay
    uint16_t wMinDelay = 0;          // smallest delay
    uint16_t wMode = 0;              // receive mode bits
    uint16_t wPushGopN = 0;          // video push group count
    uint16_t wMaxResendCnt = 0;      // loss requests per packet
    uint16_t wResendScanTime = 0;    // loss scan period
    uint16_t wResendTimeDelta = 0;   // loss request spacing
    uint16_t wMinLossOfResend = 0;   // smallest loss that triggers requests
    uint16_t wResendCtrl = 0;        // high byte first-request limit, low byte delta count; 0xFFFF built-in
    uint16_t wTimelineChangeRange = 0;
    uint16_t wTimelineChangeValue = 0;
    uint16_t wBufExtBigDelta = 0;    // large buffer extension
    uint16_t wBufExtSmallDelta = 0;  // small buffer extension
    uint16_t wBufJitterFactor = 0;
    uint32_t dwBufExWaitFactor = 0;  // two 16-bit wait factors; 0xFFFFFFFF built-in
    uint16_t wBufStepFactor = 0;     // high byte fast, low byte slow; 0xFFFF built-in
    uint16_t wResetTimelineValue = 0;
    uint16_t wNormalDelay = 0;
};

// One row of a skip table.
struct tagUDTSkipInfo {
    uint32_t DataLen = 0;   // buffered data, ms
    uint32_t LeftFrm = 0;   // frames to leave
    uint32_t TotalFrm = 0;  // total frames
};

// Index of the rate-meter slots.
enum emSpeedType : uint32_t {
    emSpeedTotalSend = 0,
    emSpeedSend = 1,
    emSpeedTotalAudioSend = 2,
    emSpeedAudioSend = 3,
    emSpeedTotalVideoSend = 4,
    emSpeedVideoSend = 5,
    emSpeedTotalRecv = 6,
    emSpeedRecv = 7,
    emSpeedTotalAudioRecv = 8,
    emSpeedAudioRecv = 9,
    emSpeedTotalVideoRecv = 10,
    emSpeedVideoRecv = 11,
    emSpeedCount = 12,
};

// Records of the receive side.
struct tagRecvInfo;
struct tagRecvChnStatInfo;
struct tagUdtPacketHeadInfo;

// The tick source: ms of a monotonic clock.
class ITickCount {
public:
    virtual uint32_t GetTickCount() = 0;
    virtual ~ITickCount() = default;
};

class IUDTSend {
public:
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
    // Stores one encoded media packet; true: the host sends it itself at once.
    virtual bool UDTSaveRawData(IUDTRawData* packet, unsigned size, unsigned seq, uint8_t subType) = 0;
    // Acknowledged sequences; false for none.
    virtual bool UDTRecvACK(const uint32_t* seqs, uint16_t count) = 0;
    virtual void UDTSetSendParams(const tagUDTSendParams& params) = 0;
    // The host's smoothed round-trip time, ms.
    virtual void UDTSetResendTimeByRTT(unsigned rtt) = 0;
    virtual void UDTCalcSendLoss(unsigned& rate, unsigned& total, unsigned& acked, unsigned& flag) = 0;
    virtual void UDTEnableResend(uint8_t on) = 0;
    virtual void UDTEnableCongestion(uint8_t on) = 0;
    // count packets of window capacity are free: a send pass. True.
    virtual bool OnSenderAvailable(unsigned count) = 0;
    // True when more media is buffered than wCongestionLen.
    virtual bool CheckOverBuffer() = 0;
    // A host timer of this id fired.
    virtual void UDTOnTimer(unsigned id) = 0;
};

class IUDTRecv {
public:
    virtual bool Stop() = 0;
    virtual bool Start() = 0;
    virtual void UDTSetRecvRTT(unsigned rtt) = 0;
    virtual void UDTSetRecvParams(const tagUDTRecvParams& params) = 0;
    virtual void UDTCalcRecvLoss(unsigned&, unsigned&, unsigned&, unsigned&) = 0;
    virtual void GetDownPacketRecvInfo(unsigned&, unsigned&, unsigned&, unsigned&) = 0;
    virtual void UDTEnableReGetPkg(uint8_t on) = 0;
    virtual void SetRoomState(unsigned state) = 0;
    virtual bool UDTReceiveNetData(unsigned, uint64_t sender, unsigned, uint16_t, uint8_t,
                                   IUDTRawData* packet, unsigned) = 0;
    virtual void ClearRecvChn(uint64_t sender, unsigned) = 0;
    virtual bool GetRecvInfo(tagRecvInfo& info) = 0;
    // Fills at most count records, one per channel; the number filled.
    virtual unsigned GetRecvChnInfo(tagRecvChnStatInfo* infos, unsigned count) = 0;
    virtual void SetSyncDiff(uint64_t sender, int main, int min, int sub) = 0;
    virtual void DisableSyncTemp(uint64_t sender) = 0;
};

class IUDTSendEventCallBack {
public:
    virtual ~IUDTSendEventCallBack() = default;
    // Sends one finished packet of len bytes to the server; takes ownership of buf, a block from
    // malloc that the host frees with free().
    virtual bool UDTSendDataToNet(uint8_t* buf, unsigned len) = 0;
    // Arms a periodic host timer of interval ms whose expiry comes back as UDTOnTimer(id).
    virtual bool UDTSetTimer(unsigned intervalMs, unsigned id) = 0;
    // Disarms it (0xFFFFFFFF: all).
    virtual bool UDTKillTimer(unsigned id) = 0;
};

class IUDTRecvEventCallBack {
public:
    virtual ~IUDTRecvEventCallBack() = default;
    virtual void OnUDTRecvOutData(IUDTRawData* packet, int* result) = 0;
    // kind 0: send a loss request for count items (V2 form when the last argument is non-zero).
    virtual void UdtRecvHandleEvent(uint16_t kind, uint8_t* items, unsigned count, unsigned, unsigned) = 0;
    // Fills the head facts of packet from its media head; 1, or -1 when the packet has none or its data
    // is shorter than the facts read.
    virtual int UdtParsePacketHeadInfo(IUDTRawData* packet, tagUdtPacketHeadInfo& info) = 0;
    virtual void OnUDTRecvNoPacket(uint64_t sender, uint8_t subType) = 0;
};

// The process-wide parameter object as the host sees it. Speeds: kbit/s (1024 bits) and packets/s.
class IUDTParam {
public:
    virtual void SetSkipInfoTable(tagUDTSkipInfo* rows, int count, uint8_t mic) = 0;
    virtual void GetTotalSendSpeed(unsigned& rate, unsigned& packets) = 0;
    virtual void GetSendSpeed(unsigned& rate, unsigned& packets) = 0;
    virtual void GetTotalAudioSendSpeed(unsigned& rate, unsigned& packets) = 0;
    virtual void GetAudioSendSpeed(unsigned& rate, unsigned& packets) = 0;
    virtual void GetTotalVideoSendSpeed(unsigned& rate, unsigned& packets) = 0;
    virtual void GetVideoSendSpeed(unsigned& rate, unsigned& packets) = 0;
    virtual void GetTotalRecvSpeed(unsigned& rate, unsigned& packets) = 0;
    virtual void GetRecvSpeed(unsigned& rate, unsigned& packets) = 0;
    virtual void GetTotalAudioRecvSpeed(unsigned& rate, unsigned& packets) = 0;
    virtual void GetAudioRecvSpeed(unsigned& rate, unsigned& packets) = 0;
    virtual void GetTotalVideoRecvSpeed(unsigned& rate, unsigned& packets) = 0;
    virtual void GetVideoRecvSpeed(unsigned& rate, unsigned& packets) = 0;
    // The sender's round-trip time, ms; 0 without a sender.
    virtual unsigned GetSendRTT() = 0;
    virtual bool GetSendFastFlag() = 0;
    virtual void ResetParam() = 0;
    virtual void SetSyncDiff(uint64_t sender, int main, int min, int sub) = 0;
    virtual void DisableSyncTemp(uint64_t sender) = 0;

protected:
    ~IUDTParam() = default;
};

// Implemented by the host's statistics bridge.
class IUDTParamCallback {
public:
    virtual ~IUDTParamCallback() = default;
    virtual void OnSetSkipInfo(uint8_t skip, unsigned leftFrames, unsigned totalFrames) = 0;
    virtual void OnSetUnsendDataInTick(unsigned ms) = 0;
    virtual void OnSetLostRateBeforeArq(unsigned, unsigned, unsigned, unsigned) = 0;
    virtual void OnSetUDTSendCwnd(unsigned cwnd) = 0;
    virtual bool GetSendFastFlag() = 0;
    virtual void SetSyncDiff(uint64_t sender, int main, int min, int sub) = 0;
    virtual void DisableSyncTemp(uint64_t sender) = 0;
};

// Host timers as the transport's timer users see them.
class IUDTTimer {
public:
    virtual bool SetTimer(unsigned intervalMs, unsigned id) = 0;
    virtual bool KillTimer(unsigned id) = 0;

protected:
    ~IUDTTimer() = default;
};
