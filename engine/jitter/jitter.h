#pragma once
// CJitter ("jitter"): the jitter buffer of one decode channel. The intake (network-source thread)
// orders one sender's packets, tracks their codec format and feeds the delay estimator; the
// playout (render pull) decodes them into PCM frame slots, steers the buffered amount towards the
// estimator's target by time scaling, conceals gaps and reports delays and statistics. One lock
// serialises intake, playout and every control.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/buffer/dat_buf.h"
#include "engine/buffer/ref_ptr.h"
#include "engine/codec/autodec_codecs.h"
#include "engine/codec/dec_base.h"
#include "engine/graph/sigslot.h"
#include "engine/graph/xform_parser_base.h"
#include "engine/jitter/jbm_pcm_adaptive_buffer.h"
#include "engine/jitter/jitter_buffer.h"
#include "engine/nodes/pull_probe.h"
#include "engine/os/sys_lock.h"

namespace TE {

// What the voice graph does for the jitter buffers.
class IJitterNackDelegate {
public:
    virtual ~IJitterNackDelegate() = default;
    // Playback volume in percent for a sender (100 when none was set).
    virtual int JitterUpdateVolume(unsigned long long uid) = 0;
    // The sender's buffer ran dry: reset its retransmission statistics.
    virtual void JitterBufferEmptyCallBack(unsigned uidHi, unsigned uidLo) = 0;
    // The last decoded packet (network sequence number, time stamp in samples) of a sender.
    virtual void UpdateLastDecodedPacketCallBack(unsigned seq, unsigned timeStamp, unsigned uidHi,
                                                 unsigned uidLo) = 0;
};

// The jitter report of one sender (event 3004), rates per ten thousand.
struct JITTERInfo_t {
    uint32_t nUidLo, nUidHi;
    uint32_t nLeastMs, nTargetMs, nBufferMs;
    uint32_t nAccelerateRate, nExpandRate, nPlcRate, nLossRate;
};
inline constexpr unsigned JITTER_EVENT_REPORT = 3004;

// The retransmission thresholds kept by the jitter (the first nine values of the retransmission
// parameter record, in its order).
struct JitterArqThresholds {
    uint32_t ulCurJitterVarTh, ulCurAvgJitterTh, ulJitterVarFactor, ulMaxArqDelayTh, ulMaxArqRequestCnTh,
        ulBigJitterHoldFactor, ulNackPacketMissGapTh, ulArqJitterListATh, ulArqJitterListBTh;
};

class CJitter : public CXFormParserBase, public IJitterBufferOwner, public CPullProbe {
public:
    static constexpr uint32_t kNoOutput = 0x80001001;

    explicit CJitter(ZoftJBM::TickFn tick = ZoftJBM::EngineTickMs);
    ~CJitter() override;

    // Intake of one packet (always 0 when it is dropped); 0x80000002 bad pin or no decoder,
    // 0xFFFFFFFF no stream type, 0x80000000 decoder creation failed.
    int ProcessInput(int pin, CDatBuf* buf) override;
    // One frame of PCM into out: 0, or kNoOutput when this pull produced nothing.
    int ProcessOutput(int pin, CDatBuf* out) override;
    int StartParser() override;
    int StopParser() override;
    int HandleDownstreamNotify(int, int, SysGenericType_t, SysGenericType_t) override { return 0; }

    int GetInputType(int index, CParStrmType** out) override;
    int CheckInputType(CParStrmType* type) override;
    int GetOutputType(int index, CParStrmType** out) override;
    int CheckOutputType(CParStrmType* type) override;
    using CXFormParserBase::GetInputType;
    using CXFormParserBase::GetOutputType;
    int GetInputStreamMode(int pin, int index, int* mode) override;
    int SetInputStreamMode(int pin, int mode) override;
    int GetOutputStreamMode(int pin, int index, int* mode) override;
    int SetOutputStreamMode(int pin, int mode) override;
    int GetInputBufReq(int pin, ParBufReq_t* req) override;   // 1 x 512 bytes
    int GetOutputBufReq(int pin, ParBufReq_t* req) override;  // 1 x the largest decoder frame

    // Under the lock: ResetJitter("CJitter::Reset", false); 0.
    int Reset();
    // Throws away everything buffered; clearPcm also empties the decoded frame slots.
    void ResetJitter(const char* reason, bool clearPcm);
    // The output device became ready after a switch (device layer's thread).
    void SwitchDeviceReady();
    void EnableZoftArq(bool on);
    void SetSpeakerVolumeByOpenID(unsigned long long uid, int volume);
    int GetSpeakerVolumeByOpenID(unsigned long long) { return 100; }
    // Tells the retransmission side which packet was decoded last (nothing decoded when flag set).
    void DoLastDecodePacketProcess(bool nothing, CDatBuf* packet);
    // A packet taken out unplayed as though it was played (skipped or shed): the played age counts its
    // capture time as the last decoded one and retransmission hears it was passed.
    void PassUnplayed(CDatBuf* packet);
    void SetDelegate(IJitterNackDelegate* delegate) { m_pDelegate = delegate; }
    // Stores max(80, ms).
    void SetJitterMinDelay(int ms);
    // Stores (a, b, c) when all are non-zero, else the defaults (1600, 2000, 100).
    void SetJitterMaxDelayThreshold(int a, int b, int c);
    // Stores the retransmission thresholds (clamped) that are non-zero in their group.
    void SetZoftArqParam(const JitterArqThresholds* param);

    // Read and cleared under the lock by the speech-break detector.
    CSysLock& Lock() { return m_oJitterLock; }
    int TakeMaxOutputSample();
    int TakeGapCount();
    CJbmPcmAdaptiveBuffer* AdaptiveBuffer() { return m_pAdaptive.get(); }

    // State read by tests and the graph.
    int MinDelayMs() const { return m_nMinDelayMs; }
    int MaxDelayThreshold(int i) const { return m_nMaxDelayTh[i]; }
    int MaxArqDelayMs() const { return m_nMaxARQDelay; }
    const JitterArqThresholds& ArqThresholds() const { return m_arq; }
    const CJitterBuffer& PacketList() const { return m_oJB; }
    uint64_t CurrentSender() const { return m_llSender; }
    // The decoder instance (null before the first packet) and the last frame's FEC figure.
    CDecBase* Decoder() const { return m_pDecoder.get(); }
    uint32_t FecFigure() const { return m_nFecFigure; }
    int Volume() const { return m_nVolume; }
    int RowIndex() const { return m_nRow; }
    // Buffered audio in ms (slots, leftover and packets).
    int BufferedMs() const;

    // Whether a pull would now give nothing and change nothing: the node is stopped, or no packet
    // came since the last reset and no decoded audio is left (an idle channel, or one whose sender
    // went quiet long enough for the empty pulls to reset it). Published at the end of every
    // locked step that can change it, read without the lock.
    bool PullGivesNothing() const override { return m_bPullIdle.load(std::memory_order_acquire); }

    // IJitterBufferOwner
    bool JBFormatKnown() override { return m_nRow >= 0; }
    bool JBHoldsPcmFrame() override;
    CDatBuf* JBRecoverInBand(CDatBuf* packet) override;
    void JBGapEnded() override { ++m_nGapCount; }
    uint32_t JBNowMs() override { return m_pTick(); }

private:
    // Holds the jitter lock; before letting it go, publishes PullGivesNothing.
    class CLockedStep {
    public:
        explicit CLockedStep(CJitter* j) : m_pJitter(j), m_oLock(&j->m_oJitterLock) {}
        ~CLockedStep() { m_pJitter->PublishPullState(); }
        CLockedStep(const CLockedStep&) = delete;
        CLockedStep& operator=(const CLockedStep&) = delete;

    private:
        CJitter* m_pJitter;
        CSysAutoLock m_oLock;
    };
    // Under the lock: stores what ProcessOutput's early returns would find.
    void PublishPullState();
    bool CheckFormat(CDatBuf* buf);
    int ApplyFormatChange(CDatBuf* buf);
    void TrackArqDelay(CDatBuf* buf, uint32_t packetMs);
    void OnFirstPacket();
    // Notes a packet's transit (arrival less the capture time of the end of its audio, in two
    // unrelated clocks) for the fastest transit of the last few seconds.
    void TrackTransit(uint32_t completeStamp, uint32_t arrival);
    // After a pull that played received audio: how long that audio has waited since its capture,
    // beyond the fastest transit of a complete packet, smoothed (ms). That holds the wait for the
    // rest of its packet to be captured, what the packet spent beyond the fastest one in its
    // sender's queues and on the way, and this buffer with its decoder.
    void TrackPlayedAge(uint32_t now);
    int BufferedSamples() const;
    bool CheckInitDataEnough();
    void TrimAfterDeviceSwitch();
    void DecodePackets();
    // Drops the packets whose time the playout concealed or left empty while nothing had come
    // (m_nTooLateSamples), and the surplus longer packets left (m_nSurplusSamples), oldest first, as
    // long as what stays buffered keeps the level below which the playout would expand: the audio
    // after a stall or after the longer packets then plays as old as before it, instead of later by
    // that much until the time modifier has sped the surplus away.
    void DropTooLate();
    // The estimator's band of buffer levels (frames, Q8), its lower limit taken down with retransmission
    // on: below it the playout expands, above the higher one it may speed up.
    void BufferLimits(int* lower, int* higher) const;
    // Adds samples per channel (up to a cap) to the time played without the audio meant for it.
    void NoteTooLate(int samples);
    // Decodes buf into the slots, with the capture tick of the packet's last frame (tick, ms) and the
    // played age's own (ageTick, ms).
    void DecodeOne(CDatBuf* buf, unsigned tick, unsigned ageTick);
    void DelayControl();
    void Report(int frameSamples);
    int ChooseSpeed(const CJbmPcmAdaptiveBuffer::Slot& slot);
    int Render(CDatBuf* out);
    void ApplyVolume(CDatBuf* out);
    class CZOFTEngineStat* Stat();

    ZoftJBM::TickFn m_pTick;
    CSysLock m_oJitterLock;
    CSysLock m_oDecLock;
    bool m_bStarted = false;
    CJitterBuffer m_oJB;
    std::unique_ptr<CJbmPcmAdaptiveBuffer> m_pAdaptive;
    std::unique_ptr<CDecBase> m_pDecoder;
    std::vector<uint8_t> m_scratch;
    int m_nRow = -1;
    bool m_bFormatChanged = false;
    int m_nFrameBytes = 0;
    int m_nFrameMs = 0;
    int m_nRate = 0;
    int m_nChannels = 0;
    int m_nBits = 16;
    int m_nCodec = 0;
    CRefPtr<CDatBuf> m_pFormatBuf;
    CRefPtr<CDatBuf> m_pOwnBuf;    // concealment marker handed to the decoder
    CRefPtr<CDatBuf> m_pSpareBuf;  // in-band recovery target
    uint64_t m_llSender = 0;
    int m_nVolume = 0;
    bool m_bFirstPacket = false;
    uint32_t m_nFirstPacketTime = 0;
    bool m_bInitDataEnough = false;
    std::atomic<bool> m_bRouteReady{false};
    std::atomic<uint32_t> m_nRouteReadyTime{0};
    uint32_t m_nLastResetTime = 0;
    uint32_t m_nLastPullTime = 0;
    uint16_t m_nFecGroup = 1, m_nFecRedundancy = 0;
    uint32_t m_nFecFigure = 0;
    int m_nMaxOutputSample = 0;
    int m_nGapCount = 0;
    int m_nConcealedPulls = 0;
    int m_nEmptyPulls = 0;
    // Samples per channel the playout concealed or left empty since it last decoded a packet, with no
    // packet waiting: the packets that should have filled them are too late to play when they come.
    int m_nTooLateSamples = 0;
    // Samples per channel the buffer holds beyond what the stream needs since its packets got
    // shorter (since m_nSurplusSince, engine ms); dropped with the late ones, for a second.
    int m_nSurplusSamples = 0;
    uint32_t m_nSurplusSince = 0;
    // The last capture tick (ms): a decoded packet's, carried forward by the playout; the audio
    // synchronisation report reads it.
    uint32_t m_nLastCapTick = 0;
    // The played age's own capture times (ms): that of the last packet decoded or passed, a packet
    // later for each concealed or recovered one; that of each slot's first sample, by slot index;
    // and that of the first sample of the last frame played.
    uint32_t m_nLastDecodedTick = 0;
    uint32_t m_slotAgeTicks[CJbmPcmAdaptiveBuffer::kSlots] = {};
    uint32_t m_nPlayedAgeTick = 0;
    // The played age's capture time of the audio in the leftover, one span per slot that went into
    // it (oldest first): its output bytes, the capture tick of its first sample (ms) and the capture
    // time it holds (us; a stretched slot holds 20 ms in more or fewer bytes).
    struct LeftSpan {
        int nBytes = 0;
        uint32_t nTick = 0;
        int nSpanUs = 0;
    };
    static constexpr int kMaxLeftSpans = 8;
    LeftSpan m_leftSpans[kMaxLeftSpans];
    int m_nLeftSpans = 0;
    int m_nLeftSpanRead = 0;  // bytes of the first span already played
    void ClearLeftSpans() { m_nLeftSpans = m_nLeftSpanRead = 0; }
    void PushLeftSpan(int bytes, uint32_t tick, int spanUs);
    // The capture tick of the leftover's first byte when the spans account for the leftover's
    // bytes (ms), and drops bytes from the front of the spans; false when they do not.
    bool TakeLeftFront(int bytes, uint32_t* tick);
    // The played audio's age. A packet's transit is its arrival (this engine's clock) less the
    // capture time of its audio's end (the sender's clock), whatever the packet's length: the two
    // clocks differ by an unknown constant, which the fastest transit of the last windows shares, so
    // a transit less the fastest is how much longer than the fastest packet that packet took
    // (sender's queues, the network's jitter and stalls).
    bool m_bTransitKnown = false;
    uint32_t m_nTransitWindowStart = 0;  // engine ms
    int32_t m_nFastestTransit = 0;       // this window's, ms in the two clocks
    int32_t m_nFastestTransitPrev = 0;   // the window before's (this window's while it is the first)
    int m_nPlayedAgeQ4 = -1;             // ms x 16, smoothed; -1 before the first played frame
    // Retransmission state.
    bool m_bArqEnable = false;
    int m_nMaxARQDelay = 0;  // ms
    uint32_t m_nArqLastSeq = 0;
    uint32_t m_nArqLastTs = 0;
    std::vector<uint32_t> m_arqDelays;
    size_t m_nArqDelayHead = 0;
    size_t m_nArqDelayCount = 0;
    uint32_t m_nArqDelayLargest = 0;     // ms, the largest entry of the list
    size_t m_nArqDelayLargestCount = 0;  // entries of the list equal to the largest
    uint64_t m_llLastDecodedSender = 0;
    bool m_bTsJump = false;
    // Thresholds.
    int m_nMinDelayMs = 80;
    int m_nMaxDelayTh[3] = {1600, 2000, 100};
    int m_nTargetJitterMs = 0;
    // The playout delay (ms) this pull's delay control found, until the pull publishes it; -1 none.
    int m_nPlayoutDelayToPublish = -1;
    JitterArqThresholds m_arq{35000, 200, 5, 2000, 20, 15, 2, 20000, 20000};
    int m_nPacketSamples = 0;
    int m_nFrameSamples = 0;
    IJitterNackDelegate* m_pDelegate = nullptr;
    // Last, on a line of its own: the pulling thread reads it every frame without the lock.
    alignas(64) std::atomic<bool> m_bPullIdle{true};
};

}  // namespace TE
