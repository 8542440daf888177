/*
 * Buffers one sender's encoded packets, decodes them on demand and plays them at a steady pace in
 * spite of uneven arrival. ProcessInput checks, measures and queues packets in m_oJB;
 * ProcessOutput pulls one frame by decoding into the PCM ring, updating the delay estimate and
 * rendering with time scaling or concealment. Both run as a CLockedStep on the same state, and
 * decoder use has a second lock, m_oDecLock. ResetJitter returns the stream to its waiting state,
 * after which the next packet sets the format up again and playout waits for enough audio. Several
 * counters are in samples per channel, while buffer levels and limits are in frames with eight
 * fractional bits (Q8).
 */
#include "engine/jitter/jitter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/dsp/pcm_stats.h"
#include "engine/graph/par_ctx.h"
#include "engine/os/qt_result.h"
#include "engine/os/tick_count.h"
#include "engine/os/zoft_log.h"
#include "engine/stat/engine_stat.h"

namespace TE {

namespace {

constexpr int kTsGapThreshold = 10;            // late packets in a row before a reset
constexpr uint32_t kLateLogThreshold = 32000;  // time-stamp units
// Shedding starts with the 400th queued packet, whatever the packets' length.
constexpr int kMaxItemsBeforeShed = 399;
// Caps the shedding limit in ProcessInput; twice this value is the largest played age
// TrackPlayedAge accepts.
constexpr int kMaxBufferedMs = 5000;
// With 20 ms pulls this is half a second without audio.
constexpr int kEmptyPullsBeforeReset = 25;
constexpr int kMaxDecodesPerPull = 2;
constexpr int kMaxFetchesPerPacket = 5;
constexpr int kMaxConcealedPulls = 4;   // a run may conceal this many pulls after the first
constexpr int kSurplusWindowMs = 1000;  // after packets got shorter, how long the surplus they left may go
constexpr int kMaxTooLateMs = 200;      // of time played without its audio whose packets may be dropped
constexpr int kReportPeriodMs = 4000;
// A time stamp may run ahead of the sequence numbers by up to 1000 ms before it counts as a jump.
constexpr int kTsJumpMs = 1001;
constexpr int kArqStepThreshold = 201;
// The fastest transit is the least of two such windows: as long as a narrow link's queue may last
// (drained by the few hundred bytes a second the lowest send rates leave free), so that the age keeps
// counting a queue that holds for seconds, and as long as the span of the round trips whose least
// stands for the path's own time beside it. Two clocks drift apart by well under a millisecond in it.
constexpr uint32_t kTransitWindowMs = 15000;
constexpr int kPlayedAgeSmoothing = 16;  // played frames to weigh one sixteenth each
constexpr int kVolumeMax = 200;

int16_t Clamp16(int64_t v) {
    return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

// Share of elapsed taken up by x, in hundredths of a percent, capped at 10000. It goes through a
// 14-bit fraction that rounds down, so 160 of 1600 gives 1638 and then 999, not 1000. Zero is
// handled first because with elapsed also zero the cap would otherwise report a full share.
int PerTenThousand(int64_t x, int64_t elapsed) {
    if (x == 0) return 0;
    const int64_t rate = x >= elapsed ? 16384 : x * 16384 / std::max<int64_t>(elapsed, 1);
    return static_cast<int>(rate * 10000 >> 14);
}

}  // namespace

CJitter::CJitter(ZoftJBM::TickFn tick) : CXFormParserBase("jitter"), m_pTick(tick), m_oJB(this) {}

CJitter::~CJitter() {
    StopParser();
}

CZOFTEngineStat* CJitter::Stat() {
    return CZOFTEngineStat::GetEngineStatInstance();
}

// Sets up a mono 8000 Hz buffer so that a pull finds an initialised one before the first packet.
// The real format comes with that packet: the reset leaves m_nRow at -1, which CheckFormat takes
// as a change.
int CJitter::StartParser() {
    CLockedStep guard(this);
    m_bStarted = true;
    ResetJitter("StartParser", true);
    if (!m_pAdaptive) {
        m_pAdaptive = std::make_unique<CJbmPcmAdaptiveBuffer>(m_pTick);
        m_pAdaptive->Init(8000, 1, 20);
    }
    if (!m_pOwnBuf) m_pOwnBuf = MakeRefObj<CDatBuf>();
    if (CZOFTEngineStat* stat = Stat())
        stat->m_sigSwitchDeviceReady.connect(this, &CJitter::SwitchDeviceReady);
    return 0;
}

// Unlike a reset, this also releases the decoder and the buffers. With m_nFrameBytes at 0 and
// m_nRow at -1, nothing can be decoded until a packet after the next start brings a format.
int CJitter::StopParser() {
    CLockedStep guard(this);
    m_bStarted = false;
    if (CZOFTEngineStat::HasInstance()) Stat()->m_sigSwitchDeviceReady.disconnect(this);
    ResetJitter("StopParser", true);
    {
        // Decoding and in-band recovery use the decoder under this lock, so it may not be released
        // without it.
        CSysAutoLock dec(&m_oDecLock);
        m_pDecoder.reset();
    }
    if (m_pAdaptive) m_pAdaptive->Uninit();
    m_pAdaptive.reset();
    m_scratch.clear();
    m_oJB.Clear();
    m_nRow = -1;
    m_nFrameBytes = 0;
    m_pFormatBuf = nullptr;
    m_pOwnBuf = nullptr;
    m_pSpareBuf = nullptr;
    return 0;
}

int CJitter::Reset() {
    CLockedStep guard(this);
    ResetJitter("CJitter::Reset", false);
    return 0;
}

// Per channel: packets still encoded, whole decoded slots and the leftover. A partly filled slot
// is not counted until it is complete.
int CJitter::BufferedSamples() const {
    int samples = static_cast<int>(m_oJB.TotalSamples());
    if (m_pAdaptive && m_pAdaptive->m_bInit)
        samples += m_pAdaptive->SlotSamples() + m_pAdaptive->LeftoverSamples();
    return samples;
}

// The product is taken in 64 bits, since samples times 1000 can pass the 32-bit range. Without a
// known rate the answer is 0.
int CJitter::BufferedMs() const {
    return m_nRate > 0 ? static_cast<int>(static_cast<int64_t>(BufferedSamples()) * 1000 / m_nRate) : 0;
}

// Returns the stream to waiting for a first packet. With clearPcm false, audio already decoded
// stays and can still be pulled, until the next packet's format setup initialises the PCM buffer
// afresh. Callers that need the sender afterwards must keep it, as it is cleared here.
void CJitter::ResetJitter(const char* reason, bool clearPcm) {
    ZoftLogPrintf(2, __FILE__, __LINE__, "[0x%p]ResetJitter sys:%u %s, reason: %s, left data: %d \n",
                  static_cast<void*>(this), m_pTick(), clearPcm ? "true" : "false", reason, BufferedMs());
    m_nLastResetTime = m_pTick();
    if (CZOFTEngineStat* stat = Stat()) {
        // Runs before m_llSender is cleared below, as the sender picks out the slots to reset.
        std::lock_guard<std::mutex> slots(stat->m_decSlotLock);
        for (DecChannelSlot_t& slot : stat->m_decSlots) {
            if (slot.bActive && slot.llUid == m_llSender && m_llSender != 0) slot.nDynamicVolume = 0;
        }
        std::fill(std::begin(stat->m_bufStatistic), std::end(stat->m_bufStatistic), 0);
    }
    m_oJB.Clear();
    if (m_pAdaptive) {
        if (clearPcm) m_pAdaptive->ClearPcm();
        m_pAdaptive->ZeroStatistics();
        if (m_pAdaptive->m_pDelay) m_pAdaptive->m_pDelay->Reset();
        m_pAdaptive->m_filter.Reset();
    }
    m_bFirstPacket = false;
    m_bInitDataEnough = false;
    m_nMaxOutputSample = 0;
    m_nFecFigure = 0;
    m_llSender = 0;
    m_nVolume = 0;
    m_nGapCount = 0;
    // Makes the next packet count as a new format even if it is the same one, so the decoder
    // starts without state from before the reset.
    m_nRow = -1;
    m_nLastCapTick = static_cast<uint32_t>(xc_tick_count());
    m_nLastDecodedTick = 0;
    m_nPlayedAgeTick = m_nLastCapTick;
    m_nTooLateSamples = 0;
    m_nSurplusSamples = 0;
    ClearLeftSpans();
    m_bRouteReady = false;
    m_nArqLastSeq = 0;
    m_nArqLastTs = 0;
    m_bTsJump = false;
    // The next sender, or the same one after a route change, may bring another clock.
    m_bTransitKnown = false;
    // Negative means no age is known, so the next one is taken whole instead of being smoothed
    // into old values.
    m_nPlayedAgeQ4 = -1;
}

// Keeps m_bPullIdle in step with the two early exits of ProcessOutput. If a condition is added
// there, it has to be added here too, or the flag will disagree with what a pull would do.
void CJitter::PublishPullState() {
    // What ProcessOutput finds before it changes anything: stopped, or nothing came since the last
    // reset and no decoded audio is left.
    const bool ready = m_bStarted && m_pAdaptive && m_pAdaptive->m_bInit;
    const bool idle =
        !ready || (!m_bFirstPacket && m_pAdaptive->m_nFramesHeld <= 0 && m_pAdaptive->m_nLeftBytes <= 0);
    // Written only when it changes: every packet of a talking sender ends a locked step, and a store
    // of the same value would still take the line from the pulling thread's cache.
    if (m_bPullIdle.load(std::memory_order_relaxed) != idle)
        m_bPullIdle.store(idle, std::memory_order_release);
}

// Takes no locked step. The time is stored before the flag because the pull looks at the time once
// it has found the flag set.
void CJitter::SwitchDeviceReady() {
    m_nRouteReadyTime = m_pTick();
    m_bRouteReady = true;
}

void CJitter::EnableZoftArq(bool on) {
    CLockedStep guard(this);
    m_bArqEnable = on;
}

// Volumes for other senders are ignored. When the sender changes, ProcessInput asks the delegate
// for the new one's volume.
void CJitter::SetSpeakerVolumeByOpenID(unsigned long long uid, int volume) {
    CLockedStep guard(this);
    if (uid == m_llSender) m_nVolume = std::clamp(volume, 0, kVolumeMax);
}

// Values below 80 ms are raised to 80.
void CJitter::SetJitterMinDelay(int ms) {
    CLockedStep guard(this);
    m_nMinDelayMs = std::max(80, ms);
}

// The three values are taken together; a zero in one of them restores all the defaults. The middle
// one is the maximum delay in ms used for shedding, for the estimator's limit and for the held
// retransmission level.
void CJitter::SetJitterMaxDelayThreshold(int a, int b, int c) {
    CLockedStep guard(this);
    if (a != 0 && b != 0 && c != 0) {
        m_nMaxDelayTh[0] = a, m_nMaxDelayTh[1] = b, m_nMaxDelayTh[2] = c;
    } else {
        m_nMaxDelayTh[0] = 1600, m_nMaxDelayTh[1] = 2000, m_nMaxDelayTh[2] = 100;
    }
}

// Two groups of thresholds are updated independently, each skipped when its first field is 0.
// Values are cut to their upper limits, so an average jitter threshold of 5000 becomes 1000.
// Nothing is stored or logged when the cut values equal the current ones.
void CJitter::SetZoftArqParam(const JitterArqThresholds* p) {
    if (p == nullptr) {
        ZoftLogPrintf(0, __FILE__, __LINE__, "[ERROR][ARQNotify]:SetZoftArqParam error. \n");
        return;
    }
    CLockedStep guard(this);
    if (p->ulCurJitterVarTh != 0) {
        const uint32_t a = std::min(p->ulCurJitterVarTh, 175000u), b = std::min(p->ulCurAvgJitterTh, 1000u),
                       c = std::min(p->ulJitterVarFactor, 25u);
        if (a != m_arq.ulCurJitterVarTh || b != m_arq.ulCurAvgJitterTh || c != m_arq.ulJitterVarFactor) {
            m_arq.ulCurJitterVarTh = a, m_arq.ulCurAvgJitterTh = b, m_arq.ulJitterVarFactor = c;
            ZoftLogPrintf(2, __FILE__, __LINE__,
                          "[INFO][CJitter]: m_blArqEnable: %d, ulCurJitterVarTh: %d, ulCurAvgJitterTh: %d, "
                          "ulJitterVarFactor: %d. \n",
                          m_bArqEnable, a, b, c);
        }
    }
    if (p->ulMaxArqDelayTh != 0) {
        // The first three fields come from the current settings, so this group cannot undo what
        // the block above decided. They also let the comparison below cover the whole structure at
        // once.
        const JitterArqThresholds next{m_arq.ulCurJitterVarTh,
                                       m_arq.ulCurAvgJitterTh,
                                       m_arq.ulJitterVarFactor,
                                       std::min(p->ulMaxArqDelayTh, 10000u),
                                       std::min(p->ulMaxArqRequestCnTh, 100u),
                                       std::min(p->ulBigJitterHoldFactor, 75u),
                                       std::min(p->ulNackPacketMissGapTh, 10u),
                                       std::min(p->ulArqJitterListATh, 100000u),
                                       std::min(p->ulArqJitterListBTh, 100000u)};
        if (std::memcmp(&next, &m_arq, sizeof(next)) != 0) {
            m_arq = next;
            ZoftLogPrintf(
                2, __FILE__, __LINE__,
                "[INFO][CJitter]: ulMaxArqDelayTh: %d, ulMaxArqRequestCnTh: %d, ulBigJitterHoldFactor: %d, "
                "ulNackPacketMissGapTh:%d, ulArqJitterListATh: %d, ulArqJitterListBTh: %d. \n",
                next.ulMaxArqDelayTh, next.ulMaxArqRequestCnTh, next.ulBigJitterHoldFactor,
                next.ulNackPacketMissGapTh, next.ulArqJitterListATh, next.ulArqJitterListBTh);
        }
    }
}

// Reading clears the peak, so each call covers the output since the previous one.
int CJitter::TakeMaxOutputSample() {
    const int v = m_nMaxOutputSample;
    m_nMaxOutputSample = 0;
    return v;
}

// Reading clears the count, as with the output peak.
int CJitter::TakeGapCount() {
    const int v = m_nGapCount;
    m_nGapCount = 0;
    return v;
}

// Tells the delegate how far playout has come, so long as retransmission is enabled. With nothing
// set, it sends zeros for the last decoded sender. A null packet, as concealment may give, is
// ignored, and one with m_nAux11 at 0 updates the remembered sender without a callback.
void CJitter::DoLastDecodePacketProcess(bool nothing, CDatBuf* packet) {
    if (nothing) {
        if (m_bArqEnable && m_pDelegate != nullptr) {
            m_pDelegate->UpdateLastDecodedPacketCallBack(0, 0,
                                                         static_cast<unsigned>(m_llLastDecodedSender >> 32),
                                                         static_cast<unsigned>(m_llLastDecodedSender));
        }
        return;
    }
    if (packet == nullptr) return;
    // Kept apart from m_llSender, which a reset clears: the empty-buffer callback after a reset
    // still needs to name the sender.
    m_llLastDecodedSender = (static_cast<uint64_t>(packet->m_nUidHi) << 32) | packet->m_nUidLo;
    if (packet->m_nAux11 != 0 && m_bArqEnable && m_pDelegate != nullptr) {
        // Audio decoded but still in the slots has not been heard, so it is taken off the time
        // stamp: 48000 with two frames of 160 samples held is reported as 47680.
        const int held = m_pAdaptive ? m_pAdaptive->SlotSamples() : 0;
        m_pDelegate->UpdateLastDecodedPacketCallBack(packet->m_nAux11, m_oJB.LastTimeStamp() - held,
                                                     packet->m_nUidHi, packet->m_nUidLo);
    }
}

// Books a packet that is thrown away as if it had been played, so the capture time and the
// delegate's position move past it. A stamp of 0 means there is none, and the previous time stays.
void CJitter::PassUnplayed(CDatBuf* packet) {
    if (packet->m_nStamp != 0) m_nLastDecodedTick = packet->m_nStamp;
    DoLastDecodePacketProcess(false, packet);
}

// Compares the packet's stream type with the current one and looks up the codec row when it
// differs. It fails only when the packet has no type. An unknown codec still returns true with
// m_nRow at -1; ApplyFormatChange then removes the decoder and ProcessInput rejects the packet. As
// the row stays negative, the next packet is looked up again.
bool CJitter::CheckFormat(CDatBuf* buf) {
    CParStrmType* type = buf->m_pStrmType.Get();
    if (type == nullptr) {
        ZoftLogPrintf(0, __FILE__, __LINE__, "CJitter CheckDecFormatChange pStrmType null ptr");
        return false;
    }
    const StrmTypeDetails_t* d = type->GetDetails();
    const int codec = type->GetType();
    bool changed = false;
    if (m_nRow < 0) {
        ZoftLogPrintf(2, __FILE__, __LINE__, " Jitter New Format 1: codec: %d samplereate:(%d,%d,%d)", codec,
                      d->nSampleRate, d->nChannels, d->nBitsPerSample);
        changed = true;
    } else if (codec != m_nCodec || d->nSampleRate != m_nRate || d->nChannels != m_nChannels ||
               d->nBitsPerSample != m_nBits) {
        ZoftLogPrintf(2, __FILE__, __LINE__, " Jitter New Format: codec: %d samplereate:(%d,%d,%d)", codec,
                      d->nSampleRate, d->nChannels, d->nBitsPerSample);
        changed = true;
    }
    if (changed) {
        m_bFormatChanged = true;
        m_nRow = -1;
        for (int i = 0; i < static_cast<int>(std::size(AUTODEC_CODECS)); ++i) {
            const AutoDecCodec_t& row = AUTODEC_CODECS[i];
            if (row.nCodecId == codec && row.nSampleRate == d->nSampleRate && row.nChannels == d->nChannels &&
                row.nBits == d->nBitsPerSample) {
                m_nRow = i;
                break;
            }
        }
        if (m_nRow < 0) {
            ZoftLogPrintf(2, __FILE__, __LINE__, "[Info] Cannot find this Decoder,this codec = %d\n", codec);
        } else {
            ZoftLogPrintf(2, __FILE__, __LINE__, "[Info] Jitter New Format: codec: %d samplereate:(%d,%d,%d)",
                          codec, d->nSampleRate, d->nChannels, d->nBitsPerSample);
        }
    }
    return true;
}

// Replaces the decoder and everything sized by the format, or just drops the decoder and queue
// when no row matched. If creating the decoder fails, m_bFormatChanged stays set, so the next
// packet that passes CheckFormat tries again.
int CJitter::ApplyFormatChange(CDatBuf* buf) {
    CSysAutoLock dec(&m_oDecLock);
    m_pDecoder.reset();
    m_scratch.clear();
    if (m_nRow >= 0) {
        const AutoDecCodec_t& row = AUTODEC_CODECS[m_nRow];
        m_pDecoder = row.CreateDec(row.nSampleRate, row.nChannels, row.nDuration, row.nCodecId);
        if (!m_pDecoder) return static_cast<int>(QT_E_OUT_OF_MEMORY);
        // Durations are in units of 100 ns: 200000 / 10000 = 20 ms.
        m_nFrameMs = row.nDuration / 10000;
        m_nRate = row.nSampleRate;
        m_nChannels = row.nChannels;
        m_nBits = row.nBits;
        m_nCodec = row.nCodecId;
        // Size of one PCM frame, by the same formula as the PCM buffer's Init; Render gives no
        // audio if the two differ.
        m_nFrameBytes = m_nRate / 1000 * m_nFrameMs * m_nBits / 8 * m_nChannels;
        if (CZOFTEngineStat* stat = Stat()) {
            std::lock_guard<std::mutex> slots(stat->m_decSlotLock);
            for (DecChannelSlot_t& slot : stat->m_decSlots) {
                if (slot.bActive && slot.llUid == m_llSender) {
                    slot.nCodec = m_nCodec, slot.nValA = m_nRate, slot.nValB = m_nChannels;
                }
            }
            // Starts from the target an earlier report stored for this sender, if there is one,
            // rather than learning it again.
            const int target = stat->getTargetJitterMs(m_llSender);
            if (target != 0) m_nTargetJitterMs = target;
        }
        ZoftLogPrintf(2, __FILE__, __LINE__, "[0x%p] jbm nInitMS: %d", static_cast<void*>(this), 0);
        if (!m_pAdaptive) m_pAdaptive = std::make_unique<CJbmPcmAdaptiveBuffer>(m_pTick);
        m_pAdaptive->Init(m_nRate, m_nChannels, m_nFrameMs, m_nBits);
        m_scratch.assign(static_cast<size_t>(m_nFrameBytes), 0);
        // Template for the output buffers: the packet's properties with a type that has this row's
        // rate, channels and bits. ProcessOutput copies it to each rendered buffer.
        m_pFormatBuf = MakeRefObj<CDatBuf>();
        buf->CopyPropertiesTo(m_pFormatBuf.Get());
        CParStrmType* type = nullptr;
        CParStrmType::CreateAudio(&type, m_nCodec, m_nRate, m_nChannels, m_nBits, row.nDuration, 0);
        m_pFormatBuf->m_pStrmType.Attach(type);
        // The arq delay list holds max(list length, 20 s) of packets.
        m_arqDelays.assign(2001, 0);
        m_nArqDelayHead = m_nArqDelayCount = 0;
        m_nArqDelayLargest = 0;
        m_nArqDelayLargestCount = 0;
    }
    // Packets queued before the change were encoded for the previous decoder, so they go.
    m_oJB.Clear();
    m_bFormatChanged = false;
    return 0;
}

// Keeps the largest recent delay caused by retransmission or reordering, over a ring of one entry
// per packet. The result, m_nMaxARQDelay, is that largest value plus 80 ms; it raises the minimum
// delay in DelayControl and the shedding limit in ProcessInput. While retransmission is off, zeros
// are entered, so old delays still age out.
void CJitter::TrackArqDelay(CDatBuf* buf, uint32_t packetMs) {
    const uint32_t seq = buf->m_nPktSeq;
    int disorder = 0;
    if (m_nArqLastSeq != 0 && m_nArqLastSeq > seq) {
        // The distance behind the last packet, in time: after 105, packet 102 with 20 ms packets
        // is 60 ms late. Above 2000 ms it is not taken for reordering and counts as none.
        disorder = static_cast<int>((m_nArqLastSeq - seq) * packetMs);
        if (disorder > 2000) disorder = 0;
    }
    int value = 0;
    if (m_bArqEnable) value = std::max(buf->m_nAux10, disorder);
    const uint32_t ms = packetMs == 0 ? 20 : packetMs;
    // The list covers a time span, so its length depends on the packet length: 20000 ms of 20 ms
    // packets is 1000 entries. Shorter packets are limited by the storage. Before a format has
    // sized that storage the capacity can be 0, and the block is skipped.
    const size_t capacity =
        std::min<size_t>(std::max<uint32_t>(m_arq.ulArqJitterListATh, 20000) / ms, m_arqDelays.size());
    if (capacity > 0) {
        // The largest delay and the number of entries holding it are kept as packets arrive; the list
        // is scanned again only when the last entry that held it falls out. A steady delay (most
        // often none at all) fills the whole list with the largest value, so counting them spares a
        // scan of the full list on every packet.
        bool rescan = false;
        while (m_nArqDelayCount >= capacity) {
            if (m_arqDelays[m_nArqDelayHead] >= m_nArqDelayLargest && m_nArqDelayLargestCount > 0 &&
                --m_nArqDelayLargestCount == 0) {
                rescan = true;
            }
            m_nArqDelayHead = (m_nArqDelayHead + 1) % m_arqDelays.size();
            --m_nArqDelayCount;
        }
        if (rescan) {
            m_nArqDelayLargest = 0;
            m_nArqDelayLargestCount = 0;
            const size_t size = m_arqDelays.size();
            for (size_t i = 0, at = m_nArqDelayHead; i < m_nArqDelayCount;
                 ++i, at = at + 1 == size ? 0 : at + 1) {
                const uint32_t v = m_arqDelays[at];
                if (v > m_nArqDelayLargest) {
                    m_nArqDelayLargest = v;
                    m_nArqDelayLargestCount = 1;
                } else if (v == m_nArqDelayLargest) {
                    ++m_nArqDelayLargestCount;
                }
            }
        }
        // With the maximum at 80, repeated delays of 500 enter as 180, which makes the maximum
        // 260, then as 410, which makes it 490. The third is within 200 ms of the maximum and
        // enters as 500.
        if (value >= kArqStepThreshold && value - m_nMaxARQDelay >= kArqStepThreshold) {
            ZoftLogPrintf(
                2, __FILE__, __LINE__,
                "Jitter new m_blArqEnable: %d, m_nMaxARQDelay:%d nDisOrderDelay:%d nArqDelayValue=%d "
                "lastrecv=%d curseq=%d, nListSize: %d.\n",
                m_bArqEnable, m_nMaxARQDelay, disorder, value, m_nArqLastSeq, seq,
                static_cast<int>(m_nArqDelayCount));
            // The maximum rises in steps rather than jumping to one outlier.
            value = m_nMaxARQDelay + (m_nMaxARQDelay > 159 ? 150 : 100);
        }
        m_arqDelays[(m_nArqDelayHead + m_nArqDelayCount) % m_arqDelays.size()] = static_cast<uint32_t>(value);
        ++m_nArqDelayCount;
        // A count of zero means no entry holds the stored largest value, as in a list that has
        // just been emptied, so the new entry takes over even if it is smaller.
        if (static_cast<uint32_t>(value) > m_nArqDelayLargest || m_nArqDelayLargestCount == 0) {
            m_nArqDelayLargest = static_cast<uint32_t>(value);
            m_nArqDelayLargestCount = 1;
        } else if (static_cast<uint32_t>(value) == m_nArqDelayLargest) {
            ++m_nArqDelayLargestCount;
        }
        m_nMaxARQDelay = static_cast<int>(m_nArqDelayLargest) + 80;
    }
    // Updated for late packets too, so the next packet is compared with the one that arrived last,
    // not with the highest number seen.
    m_nArqLastSeq = seq;
    m_nArqLastTs = static_cast<uint32_t>(buf->m_llAux9);
}

// Takes one encoded packet through reset requests, format setup, delay measurement, lateness
// checks, shedding and finally insertion. Most packets that are not wanted still return 0; errors
// are kept for bad arguments, a missing or unusable format and a decoder that could not be
// created. The order matters: the sample lengths need the format, and the delay statistics have to
// see late packets before those are dropped.
int CJitter::ProcessInput(int pin, CDatBuf* buf) {
    if (pin != 0) return static_cast<int>(QT_E_INVALID_ARG);
    if (buf == nullptr) return static_cast<int>(QT_E_POINTER);
    CLockedStep guard(this);
    if (!m_bStarted) return 0;
    // An end-of-stream mark resets the queue but leaves decoded audio to be played out.
    if (buf->m_nFlags & DBF_EOS) {
        ResetJitter("Receive DBF_EOS", false);
        return 0;
    }
    CZOFTEngineStat* stat = Stat();
    // The request is carried out by the first packet that finds it. That packet is used up by the
    // reset, and decoded audio is cleared too.
    if (stat != nullptr && stat->m_bNeedResetJitter.load()) {
        ResetJitter("Switch Device NeedResetJitter", true);
        ZoftLogPrintf(2, __FILE__, __LINE__, "%s %s\n", "HasResetJitter", "On");
        stat->m_bNeedResetJitter = false;
        return 0;
    }
    if ((buf->m_nFlags & DBF_JITTER_DROPPED) ||
        (stat != nullptr && !stat->m_bRouteChangeRecvNetStream.load())) {
        return 0;
    }
    const uint64_t sender = (static_cast<uint64_t>(buf->m_nUidHi) << 32) | buf->m_nUidLo;
    // A new sender brings a volume but no reset here: audio queued for the previous one stays.
    if (sender != m_llSender) {
        m_llSender = sender;
        if (m_pDelegate != nullptr)
            m_nVolume = std::clamp(m_pDelegate->JitterUpdateVolume(sender), 0, kVolumeMax);
    }
    // A long run of packets far behind the playout means the sender's time stamps have restarted,
    // and without a reset they would go on being refused as late. The reset clears sender and
    // volume, so both are set again for this packet.
    if (m_oJB.TsGapDetectCnt() >= kTsGapThreshold) {
        ResetJitter("m_oJB.TsGapDetectCnt() >= TIMESTAMP_GAP_THD", true);
        m_llSender = sender;
        if (m_pDelegate != nullptr)
            m_nVolume = std::clamp(m_pDelegate->JitterUpdateVolume(sender), 0, kVolumeMax);
    }

    if (!CheckFormat(buf)) return -1;
    // Saved because ApplyFormatChange clears the flag, while the jump check below still has to let
    // through the packet that brought the new format.
    const bool formatChangedNow = m_bFormatChanged;
    if (m_bFormatChanged) {
        const int result = ApplyFormatChange(buf);
        if (result != 0) return result;
    }
    // Lets the output buffers carry the flags of the latest packet.
    if (m_pFormatBuf) m_pFormatBuf->m_nFlags = buf->m_nFlags;
    if (!m_pDecoder || m_nFrameBytes == 0 || m_nRate <= 0) {
        ZoftLogPrintf(0, __FILE__, __LINE__, "jitter error param\n");
        return static_cast<int>(QT_E_INVALID_ARG);
    }
    // Both FEC fields must be present; otherwise the packet counts as a group of one without
    // redundancy, which gives DelayControl a group time of one packet.
    if (buf->m_nAux8 != 0 && buf->m_nAux7 != 0) {
        m_nFecGroup = static_cast<uint16_t>(buf->m_nAux8);
        m_nFecRedundancy = static_cast<uint16_t>(buf->m_nAux7);
    } else {
        m_nFecGroup = 1;
        m_nFecRedundancy = 0;
    }
    m_nFecFigure = buf->m_nAux5;

    // Packet length in samples per channel.
    int frameSamples = m_nFrameMs * m_nRate / 1000;
    // m_nAux2 gives the frames in the packet, with 0 read as 1. Three 20 ms frames at 16000 Hz are
    // 3 * 320 = 960 samples.
    int packetSamples = frameSamples * static_cast<int>(std::max<uint32_t>(buf->m_nAux2, 1));
    // For these two codec ids, packet and frame have one fixed length, whatever the row's duration
    // and the frame count say.
    if (m_nCodec == 4107) frameSamples = packetSamples = 2048;
    if (m_nCodec == 4108) frameSamples = packetSamples = 1024;
    if (packetSamples <= 0 || frameSamples <= 0) return 0;
    ZoftJBM::DelayManager* delay = m_pAdaptive ? m_pAdaptive->m_pDelay.get() : nullptr;
    if (delay != nullptr) {
        if (packetSamples != m_nPacketSamples) delay->SetPacketAudioLength(packetSamples);
        if (frameSamples != m_nFrameSamples) delay->SetAudioFrameLength(frameSamples);
    }
    // Shorter packets than before: each now comes that much sooner after its audio was captured, so
    // the level the longer packets needed holds the difference as a surplus of the same age. It may
    // go (see DropTooLate) instead of being sped away over seconds, which concealing every loss
    // interrupts.
    if (m_bInitDataEnough && m_nPacketSamples > packetSamples) {
        m_nSurplusSamples =
            std::min(m_nSurplusSamples + m_nPacketSamples - packetSamples, m_nRate / 1000 * kMaxTooLateMs);
        m_nSurplusSince = m_pTick();
    }
    m_nPacketSamples = packetSamples;
    m_nFrameSamples = frameSamples;

    const uint32_t ts = static_cast<uint32_t>(buf->m_llAux9);
    const uint32_t seq = buf->m_nPktSeq;
    m_bTsJump = false;
    // Compares the time the sequence numbers imply with the time the stamps show. Two packets on
    // at 320 samples and 16000 Hz, 40 ms are expected; stamps 32000 apart show 2000 ms, and the
    // difference of 1960 is a jump. The signed 32-bit difference keeps this right when the stamp
    // wraps.
    if (m_nArqLastSeq != 0 && m_nArqLastTs != 0 && seq > m_nArqLastSeq) {
        const int64_t expected = static_cast<int64_t>(packetSamples) * 1000 / m_nRate * (seq - m_nArqLastSeq);
        const int64_t observed = std::llabs(static_cast<int32_t>(ts - m_nArqLastTs)) * 1000LL / m_nRate;
        if (observed - expected >= kTsJumpMs) {
            ZoftLogPrintf(1, __FILE__, __LINE__,
                          "seq:(%d,%d), nRTPT:(%u,%u), nRTPTSGap: %d, GapTime:(%d,%d), gapTime: %d\n",
                          m_nArqLastSeq, seq, m_nArqLastTs, ts, static_cast<int32_t>(ts - m_nArqLastTs),
                          static_cast<int>(expected), static_cast<int>(observed),
                          static_cast<int>(observed - expected));
            m_bTsJump = true;
        }
    }
    const uint32_t packetMs = static_cast<uint32_t>(m_nFrameMs) * std::max<uint32_t>(buf->m_nAux2, 1);
    // Must follow the jump check, since it overwrites the last sequence number and stamp that the
    // check compares with.
    TrackArqDelay(buf, packetMs);
    // Drops the packet that jumped. The next one is measured against the new stamp, so a lasting
    // shift costs one packet. Right after a reset or a format change, a jump is expected and let
    // through.
    if (m_bTsJump && !formatChangedNow && m_pTick() - m_nLastResetTime >= kTsJumpMs) return 0;

    // Done before the lateness check, so that packets too late to play still count in the delay
    // estimate.
    if (delay != nullptr) delay->Update(static_cast<uint16_t>(seq), ts, m_nRate);
    if (m_pAdaptive) ++m_pAdaptive->m_nPacketsReceived;

    if (m_oJB.HasReceived()) {
        // Audio at or before the last stamp taken for playout can no longer be played in order.
        // Being more than 32000 units behind, which is 2 s at 16000 Hz, also counts towards the
        // reset above; a packet less late leaves that count alone.
        if (m_oJB.LastTimeStamp() >= ts) {
            if (m_pAdaptive) m_pAdaptive->m_nDiscarded += packetSamples;
            if (m_oJB.LastTimeStamp() - ts > kLateLogThreshold) {
                ZoftLogPrintf(1, __FILE__, __LINE__,
                              "AddToBuffer LATE nTimeStampTS: %u, m_nLastDecTimeStamp: %lu, nPkgLen: %d, "
                              "nAudioCapTimeStamp: %u",
                              ts, static_cast<unsigned long>(m_oJB.LastTimeStamp()), packetSamples,
                              buf->m_nStamp);
                m_oJB.SetTsGapDetectCnt(m_oJB.TsGapDetectCnt() + 1);
            }
            return 0;
        }
        m_oJB.SetTsGapDetectCnt(0);
    } else {
        m_oJB.SetReceived();
    }

    // Audio held beyond the maximum delay set for this stream (the retransmission delay when that is
    // longer) came too late to be played in time: the oldest goes. A burst after a stall (a
    // connection retransmitting, a link that held packets back) then leaves the call no further
    // behind than the buffer's own limit, instead of keeping it that late for good. The playout goes
    // on after what went as though it was played: a gap it left in front of the playout would be
    // concealed, which keeps the time modifier from speeding the buffer up, so that at the limit
    // each packet that came pushed out the next to play and the call went on at half its packets.
    const int shedMs = std::min(kMaxBufferedMs, std::max(m_nMaxDelayTh[1], m_nMaxARQDelay));
    // The count is checked first because BufferedMs includes decoded audio, which dropping packets
    // cannot reduce; with an empty queue the loop would not end.
    while (m_oJB.Count() > 0 && (m_oJB.Count() > kMaxItemsBeforeShed || BufferedMs() > shedMs)) {
        CRefPtr<CDatBuf> passed;
        const uint32_t shed = m_oJB.DropOldest(&passed);
        if (m_pAdaptive) m_pAdaptive->m_nDiscarded += shed;
        if (passed) PassUnplayed(passed.Get());
    }

    tagJBDataItem item;
    item.nTimeStamp = ts;
    item.nSeq = seq;
    item.nArrival = m_pTick();
    item.nLength = static_cast<uint32_t>(packetSamples);
    item.nCapTick = buf->m_nStamp;
    item.pBuf = buf;
    // Copied out because the item is moved into the queue before the transit is measured.
    const uint32_t arrival = item.nArrival;
    // A packet the queue refuses counts as discarded and has no effect on the transit or the
    // first-packet state.
    if (!m_oJB.Insert(std::move(item))) {
        if (m_pAdaptive) m_pAdaptive->m_nDiscarded += packetSamples;
        return 0;
    }
    // From when the packet's audio was complete: the end of its last frame.
    if (buf->m_nStamp != 0) TrackTransit(buf->m_nStamp + static_cast<uint32_t>(m_nFrameMs), arrival);
    if (!m_bFirstPacket) OnFirstPacket();
    return 0;
}

// Keeps the least transit of the current window and of the one before, so a minimum lasts between
// one and two windows and then expires. The two clocks are not aligned, so a transit may be
// negative and means something only next to other transits. If the least so far is 1000 and the
// packet that opens a new window took 1100, 1000 becomes the previous window's value and 1100 the
// current one.
void CJitter::TrackTransit(uint32_t completeStamp, uint32_t arrival) {
    const int32_t transit = static_cast<int32_t>(arrival - completeStamp);
    if (!m_bTransitKnown) {
        m_bTransitKnown = true;
        m_nTransitWindowStart = arrival;
        m_nFastestTransit = m_nFastestTransitPrev = transit;
        return;
    }
    if (arrival - m_nTransitWindowStart >= kTransitWindowMs) {
        m_nTransitWindowStart = arrival;
        m_nFastestTransitPrev = m_nFastestTransit;
        m_nFastestTransit = transit;
        return;
    }
    // In the first window the one before holds the first transit, which the window's own least
    // never exceeds.
    m_nFastestTransit = std::min(m_nFastestTransit, transit);
}

// Smooths how much older the played audio is than the fastest packet allows, kept in sixteenths of
// a millisecond. With a fastest transit of 1000, a frame played 1150 ms after its stamp has an age
// of 150, stored as 2400. A following age of 182 moves it by (2912 - 2400) / 16 to 2432, published
// as 152. It has to run after Render, which sets m_nPlayedAgeTick.
void CJitter::TrackPlayedAge(uint32_t now) {
    if (!m_bTransitKnown) return;
    const int32_t fastest = std::min(m_nFastestTransit, m_nFastestTransitPrev);
    // The frame's age less the least time a complete packet took to come here.
    const int32_t age = static_cast<int32_t>(now - m_nPlayedAgeTick) - fastest;
    // Outside this range the stamps do not belong to the transit measured, so the sample is left
    // out.
    if (age < 0 || age > kMaxBufferedMs * 2) return;
    m_nPlayedAgeQ4 =
        m_nPlayedAgeQ4 < 0 ? age * 16 : m_nPlayedAgeQ4 + (age * 16 - m_nPlayedAgeQ4) / kPlayedAgeSmoothing;
    if (CZOFTEngineStat* stat = Stat()) stat->m_nPlayedAgeMs = (m_nPlayedAgeQ4 + 8) / 16;
}

// Records the capture time and duration of a piece appended to the leftover. Spans must be pushed
// in the order of the bytes they describe, as TakeLeftFront walks them from the front.
void CJitter::PushLeftSpan(int bytes, uint32_t tick, int spanUs) {
    if (m_nLeftSpans == kMaxLeftSpans) {
        // More slots than the leftover ever holds: the oldest span goes, and with it the
        // accounting until the leftover empties again.
        ClearLeftSpans();
        return;
    }
    m_leftSpans[m_nLeftSpans++] = {bytes, tick, spanUs};
}

// Gives the capture time at the front of the leftover, then removes the given number of bytes from
// the span list. Call it before m_nLeftBytes is reduced, since the spans must add up to exactly
// that. If they do not, the list is cleared, tick stays as the caller set it and false is
// returned.
bool CJitter::TakeLeftFront(int bytes, uint32_t* tick) {
    int held = -m_nLeftSpanRead;
    for (int i = 0; i < m_nLeftSpans; ++i) held += m_leftSpans[i].nBytes;
    if (m_nLeftSpans == 0 || held != m_pAdaptive->m_nLeftBytes) {
        ClearLeftSpans();
        return false;
    }
    // Part of the first span may already be played, so its time is moved on in proportion: 120
    // bytes into a span of 240 bytes that holds 20000 us adds 10 ms. Dividing by nBytes works
    // because Render pushes no empty spans.
    const LeftSpan& first = m_leftSpans[0];
    *tick = first.nTick + static_cast<uint32_t>(static_cast<int64_t>(m_nLeftSpanRead) * first.nSpanUs /
                                                first.nBytes / 1000);
    // Whole spans go first and the rest becomes the read offset. With spans of 240 and 480 bytes,
    // 120 read and 320 to take, 440 - 240 leaves an offset of 200 in the second.
    int drop = m_nLeftSpanRead + bytes;
    int gone = 0;
    while (gone < m_nLeftSpans && drop >= m_leftSpans[gone].nBytes) drop -= m_leftSpans[gone++].nBytes;
    std::copy(m_leftSpans + gone, m_leftSpans + m_nLeftSpans, m_leftSpans);
    m_nLeftSpans -= gone;
    m_nLeftSpanRead = m_nLeftSpans > 0 ? drop : 0;
    return true;
}

// Marks the start of the initial buffering, whose time limit counts from here. With retransmission
// on, the estimator gets its limits now rather than at the first DelayControl. The minimum is
// raised to the sender's stored target but not past the maximum; ms become samples, so 80 ms at
// 16000 Hz is 1280.
void CJitter::OnFirstPacket() {
    m_nFirstPacketTime = m_pTick();
    ZoftLogPrintf(2, __FILE__, __LINE__, "[CJitter]ReceiveFirstPacket clockTime: %u", m_nFirstPacketTime);
    ZoftJBM::DelayManager* delay = m_pAdaptive ? m_pAdaptive->m_pDelay.get() : nullptr;
    if (m_bArqEnable && m_llSender != 0 && delay != nullptr) {
        const int maxMs = m_nMaxDelayTh[1];
        delay->SetMaximumDelay(static_cast<int>(static_cast<int64_t>(m_nRate) * maxMs / 1000));
        int minimum = m_nMinDelayMs;
        if (m_nTargetJitterMs > minimum) minimum = std::min(m_nTargetJitterMs, maxMs);
        delay->SetMinimumDelay(static_cast<int>(static_cast<int64_t>(m_nRate) * minimum / 1000));
        ZoftLogPrintf(2, __FILE__, __LINE__, "buff mindelay =%d maxdelay: %d, arqdealy: %d, target: %d. \r\n",
                      minimum, maxMs, m_nMaxARQDelay, m_nTargetJitterMs);
    }
    m_bFirstPacket = true;
}

// True when a frame can be played without decoding: a whole slot, or a leftover of at least one
// frame.
bool CJitter::JBHoldsPcmFrame() {
    if (!m_pAdaptive || !m_pAdaptive->m_bInit) return false;
    return m_pAdaptive->m_nFramesHeld > 0 || m_pAdaptive->m_nLeftBytes >= m_pAdaptive->m_nFrameBytes;
}

// Looks in a packet for the in-band copy of a lost one and returns it in the spare buffer, or null
// if there is none. The caller receives a reference it must release. There is one spare buffer, so
// a second recovery overwrites the first. Until ProcessOutput has obtained that buffer, nothing is
// recovered.
CDatBuf* CJitter::JBRecoverInBand(CDatBuf* packet) {
    if (packet == nullptr || !m_pDecoder || !m_pSpareBuf || !m_pSpareBuf->m_pBlk) return nullptr;
    const std::span<uint8_t> payload = packet->Payload();
    CDatBlk* blk = m_pSpareBuf->m_pBlk.Get();
    // Goes in as the room available and comes back as the length of the data found.
    int outLen = blk->GetSize();
    if (payload.empty() || outLen <= 0) return nullptr;
    CSysAutoLock dec(&m_oDecLock);
    if (m_pDecoder->SearchInBandFec(payload.data(), static_cast<int>(payload.size()), blk->GetData(),
                                    &outLen) != 0) {
        return nullptr;
    }
    // Offset and length are set after the copy so that they describe the spare buffer's data. The
    // conceal flag is cleared because this buffer holds real data to decode.
    packet->CopyPropertiesTo(m_pSpareBuf.Get());
    m_pSpareBuf->m_nOffset = 0;
    m_pSpareBuf->m_nLength = outLen;
    m_pSpareBuf->m_nFlags &= ~DBF_CONCEAL;
    m_pSpareBuf->AddRef();
    return m_pSpareBuf.Get();
}

// Holds playout back until four fifths of the wanted delay is buffered, or until waiting has
// lasted too long. For 80 ms that is 64 ms of audio or 64 * 3 / 2 + 200 = 296 ms since the first
// packet, so a sparse stream still starts. While it waits, the delegate is told that nothing was
// decoded.
bool CJitter::CheckInitDataEnough() {
    const int s = std::min(std::max(m_nMinDelayMs, m_nTargetJitterMs), 1600) * 4 / 5;
    const int buffered = BufferedMs();
    const uint32_t now = m_pTick();
    if (buffered >= s || now - m_nFirstPacketTime >= static_cast<uint32_t>(s * 3 / 2 + 200)) {
        m_bInitDataEnough = true;
        const int frameSamples = m_nRate / 1000 * m_nFrameMs;
        // Starts the level filter at the real level, in Q8 frames, instead of letting it climb
        // from old values: 64 ms with 20 ms frames is 3.2 frames, or 819.
        const int64_t level =
            frameSamples > 0 ? static_cast<int64_t>(buffered) * 256 * m_nRate / (frameSamples * 1000LL) : 0;
        m_pAdaptive->m_filter.Init(static_cast<int>(level));
        ZoftLogPrintf(2, __FILE__, __LINE__, "[CJitter] %s:data enough, gap: %u, JB: %d, nInitMS: %d",
                      "CheckInitDataEnough", now - m_nFirstPacketTime, buffered, s);
        return true;
    }
    if (s > 0) {
        if (CZOFTEngineStat* stat = Stat()) stat->onReportPlayDelayRTS(s);
    }
    DoLastDecodePacketProcess(true, nullptr);
    return false;
}

// Cuts the packet queue down to the last target, at least 80 ms, after pulls stopped during a
// device switch. The packets are taken out without being decoded. Clearing the flag first limits
// this to one pass for each ready signal.
void CJitter::TrimAfterDeviceSwitch() {
    const uint32_t now = m_pTick();
    ZoftLogPrintf(2, __FILE__, __LINE__,
                  "ClearExtraBuffer, nTimeNow: %u, m_nLastPlayCallTime: %u, m_nDevSwitchReadyTime: %u", now,
                  m_nLastPullTime, m_nRouteReadyTime.load());
    m_bRouteReady = false;
    const int v = std::max(80, m_pAdaptive->m_nLastTargetMs);
    const int buffered = BufferedMs();
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s, nCurJBBufferMs: %d -> nTgtJitterMs: %d", "ClearExtraBuffer",
                  buffered, v);
    auto listMs = [&] {
        return static_cast<int>(static_cast<int64_t>(m_oJB.TotalSamples()) * 1000 / m_nRate);
    };
    // The queue alone is checked as well, because decoded audio counts in the total but is not cut
    // here.
    if (buffered > v && listMs() > v) {
        while (listMs() > v) {
            CDatBuf* packet = nullptr;
            unsigned delay = 0, tick = 0;
            int gap = 0;
            const int result = m_oJB.GetFromBuffer(&packet, &delay, &gap, &tick, true);
            // GetFromBuffer hands over a reference, which has to be given back for a packet that
            // is not used.
            if (packet != nullptr) packet->Release();
            // Leaves the loop when no packet was taken, since the queue might otherwise stop
            // shrinking and the loop not end.
            if (result != CJitterBuffer::kTaken) {
                ZoftLogPrintf(0, __FILE__, __LINE__, "[ERROR] GetFromBuffer bRet: %d", result);
                break;
            }
            if (listMs() <= 79) {
                ZoftLogPrintf(2, __FILE__, __LINE__, "%s, data is small than MinDelay, break",
                              "ClearExtraBuffer");
                break;
            }
        }
    }
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s ready, nCurJBBufferMs: %d -- nTgtJitterMs: %d",
                  "ClearExtraBuffer", BufferedMs(), v);
}

// Decodes one packet and moves its frames into the ring. tick and ageTick are the packet's capture
// times for the statistics and for the played age; each frame gets its own time from them. Without
// a decoder or a sized scratch buffer it does nothing.
void CJitter::DecodeOne(CDatBuf* buf, unsigned tick, unsigned ageTick) {
    CSysAutoLock dec(&m_oDecLock);
    if (!m_pDecoder || m_scratch.empty()) return;
    m_pDecoder->Decode(buf);
    for (int fetch = 0; fetch < kMaxFetchesPerPacket; ++fetch) {
        StatSyncData_t sync{};
        // A frame goes straight into the slot it would be copied to, when that slot is empty and
        // takes all the decoder may give (the slot then takes it in place).
        const CJbmPcmAdaptiveBuffer& held = *m_pAdaptive;
        // Looked up for each fetch, as the write index moves on when a slot fills.
        const CJbmPcmAdaptiveBuffer::Slot& next = held.m_slots[held.m_nWrite];
        const bool inPlace = held.m_bInit && next.pData != nullptr && !next.bFilled && next.nFill == 0 &&
                             held.m_nFrameBytes >= static_cast<int>(m_scratch.size());
        uint8_t* const target = inPlace ? next.pData : m_scratch.data();
        const int bytes = m_pDecoder->GetFrame(target, static_cast<int>(m_scratch.size()), &sync);
        if (bytes > 0) {
            const int decoderDelay = m_pDecoder->GetDecodeDelay();
            if (CZOFTEngineStat* stat = Stat()) stat->m_nJitterDelay = decoderDelay;
            CJbmPcmAdaptiveBuffer& pcm = *m_pAdaptive;
            // The slot at the write index is still filled only when the ring is full. A quarter of
            // the held frames, 4 of 16, then goes at once, which makes room for several frames to
            // come.
            if (pcm.m_slots[pcm.m_nWrite].bFilled) {
                const int k = pcm.m_nFramesHeld / 4;
                pcm.DropOldestFrames(k);
                ZoftLogPrintf(1, __FILE__, __LINE__, " Buf is Full,Skip %d Frames\n", k);
            }
            uint8_t* data = target;
            int left = bytes;
            // The packet's stamp is its last frame's capture time (the sender stamps a packet as
            // its last frame comes in): each frame still held after this one is a frame later.
            const unsigned back = static_cast<unsigned>(decoderDelay) +
                                  static_cast<unsigned>(m_nFrameMs * std::max(0, sync.frames_left));
            // With 20 ms frames, a decoder delay of 5 ms and two frames still to come, the first
            // of three frames is dated 45 ms before the packet's stamp.
            const unsigned frameTick = tick - back;
            while (left > 0 && pcm.m_bInit) {
                const int before = left;
                // Stored before PutFrame, which may advance the write index to another slot.
                m_slotAgeTicks[pcm.m_nWrite] = ageTick - back;
                pcm.PutFrame(data, left, 0, static_cast<char>(sync.concealed), frameTick);
                // No progress means the slot cannot take more, and the loop would not end.
                if (left == before) break;
            }
        }
        if (sync.frames_left <= 0) break;
        if (fetch == kMaxFetchesPerPacket - 1) {
            ZoftLogPrintf(1, __FILE__, __LINE__, "Decoding processing runs more than 5 times.");
        }
    }
}

// Adds playout time that passed without its audio, in samples per channel. DropTooLate later skips
// packets against this sum, and the cap limits one catch-up to 200 ms.
void CJitter::NoteTooLate(int samples) {
    m_nTooLateSamples = std::min(m_nTooLateSamples + samples, m_nRate / 1000 * kMaxTooLateMs);
}

// Limits in Q8 frames, shared by DropTooLate and ChooseSpeed so that both work to the same lower
// limit. A lower limit of 768 becomes 512 with retransmission on. The caller makes sure m_pDelay
// exists.
void CJitter::BufferLimits(int* lower, int* higher) const {
    m_pAdaptive->m_pDelay->BufferLimits(lower, higher);
    // With retransmission on, the playout lets the level fall to two thirds of the lower limit.
    if (m_bArqEnable) *lower = *lower * 2 / 3;
}

// Skips queued packets whose playing time has already passed or that belong to the surplus,
// bringing the delay down without time scaling. Packets go whole, while the two sums cover their
// length and the buffer keeps its lower limit.
void CJitter::DropTooLate() {
    CJbmPcmAdaptiveBuffer& pcm = *m_pAdaptive;
    // The surplus shows within the packets that come in the first second of the shorter ones; after
    // that what the buffer holds is what the path needs.
    if (m_nSurplusSamples > 0 && m_pTick() - m_nSurplusSince > kSurplusWindowMs) m_nSurplusSamples = 0;
    if ((m_nTooLateSamples <= 0 && m_nSurplusSamples <= 0) || !pcm.m_pDelay) return;
    int lower = 0, higher = 0;
    BufferLimits(&lower, &higher);
    // The limit is in frames (Q8) of the estimator's frame length.
    const int keep = static_cast<int>(static_cast<int64_t>(lower) * pcm.m_pDelay->GetAudioFrameLength() >> 8);
    while (const tagJBDataItem* next = m_oJB.Oldest()) {
        const int length = static_cast<int>(next->nLength);
        if (length <= 0 || m_nTooLateSamples + m_nSurplusSamples < length) break;
        if (BufferedSamples() - length < keep) break;
        CRefPtr<CDatBuf> skipped = m_oJB.SkipNext();
        if (!skipped) break;
        // Lateness is used up first, because the next decoded packet clears it while the surplus
        // has its own time window. With 200 late, 200 surplus and a packet of 320, lateness drops
        // to 0 and the surplus to 80.
        const int late = std::min(m_nTooLateSamples, length);
        m_nTooLateSamples -= late;
        m_nSurplusSamples -= length - late;
        pcm.m_nDiscarded += length;
        PassUnplayed(skipped.Get());
    }
}

// Tops up the PCM ring for this pull, with up to two packets, unless more than three frames are
// already waiting. Late packets are dropped first, as taking a packet below clears the lateness
// that DropTooLate works from.
void CJitter::DecodePackets() {
    CJbmPcmAdaptiveBuffer& pcm = *m_pAdaptive;
    DropTooLate();
    if (pcm.m_nFramesHeld > 3) return;
    for (int decoded = 0; decoded < kMaxDecodesPerPull; ++decoded) {
        CDatBuf* packet = nullptr;
        unsigned delayMs = 0, tick = 0;
        int gap = 0;
        const int result = m_oJB.GetFromBuffer(&packet, &delayMs, &gap, &tick, false);
        if (result != CJitterBuffer::kTaken && result != CJitterBuffer::kConceal &&
            result != CJitterBuffer::kRecovered) {
            break;
        }
        CRefPtr<CDatBuf> held;
        // Takes over the reference from GetFromBuffer, so it is released at the end of each round.
        held.Attach(packet);
        // Audio follows: what the playout concealed before it is past.
        m_nTooLateSamples = 0;
        if (tick != 0) m_nLastCapTick = tick;
        if (result == CJitterBuffer::kTaken) {
            if (tick != 0) m_nLastDecodedTick = tick;
        } else if (m_nLastDecodedTick != 0 && m_nRate > 0) {
            // For the played age, concealed or recovered audio stands in for the packet after the
            // last one: it was captured a packet later.
            m_nLastDecodedTick +=
                static_cast<uint32_t>(static_cast<int64_t>(m_nPacketSamples) * 1000 / m_nRate);
        }
        pcm.m_nLost += gap;
        DoLastDecodePacketProcess(false, held.Get());
        // Concealment passes the decoder an empty buffer marked DBF_CONCEAL. Its frames then go
        // through the ring like others, marked concealed when the decoder says so.
        if (result == CJitterBuffer::kConceal) {
            CDatBuf* own = m_pOwnBuf.Get();
            own->m_nFlags = DBF_CONCEAL;
            own->m_nLength = 0;
            own->m_nAux2 = 1;
            own->m_nPktSeq = 0;
            DecodeOne(own, m_nLastCapTick, m_nLastDecodedTick);
        } else {
            DecodeOne(held.Get(), m_nLastCapTick, m_nLastDecodedTick);
        }
    }
}

// Decides from the filtered level whether the next slot is played as it is (100), shortened (75)
// or lengthened (150). With limits of 512 and 1024, a level of 400 is lengthened, 700 is left
// alone and 1500 is shortened. A concealed slot and the one after it keep normal speed.
int CJitter::ChooseSpeed(const CJbmPcmAdaptiveBuffer::Slot& slot) {
    CJbmPcmAdaptiveBuffer& pcm = *m_pAdaptive;
    int speed = 100;
    if (!pcm.m_bPrevConcealed && !slot.bConcealed && pcm.m_pDelay) {
        const int level = pcm.m_filter.filtered_current_level();
        int lower = 0, higher = 0;
        BufferLimits(&lower, &higher);
        // While the start countdown runs, the upper limit is four times as high, so 1500 against a
        // limit of 1024 stays at normal speed just after the start.
        if (level < higher || (level < 4 * higher && pcm.m_nStartCountdown > 0)) {
            speed = level < lower ? 150 : 100;
        } else if (pcm.m_nFramesHeld >= 2) {
            // Shortening needs a second frame in hand, so it does not use up the last one.
            speed = 75;
        }
    }
    // The sums are kept for the speech-break detector: the Acc values keep growing here, while a
    // Run value restarts when the speed changes direction or returns to normal.
    if (speed == 75) {
        pcm.m_fAccelerateAcc += 1.33;
        pcm.m_fAccelerateRun += 1.33;
        pcm.m_fExpandRun = 0;
    } else if (speed == 150) {
        pcm.m_fExpandAcc += 1.5151515;
        pcm.m_fExpandRun += 1.5151515;
        pcm.m_fAccelerateRun = 0;
    } else {
        pcm.m_fAccelerateRun = pcm.m_fExpandRun = 0;
    }
    if (speed >= 50 && speed <= 150 && speed != pcm.m_tsm.m_nSpeed) pcm.m_tsm.SetSpeed(speed);
    return speed;
}

// Publishes the period's figures to the log, the listeners and the engine statistics, then starts
// a new period. It runs at once after the statistics were zeroed and afterwards when more than
// 4000 ms have passed. That first run covers no full period, so it sends no event and stores no
// target.
void CJitter::Report(int frameSamples) {
    CJbmPcmAdaptiveBuffer& pcm = *m_pAdaptive;
    ZoftJBM::DelayManager& delay = *pcm.m_pDelay;
    const uint32_t now = m_pTick();
    if (pcm.m_bReported && now - pcm.m_nLastReportTime <= static_cast<uint32_t>(kReportPeriodMs)) return;
    const bool first = !pcm.m_bReported;
    delay.SetMaximumDelay(static_cast<int>(static_cast<int64_t>(m_nMaxDelayTh[1]) * m_nRate / 1000));
    const int leastMs =
        static_cast<int>(static_cast<int64_t>(delay.least_required_delay_samp()) * 1000 / m_nRate);
    // The target level is in Q8 frames: 1024 with frames of 320 samples at 16000 Hz is four
    // frames, or 80 ms.
    const int targetMs = static_cast<int>(
        (static_cast<int64_t>(delay.TargetLevel()) * delay.GetAudioFrameLength() * 1000 / m_nRate) >> 8);
    // Read again after a device switch, to decide whether and how far to trim.
    pcm.m_nLastTargetMs = targetMs;
    const int filteredMs = static_cast<int>((static_cast<int64_t>(pcm.m_filter.filtered_current_level()) *
                                             delay.GetAudioFrameLength() * 1000 / m_nRate) >>
                                            8);
    CZOFTEngineStat* stat = Stat();
    if (stat != nullptr) stat->onReportPlayDelayRTS(filteredMs);
    const int bufferedMs = BufferedMs();
    auto toMs = [&](int64_t x) { return static_cast<int>(x * 1000 / m_nRate); };
    const int64_t e = pcm.m_nElapsed;
    const int accMs = toMs(pcm.m_nAccelerated), expMs = toMs(pcm.m_nExpanded);
    const int plcMs = toMs(pcm.m_nPlcDecoder + pcm.m_nPlcPlayout), lossMs = toMs(pcm.m_nLost);
    const int accRate = PerTenThousand(pcm.m_nAccelerated, e);
    const int expRate = PerTenThousand(pcm.m_nExpanded, e);
    // The two kinds of concealment are capped one by one and then added, so this rate can reach
    // 20000 where the others stop at 10000.
    const int64_t plcRate14 = [&] {
        auto r = [&](int64_t x) -> int64_t {
            return x == 0 ? 0 : x >= e ? 16384 : x * 16384 / std::max<int64_t>(e, 1);
        };
        return r(pcm.m_nPlcDecoder) + r(pcm.m_nPlcPlayout);
    }();
    const int plcRate = static_cast<int>(plcRate14 * 10000 >> 14);
    const int lossRate = PerTenThousand(pcm.m_nLost, e);
    const bool troubled = pcm.m_nPlcDecoder + pcm.m_nPlcPlayout + pcm.m_nLost > 0;
    // Cleared after the figures above were taken from them; what follows must use those copies.
    pcm.m_nAccelerated = pcm.m_nExpanded = pcm.m_nPlcDecoder = pcm.m_nPlcPlayout = 0;
    pcm.m_nDiscarded = pcm.m_nLost = pcm.m_nElapsed = 0;

    JITTERInfo_t info{static_cast<uint32_t>(m_llSender), static_cast<uint32_t>(m_llSender >> 32),
                      static_cast<uint32_t>(leastMs),    static_cast<uint32_t>(targetMs),
                      static_cast<uint32_t>(bufferedMs), static_cast<uint32_t>(accRate),
                      static_cast<uint32_t>(expRate),    static_cast<uint32_t>(plcRate),
                      static_cast<uint32_t>(lossRate)};
    if (!first && m_pCtx != nullptr && m_pCtx->GetListenerCount() > 0 && m_llSender != 0) {
        // The event points at a local structure, valid only for the length of the call.
        m_pCtx->NotifyParserEvent(JITTER_EVENT_REPORT, reinterpret_cast<SysGenericType_t>(&info),
                                  static_cast<SysGenericType_t>(sizeof(info)));
    }
    if (!first && m_llSender != 0 && stat != nullptr) {
        // Stored under the sender's id, so that a later format setup for the same sender can start
        // from it.
        const int tgt = std::max(targetMs, m_nMaxARQDelay);
        if (stat->getTargetJitterMs(m_llSender) == 0) {
            ZoftLogPrintf(2, __FILE__, __LINE__, "%s ,add new pair, uin: %llu, tgtJitterMs: %d",
                          "onReportTargetJitterMs", static_cast<unsigned long long>(m_llSender), tgt);
        }
        stat->setTargetJitterMs(m_llSender, tgt);
    }
    // The oldest entry leaves at the front and the newest goes to the end. DelayControl looks at
    // the whole history, so a change in redundancy matters for ten reports.
    std::move(pcm.m_history + 1, pcm.m_history + CJbmPcmAdaptiveBuffer::kReportHistory, pcm.m_history);
    pcm.m_history[CJbmPcmAdaptiveBuffer::kReportHistory - 1] = {m_nFecRedundancy, leastMs};
    if (first) {
        ZoftLogPrintf(
            2, __FILE__, __LINE__,
            "JBM[K] BufferStatistic: PeekFoud Least, Target, Filter, Buffer, Acce, Preem, PLC, Loss, Rate, "
            "FEC, nLastCountPktNum\n");
    }
    ZoftLogPrintf(
        2, __FILE__, __LINE__,
        "[0x%p]JBM[%d]UID[%llu] BufferStatistic: %d, %d, %d, %d, %d, %d, %d, %d, %d, [%d|%d|%d|%d], "
        "[%d|%d]\n",
        static_cast<void*>(&pcm), troubled ? 1 : 0, static_cast<unsigned long long>(m_llSender),
        delay.PeakFound() ? 1 : 0, leastMs, targetMs, filteredMs, bufferedMs, accMs, expMs, plcMs, lossMs,
        accRate, expRate, plcRate, lossRate, m_nFecGroup, pcm.m_nPacketsReceived);
    if (stat != nullptr) {
        const int values[10] = {delay.PeakFound() ? 1 : 0,
                                leastMs,
                                targetMs,
                                filteredMs,
                                bufferedMs,
                                accMs,
                                expMs,
                                plcMs,
                                lossMs,
                                m_nFecGroup};
        // The figures are shared by every jitter buffer of the engine and read by the statistics text:
        // written under the lock a reset takes to clear them.
        std::lock_guard<std::mutex> slots(stat->m_decSlotLock);
        std::copy(std::begin(values), std::end(values), stat->m_bufStatistic);
    }
    pcm.m_nLastReportTime = now;
    pcm.m_bReported = true;
    pcm.m_nPacketsReceived = 0;
    (void)frameSamples;
}

// Runs once per pull: updates the level filter, sets the estimator's minimum delay and reports. It
// follows DecodePackets, so the level includes what was just decoded, and precedes Render, whose
// speed choice uses the new level.
void CJitter::DelayControl() {
    CJbmPcmAdaptiveBuffer& pcm = *m_pAdaptive;
    if (!pcm.m_bInit || !pcm.m_pDelay) return;
    ZoftJBM::DelayManager& delay = *pcm.m_pDelay;
    const int frameSamples = m_nRate / 1000 * m_nFrameMs;
    if (frameSamples <= 0) return;
    pcm.m_nElapsed += frameSamples;
    // Restarts the period's base after a minute, in case no report has cleared it by then.
    if (pcm.m_nElapsed > static_cast<int64_t>(m_nRate) * 60)
        pcm.m_nElapsed = pcm.m_nDiscarded = pcm.m_nLost = 0;
    delay.UpdateCounters(frameSamples);
    pcm.m_filter.SetTargetBufferLevel(delay.base_target_level());
    // The level goes in as whole frames, with the samples the previous Render removed or added, so
    // the filter can allow for time scaling. The amount is cleared next so it counts once.
    pcm.m_filter.Update(BufferedSamples() / frameSamples, pcm.m_nStretched, frameSamples);
    pcm.m_nStretched = 0;

    // Minimum delay: enough to hold an FEC group, and the retransmission delay.
    const int packetSamples = m_nPacketSamples > 0 ? m_nPacketSamples : frameSamples;
    // A group of 4 packets of 320 samples at 16000 Hz lasts 80 ms.
    const int g = static_cast<int>(static_cast<int64_t>(m_nFecGroup) * packetSamples * 1000 / m_nRate);
    const int p = static_cast<int>(static_cast<int64_t>(packetSamples) * 1000 / m_nRate);
    int h = 0;
    // With packets over 50 ms, waiting for a full group is costly, so a history with little
    // redundancy may lower the floor. Unused entries hold -1 and fail the test, which means ten
    // reports have to exist first.
    if (p >= 51) {
        bool low = true;
        for (const auto& entry : pcm.m_history)
            low = low && (entry.nFecRedundancy == 0 || entry.nFecRedundancy == 1);
        if (low) {
            for (const auto& entry : pcm.m_history) h = std::max(h, entry.nLeastMs);
        }
    }
    int floor = g;
    // For a group of five 60 ms packets, 300 * 60 / 100 + 30 = 210. If the largest least delay on
    // record is below that, the floor becomes the whole packets it contains, 180 ms instead of
    // 300.
    const int candidate = g * 60 / 100 + p / 2;
    if (h > 0 && h < candidate && p > 0) floor = candidate / p * p;
    // The largest of three wins: the group floor, the retransmission delay and the configured
    // minimum, each converted from ms to samples.
    delay.SetMinimumDelay(
        static_cast<int>(std::max(static_cast<int64_t>(std::max(floor, m_nMaxARQDelay)) * m_nRate / 1000,
                                  static_cast<int64_t>(m_nMinDelayMs) * m_nRate / 1000)));

    ZoftJBM::DelayPeakDetector& peak = delay.peak_detector();
    if (m_nMaxARQDelay != 0) {
        // Holds the highest retransmission delay for as long as it stays above the configured
        // minimum, so that one quiet moment does not lower the level at once. Falling to the
        // minimum ends the hold and starts the maximum afresh. The level passed on is limited to
        // 2000 ms and the maximum delay.
        pcm.m_nHeldArqMs = std::max(pcm.m_nHeldArqMs, m_nMaxARQDelay);
        if (m_nMaxARQDelay > m_nMinDelayMs) {
            peak.m_bHeldLevel = true;
            peak.m_nHeldLevelMs = std::min({pcm.m_nHeldArqMs, 2000, m_nMaxDelayTh[1]});
        } else {
            peak.m_bHeldLevel = false;
            pcm.m_nHeldArqMs = m_nMinDelayMs;
        }
    }

    const int playMs = static_cast<int>(
        (static_cast<int64_t>(pcm.m_filter.filtered_current_level()) * frameSamples * 1000 / m_nRate) >> 8);
    if (CZOFTEngineStat* stat = Stat()) {
        stat->SetPlayDelay(playMs);
        // Published with the played frame's times, in the pull's one pass over the slots.
        if (m_llSender != 0) m_nPlayoutDelayToPublish = playMs + stat->m_nJitterDelay;
    }
    Report(frameSamples);
}

// Fills one output frame: first from the leftover, then from slots passed through the time
// modifier, and when that is not enough from concealment or silence. The modifier's output rarely
// matches a frame, so what is over waits in the leftover for the next pull.
int CJitter::Render(CDatBuf* out) {
    // 0 real audio, 1 concealed, 2 no data.
    CJbmPcmAdaptiveBuffer& pcm = *m_pAdaptive;
    CDatBlk* blk = out->m_pBlk.Get();
    // The PCM buffer and the output block must both fit the current frame size, as the copies
    // below rely on it.
    if (blk == nullptr || pcm.m_nFrameBytes != m_nFrameBytes || m_nFrameBytes <= 0 ||
        blk->GetSize() < m_nFrameBytes) {
        return 2;
    }
    int16_t* dst = reinterpret_cast<int16_t*>(blk->GetData());
    out->m_nOffset = 0;
    pcm.m_nStretched = 0;
    // Counts pulls after the format was set up; ChooseSpeed is slower to shorten until it reaches
    // 0.
    if (pcm.m_nStartCountdown > 0) --pcm.m_nStartCountdown;
    const int frameBytes = m_nFrameBytes;
    const int ch = std::max(1, m_nChannels);

    bool wholeInOut = false;                 // the frame came whole out of one slot straight into the output
    uint32_t newestTick = m_nPlayedAgeTick;  // the played age's, of the newest slot rendered
    if (pcm.m_nLeftBytes == 0) ClearLeftSpans();
    if (pcm.m_nLeftBytes < frameBytes) {
        // Moves the leftover to the start of its storage, so the room for new output is not lost
        // behind bytes already played.
        if (pcm.m_nLeftRead > 0) {
            std::memmove(pcm.m_leftover.data(), pcm.m_leftover.data() + pcm.m_nLeftRead,
                         static_cast<size_t>(pcm.m_nLeftBytes));
            pcm.m_nLeftRead = 0;
            pcm.m_nLeftWrite = pcm.m_nLeftBytes;
        }
        const int maxStretchBytes = static_cast<int>(pcm.m_stretch.size() * sizeof(int16_t));
        while (pcm.m_nLeftBytes < frameBytes && pcm.m_nFramesHeld > 0 && !wholeInOut) {
            CJbmPcmAdaptiveBuffer::Slot& slot = pcm.m_slots[pcm.m_nRead];
            const int speed = ChooseSpeed(slot);
            (void)speed;
            const int inSamples = slot.nFill / 2;
            const int room = static_cast<int>(pcm.m_leftover.size()) - pcm.m_nLeftWrite;
            // The modifier writes at most its scratch's size. With nothing left over, this slot may
            // give the whole frame: it writes straight into the output, and only what is not exactly
            // one frame goes on to the leftover. Else, with room, it writes straight into the
            // leftover, where its output would be copied anyway.
            uint8_t* tail = pcm.m_leftover.data() + pcm.m_nLeftWrite;
            // The output block is used as scratch only if it can hold the modifier's largest
            // output, two frames; with less room the frame goes through the leftover or the
            // scratch buffer.
            const bool intoOut = pcm.m_nLeftBytes == 0 && blk->GetSize() >= maxStretchBytes;
            const bool direct = !intoOut && room >= maxStretchBytes &&
                                reinterpret_cast<uintptr_t>(tail) % alignof(int16_t) == 0;
            int16_t* stretched = intoOut  ? dst
                                 : direct ? reinterpret_cast<int16_t*>(tail)
                                          : pcm.m_stretch.data();
            const int outSamples =
                pcm.m_tsm.Process(reinterpret_cast<const int16_t*>(slot.pData), inSamples, stretched);
            const int outBytes = std::min(outSamples * 2, room);
            wholeInOut = intoOut && outBytes == frameBytes;
            if (!wholeInOut) {
                // Output written to the block or the scratch is copied to the leftover; with
                // direct it is there already.
                if (!direct) std::memcpy(tail, stretched, static_cast<size_t>(outBytes));
                pcm.m_nLeftWrite += outBytes;
                pcm.m_nLeftBytes += outBytes;
            }
            // Positive when the modifier shortened the slot: 320 samples in and 240 out on one
            // channel give 80.
            const int diff = (inSamples - outSamples) / ch;  // per channel
            pcm.m_nStretched += diff;
            if (diff > 0) pcm.m_nAccelerated += diff;
            if (diff < 0) pcm.m_nExpanded -= diff;
            // A concealed frame counts once, when it is played (not when decoded: it may be shed), and
            // keeps the last capture tick; any other carries its own forward by the ms the modifier
            // removed or added.
            if (slot.bConcealed) {
                pcm.m_nPlcDecoder += m_nFrameSamples;
            } else {
                // Shortening by 80 samples at 16000 Hz moves the capture time on by 5 ms. When the
                // slot was lengthened the value is negative, and unsigned wrap-around makes the
                // addition a subtraction.
                m_nLastCapTick = slot.nTick + static_cast<uint32_t>(diff * 1000 / std::max(m_nRate, 1));
            }
            // For the played age, the slot's output holds its capture time however the modifier
            // stretched it.
            newestTick = m_slotAgeTicks[pcm.m_nRead];
            if (!wholeInOut && outBytes > 0) {
                const int64_t capturedUs =
                    static_cast<int64_t>(inSamples / ch) * 1000000 / std::max(m_nRate, 1);
                PushLeftSpan(outBytes, newestTick, static_cast<int>(capturedUs));
            }
            // Both fields are cleared so that PutFrame and in-place decoding find the slot empty
            // when the write index comes round again.
            slot.nFill = 0;
            slot.bFilled = 0;
            pcm.m_bPrevConcealed = slot.bConcealed;
            pcm.m_nRead = (pcm.m_nRead + 1) % CJbmPcmAdaptiveBuffer::kSlots;
            --pcm.m_nFramesHeld;
        }
    }

    if (wholeInOut || pcm.m_nLeftBytes >= frameBytes) {
        if (wholeInOut) {
            m_nPlayedAgeTick = newestTick;
        } else {
            // The frame starts with the oldest audio left over: its capture time is the age heard.
            // Without the spans (the leftover was cut elsewhere) the newest slot's is the nearest.
            uint32_t front = newestTick;
            // Called before the read position and byte count change, as it checks its spans
            // against the current count.
            TakeLeftFront(frameBytes, &front);
            m_nPlayedAgeTick = front;
            std::memcpy(dst, pcm.m_leftover.data() + pcm.m_nLeftRead, static_cast<size_t>(frameBytes));
            pcm.m_nLeftRead += frameBytes;
            pcm.m_nLeftBytes -= frameBytes;
        }
        pcm.m_nConsecutivePlc = 0;
        // The history is taken before ApplyVolume. Concealed audio made from it thus gets the
        // volume once, like the rest.
        pcm.SavePLCHistoryData(dst, static_cast<unsigned>(frameBytes / 2));
        pcm.m_nPlcRun = 0;
        return 0;
    }

    // Not enough audio: conceal (at most five pulls in a row), else silence.
    std::memset(dst, 0, static_cast<size_t>(frameBytes));
    const int blockSamples = m_nRate / 100 * ch;  // interleaved
    // A 20 ms frame holds two 10 ms blocks.
    const int blocks = blockSamples > 0 ? frameBytes / 2 / blockSamples : 0;
    int firstConcealed = 0;
    ClearLeftSpans();
    // A leftover of at least one block is played as the first block and the rest is concealed.
    // Whatever remains beyond that block is dropped, so real audio does not resume in the middle
    // of a concealed stretch.
    if (pcm.m_nLeftBytes < blockSamples * 2) {
        pcm.m_nLeftBytes = pcm.m_nLeftRead = pcm.m_nLeftWrite = 0;
    } else {
        std::memcpy(dst, pcm.m_leftover.data() + pcm.m_nLeftRead, static_cast<size_t>(blockSamples * 2));
        pcm.SavePLCHistoryData(dst, static_cast<unsigned>(blockSamples));
        pcm.m_nLeftBytes = pcm.m_nLeftRead = pcm.m_nLeftWrite = 0;
        firstConcealed = 1;
    }
    // Nothing waits to be played: the packets that should have filled this time come late, if at all.
    if (m_oJB.Count() == 0 && blocks > firstConcealed)
        NoteTooLate((blocks - firstConcealed) * blockSamples / ch);
    for (int b = firstConcealed; b < blocks; ++b) {
        if (pcm.m_nConsecutivePlc <= kMaxConcealedPulls) {
            pcm.Do10msPcmPlc(dst + b * blockSamples, static_cast<unsigned>(blockSamples));
            // A pull concealed from its start counts two for each block, one that began with real
            // audio counts one.
            pcm.m_nPlcBlocks += firstConcealed ? 1 : 2;
            // Tested for equality, so a long run is counted once, at its fifth block.
            if (++pcm.m_nPlcRun == 5) ++pcm.m_nLongPlcRuns;
        }
        // Counted for silent blocks as well, so a report shows the full time without real audio.
        pcm.m_nPlcPlayout += blockSamples / ch;
    }
    ++pcm.m_nConsecutivePlc;
    return 1;
}

// Scales the frame by a percentage and updates the peak, which builds on earlier frames until
// TakeMaxOutputSample clears it. Results are limited to 16 bits: 20000 at volume 200 would be
// 40000 and becomes 32767.
void CJitter::ApplyVolume(CDatBuf* out) {
    CDatBlk* blk = out->m_pBlk.Get();
    if (blk == nullptr || m_nFrameBytes <= 0 || blk->GetSize() < m_nFrameBytes) return;
    int16_t* samples = reinterpret_cast<int16_t*>(blk->GetData());
    const int count = m_nFrameBytes / 2;
    const int volume = std::clamp(m_nVolume, 0, kVolumeMax);
    int peak = m_nMaxOutputSample;
    if (volume == 100) {
        // Unity gain, the usual case, leaves every sample as it is: only the peak is taken.
        peak = dsp::MeasurePcm<false>(samples, count, peak).peak;
    } else {
        for (int i = 0; i < count; ++i) {
            samples[i] = Clamp16(static_cast<int64_t>(samples[i]) * volume / 100);
            peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
        }
    }
    m_nMaxOutputSample = peak;
}

// Delivers one PCM frame, or kNoOutput while there is nothing to play, while the first audio is
// being collected, or after a trim. Once past those exits it returns a full frame, be it real,
// concealed or silent, provided the output has a block large enough.
int CJitter::ProcessOutput(int pin, CDatBuf* out) {
    if (pin != 0 || out == nullptr) return static_cast<int>(kNoOutput);
    CLockedStep guard(this);
    if (!m_bStarted || !m_pAdaptive || !m_pAdaptive->m_bInit) return static_cast<int>(kNoOutput);
    CJbmPcmAdaptiveBuffer& pcm = *m_pAdaptive;
    const bool pcmHeld = pcm.m_nFramesHeld > 0 || pcm.m_nLeftBytes > 0;
    // No packet since the last reset and no decoded audio left: the output is marked as the end of
    // the stream.
    if (!m_bFirstPacket && !pcmHeld) {
        out->m_nFlags = DBF_EOS;
        out->m_nLength = 0;
        return static_cast<int>(kNoOutput);
    }
    if (BufferedSamples() == 0) {
        // Nothing to play, not even concealment: the packets meant for this pull come late, if at all.
        if (m_bInitDataEnough) NoteTooLate(m_nRate / 1000 * m_nFrameMs);
        // Counts pulls in a row that found nothing. At 25 the stream is reset, so playout collects
        // audio again before it resumes, and the delegate is told through the remembered sender
        // because the reset has just cleared m_llSender.
        if (++m_nEmptyPulls >= kEmptyPullsBeforeReset) {
            ResetJitter("m_nCountOfAllBufferIsEmpty >500ms ResetJitter", false);
            m_nEmptyPulls = 0;
            if (m_bArqEnable && m_pDelegate != nullptr) {
                const unsigned hi = static_cast<unsigned>(m_llLastDecodedSender >> 32);
                const unsigned lo = static_cast<unsigned>(m_llLastDecodedSender);
                ZoftLogPrintf(2, __FILE__, __LINE__, "[Info] ResetNackCallBack UinHi: %u, UinLow: %u. \n", hi,
                              lo);
                m_pDelegate->JitterBufferEmptyCallBack(hi, lo);
            }
        }
        return static_cast<int>(kNoOutput);
    }
    m_nEmptyPulls = 0;
    if (!m_bInitDataEnough && !CheckInitDataEnough()) return static_cast<int>(kNoOutput);
    // The buffer for in-band recovery is fetched here once and kept; if none is available, a later
    // pull tries again.
    if (!m_pSpareBuf && m_pNotify != nullptr) {
        CDatBuf* spare = nullptr;
        if (m_pNotify->GetOutputBuffer(0, &spare) == 0 && spare != nullptr) m_pSpareBuf.Attach(spare);
    }
    const uint32_t now = m_pTick();
    // Trims when pulls had stopped for over 300 ms, the buffer is at least 300 ms above its target
    // and the device became ready within the last 9999 ms. This pull then gives no output. If the
    // test fails, the flag stays set for a later pull.
    if (m_bRouteReady && now - m_nLastPullTime > 300 &&
        BufferedMs() >= std::max(80, pcm.m_nLastTargetMs) + 300 && now - m_nRouteReadyTime.load() <= 9999) {
        TrimAfterDeviceSwitch();
        m_nLastPullTime = now;
        return static_cast<int>(kNoOutput);
    }
    m_nLastPullTime = now;

    DecodePackets();
    DelayControl();

    int status = 2;
    if (m_pFormatBuf) {
        // Copied first, because Render and the lines after it set offset, length and sender on the
        // same buffer.
        m_pFormatBuf->CopyPropertiesTo(out);
        // These two marks describe the incoming packet and would be wrong on a rendered frame.
        out->m_nFlags = m_pFormatBuf->m_nFlags & ~(DBF_EOS | DBF_JITTER_DROPPED);
    }
    status = Render(out);
    // Concealment and silence have no capture time, so they are left out of the age.
    if (status == 0) TrackPlayedAge(now);

    // The sender's playout delay (to the first of its entered slots) and the played frame's times
    // (to those of its slots still receiving), in one taking of the statistics' slot lock.
    const int playoutDelayMs = std::exchange(m_nPlayoutDelayToPublish, -1);
    CZOFTEngineStat* stat = m_llSender != 0 ? Stat() : nullptr;
    if (stat != nullptr) {
        const uint32_t nowTick = static_cast<uint32_t>(xc_tick_count());
        bool delayDone = playoutDelayMs < 0;
        std::lock_guard<std::mutex> slots(stat->m_decSlotLock);
        for (DecChannelSlot_t& slot : stat->m_decSlots) {
            if (!slot.bActive || !slot.bEntered || slot.llUid != m_llSender) continue;
            // The delay goes to the first matching slot only; the loop continues for the play
            // times.
            if (!delayDone) {
                slot.nPlayoutDelayMs = playoutDelayMs;
                delayDone = true;
            }
            if (slot.bReceiving) {
                slot.nLastPlayMeCapTimeStamp = m_nLastCapTick;
                slot.nLastPlaySysTimeStamp = nowTick;
            }
        }
    }
    CDatBlk* blk = out->m_pBlk.Get();
    if (status == 2 && blk != nullptr)
        std::memset(blk->GetData(), 0,
                    static_cast<size_t>(std::min(blk->GetSize(), std::max(m_nFrameBytes, 0))));
    if (status == 1) {
        // Counts pulls in a row with concealment. When a run of at least 10 ends, 200 ms with 20
        // ms frames, it adds one to the gap count.
        ++m_nConcealedPulls;
    } else {
        if (m_nConcealedPulls >= 10) ++m_nGapCount;
        m_nConcealedPulls = 0;
    }
    if (blk != nullptr) {
        out->m_nOffset = 0;
        out->m_nLength = std::min(m_nFrameBytes, blk->GetSize());
    }
    ApplyVolume(out);
    out->m_nFlags |= DBF_UID_VALID;
    out->m_nUidHi = static_cast<uint32_t>(m_llSender >> 32);
    out->m_nUidLo = static_cast<uint32_t>(m_llSender);
    return 0;
}

// Stream types: packets of any codec come in, PCM goes out; both sides are described as the
// audio type 4102 with the other side's rate, channels and bits.
namespace {
// Proposes a type to match the other side. If that side is not audio, 8000 Hz, mono and 16 bits
// are used. The duration of 200000 units of 100 ns is 20 ms.
int OfferedType(CParStrmType* other, CParStrmType** out) {
    if (out == nullptr) return static_cast<int>(QT_E_POINTER);
    int rate = 8000, channels = 1, bits = 16;
    if (other->GetCat() == STRM_CAT_AUDIO) {
        const StrmTypeDetails_t* d = other->GetDetails();
        rate = d->nSampleRate, channels = d->nChannels, bits = d->nBitsPerSample;
    }
    return CParStrmType::CreateAudio(out, STRM_TYPE_SILK, rate, channels, bits, 200000, 0);
}
// Returns 0 for a match and -1 otherwise. The codec is not compared, since encoded input and PCM
// output differ in it by design, and a pair that is not audio on both sides is accepted.
int CheckAgainst(CParStrmType* other, CParStrmType* type) {
    if (type == nullptr) return -1;
    if (other->GetCat() != STRM_CAT_AUDIO || type->GetCat() != STRM_CAT_AUDIO) return 0;
    const StrmTypeDetails_t* a = other->GetDetails();
    const StrmTypeDetails_t* b = type->GetDetails();
    return (a->nSampleRate != b->nSampleRate || a->nChannels != b->nChannels ||
            a->nBitsPerSample != b->nBitsPerSample)
               ? -1
               : 0;
}
}  // namespace

// The output type has to be set before an input type can be offered, and there is one offer, at
// index 0.
int CJitter::GetInputType(int index, CParStrmType** out) {
    if (!m_pOutType) {
        ZoftLogPrintf(0, __FILE__, __LINE__, "CJitter::GetInputType CurrentOutType null ptr");
        return -1;
    }
    if (index != 0) return static_cast<int>(QT_S_NO_MORE_ITEM);
    return OfferedType(m_pOutType.Get(), out);
}

int CJitter::CheckInputType(CParStrmType* type) {
    if (!m_pOutType) {
        ZoftLogPrintf(0, __FILE__, __LINE__, "CJitter::CheckInputType CurrentOutType null ptr");
        return -1;
    }
    return CheckAgainst(m_pOutType.Get(), type);
}

// Mirrors GetInputType: here the input type has to be set first.
int CJitter::GetOutputType(int index, CParStrmType** out) {
    if (!m_pInType) {
        ZoftLogPrintf(0, __FILE__, __LINE__, "CJitter::GetOutputType CurrentInType null ptr");
        return -1;
    }
    if (index != 0) return static_cast<int>(QT_S_NO_MORE_ITEM);
    return OfferedType(m_pInType.Get(), out);
}

int CJitter::CheckOutputType(CParStrmType* type) {
    if (!m_pInType) {
        ZoftLogPrintf(0, __FILE__, __LINE__, "CJitter::CheckOutputType CurrentInType null ptr");
        return -1;
    }
    return CheckAgainst(m_pInType.Get(), type);
}

int CJitter::GetInputStreamMode(int pin, int index, int* mode) {
    if (pin != 0 || mode == nullptr) return -1;
    if (index != 0) return static_cast<int>(QT_S_NO_MORE_ITEM);
    *mode = STREAM_MODE_PUSH;
    return 0;
}

// Input can only be pushed, as packets arrive when the network brings them.
int CJitter::SetInputStreamMode(int pin, int mode) {
    if (pin != 0 || mode != STREAM_MODE_PUSH) return -1;
    m_nInMode = mode;
    return 0;
}

int CJitter::GetOutputStreamMode(int pin, int index, int* mode) {
    if (pin != 0 || mode == nullptr) return -1;
    if (index != 0) return static_cast<int>(QT_S_NO_MORE_ITEM);
    *mode = STREAM_MODE_PULL;
    return 0;
}

// Output can only be pulled, which lets the playing side set the pace.
int CJitter::SetOutputStreamMode(int pin, int mode) {
    if (pin != 0 || mode != STREAM_MODE_PULL) return -1;
    m_nOutMode = mode;
    return 0;
}

int CJitter::GetInputBufReq(int pin, ParBufReq_t* req) {
    if (pin != 0 || req == nullptr) return static_cast<int>(QT_E_INVALID_ARG);
    req->nCount = 1;
    req->nSize = 512;
    return 0;
}

// Asks for the largest frame of any codec in the table, so a format change during the stream still
// fits the buffers already agreed. Render checks the size again.
int CJitter::GetOutputBufReq(int pin, ParBufReq_t* req) {
    if (pin != 0 || req == nullptr) return static_cast<int>(QT_E_INVALID_ARG);
    int largest = 0;
    for (const AutoDecCodec_t& row : AUTODEC_CODECS) {
        const int ms = row.nDuration / 10000;
        largest = std::max(largest, row.nSampleRate / 1000 * ms * row.nBits / 8 * row.nChannels);
    }
    req->nCount = 1;
    req->nSize = largest;
    return 0;
}

}  // namespace TE
