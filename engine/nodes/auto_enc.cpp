/*
 * Turns PCM frames into codec packets with an encoder that fits the input format and the settings.
 * Setters store their values under m_oParamLock and raise m_bReconfigure; the next ProcessInput
 * selects a row, replaces the encoder if needed and applies the values. It then hands the frame to
 * the encoder, and ProcessOutput fetches the packet, times it and attaches announcements of type
 * or settings. StartParser creates the first encoder, StopParser drops it, and a frame that finds
 * none is refused. An end of stream leaves as an empty buffer, ahead of a pending packet.
 */
#include "engine/nodes/auto_enc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/buffer/pcm_strm_type.h"
#include "engine/codec/autoenc_codecs.h"
#include "engine/os/qt_result.h"
#include "engine/os/tick_count.h"
#include "engine/os/zoft_log.h"
#include "engine/stat/engine_stat.h"

namespace TE {

namespace {

constexpr int kMaxPcmFrame = 3840;  // 20 ms of 48000 Hz stereo
constexpr int kMaxOutFrame = 1060;
// Frames per peak slot: with 20 ms frames one slot covers 6 s, and the five slots logged together
// cover 30 s.
constexpr int kPeakFrames = 300;
constexpr int kEosFlags = static_cast<int>(DBF_EOS);
constexpr uint32_t kOutputFlags = 0x2004;

// These row numbers, like row 6 in DerivedInband, are positions in AUTOENC_CODECS. Reordering that
// table means changing them too.
bool IsSilkRow(int row) {
    return row == 0 || row == 1;
}
bool IsOpusRow(int row) {
    return row == 7 || row == 8;
}
bool HasDetails(CParStrmType* type) {
    return type != nullptr && type->GetDetails()->nSampleRate != 0;
}

// Holds the parameter lock for a scope, so that early returns release it as well. Copying is
// disabled because a copy would release the lock a second time.
class ParamGuard {
public:
    explicit ParamGuard(CSysLock& lock) : m_lock(lock) { m_lock.Acquire(); }
    ~ParamGuard() { m_lock.Release(); }
    ParamGuard(const ParamGuard&) = delete;
    ParamGuard& operator=(const ParamGuard&) = delete;

private:
    CSysLock& m_lock;
};

}  // namespace

CAutoEnc::CAutoEnc() : CXFormParserBase("AutoEnc") {}

CAutoEnc::~CAutoEnc() = default;

int CAutoEnc::GetInputType(int index, CParStrmType** out) {
    if (out == nullptr) return QT_E_POINTER;
    if (index < 0 || index >= AUTOENC_ROWS) return QT_S_NO_MORE_ITEM;
    const AutoEncCodec_t& row = AUTOENC_CODECS[index];
    CPCMStrmType* pcm = nullptr;
    if (CPCMStrmType::Create(&pcm, row.nSampleRate, row.nChannels, row.nBits, row.nDuration) != 0 ||
        pcm == nullptr) {
        m_nError |= QT_E_OUT_OF_MEMORY;
        return QT_E_OUT_OF_MEMORY;
    }
    *out = pcm;
    return 0;
}

int CAutoEnc::CheckInputType(CParStrmType* type) {
    if (!HasDetails(type)) return 0;
    const StrmTypeDetails_t* d = type->GetDetails();
    if (type->GetCat() == STRM_CAT_AUDIO && type->GetType() == STRM_TYPE_PCM) {
        for (const AutoEncCodec_t& row : AUTOENC_CODECS) {
            // Duration counts here, unlike in CheckOutputType: a PCM type with the right rate but
            // another frame length is refused.
            if (row.nDuration == type->GetDuration() && row.nBits == d->nBitsPerSample &&
                row.nChannels == d->nChannels && row.nSampleRate == d->nSampleRate)
                return 0;
        }
    }
    // -1 has all bits set, so error codes ORed in later leave it unchanged.
    m_nError = -1;
    return -1;
}

CRefPtr<CParStrmType> CAutoEnc::RowOutputType(int row) const {
    const AutoEncCodec_t& r = AUTOENC_CODECS[row];
    // The type names the same bit rate that DerivedBitRate gives the encoder: the row's own, or
    // the configured one when the table is not used.
    const int bitRate = m_bUseTable ? r.nBitRate : m_nBitRate;
    CParStrmType* raw = nullptr;
    CRefPtr<CParStrmType> type;
    if (CParStrmType::CreateAudio(&raw, r.nCodecId, r.nSampleRate, r.nOutChannels, r.nBits, r.nDuration,
                                  bitRate) == 0)
        type.Attach(raw);
    // The pointer is null when creation failed; GetOutputType turns that into an out-of-memory
    // error.
    return type;
}

int CAutoEnc::GetOutputType(int index, CParStrmType** out) {
    if (out == nullptr) return QT_E_POINTER;
    if (index != 0) return QT_S_NO_MORE_ITEM;
    int row = m_nRow;
    // The row found here is not stored, so asking for a type does not change the node's selection.
    // Row 0 stands in while there is no usable input type.
    if (row < 0) row = SelectCodec();
    if (row < 0) row = 0;
    CRefPtr<CParStrmType> type = RowOutputType(row);
    if (!type) {
        m_nError |= QT_E_OUT_OF_MEMORY;
        return QT_E_OUT_OF_MEMORY;
    }
    *out = type.Detach();
    return 0;
}

int CAutoEnc::CheckOutputType(CParStrmType* type) {
    if (!HasDetails(type)) return 0;
    const StrmTypeDetails_t* d = type->GetDetails();
    if (type->GetCat() == STRM_CAT_AUDIO) {
        for (const AutoEncCodec_t& row : AUTOENC_CODECS) {
            if (row.nCodecId == type->GetType() && row.nOutChannels == d->nChannels &&
                row.nBits == d->nBitsPerSample && row.nSampleRate == d->nSampleRate)
                return 0;
        }
    }
    return -1;
}

int CAutoEnc::GetInputBufReq(int pin, ParBufReq_t* req) {
    if (pin != 0 || req == nullptr) {
        m_nError |= QT_E_INVALID_ARG;
        return QT_E_INVALID_ARG;
    }
    *req = ParBufReq_t{1, kMaxPcmFrame, 0};
    return 0;
}

int CAutoEnc::GetOutputBufReq(int pin, ParBufReq_t* req) {
    if (pin != 0 || req == nullptr) {
        m_nError |= QT_E_INVALID_ARG;
        return QT_E_INVALID_ARG;
    }
    *req = ParBufReq_t{1, kMaxOutFrame, 0};
    return 0;
}

// Settings.

void CAutoEnc::SetPacketSizeInband(int n, bool singleFrame) {
    ParamGuard g(m_oParamLock);
    m_bSingleFrame = singleFrame;
    // A count out of range becomes 5 and not the nearest limit: 3 stays 3, while 0 and 9 both give
    // 5.
    m_nInband = (n >= 1 && n <= 5) ? n : 5;
    // The flag is raised after the values, inside the lock. ProcessInput clears it before reading
    // them, so a change made later causes another pass.
    m_bReconfigure = true;
}

void CAutoEnc::SetCodec(int codecId, bool firstMatch) {
    ParamGuard g(m_oParamLock);
    m_nCodecId = codecId;
    m_bFirstMatch = firstMatch;
    m_bReconfigure = true;
}

void CAutoEnc::SetBitRate(int bitRate, bool useTable) {
    ParamGuard g(m_oParamLock);
    m_nBitRate = bitRate;
    m_bUseTable = useTable;
    m_bReconfigure = true;
}

void CAutoEnc::SetInternalSampleRate(int rate) {
    ParamGuard g(m_oParamLock);
    m_nInternalSampleRate = rate;
    m_bReconfigure = true;
}

void CAutoEnc::SetComplexity(int complexity) {
    ParamGuard g(m_oParamLock);
    m_nComplexity = complexity;
    m_bReconfigure = true;
}

void CAutoEnc::SetPacketRedundance(int n, bool off) {
    ParamGuard g(m_oParamLock);
    m_nRedundance = n;
    m_bRedundanceOff = off;
    m_bReconfigure = true;
}

void CAutoEnc::SetRSPacketRedundance(int dataPackets, int redundancyPackets) {
    ParamGuard g(m_oParamLock);
    m_nRSData = dataPackets;
    m_nRSRedundancy = redundancyPackets;
    m_bReconfigure = true;
}

void CAutoEnc::EnableEnergyReport(bool on) {
    ParamGuard g(m_oParamLock);
    m_bEnergy = on;
    m_bReconfigure = true;
}

int CAutoEnc::DerivedBitRate() const {
    if (m_nRow < 0) return m_nBitRate;
    return m_bUseTable ? AUTOENC_CODECS[m_nRow].nBitRate : m_nBitRate;
}

int CAutoEnc::DerivedInternalSampleRate() const {
    if (m_nRow < 0) return 0;
    // Only the rows named by IsSilkRow and IsOpusRow take the configured rate, and only outside
    // single-frame mode: with 16000 configured, row 7 gets 16000 and row 3 gets 1.
    return ((IsSilkRow(m_nRow) || IsOpusRow(m_nRow)) && !m_bSingleFrame) ? m_nInternalSampleRate : 1;
}

int CAutoEnc::DerivedComplexity() const {
    return ((IsSilkRow(m_nRow) || IsOpusRow(m_nRow)) && !m_bSingleFrame) ? m_nComplexity : 1;
}

int CAutoEnc::DerivedInband() const {
    if (m_nRow < 0) return 0;
    // Row 6 and single-frame mode pack one frame whatever is configured. The single-frame default
    // also covers m_nInband while it is still 0.
    if (m_nRow == 6 || m_bSingleFrame) return 1;
    return m_nInband;
}

int CAutoEnc::DerivedRedundance() const {
    return m_bRedundanceOff ? 0 : m_nRedundance;
}

// Selection and configuration.

int CAutoEnc::SelectCodec() {
    if (!m_pInType || !HasDetails(m_pInType.Get())) {
        ZoftLogPrintf(0, __FILE__, __LINE__, "[ERROR] CAutoEnc::SelectCodec CurrentInType null ptr");
        return -1;
    }
    const StrmTypeDetails_t* d = m_pInType->GetDetails();
    // Remembers the first row that fits the input's rate and channels, as the fallback when the
    // configured codec has no such row. If rows 2 and 5 fit and row 5 has the codec, the result is
    // 5; if neither has it, 2; with m_bFirstMatch, 2 at once. Without a fitting row it is -1.
    int first = -1;
    for (int i = 0; i < AUTOENC_ROWS; ++i) {
        const AutoEncCodec_t& row = AUTOENC_CODECS[i];
        if (row.nSampleRate != d->nSampleRate || row.nChannels != d->nChannels) continue;
        if (first < 0) {
            first = i;
            if (m_bFirstMatch) return first;
        }
        if (row.nCodecId == m_nCodecId) return i;
    }
    return first;
}

void CAutoEnc::CreateEncoder() {
    m_pEnc.reset();
    if (m_nRow < 0) return;
    const AutoEncCodec_t& r = AUTOENC_CODECS[m_nRow];
    // The encoder starts with the row's bit rate; ApplySettings, called next by both users of this
    // method, replaces it with the derived one.
    m_pEnc = r.CreateEnc(r.nSampleRate, r.nChannels, r.nDuration, r.nCodecId, r.nBitRate, r.nOutChannels);
    CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
    stat->onReportCodetype(r.nCodecId);
    stat->onReportPCMStrmType(7, r.nSampleRate, r.nChannels);
}

void CAutoEnc::ApplySettings() {
    if (!m_pEnc) return;
    const int bitRate = DerivedBitRate();
    m_pEnc->SetBitRate(bitRate);
    m_pEnc->SetInternalSampleRate(DerivedInternalSampleRate());
    m_pEnc->SetComplexity(DerivedComplexity());
    m_pEnc->SetPacketSizeInband(DerivedInband());
    m_pEnc->SetPacketRedundance(DerivedRedundance());
    const bool row = m_nRow >= 0;
    m_pEnc->SetRSPacketRedundance(row ? m_nRSData : 0, row ? m_nRSRedundancy : 0, bitRate);
    // Starts the announcement sequence: the next packet moves the stage to Announce, and the one
    // after it carries the settings, unless a changed frame count brings them forward. Applying
    // settings again restarts it.
    m_eStage = Stage::Applied;
}

int CAutoEnc::StartParser() {
    {
        ParamGuard g(m_oParamLock);
        m_bReconfigure = false;
        m_nRow = SelectCodec();
        if (m_nRow >= 0) {
            CreateEncoder();
            m_bNewTypePending = true;
            ApplySettings();
        }
        // DerivedInband gives 0 without a row; at least 1 is kept, because ProcessOutput writes
        // this value into its buffers.
        m_nAppliedInband = std::max(1, DerivedInband());
    }
    // No packet has a count of 0, so the first one differs from it and has its count announced.
    m_nCarriedInband = 0;
    if (!m_pEnc) {
        m_nError = -1;
        return -1;
    }
    m_bOutputPending = false;
    m_bEosPending = false;
    return 0;
}

int CAutoEnc::StopParser() {
    // Errors add up over several runs, and must be read before the encoder is destroyed.
    if (m_pEnc) m_nEncodeError += m_pEnc->Geterror();
    m_pEnc.reset();
    m_nRow = -1;
    return 0;
}

int CAutoEnc::ProcessInput(int pin, CDatBuf* buf) {
    if (pin != 0 || buf == nullptr) {
        m_nError |= QT_E_INVALID_ARG;
        return QT_E_INVALID_ARG;
    }
    const bool newType = (buf->m_nFlags & DBF_TYPE_CHANGED) && buf->m_pStrmType;
    // Both flags are tested without the lock, so a frame with nothing to change does not wait for
    // a setter.
    if (m_bReconfigure || newType) {
        ParamGuard g(m_oParamLock);
        ZoftLogPrintf(1, __FILE__, __LINE__, "CodecChange %s DST %s\n", m_bReconfigure.load() ? "Y" : "N",
                      newType ? "Y" : "N");
        // Cleared before the settings are read: clearing it afterwards could lose a change
        // requested in between.
        m_bReconfigure = false;
        if (newType) {
            const StrmTypeDetails_t* d = buf->m_pStrmType->GetDetails();
            ZoftLogPrintf(2, __FILE__, __LINE__, "[Info][CAutoEnc]: New Format: %d -- %d\n", d->nSampleRate,
                          d->nChannels);
            CXFormParserBase::SetInputType(0, buf->m_pStrmType);
        }
        const int row = SelectCodec();
        if (row != m_nRow || !m_pEnc || m_bRecreate.exchange(false)) {
            const CEncBase* old = m_pEnc.get();
            // The old encoder stays alive until the new one exists, so the two cannot share an
            // address and the pointer comparison below is reliable. If there was none before and
            // none is created, both pointers are null and no new type is announced.
            std::unique_ptr<CEncBase> keep = std::move(m_pEnc);
            m_nRow = row;
            CreateEncoder();
            if (m_pEnc.get() != old) {
                ZoftLogPrintf(2, __FILE__, __LINE__, "[Info][CAutoEnc]: Codec Change, new codec is %d\n",
                              m_nRow >= 0 ? AUTOENC_CODECS[m_nRow].nCodecId : -1);
                m_bNewTypePending = true;
            }
        }
        // A kept encoder gets the settings too, so a new bit rate, for example, takes effect
        // without a new encoder.
        if (m_pEnc) ApplySettings();
        m_nAppliedInband = std::max(1, DerivedInband());
    }
    CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
    // The flag is consumed here, so one scene change causes at most one reset. Without a selected
    // row it stays set for a later frame.
    if (stat->m_bSceneChanged && m_nRow >= 0) {
        stat->m_bSceneChanged = false;
        ZoftLogPrintf(2, __FILE__, __LINE__, "VYX OpenMic NeedResetEncoder");
        if (IsSilkRow(m_nRow)) {
            ZoftLogPrintf(2, __FILE__, __LINE__, "nStrmType = silk, no ResetEncoder");
        } else if (m_pEnc) {
            m_pEnc->ResetEncoder();
            m_nError = 0;
        }
    }
    if (buf->m_nFlags & DBF_EOS) {
        // A listener starts the stream that follows an end of stream with a new decoder. The speech
        // coders start it afresh too: their state after the last stream's silence predicts the first
        // frames from audio the new decoder never had, and they came out up to 18 dB too loud. (Their
        // reset allocates nothing; the AAC coders' would reopen the encoder.)
        if (m_pEnc && (IsSilkRow(m_nRow) || IsOpusRow(m_nRow))) m_pEnc->ResetEncoder();
        // Only the mark and the stamp are kept; the buffer's samples are neither measured nor
        // encoded.
        m_bEosPending = true;
        m_nStamp = buf->m_nStamp;
        return 0;
    }
    if (!m_pEnc) {
        m_bOutputPending = false;
        m_nError |= QT_E_POINTER;
        return QT_E_POINTER;
    }
    m_llInTime = buf->m_llTS;
    m_nStamp = buf->m_nStamp;
    const std::span<uint8_t> pcm = buf->Payload();
    const int samples = static_cast<int>(pcm.size() / 2);
    const int16_t* s = reinterpret_cast<const int16_t*>(pcm.data());
    int peak = 0;
    // Widening to int first matters for -32768, whose magnitude 32768 does not fit 16 bits; the
    // next step caps it at 32767.
    for (int i = 0; i < samples; ++i) peak = std::max(peak, std::abs(static_cast<int>(s[i])));
    m_peaks[m_nPeakSlot] = static_cast<int16_t>(std::max<int>(m_peaks[m_nPeakSlot], std::min(peak, 32767)));
    if (++m_nPeakFrames >= kPeakFrames) {
        m_nPeakFrames = 0;
        // After the fifth slot the peaks are logged and cleared, which also brings the index back
        // inside the array.
        if (++m_nPeakSlot >= 5) {
            ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO]CAutoEnc: %d,%d,%d,%d,%d\n", m_peaks[0], m_peaks[1],
                          m_peaks[2], m_peaks[3], m_peaks[4]);
            std::fill(std::begin(m_peaks), std::end(m_peaks), 0);
            m_nPeakSlot = 0;
        }
    }
    if (m_bEnergy) {
        // With fewer than two samples half would be 0 and the division below would fail. Otherwise
        // this is the root mean square of the first half of the samples: 960 samples give 480
        // squares, and a constant 1000 gives 1000.
        if (samples < 2) {
            m_nEnergy = 0;
        } else {
            float sum = 0;
            const int half = samples / 2;
            for (int i = 0; i < half; ++i) sum += static_cast<float>(s[i]) * static_cast<float>(s[i]);
            m_nEnergy =
                static_cast<uint16_t>(static_cast<uint32_t>(std::sqrt(sum / static_cast<float>(half))));
        }
    }
    m_pEnc->EncodeFrame(buf);
    m_bOutputPending = true;
    return 0;
}

int CAutoEnc::ProcessOutput(int pin, CDatBuf* buf) {
    if (pin != 0 || buf == nullptr) {
        m_nError |= QT_E_INVALID_ARG;
        return QT_E_INVALID_ARG;
    }
    const uint32_t now = static_cast<uint32_t>(xc_tick_count());
    // Receivers drop packets of frame duration 0, so every output names at least one frame.
    buf->m_nPacketSizeInband = static_cast<uint32_t>(m_nAppliedInband);
    // Tested before the pending packet, so the end of stream goes out first and clears that
    // packet's mark. The flags are assigned, which drops anything the buffer carried before.
    if (m_bEosPending) {
        buf->m_nLength = 0;
        buf->m_nFlags = kEosFlags;
        m_bEosPending = false;
        m_bOutputPending = false;
        // The arithmetic is signed and 64 bits wide, so a stamp smaller than the delay becomes 0
        // below instead of wrapping to a huge value.
        const int64_t stamp = static_cast<int64_t>(m_nStamp != 0 ? m_nStamp : now) - (m_nEncDelay + 20);
        buf->m_nStamp = stamp < 0 ? 0 : static_cast<uint32_t>(stamp);
        return QT_S_NO_MORE_ITEM;
    }
    if (!m_bOutputPending || !m_pEnc) return QT_S_NEED_INPUT;
    const int room = buf->m_pBlk ? buf->m_pBlk->GetSize() - buf->m_nOffset : 0;
    uint8_t* out = room > 0 ? buf->m_pBlk->GetData() + buf->m_nOffset : nullptr;
    // The packet under way starts with the frame the encoder takes at a packet boundary.
    const int gathered = m_pEnc->GatheredFrames();
    // The count must be read before GetEncoded, as it excludes the current frame. For a packet of
    // three frames it reads 0, 1, 2: the time is taken at 0, and the packet finished at 2 reports
    // 3 frames.
    if (gathered == 0) m_llPacketTime = m_llInTime;
    int64_t sampleTs = 0;
    const int n = out != nullptr ? m_pEnc->GetEncoded(out, room, &sampleTs) : 0;
    if (m_bEnergy) buf->m_bAux13 = 1;
    if (n <= 0) {
        // The frame has been taken even though no packet came out, so the next call asks for input
        // instead of trying again. A buffer without room ends here too.
        m_bOutputPending = false;
        return QT_E_FAIL;
    }
    // The packet holds the frames gathered before this one and this one, and is timed by its first.
    const int frames = m_pEnc->PacksFrames() ? gathered + 1 : m_nAppliedInband;
    buf->m_nPacketSizeInband = static_cast<uint32_t>(frames);

    buf->m_llAux9 = static_cast<uint64_t>(sampleTs);
    buf->m_nLength = n;
    buf->m_llTS = m_llPacketTime;
    buf->m_nAux12 = m_nEnergy;
    const uint32_t stampIn = m_nStamp != 0 ? m_nStamp : now;
    m_nEncDelay = m_pEnc->GetEncodeDelay() + 20;
    CZOFTEngineStat::GetEngineStatInstance()->m_nEncLookaheadMs = m_pEnc->GetLookaheadMs();
    // The stamp is moved back by the encoder's delay plus 20 ms: with a delay of 5 and an input
    // stamp of 1000, the packet gets 975. A stamp of 10 would go negative and becomes 0.
    const int64_t stamp = static_cast<int64_t>(stampIn) - m_nEncDelay;
    buf->m_nStamp = stamp < 0 ? 0 : static_cast<uint32_t>(stamp);
    // Assigned, not ORed, so it has to come before the announcement flags added below.
    buf->m_nFlags = kOutputFlags;
    // The packet builder takes the frame count from an announcement: the first packet of a new
    // count carries one, so that its duration is its own.
    const bool newCount = frames != m_nCarriedInband && !m_bNewTypePending;
    if (m_eStage == Stage::Announce || newCount) {
        // The derived values come from settings that another thread may be changing, so they are
        // read together under the lock.
        ParamGuard g(m_oParamLock);
        buf->m_pStrmType = RowOutputType(m_nRow);
        buf->m_nFlags |= DBF_CODEC_PARAM_CHANGED;
        buf->m_nInternalSampleRate = static_cast<uint32_t>(DerivedInternalSampleRate());
        buf->m_nComplexity = static_cast<uint32_t>(DerivedComplexity());
        buf->m_nAux3 = static_cast<uint32_t>(DerivedRedundance());
        m_eStage = Stage::Idle;
    } else if (m_eStage == Stage::Applied) {
        // After a start, the first packet passes here and carries the new type below; the second
        // carries the settings.
        m_eStage = Stage::Announce;
    }
    m_bOutputPending = false;
    if (m_bNewTypePending) {
        ParamGuard g(m_oParamLock);
        buf->m_pStrmType = RowOutputType(m_nRow);
        buf->m_nFlags |= DBF_TYPE_CHANGED;
        m_bNewTypePending = false;
    }
    // Either announcement tells the packet builder the count. If 3 was announced and a packet with
    // 2 frames follows, the difference triggers a new announcement on that packet.
    if (buf->m_nFlags & (DBF_TYPE_CHANGED | DBF_CODEC_PARAM_CHANGED)) m_nCarriedInband = frames;
    return QT_S_NO_MORE_ITEM;
}

}  // namespace TE
