#pragma once
// AVQualityReport: the process-wide store of the media quality figures of the current room: the own
// send side of the reliable-UDP transport, the video encode channels, audio send and receive, the
// audio-video synchronisation histogram, gain control and audio retransmission, and per remote member
// (tiny id) and receive channel the transport, first-frame and decode figures. The room stack feeds it
// while a room runs; the node reporter turns it into the quality part of a node report.
//
// Three locks: the samples lock (fixed samples, the four maps, the whole conversion), the interval
// lock (the interval map) and the state lock (user states, synchronisation figures, audio times). The
// samples lock is always taken first. The remaining figures are single atomic values.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "report/av_sample_data.h"

namespace korvane::av::opensdk::node::report {
class node_report;
}

namespace korvane::av {

// Send figures of the transport (index of the fixed sample).
enum emUDTSendDataType : uint32_t {
    emUDTSendLossRateRaw = 0,     // loss rate before retransmission (average)
    emUDTSendLossRateResend = 1,  // loss rate after retransmission (average)
    emUDTSendResendRate = 2,      // resend ratio in ten-thousandths (average)
    emUDTSendAvgRtt = 3,          // send round-trip time (average)
    emUDTSendUnsendData = 4,      // data not yet sent (average)
    emUDTSendAvgCwnd = 5,         // congestion window (average)
    emUDTSendTotalSpeed = 6,      // total send speed (average of non-zero values; gates 0..5 and 8)
    emUDTSendBufferFull = 7,      // ms of video dropped because the send buffer was full (duration)
    emUDTSendSkipFrameRate = 8,   // skip rate (average)
    emUDTSendDataTypeCount = 9,
};

// Receive channels: 0 and 1 main video, 2 sub video, 3 audio.
enum emRecvChnType : uint32_t { emRecvChnCount = 4 };

// Slots of a member's receive block (slot 9 is the total packet count that decides the report).
enum emRecvDataType : uint32_t {
    emRecvLossRateRaw = 0,
    emRecvP2PDelay = 3,     // maximum << 16 | minimum
    emRecvDelayConfig = 5,  // maximum << 16 | minimum
    emRecvTotalPkg = 9,
    emRecvDataTypeCount = 12,
};

// Slots of a member's first-frame block.
enum emEnterDataType : uint32_t { emEnterDataTypeCount = 4 };

// Video encode channels 0..2 and their figures.
enum emVideoEncDataType : uint32_t {
    emEncCaptureFps = 0,  // average
    emEncBytes = 1,       // sum over the encoding time
    emEncFps = 2,         // average
    emEncResolution = 3,  // histogram of resolution indices
    emEncTime = 4,        // encoding time (duration)
    emEncDataTypeCount = 5,
};
inline constexpr uint32_t kEncChnCount = 3;

// Slots of a member's decode block.
enum emDecDataType : uint32_t {
    emDecBytes = 0,       // sum over the decoding time
    emDecFrames = 1,      // sum over the decoding time
    emDecResolution = 2,  // histogram of resolution indices
    emDecStuck = 3,       // total
    emDecTime = 4,        // decoding time (duration)
    emDecDelay = 5,       // average
    emDecDataTypeCount = 6,
};

class AVQualityReport {
public:
    // Index of the user-state flags.
    enum tagReportUserEvent : uint32_t {
        kOwnAudioOn = 0,
        kOwnVideoOn = 1,
        kOtherAudioOn = 2,
        kOtherVideoOn = 3,
    };
    // Gain-control figure that was never set.
    static constexpr uint32_t kAgcUnset = 4294967295u;

    // The store, created on first use (safe from any thread).
    static AVQualityReport* GetInstance();
    // Resets and deletes the store; the next GetInstance makes a new one.
    static void Destroy();

    AVQualityReport();
    ~AVQualityReport();
    AVQualityReport(const AVQualityReport&) = delete;
    AVQualityReport& operator=(const AVQualityReport&) = delete;

    // Send figure type: type 6 always adds; the others add only while the send speed is open.
    void SetSendValue(uint32_t type, uint32_t value);
    // Duration figure type (7): true starts, false stops an on-period.
    void SetSendValueBool(uint32_t type, uint8_t flag);
    // Receive figure of member tinyId on channel (0..3), slot type (0..11).
    void SetRecvReportValue(uint64_t tinyId, uint32_t channel, uint32_t type, uint32_t value);
    // First-frame figure of member tinyId on channel (0..3), slot type (0..3).
    void SetEnterReportValue(uint64_t tinyId, uint32_t channel, uint32_t type, uint32_t value);
    // Synchronisation histogram (measurements per 200 ms offset bucket), three not-sync durations in
    // ms (the greatest is kept) and the measurement count.
    void SetAVSyncInfo(uint32_t less200, uint32_t less400, uint32_t less600, uint32_t less800,
                       uint32_t less1000, uint32_t big1000, uint32_t duration1, uint32_t duration2,
                       uint32_t duration3, uint32_t count);
    // A hello period's largest synchronisation offset (ms, signed): kept when its magnitude is the
    // largest since the figures were cleared.
    void SetAVSyncPeriodMax(int32_t offsetMs);
    // The offset SetAVSyncPeriodMax kept.
    int32_t GetAVSyncMax();
    // One hello round's audio bit rates × 2000 (send, receive), counted for a side that is on.
    void AddAudioSample(uint32_t sendValue, uint32_t recvValue);
    // One hello round's audio encode and decode ms, counted for a side that is on.
    void AddAudioTime(uint32_t sendMs, uint32_t recvMs);
    // 1 once an audio packet went out (came in); 1 stays until reset.
    void SetHasAudioSendPkg(uint32_t value);
    void SetHasAudioRecvPkg(uint32_t value);
    // Audio retransmission figures, stored as given.
    void SetAudioArqLossBefore(uint64_t value);
    void SetAudioArqLossAfter(uint64_t value);
    void SetAudioArqBitrateBefore(uint64_t value);
    void SetAudioArqBitrateAfter(uint64_t value);
    void SetAudioArqMaxReqCnt(uint64_t value);
    void SetAudioArqAvgReqCnt(uint64_t value);
    void SetAudioArqMaxCostTime(uint64_t value);
    void SetAudioArqAvgCostTime(uint64_t value);
    // User-state flag event (0..3); others are ignored.
    void SetUserState(uint32_t event, bool flag);
    // The flag; false for events above 3.
    bool GetUserState(uint32_t event);
    // Audio encode and decode ms so far (either may be null).
    void GetAudioTime(uint64_t* encodeMs, uint64_t* decodeMs);

    // Video figures: encode channel (0..2) figure type (0..4); the value counts while the channel's
    // encoding time runs.
    void SetEncValue(uint32_t channel, uint32_t type, uint32_t value);
    void SetEncValueBool(uint32_t channel, uint32_t type, bool flag);
    void SetEncResolution(uint32_t channel, uint32_t index);
    // Decode figures of member tinyId, channel (0..3), slot type (0..5).
    void SetDecValue(uint64_t tinyId, uint32_t channel, uint32_t type, uint32_t value);
    void SetDecValueBool(uint64_t tinyId, uint32_t channel, uint32_t type, bool flag);
    void SetDecResolution(uint64_t tinyId, uint32_t channel, uint32_t index);
    // Adds ms to the interval total of a member's decode channel (own encode channel; tinyId 0 = self).
    void SetDecIntervalValue(uint64_t tinyId, uint32_t channel, uint32_t ms);
    void SetEncIntervalValue(uint64_t tinyId, uint32_t type, uint32_t ms);
    // The interval total in ms, 0 when none.
    uint64_t GetIntevalTime(uint64_t tinyId, uint32_t channel, bool encode);
    // Adds to the two video interval accumulators (not reported).
    void SetVideoIntevalInfo(uint64_t a, uint64_t b);
    // Gain control: enabled and the levels before and after.
    void SetAudioAgc(uint32_t enabled, uint32_t before, uint32_t after);

    // Packet statuses: per encode channel (0..2; a channel at 3 keeps it) and per receive channel.
    void SetSendPkgStatus(uint32_t channel, uint32_t status);
    uint32_t GetSendPkgStatus(uint32_t channel);
    void SetRecvPkgStatus(uint32_t channel, uint32_t status);
    // The receive status, turned from 3 to 4 when no decode succeeded for 3 s; 5 for channel 3 and up.
    uint32_t GetRecvPkgStatus(uint32_t channel);
    // 0 none, 1 encoding, 2 decoding, 3 both; combines with what was seen.
    void SetHasEncodeOrDecode(uint32_t status);
    // Seconds of the system clock of the last main (sub) video decode success.
    void SetMainDecSuccessTime(uint32_t seconds);
    void SetSubDecSuccessTime(uint32_t seconds);
    uint32_t GetHasAudioSendPkg() const { return m_hasAudioSendPkg.load(); }
    uint32_t GetHasAudioRecvPkg() const { return m_hasAudioRecvPkg.load(); }
    uint32_t GetEncodeOrDecode() const { return m_encodeOrDecode.load(); }
    uint32_t GetMainDecSuccessTime() const { return m_mainDecSuccessTime.load(); }
    uint32_t GetSubDecSuccessTime() const { return m_subDecSuccessTime.load(); }

    // Deletes every sample and every member block.
    void ResetAll();
    // Zeroes every non-sample figure (gain control back to unset); samples and blocks stay.
    void ResetQualityInfo();
    // Fills the quality fields of message; log adds the detail lines.
    void ConvertPBQuality(opensdk::node::report::node_report* message, bool log);

private:
    using Slot = std::unique_ptr<AVSampleData>;
    template <size_t N>
    using Block = std::array<std::array<Slot, N>, emRecvChnCount>;
    using IntervalKey = std::tuple<bool, uint64_t, uint32_t>;  // encode flag, tiny id, channel

    // The sample of slot, made with kind when missing.
    static AVSampleData& Ensure(Slot& slot, AVSampleData::emSampleType kind);
    // Result of a slot that may be empty (0 then).
    static uint64_t ResultOf(const Slot& slot, uint32_t a, uint32_t b);
    // The packed synchronisation rate; caller holds the state lock.
    void CalcAVSyncTimeRate();
    uint32_t RecvPkgStatusLocked(uint32_t channel);
    uint64_t IntevalTimeLocked(uint64_t tinyId, uint32_t channel, bool encode);

    void ReportUDTSend(opensdk::node::report::node_report& message, bool log);
    void ReportEncodeInfo(opensdk::node::report::node_report& message, bool log);
    void ReportAudioInfo(opensdk::node::report::node_report& message);
    void ReportRecvInfo(opensdk::node::report::node_report& message, bool log);
    void ReportDecodeMap(opensdk::node::report::node_report& message, bool log);

    std::atomic<uint32_t> m_audioSendBitrate{0};
    std::atomic<uint32_t> m_audioRecvBitrate{0};
    std::atomic<uint64_t> m_videoInteval[2] = {0, 0};
    std::atomic<uint32_t> m_agcEnabled{kAgcUnset};
    std::atomic<uint32_t> m_agcBefore{kAgcUnset};
    std::atomic<uint32_t> m_agcAfter{kAgcUnset};
    std::atomic<uint64_t> m_audioSendSum{0};
    std::atomic<uint64_t> m_audioRecvSum{0};
    std::atomic<uint64_t> m_audioSendCount{0};
    std::atomic<uint64_t> m_audioRecvCount{0};
    std::atomic<uint32_t> m_mainDecSuccessTime{0};
    std::atomic<uint32_t> m_subDecSuccessTime{0};

    std::mutex m_stateLock;
    uint64_t m_notSyncTimeRate = 0;
    uint32_t m_notSyncCount = 0;
    uint32_t m_notSyncDuration = 0;
    int32_t m_notSyncMax = 0;                 // ms
    std::array<uint32_t, 6> m_syncBuckets{};  // < 200, 400, 600, 800, 1000 ms and >= 1000 ms
    uint64_t m_audioEncodeTime = 0;           // ms
    uint64_t m_audioDecodeTime = 0;           // ms
    std::array<bool, 4> m_userState{};

    std::mutex m_samplesLock;
    std::array<Slot, emUDTSendDataTypeCount + kEncChnCount * emEncDataTypeCount> m_samples;
    std::map<uint64_t, std::unique_ptr<Block<emRecvDataTypeCount>>> m_recvMap;
    std::map<uint64_t, std::unique_ptr<Block<emDecDataTypeCount>>> m_decMap;
    std::map<uint64_t, std::unique_ptr<Block<emEnterDataTypeCount>>> m_enterMap;
    std::mutex m_intervalLock;
    std::map<IntervalKey, uint64_t> m_intervalMap;

    std::array<std::atomic<uint32_t>, kEncChnCount> m_sendPkgStatus{};
    std::array<std::atomic<uint32_t>, 3> m_recvPkgStatus{};
    std::atomic<uint32_t> m_hasAudioSendPkg{0};
    std::atomic<uint32_t> m_hasAudioRecvPkg{0};
    std::atomic<uint32_t> m_encodeOrDecode{0};
    std::array<std::atomic<uint64_t>, 8> m_arq{};
};

}  // namespace korvane::av
