/*
 * Passes decoded PCM frames on one at a time, handing over the frame's own block where it can and
 * marking it with time and sender id. ProcessInput keeps the buffer in m_pHeld and marks output as
 * pending; ProcessOutput consumes that mark, reports the level, offers the samples to the
 * observer, silences them when the net stream is off and stores the peak, in that order. m_nRow,
 * chosen in CheckInputType, decides the format announced and the decoder created. That decoder is
 * handed no frame here: it is asked for counters and its error, under m_oCounterLock.
 */
#include "engine/nodes/auto_dec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/buffer/pcm_strm_type.h"
#include "engine/codec/autodec_codecs.h"
#include "engine/dsp/pcm_stats.h"
#include "engine/observer/data_observer.h"
#include "engine/os/qt_result.h"
#include "engine/os/zoft_log.h"
#include "engine/stat/engine_stat.h"

namespace TE {

namespace {

constexpr int kRows = 11;
// 20 ms of 48000 Hz stereo in 16-bit samples: 960 x 2 x 2 = 3840 bytes.
constexpr int kMaxPcmFrame = 3840;

bool HasDetails(CParStrmType* type) {
    return type != nullptr && type->GetDetails()->nSampleRate != 0;
}

// The lookup gives a pointer into AUTODEC_CODECS, so subtracting the table's start yields the
// index: the fourth row gives 3. Callers check HasDetails first, because a null type would be
// dereferenced here.
int RowOf(CParStrmType* type) {
    const StrmTypeDetails_t* d = type->GetDetails();
    const AutoDecCodec_t* row =
        FindAutoDecCodec(type->GetType(), d->nSampleRate, d->nChannels, d->nBitsPerSample);
    return row == nullptr ? -1 : static_cast<int>(row - AUTODEC_CODECS);
}

}  // namespace

CAutoDec::CAutoDec() : CXFormParserBase("AutoDec") {}

CAutoDec::~CAutoDec() = default;

int CAutoDec::GetInputType(int index, CParStrmType** out) {
    if (out == nullptr) return QT_E_POINTER;
    if (index < 0 || index >= kRows) return QT_S_NO_MORE_ITEM;
    const AutoDecCodec_t& r = AUTODEC_CODECS[index];
    return CParStrmType::CreateAudio(out, r.nCodecId, r.nSampleRate, r.nChannels, r.nBits, r.nDuration, 0);
}

int CAutoDec::CheckInputType(CParStrmType* type) {
    // The old row is dropped first, so a type without details is accepted but leaves no row, and
    // StartParser then creates no decoder.
    m_nRow = -1;
    if (!HasDetails(type)) return 0;
    if (type->GetCat() != STRM_CAT_AUDIO) {
        m_nError = -1;
        return -1;
    }
    m_nRow = RowOf(type);
    // A detailed input type needs the output type to be set already. CheckOutputType tolerates a
    // missing input type, so the output side has to be settled first.
    if (!m_pOutType || !HasDetails(m_pOutType.Get())) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR] CurrentOutType get failed!!, null ptr");
        return -1;
    }
    // Samples leave in the format they came in, with no conversion on the way, so rate, channels
    // and bits must agree on both sides.
    if (m_pOutType->GetCat() == STRM_CAT_AUDIO) {
        const StrmTypeDetails_t* o = m_pOutType->GetDetails();
        const StrmTypeDetails_t* i = type->GetDetails();
        if (o->nSampleRate != i->nSampleRate || o->nChannels != i->nChannels ||
            o->nBitsPerSample != i->nBitsPerSample)
            return -1;
    }
    return m_nRow >= 0 ? 0 : -1;
}

int CAutoDec::GetOutputType(int index, CParStrmType** out) {
    if (out == nullptr) return QT_E_POINTER;
    if (index < 0 || index >= kRows) return QT_S_NO_MORE_ITEM;
    const AutoDecCodec_t& r = AUTODEC_CODECS[index];
    CPCMStrmType* pcm = nullptr;
    if (CPCMStrmType::Create(&pcm, r.nSampleRate, r.nChannels, r.nBits, r.nDuration) != 0 || pcm == nullptr) {
        m_nError |= QT_E_OUT_OF_MEMORY;
        return QT_E_OUT_OF_MEMORY;
    }
    *out = pcm;
    return 0;
}

int CAutoDec::CheckOutputType(CParStrmType* type) {
    if (!HasDetails(type)) return 0;
    if (type->GetCat() != STRM_CAT_AUDIO || type->GetType() != STRM_TYPE_PCM) {
        m_nError = -1;
        return -1;
    }
    const StrmTypeDetails_t* d = type->GetDetails();
    // Codec and duration are not compared: one row with this rate, channel count and sample size
    // is enough.
    const bool rowMatch =
        std::any_of(std::begin(AUTODEC_CODECS), std::end(AUTODEC_CODECS), [&](const AutoDecCodec_t& r) {
            return r.nSampleRate == d->nSampleRate && r.nChannels == d->nChannels &&
                   r.nBits == d->nBitsPerSample;
        });
    if (!rowMatch) return -1;
    if (m_pInType && HasDetails(m_pInType.Get()) && m_pInType->GetCat() == STRM_CAT_AUDIO) {
        const StrmTypeDetails_t* i = m_pInType->GetDetails();
        if (i->nSampleRate != d->nSampleRate || i->nChannels != d->nChannels ||
            i->nBitsPerSample != d->nBitsPerSample)
            return -1;
    }
    return 0;
}

int CAutoDec::GetInputBufReq(int pin, ParBufReq_t* req) {
    if (pin != 0 || req == nullptr) return QT_E_INVALID_ARG;
    *req = ParBufReq_t{1, kMaxPcmFrame, 0};
    return 0;
}

int CAutoDec::GetOutputBufReq(int pin, ParBufReq_t* req) {
    return GetInputBufReq(pin, req);
}

int CAutoDec::HandleUpstreamNotify(int, int id, SysGenericType_t, SysGenericType_t) {
    return id == 2 ? 0 : -1;
}

int CAutoDec::StartParser() {
    if (m_nRow >= 0) {
        const AutoDecCodec_t& r = AUTODEC_CODECS[m_nRow];
        {
            // GetSpeechBreakPlcStat uses the decoder under the same lock, so it sees either no
            // decoder or a complete one.
            m_oCounterLock.Acquire();
            m_pDec = r.CreateDec(r.nSampleRate, r.nChannels, r.nDuration, r.nCodecId);
            m_oCounterLock.Release();
        }
        if (!m_pDec) {
            m_nError |= QT_E_OUT_OF_MEMORY;
            return QT_E_OUT_OF_MEMORY;
        }
        CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
        std::lock_guard<std::mutex> slots(stat->m_decSlotLock);
        // The codec goes into every slot, active or not, under the lock ProcessOutput also takes
        // to store a volume.
        for (DecChannelSlot_t& slot : stat->m_decSlots) slot.nCodec = r.nCodecId;
    }
    return 0;
}

int CAutoDec::StopParser() {
    m_oCounterLock.Acquire();
    // The error has to be read before the decoder is destroyed; it overwrites the value kept from
    // an earlier run.
    if (m_pDec) m_nDecodeError = m_pDec->Geterror();
    m_pDec.reset();
    m_oCounterLock.Release();
    m_pHeld = nullptr;
    return 0;
}

void CAutoDec::GetSpeechBreakPlcStat(int out[2]) {
    m_oCounterLock.Acquire();
    if (m_pDec) {
        // Reading and resetting share one hold of the lock, so the decoder cannot be replaced
        // between them.
        out[0] = m_pDec->GetContiPlcNum();
        out[1] = m_pDec->GetDecLostTotal_12sNum();
        m_pDec->ContiPlcNumReset();
    } else {
        out[0] = out[1] = 0;
    }
    m_oCounterLock.Release();
}

int CAutoDec::ProcessInput(int pin, CDatBuf* buf) {
    if (pin != 0 || buf == nullptr) return QT_E_INVALID_ARG;
    m_llInTime = buf->m_llTS;
    m_nInFlags = buf->m_nFlags;
    // The reference keeps the block alive for ProcessOutput, until the next input or StopParser. A
    // second input before an output replaces the first, so only the later frame goes out.
    m_pHeld = buf;
    // The flag alone does not rebuild the decoder: rate, channels or codec must also differ from
    // the current row.
    if ((buf->m_nFlags & DBF_TYPE_CHANGED) && HasDetails(buf->m_pStrmType.Get()) && m_nRow >= 0) {
        const AutoDecCodec_t& cur = AUTODEC_CODECS[m_nRow];
        const StrmTypeDetails_t* d = buf->m_pStrmType->GetDetails();
        if (d->nSampleRate != cur.nSampleRate || d->nChannels != cur.nChannels ||
            buf->m_pStrmType->GetType() != cur.nCodecId) {
            CXFormParserBase::SetInputType(0, buf->m_pStrmType);
            m_oCounterLock.Acquire();
            m_pDec.reset();
            // The row is read again instead of reusing cur, since CheckInputType clears and
            // reselects it. At -1 the old decoder is gone and none takes its place.
            if (m_nRow >= 0) {
                const AutoDecCodec_t& r = AUTODEC_CODECS[m_nRow];
                m_pDec = r.CreateDec(r.nSampleRate, r.nChannels, r.nDuration, r.nCodecId);
            }
            m_oCounterLock.Release();
            m_bNewTypePending = true;
        }
    }
    // An end of stream brings no frame to pass on, so it leaves the pending mark as it was.
    if (!(buf->m_nFlags & DBF_EOS)) m_bOutputPending = true;
    // A buffer without a valid id leaves the last valid one in force for the output.
    if (buf->m_nFlags & DBF_UID_VALID) {
        m_nUidHi = buf->m_nUidHi;
        m_nUidLo = buf->m_nUidLo;
    }
    return 6;
}

int CAutoDec::ProcessOutput(int pin, CDatBuf* buf) {
    if (pin != 0) return QT_E_INVALID_ARG;
    if (!m_bOutputPending) return QT_S_NEED_INPUT;
    if (buf == nullptr) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "CAutoDec::ProcessOutput pBuf null ptr");
        return -1;
    }
    m_bOutputPending = false;
    const std::span<uint8_t> in = m_pHeld ? m_pHeld->Payload() : std::span<uint8_t>{};
    // The output comes without a block: a frame of at most kMaxPcmFrame bytes fits any block of this
    // output's pool (never smaller than this node's request) and goes on in its own block; anything
    // else takes the block it would have been given.
    const bool fitsAnyBlock = !in.empty() && static_cast<int>(in.size()) <= kMaxPcmFrame;
    if (!buf->m_pBlk && !fitsAnyBlock && m_pNotify != nullptr) m_pNotify->AttachOutputBlock(pin, buf);
    // Without a block, a 1920-byte frame gets room 1920 and takes the hand-over branch. A
    // 4000-byte frame with a 3840-byte block at offset 0 gets room 3840 and is cut to that by the
    // copy. With no block and an unfit frame, room is 0 and neither branch touches the null block.
    const int room = buf->m_pBlk ? buf->m_pBlk->GetSize() - buf->m_nOffset
                                 : (fitsAnyBlock ? static_cast<int>(in.size()) : 0);
    const int len = std::min(static_cast<int>(in.size()), std::max(room, 0));
    uint8_t* out = nullptr;
    if (len > 0 && len == static_cast<int>(in.size())) {
        // The decoded frame's block goes on as it is (this node holds the only other reference,
        // the input it keeps until the next one): the same bytes, without copying them.
        buf->m_pBlk = m_pHeld->m_pBlk;
        buf->m_nOffset = m_pHeld->m_nOffset;
        out = buf->m_pBlk->GetData() + buf->m_nOffset;
    } else if (len > 0) {
        out = buf->m_pBlk->GetData() + buf->m_nOffset;
        std::memcpy(out, in.data(), static_cast<size_t>(len));
    }
    buf->m_nLength = len;
    buf->m_llTS = m_llInTime;
    buf->m_nFlags |= DBF_UID_VALID;
    buf->m_nUidHi = m_nUidHi;
    buf->m_nUidLo = m_nUidLo;
    int16_t* samples = reinterpret_cast<int16_t*>(out);
    const int count = len / 2;
    CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
    const bool netStream = stat->m_bEnableNetStream;
    const bool hasUid = m_nUidHi != 0 || m_nUidLo != 0;
    // The frame's energy and peak in one pass (the energy exact in integers: a running float sum
    // would wait on every addition in turn).
    const dsp::PcmStats stats = count >= 1 && (m_pNotify != nullptr || (hasUid && netStream))
                                    ? dsp::MeasurePcm<true>(samples, count)
                                    : dsp::PcmStats{};
    if (count >= 1 && m_pNotify != nullptr) {
        // The level is taken before the frame may be silenced below, so it describes the sound as
        // received. Samples all at 1000 give 1000000 / 32767 = 30.5, sent as 30, whatever their
        // count.
        const float sum = static_cast<float>(stats.energy);
        const int level = static_cast<int>(sum / 32767.0f / static_cast<float>(count));
        m_pNotify->SendNotifyDownstream(0, AUTODEC_NOTIFY_LEVEL, level, 0);
    }
    // The first frame after a format change carries the new PCM type, so the receiver learns it
    // together with the samples it applies to.
    if (m_bNewTypePending && m_nRow >= 0) {
        const AutoDecCodec_t& r = AUTODEC_CODECS[m_nRow];
        CPCMStrmType* pcm = nullptr;
        if (CPCMStrmType::Create(&pcm, r.nSampleRate, r.nChannels, r.nBits, r.nDuration) == 0 &&
            pcm != nullptr) {
            CRefPtr<CParStrmType> type;
            type.Attach(pcm);
            buf->m_pStrmType = type;
            buf->m_nFlags |= DBF_TYPE_CHANGED;
        }
        m_bNewTypePending = false;
    }
    bool delivered = false;  // an observer's callback may have changed the frame
    if (netStream && HasDetails(m_pInType.Get()) && m_nRow >= 0 && hasUid && len > 0 &&
        CZOFTDataObserver::IsNetStreamWantedNow()) {
        CZOFTDataObserver* obs = CZOFTDataObserver::GetDataObServerInstance();
        if (obs != nullptr && obs->isenable(eNetStream) && !obs->GetMuteStateOfRealTimeCommnicationSend() &&
            !obs->GetMuteStateOfRealTimeCommnicationPlay()) {
            const AutoDecCodec_t& r = AUTODEC_CODECS[m_nRow];
            const CZOFTDataInterface::audio_param fmt = {r.nSampleRate, r.nChannels, r.nBits};
            // The observer gets the outgoing bytes themselves, so changes it makes travel on with
            // the frame.
            obs->NotifyNetStream(m_nUidHi, m_nUidLo, out, len, &fmt);
            delivered = true;
        }
    }
    // Silencing comes after the level report. When the block was handed on, the bytes seen through
    // m_pHeld are cleared too.
    if (!netStream && len > 0) std::memset(out, 0, static_cast<size_t>(len));
    if (hasUid) {
        // The frame was just zeroed when the net stream is off: its peak is 0.
        int peak = 0;
        if (netStream)
            peak = delivered && count >= 1 ? dsp::MeasurePcm<false>(samples, count).peak : stats.peak;
        // The cast must precede the shift, because shifting a 32-bit value by 32 is undefined.
        // High part 1 and low part 2 give 4294967298.
        const uint64_t uid = (static_cast<uint64_t>(m_nUidHi) << 32) | m_nUidLo;
        std::lock_guard<std::mutex> slots(stat->m_decSlotLock);
        for (DecChannelSlot_t& slot : stat->m_decSlots) {
            if (slot.bActive && slot.llUid == uid) {
                // The magnitude of -32768 is 32768, one above the 16-bit maximum, hence the cap.
                slot.nDynamicVolume = std::min(peak, 32767);
                break;
            }
        }
    }
    return 0;
}

}  // namespace TE
