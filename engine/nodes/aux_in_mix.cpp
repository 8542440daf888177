/*
 * Passes microphone PCM frames along the send path, mixing in audio supplied by the data observer.
 * ProcessInput holds a single frame and picks up format changes; ProcessOutput takes that frame,
 * mutes it if the mic is off, adds up to two observer mixes, copies the result to the output
 * buffer, reports its peak and shows it to the send observers. The stored input type ties the
 * steps together, since the frame size used for buffer requests and for deciding whether to mix
 * depends on it.
 */
#include "engine/nodes/aux_in_mix.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/nodes/buf_room.h"
#include "engine/observer/data_observer.h"
#include "engine/os/tick_count.h"
#include "engine/os/zoft_log.h"
#include "engine/stat/engine_stat.h"

namespace TE {

namespace {

// Missing mix-to-send frames, shared by every aux mixer.
std::atomic<int> s_logCountMixToSend{0};

// dst += add per sample, kept within -32767..32767.
void AddClamped(int16_t* dst, const int16_t* add, int count) {
    // The sum is formed as int before clamping, so it cannot wrap: 30000 + 10000 gives 40000 and
    // is stored as 32767. A lone -32768 becomes -32767 even when 0 is added.
    for (int i = 0; i < count; ++i) {
        dst[i] = static_cast<int16_t>(std::clamp(dst[i] + add[i], -32767, 32767));
    }
}

}  // namespace

CAuxInMix::CAuxInMix() : CParserBase("AuxInMix") {
    CZOFTEngineStat::GetEngineStatInstance()->onReportMicStat(m_bMicOn);
}

int CAuxInMix::GetInputCount(int* n) {
    *n = 1;
    return 0;
}

int CAuxInMix::GetOutputCount(int* n) {
    *n = 1;
    return 0;
}

int CAuxInMix::SetInputType(int pin, CParStrmType* type) {
    // Unusable types are ignored but still return 0, so the caller sees success while the earlier
    // format stays in force.
    if (pin != 0 || type == nullptr || type->GetCat() != 1) return 0;
    const StrmTypeDetails_t* d = type->GetDetails();
    if (d->nSampleRate <= 0 || d->nChannels <= 0) return 0;
    if (m_pInType != nullptr && m_pInType->GetDetails()->nSampleRate == d->nSampleRate &&
        m_pInType->GetDetails()->nChannels == d->nChannels) {
        return 0;
    }
    CPCMStrmType* raw = nullptr;
    if (CPCMStrmType::Create(&raw) != 0) return 0;
    CRefPtr<CPCMStrmType> copy;
    copy.Attach(raw);
    copy->CopyFrom(type);
    copy->PCMUpdateFormat();
    m_pInType = copy;
    return 0;
}

int CAuxInMix::GetOutputType(int pin, int index, CParStrmType** out) {
    if (pin != 0) return QT_E_INVALID_ARG;
    // Until an input type is set there is no output type to offer; afterwards the output format is
    // a clone of the input's.
    if (index != 0 || m_pInType == nullptr) return QT_S_NO_MORE_ITEM;
    return m_pInType->Clone(out);
}

int CAuxInMix::GetInputBufReq(int, ParBufReq_t* req) {
    // The frame size depends on the input type, so this fails (the value is -1 as an int) until
    // one is set.
    if (m_pInType == nullptr || req == nullptr) return static_cast<int>(0xFFFFFFFF);
    *req = {1, FrameSize(), 0};
    return 0;
}

int CAuxInMix::GetOutputBufReq(int pin, ParBufReq_t* req) {
    return GetInputBufReq(pin, req);
}

int CAuxInMix::ProcessInput(int, CDatBuf* buf) {
    CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
    if (buf != nullptr) stat->m_nAuxInDelay = static_cast<uint32_t>(xc_tick_count()) - buf->m_nStamp;
    // Only one frame is kept: a second input before ProcessOutput replaces the first, and a null
    // input leaves nothing to output.
    m_pHeld = buf;
    if (buf != nullptr && (buf->m_nFlags & DBF_TYPE_CHANGED) && buf->m_pStrmType != nullptr) {
        const StrmTypeDetails_t* d = buf->m_pStrmType->GetDetails();
        ZoftLogPrintf(2, __FILE__, __LINE__, "[Info][CAuxInMix]: Cap, ProcessInput, New Format: %d -- %d\n",
                      d->nSampleRate, d->nChannels);
        const StrmTypeDetails_t* mine = m_pInType != nullptr ? m_pInType->GetDetails() : nullptr;
        if (mine == nullptr || mine->nSampleRate != d->nSampleRate ||
            mine->nBitsPerSample != d->nBitsPerSample || mine->nChannels != d->nChannels) {
            ZoftLogPrintf(2, __FILE__, __LINE__, "[Info][CAuxInMix]: Cap, AVCheckInputType: %d -- %d\n",
                          d->nSampleRate, d->nChannels);
            SetInputType(0, buf->m_pStrmType);
        }
    }
    return 0;
}

int CAuxInMix::ProcessOutput(int pin, CDatBuf* out) {
    if (pin != 0) return 0;
    if (m_pHeld == nullptr) return QT_S_NO_MORE_ITEM;
    // Moving the frame out empties the slot, so a second call without new input returns
    // QT_S_NO_MORE_ITEM.
    CRefPtr<CDatBuf> held = std::move(m_pHeld);
    std::span<uint8_t> mic = held->Payload();
    // Silencing comes before mixing, so observer audio is still sent while the mic is off. This
    // and the mixes below edit the input frame's own block.
    if (!m_bMicOn) std::memset(mic.data(), 0, mic.size());

    CZOFTDataObserver* obs = CZOFTDataObserver::GetDataObServerInstance();
    const int frame = FrameSize();
    // A frame of any other length is passed on without mixing, which keeps AddClamped within the
    // mic data.
    const bool wholeFrame = frame > 0 && static_cast<int>(mic.size()) == frame;
    auto* micSamples = reinterpret_cast<int16_t*>(mic.data());
    int peak = 0;
    if (out != nullptr) {
        std::span<uint8_t> outPayload = BufRoom(out);
        std::memset(outPayload.data(), 0, outPayload.size());
        if (m_pInType != nullptr)
            m_oFmt = {m_pInType->GetDetails()->nSampleRate, m_pInType->GetDetails()->nChannels, 16};
        if (obs != nullptr && obs->isenable(eMixToSend)) {
            // The output buffer doubles as scratch space for the observer's mix until the finished
            // frame is copied over it. Too little room counts as a missed read.
            const bool fits = frame > 0 && static_cast<int>(outPayload.size()) >= frame;
            const int rc = fits ? obs->ReadData(eMixToSend, outPayload.data(), frame, &m_oFmt) : -1;
            if (rc == 0) {
                if (wholeFrame) {
                    AddClamped(micSamples, reinterpret_cast<const int16_t*>(outPayload.data()), frame / 2);
                }
            } else if (s_logCountMixToSend.fetch_add(1) + 1 >= 100) {
                ZoftLogPrintf(1, __FILE__, __LINE__,
                              "can not get mix to send data,indev pull mixtosend data %d counts\n",
                              s_logCountMixToSend.load());
                s_logCountMixToSend = 0;
            }
        }
        if (obs != nullptr && obs->isenable(eSyncMixtosend) && wholeFrame && frame <= kWorkBytes) {
            // Cleared first so that samples the callback leaves unwritten add nothing to the mic
            // frame.
            std::memset(m_work, 0, sizeof(m_work));
            obs->UserDefinedVoiceDispose(eSyncMixtosend, reinterpret_cast<uint8_t*>(m_work), frame, &m_oFmt);
            AddClamped(micSamples, m_work, frame / 2);
        }
        held->CopyTo(out);
        std::span<uint8_t> sent = out->Payload();
        const auto* s = reinterpret_cast<const int16_t*>(sent.data());
        for (size_t i = 0; i < sent.size() / 2; ++i) peak = std::max(peak, std::abs(static_cast<int>(s[i])));
    }
    // The peak includes both mixes but precedes the send observers and the send mute, so a muted
    // frame still reports its level. With no output buffer it is 0.
    CZOFTEngineStat::GetEngineStatInstance()->SetSendDynamicVolume(peak);
    if (out != nullptr && obs != nullptr) {
        std::span<uint8_t> sent = out->Payload();
        // eSend gets the frame before eSrcSyncSend, whose callback is handed the output samples
        // themselves and may change what is sent.
        if (obs->isenable(eSend)) obs->WriteData(eSend, sent.data(), static_cast<int>(sent.size()), &m_oFmt);
        if (obs->isenable(eSrcSyncSend)) {
            obs->UserDefinedVoiceDispose(eSrcSyncSend, sent.data(), static_cast<int>(sent.size()), &m_oFmt);
        }
        // Muting happens after the observers saw the frame.
        if (obs->GetMuteStateOfRealTimeCommnicationSend()) std::memset(sent.data(), 0, sent.size());
    }
    return 0;
}

}  // namespace TE
