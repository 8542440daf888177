/*
 * Cancels echo and reduces noise in the microphone signal, with the sound sent to the loudspeaker
 * as reference, and converts the result to the output format. ProcessInput parks one microphone
 * buffer from pin 0 in m_pPending and queues the far-end buffers of pin 1; ProcessOutput then
 * takes the parked buffer, draws a matching far-end buffer through TakeFarEnd and runs either
 * Process3A or ConvertOnly. The canceller lives from StartParser to StopParser, and both the type
 * setters and format changes carried by buffers set it up again. The far queue is shared by the
 * render and capture threads, while an output format requested from elsewhere waits under m_oLock
 * for the next frame.
 */
#include "engine/nodes/aecm_aec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/dsp/speech_math.h"
#include "engine/nodes/buf_room.h"
#include "engine/nodes/node_dev_unit.h"
#include "engine/observer/data_observer.h"
#include "engine/os/zoft_log.h"
#include "engine/stat/engine_stat.h"

namespace TE {

namespace {

const CPCMStrmTypeList kInTypes(AECMAEC_IN_TYPES, static_cast<int>(std::size(AECMAEC_IN_TYPES)));
const CPCMStrmTypeList kOutTypes(AECMAEC_OUT_TYPES, static_cast<int>(std::size(AECMAEC_OUT_TYPES)));

// Rate and channel count must match within one entry: a list of 16000/1 and 48000/2 would refuse
// 48000/1.
bool InList(const PCMTypeEntry_t* list, size_t n, int rate, int channels) {
    for (size_t i = 0; i < n; ++i) {
        if (list[i].nSampleRate == rate && list[i].nChannels == channels) return true;
    }
    return false;
}

const StrmTypeDetails_t* Details(CPCMStrmType* t) {
    return t != nullptr ? t->GetDetails() : nullptr;
}

// A missing type equals nothing, so the first type a pin receives counts as a change.
bool SameFormat(CPCMStrmType* a, CParStrmType* b) {
    if (a == nullptr || b == nullptr) return false;
    const StrmTypeDetails_t* x = a->GetDetails();
    const StrmTypeDetails_t* y = b->GetDetails();
    return x->nSampleRate == y->nSampleRate && x->nChannels == y->nChannels &&
           x->nBitsPerSample == y->nBitsPerSample;
}

}  // namespace

CAecmAec::CAecmAec(const char* name) : CParserBase(name) {}

CAecmAec::~CAecmAec() {
    m_oFarQueue.Clear();
    m_pAec.reset();
}

// Gives the node a type object of its own instead of the caller's. When Create fails the result is
// null, and the member it is assigned to becomes null too; Details and InitAecmaec both allow for
// that.
CRefPtr<CPCMStrmType> CAecmAec::CopyType(CParStrmType* type) {
    CPCMStrmType* raw = nullptr;
    CRefPtr<CPCMStrmType> copy;
    if (CPCMStrmType::Create(&raw) != 0) return copy;
    copy.Attach(raw);
    copy->CopyFrom(type);
    copy->PCMUpdateFormat();
    return copy;
}

int CAecmAec::GetInputCount(int* n) {
    *n = 2;
    return 0;
}

int CAecmAec::GetOutputCount(int* n) {
    *n = 2;
    return 0;
}

int CAecmAec::GetInputType(int, int index, CParStrmType** out) {
    return kInTypes.GetType(index, out, nullptr);
}

// The microphone type goes along with the index; it is null until pin 0 has been given a type.
int CAecmAec::GetOutputType(int, int index, CParStrmType** out) {
    return kOutTypes.GetType(index, out, static_cast<CPCMStrmType*>(m_pInType));
}

// Far-end buffers stay in the queue after ProcessInput returns, so pin 1 asks for five where the
// microphone pin, with its single m_pPending slot, asks for one.
int CAecmAec::GetInputBufReq(int pin, ParBufReq_t* req) {
    if (req == nullptr) return QT_E_INVALID_ARG;
    *req = {pin == 1 ? 5 : 1, kInTypes.GetMaxFrameSize(), 0};
    return 0;
}

int CAecmAec::GetOutputBufReq(int pin, ParBufReq_t* req) {
    if (pin > 2 || req == nullptr) return QT_E_INVALID_ARG;
    *req = {1, kOutTypes.GetMaxFrameSize(), 0};
    return 0;
}

int CAecmAec::QualityArg() const {
    return CZOFTEngineStat::GetEngineStatInstance()->m_bWWise ? 0 : 1;
}

// Does nothing until the canceller and all three types exist, so the types may arrive in any order
// and the last one completes the setup. The rates go in the order far end, microphone, output.
void CAecmAec::InitAecmaec() {
    if (m_pAec == nullptr || m_pInType == nullptr || m_pRefType == nullptr || m_pOutType == nullptr) return;
    const int q = QualityArg();
    const int rc = m_pAec->Init(m_pRefType->GetDetails()->nSampleRate, m_pInType->GetDetails()->nSampleRate,
                                m_pOutType->GetDetails()->nSampleRate, q, q);
    if (rc == -2) m_nError |= AEC_ERR_RATE;
}

// Called by the graph and also from within the node: ProcessOutput and NextFarEnd pass on the type
// of a buffer flagged DBF_TYPE_CHANGED. A refused format returns -1 and leaves the current types
// as they were.
int CAecmAec::SetInputType(int pin, CParStrmType* type) {
    if (type == nullptr) return -1;
    const StrmTypeDetails_t* d = type->GetDetails();
    if (!InList(AECMAEC_IN_TYPES, std::size(AECMAEC_IN_TYPES), d->nSampleRate, d->nChannels)) {
        ZoftLogPrintf(
            2, __FILE__, __LINE__,
            "[CAecmAec]: SetInputType, CPCMStrmTypeList, not supported, pType SampleRate:%d, Channels: %d \n",
            d->nSampleRate, d->nChannels);
        return -1;
    }
    CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
    if (pin == 1) {
        if (!SameFormat(m_pRefType, type)) {
            m_pRefType = CopyType(type);
            stat->onReportPCMStrmType(2, d->nSampleRate, d->nChannels, 0);
            ZoftLogPrintf(
                2, __FILE__, __LINE__,
                "[CAecmAec]: SetInputType, m_pRefType->GetSampleRate(): %d, m_pRefType->GetChannels(): %d!\n",
                d->nSampleRate, d->nChannels);
        }
        // Runs even when the far-end format is the same as before, unlike pin 0, which returns
        // early once its skip flag is used up.
        InitAecmaec();
        return 0;
    }
    if (pin == 0) {
        const StrmTypeDetails_t* in = Details(m_pInType);
        // StartParser sets the canceller up with provisional 16000 rates and raises this flag. The
        // first type after a start must therefore get past the "not changed" exit, even if it is
        // the same as before the start, or InitAecmaec below would not replace those rates.
        if (m_bSkipIn) {
            m_bSkipIn = false;
        } else if (in != nullptr && in->nSampleRate == d->nSampleRate && in->nChannels == d->nChannels) {
            ZoftLogPrintf(2, __FILE__, __LINE__, "[CAecmAec]: SetInputType formate not change");
            return 0;
        }
        if (!SameFormat(m_pInType, type)) {
            m_pInType = CopyType(type);
            stat->onReportPCMStrmType(0, d->nSampleRate, d->nChannels, 0);
            ZoftLogPrintf(
                2, __FILE__, __LINE__,
                "[CAecmAec]: SetInputType, m_pInType->GetSampleRate(): %d, m_pInType->GetChannels(): %d!\n",
                d->nSampleRate, d->nChannels);
            // The converter needs both ends. Whichever of the microphone and output types comes
            // second sets it here or in SetOutputType.
            if (m_pOutType != nullptr) {
                const StrmTypeDetails_t* o = m_pOutType->GetDetails();
                m_oFmtConv.SetFormat(d->nSampleRate, d->nChannels, o->nSampleRate, o->nChannels);
            }
        }
    }
    InitAecmaec();
    return 0;
}

int CAecmAec::SetOutputType(int pin, CParStrmType* type) {
    if (type == nullptr) return -1;
    if (pin > 2) return QT_E_INVALID_ARG;
    const StrmTypeDetails_t* d = type->GetDetails();
    if (!InList(AECMAEC_OUT_TYPES, std::size(AECMAEC_OUT_TYPES), d->nSampleRate, d->nChannels)) {
        ZoftLogPrintf(2, __FILE__, __LINE__,
                      "[CAecmAec]: SetOutputType, CPCMStrmTypeList, not supported, pType SampleRate:%d, "
                      "Channels: %d \n",
                      d->nSampleRate, d->nChannels);
        return -1;
    }
    const StrmTypeDetails_t* out = Details(m_pOutType);
    // Same purpose as m_bSkipIn: the first output type after a start goes through to InitAecmaec
    // although its format may be unchanged.
    if (m_bSkipOut) {
        m_bSkipOut = false;
    } else if (out != nullptr && out->nSampleRate == d->nSampleRate && out->nChannels == d->nChannels) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[CAecmAec]: SetOutputType formate not change");
        return 0;
    }
    m_pOutType = CopyType(type);
    CZOFTEngineStat::GetEngineStatInstance()->onReportPCMStrmType(1, d->nSampleRate, d->nChannels, 0);
    ZoftLogPrintf(
        2, __FILE__, __LINE__,
        "[CAecmAec]: SetOutputType, m_pOutType->GetSampleRate(): %d, m_pOutType->GetChannels(): %d!\n",
        d->nSampleRate, d->nChannels);
    if (const StrmTypeDetails_t* in = Details(m_pInType)) {
        m_oFmtConv.SetFormat(in->nSampleRate, in->nChannels, d->nSampleRate, d->nChannels);
    }
    InitAecmaec();
    // ProcessOutput turns this into DBF_TYPE_CHANGED on the next frame it delivers, which is how
    // the following stage learns of the new format.
    m_bOutTypeChanged = true;
    return 0;
}

// Creates a new canceller and clears the state measured from the signal: stereo polarity, far-end
// debt and backlog window. Without a canceller it returns -1 and records the reason in m_nError.
int CAecmAec::StartParser() {
    m_bOutTypeChanged = true;
    // InitAecmaec needs a reference type. Until the far end announces its own, the microphone's
    // stands in: with a microphone at 48000 mono, the reference is taken as 48000 mono too.
    if (m_pRefType == nullptr && m_pInType != nullptr) m_pRefType = CopyType(m_pInType);
    // Starts at -1 so that a missing factory, which never writes the code, is reported as
    // AEC_ERR_CREATE; only -8 selects AEC_ERR_CREATE_NS.
    int err = -1;
    EchoCancellerFactory factory = GetEchoCancellerFactory();
    m_pAec = factory != nullptr ? factory(&err, 0) : nullptr;
    if (m_pAec == nullptr) {
        m_nError |= err == -8 ? AEC_ERR_CREATE_NS : AEC_ERR_CREATE;
        ZoftLogPrintf(0, __FILE__, __LINE__, "[CAecmAec]::Aecmaec_Process error. %X\n",
                      static_cast<unsigned>(err));
        return -1;
    }
    const int q = QualityArg();
    const int rc = m_pAec->Init(16000, 16000, 16000, q, q);
    if (rc == -3) m_nError |= AEC_ERR_NULL;
    if (rc == -2) m_nError |= AEC_ERR_RATE;
    m_fNearGains[0] = m_fNearGains[1] = 1.0f;
    // Counting from 1 lets StereoToMono examine exactly 100 frames, numbers 1 to 100, before it
    // stops measuring.
    m_nStereoFrames = 1;
    m_nAntiPhase = m_nInPhase = 0;
    if (const StrmTypeDetails_t* in = Details(m_pInType)) m_pAec->ConfigureNearMix(in->nSampleRate);
    m_nFrames = 0;
    m_nFarDry = 0;
    m_nFarDropped = 0;
    m_nFarDebt = 0;
    m_nFarWindow = 0;
    // The backlog window keeps a minimum, so it begins at the queue's limit and each frame's
    // reading can only lower it.
    m_nFarLeast = kFarQueueLimit;
    m_nFarTrimmed = 0;
    m_nLastDelay = 0;
    m_bSkipIn = true;
    m_bSkipOut = true;
    std::fill(std::begin(m_nCounters), std::end(m_nCounters), 0u);
    ZoftLogPrintf(2, __FILE__, __LINE__, "[CAecmAec]::StartParser...\n");
    return 0;
}

int CAecmAec::StopParser() {
    std::fill(std::begin(m_nCounters), std::end(m_nCounters), 0u);
    m_pAec.reset();
    m_pPending = nullptr;
    m_pFar = nullptr;
    ZoftLogPrintf(2, __FILE__, __LINE__, "[CAecmAec]::StopParser...\n");
    return 0;
}

// The far end is only stored, and PARSER_INPUT_NO_PUSH says that it yields no output by itself:
// the microphone pin sets the pace. A microphone buffer returns 0 and waits in m_pPending for
// ProcessOutput.
int CAecmAec::ProcessInput(int pin, CDatBuf* buf) {
    if (pin == 1) {
        CNodeDevUnit* unit = GetNodeDevUnit();
        const int scene = unit != nullptr ? unit->GetScene() : 0;
        // In these states the far-end buffer is discarded and the queue emptied, so that old
        // loudspeaker sound is not used as the reference once the canceller works again.
        if ((unit != nullptr && unit->IsIdleState()) || scene == 2 || scene == 7) {
            if (!m_oFarQueue.Empty()) {
                ZoftLogPrintf(2, __FILE__, __LINE__, "Clear FarendQueue\n");
                m_oFarQueue.Clear();
            }
            return PARSER_INPUT_NO_PUSH;
        }
        m_oFarQueue.QueueIn(buf);
        // The oldest buffers go first, so what remains is the most recent far end. This bounds the
        // memory held while no microphone frames arrive to draw from the queue.
        while (m_oFarQueue.GetCount() > kFarQueueLimit) {
            CDatBuf* old = nullptr;
            // The capture thread may take a buffer between the count and this call, so an empty
            // queue here just ends the loop. QueueOut hands over a reference, hence the Release
            // below.
            if (m_oFarQueue.QueueOut(&old) != 0) break;
            old->Release();
            ++m_nFarDropped;
        }
        return PARSER_INPUT_NO_PUSH;
    }
    if (pin != 0) return QT_E_INVALID_ARG;
    CNodeDevUnit* unit = GetNodeDevUnit();
    CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
    // The own canceller follows the setting where the system has no echo control: in the two-unit
    // high-quality state, and in every state on platforms without one (Linux).
    if (unit != nullptr && (unit->IsHighQuanlityState() || !unit->HasSystemEchoControl())) {
        // The setting is read once so that the tests and the assignment work on the same value. A
        // setting of -1 leaves the switch as it stands, and the statistics and log are touched
        // only when the state really changes.
        const int setting = m_nAecSetting;
        if (setting != -1 && (setting != 0) != m_bAecmAecOn) {
            m_bAecmAecOn = setting != 0;
            stat->m_bSoftwareAEC = m_bAecmAecOn;
            stat->m_bHardwareAEC = false;
            ZoftLogPrintf(2, __FILE__, __LINE__, "[Info][Warning]  %s scene  support aec,%s\n",
                          unit->IsHighQuanlityState() ? "HighQuality" : "No system echo control",
                          m_bAecmAecOn ? "On" : "Off");
        }
    } else {
        // The system's own echo control runs outside the high-quality state.
        m_bAecmAecOn = false;
        stat->m_bSoftwareAEC = false;
        stat->m_bHardwareAEC = true;
    }
    m_pPending = buf;
    return 0;
}

// Only notes the wish; ProcessOutput applies it between frames, so the converter and canceller are
// not reconfigured in the middle of one. A second request before the next frame replaces the
// first.
void CAecmAec::RequestOutputFormat(int rate, int channels) {
    CSysAutoLock guard(&m_oLock);
    m_bOutFmtRequest = true;
    m_nReqRate = rate;
    m_nReqChannels = channels;
}

// Handles at most one parked microphone buffer per call. QT_S_NEED_INPUT means that nothing was
// produced, 0 that an end of stream was passed on, and QT_S_NO_MORE_ITEM that a frame was
// delivered.
int CAecmAec::ProcessOutput(int pin, CDatBuf* out) {
    ++m_nFrames;
    const StrmTypeDetails_t* in = Details(m_pInType);
    const StrmTypeDetails_t* ref = Details(m_pRefType);
    const StrmTypeDetails_t* o = Details(m_pOutType);
    if (m_nFrames % 1022 == 0) {
        ZoftLogPrintf(
            2, __FILE__, __LINE__,
            "[CAecmAec]: m_bAecmAecOn:%d,  m_bAecmAecNSOn:%d, cap nChannels:%d, nSampleRate:%d, ref "
            "nChannels:%d, nSampleRate:%d, output nChannels:%d, nSampleRate:%d, \n",
            m_bAecmAecOn.load(), m_bAecmAecNSOn.load(), in ? in->nChannels : 0, in ? in->nSampleRate : 0,
            ref ? ref->nChannels : 0, ref ? ref->nSampleRate : 0, o ? o->nChannels : 0,
            o ? o->nSampleRate : 0);
    }
    if (pin != 0) return QT_E_INVALID_ARG;
    if (m_pPending == nullptr || out == nullptr) return QT_S_NEED_INPUT;
    CRefPtr<CDatBuf> pending = std::move(m_pPending);
    // The end of the stream passes straight through, ahead of the format and payload checks below,
    // which would otherwise swallow a marker without audio.
    if (pending->m_nFlags & DBF_EOS) {
        pending->CopyTo(out);
        return 0;
    }
    // The new format must be in force before this buffer's samples are read, because the change
    // applies from this buffer on. The details are fetched again afterwards, since the type object
    // may have been replaced.
    if ((pending->m_nFlags & DBF_TYPE_CHANGED) && pending->m_pStrmType != nullptr) {
        SetInputType(0, pending->m_pStrmType);
    }
    in = Details(m_pInType);
    const bool usable = in != nullptr && (in->nChannels == 1 || in->nChannels == 2) &&
                        (in->nSampleRate == 8000 || in->nSampleRate == 16000 || in->nSampleRate == 32000 ||
                         in->nSampleRate == 44100 || in->nSampleRate == 48000);
    // A frame refused here has not yet drawn from the far queue, so no reference is used up for
    // audio that is not processed.
    if (pending->Payload().empty() || !usable) return QT_S_NEED_INPUT;

    pending->CopyPropertiesTo(out);
    // Runs on every accepted frame, even with the canceller off, so that the queue stays level
    // with the microphone and the reference is current when cancelling is switched on.
    TakeFarEnd();
    bool apply = false;
    CRefPtr<CPCMStrmType> requested;
    {
        // The lock covers only the copying and clearing of the request. SetOutputType, which sets
        // up the canceller again, runs after it is released, so a caller of RequestOutputFormat
        // does not wait for that.
        CSysAutoLock guard(&m_oLock);
        if (m_bOutFmtRequest) {
            CPCMStrmType* raw = nullptr;
            if (CPCMStrmType::Create(&raw, m_nReqRate, m_nReqChannels, 16, 200000) == 0)
                requested.Attach(raw);
            m_bOutFmtRequest = false;
            apply = true;
        }
    }
    if (apply && requested != nullptr) {
        // A format outside the supported list is refused and the previous output type stays, so
        // the details are read again instead of assuming the requested values.
        SetOutputType(0, requested);
        o = Details(m_pOutType);
        ZoftLogPrintf(2, __FILE__, __LINE__,
                      "[CAecmAec]::m_bAecmaecChangeOutFormat = true. m_pOutType->GetSampleRate(): %d, "
                      "m_pOutType->GetChannels():%d \n",
                      o ? o->nSampleRate : 0, o ? o->nChannels : 0);
        if (o != nullptr) m_oFmtConv.SetFormat(in->nSampleRate, in->nChannels, o->nSampleRate, o->nChannels);
    }
    // TakeFarEnd may have replaced the reference type through a buffer's format change, so the
    // pointer fetched at the top of the method is out of date.
    ref = Details(m_pRefType);
    const bool refUsable = ref != nullptr && (ref->nChannels == 1 || ref->nChannels == 2);
    if (refUsable) {
        if (m_bAecmAecOn || m_bAecmAecNSOn) {
            Process3A(pending, out);
        } else {
            ConvertOnly(pending, out);
            if (m_nFrames % 511 == 0)
                ZoftLogPrintf(2, __FILE__, __LINE__, "[CAecmAec]::Aecmaec_Process 3A all off. \n");
        }
    } else if (m_bAecmAecNSOn) {
        if (m_nFrames % 511 == 0)
            ZoftLogPrintf(2, __FILE__, __LINE__, "[CAecmAec]::ref error, can only do ns. \n");
        Process3A(pending, out);
    } else {
        ConvertOnly(pending, out);
        if (m_nFrames % 511 == 0)
            ZoftLogPrintf(2, __FILE__, __LINE__, "[CAecmAec]::ref error, bypass data. \n");
    }
    out->m_pStrmType = static_cast<CPCMStrmType*>(m_pOutType);
    // Must come after the processing: both Process3A and ConvertOnly overwrite the output flags
    // with those of the microphone buffer and would wipe out this bit.
    if (m_bOutTypeChanged) {
        m_bOutTypeChanged = false;
        out->m_nFlags |= DBF_TYPE_CHANGED;
    }
    return QT_S_NO_MORE_ITEM;
}

// The path without echo or noise processing: only rate and channels are adapted. The reported
// processing delay and the echo flag in m_nAux4 are reset so that values from an earlier processed
// frame do not linger.
void CAecmAec::ConvertOnly(CDatBuf* pending, CDatBuf* out) {
    CZOFTEngineStat::GetEngineStatInstance()->m_nCapDspDelayMs = 0;
    std::span<uint8_t> src = pending->Payload();
    std::span<uint8_t> dst = BufRoom(out);
    const int n = m_oFmtConv.Process(src.data(), static_cast<int>(src.size()), dst.data(),
                                     static_cast<int>(dst.size()));
    // A negative result from the converter becomes an empty frame instead of a negative length.
    out->m_nLength = std::max(0, n);
    out->m_nAux4 = 0;
    out->m_nFlags = pending->m_nFlags;
    out->m_llTS = pending->m_llTS;
    out->m_llSysTime = pending->m_llSysTime;
}

// On an empty queue it returns false and leaves *far untouched. TakeFarEnd relies on that: m_pFar
// then still holds the previous buffer, which serves as the reference once more.
bool CAecmAec::NextFarEnd(CRefPtr<CDatBuf>* far) {
    CDatBuf* raw = nullptr;
    if (m_oFarQueue.QueueOut(&raw) != 0) return false;
    *far = nullptr;
    // Attach takes over the reference that QueueOut handed out, the same one ProcessInput gives up
    // with Release when it drops a buffer.
    far->Attach(raw);
    // A buffer passed over still carries its format change to the far-end input.
    if (((*far)->m_nFlags & DBF_TYPE_CHANGED) && (*far)->m_pStrmType != nullptr) SetInputType(1, (*far)->m_pStrmType);
    return true;
}

// Goes through NextFarEnd instead of discarding directly, so that format changes on the skipped
// buffers still take effect. Ends early when the queue runs out.
void CAecmAec::DropFarEnd(int count) {
    CRefPtr<CDatBuf> far;
    while (count-- > 0 && NextFarEnd(&far)) {
    }
}

void CAecmAec::TakeFarEnd() {
    // The canceller gets one far-end buffer a frame, so that its reference keeps pace with the
    // microphone sample for sample however the two threads are scheduled; the queue between them
    // absorbs a capture thread that runs late. Two things would move the reference against the
    // microphone for good, and both are put right here.
    // A frame that found the queue empty was handed the previous buffer again: the buffer that
    // comes late for it is passed over, once the queue holds the next frame's too, however many
    // frames the render thread fell behind (a sound server asks for every sample it skipped, so a
    // render thread held up for 200 ms pulls ten buffers at once). When the next frame finds one
    // buffer only, the missing one never came (the device played silence without a pull) and
    // nothing is owed.
    while (m_nFarDebt > 0 && m_oFarQueue.GetCount() > 1) {
        // Example: two frames found the queue empty, so the debt is 2, and then four buffers are
        // waiting. Two are passed over, the third serves this frame and one stays queued. The loop
        // stops at one buffer so that this frame is not left without a reference.
        DropFarEnd(1);
        --m_nFarDebt;
    }
    if (m_oFarQueue.GetCount() == 1) m_nFarDebt = 0;
    // Debt arises only if an earlier buffer was there to be repeated. Before the first far-end
    // buffer m_pFar is null, nothing was handed over twice and nothing is owed.
    if (!NextFarEnd(&m_pFar) && m_pFar != nullptr) {
        ++m_nFarDry;
        m_nFarDebt = std::min(m_nFarDebt + 1, kFarDebtLimit);
    }
    // A backlog that lasts (the render pull ran ahead of the capture from the start, or the two
    // drift apart) hands the canceller a reference older than the echo in the microphone, which it
    // cannot cancel: its delay search only looks back. When the queue never fell below two buffers
    // over a second, all but one of them are passed over.
    m_nFarLeast = std::min(m_nFarLeast, m_oFarQueue.GetCount());
    if (++m_nFarWindow < kFarBacklogFrames) return;
    if (m_nFarLeast > 1) {
        ZoftLogPrintf(2, __FILE__, __LINE__,
                      "[CAecmAec] far end ran %d buffers ahead of the microphone for a second: passed over\n",
                      m_nFarLeast - 1);
        DropFarEnd(m_nFarLeast - 1);
        m_nFarTrimmed += static_cast<uint32_t>(m_nFarLeast - 1);
    }
    m_nFarWindow = 0;
    m_nFarLeast = kFarQueueLimit;
}

// Gives the canceller the reference for the current frame; after a dry queue this is the previous
// buffer again. Failures are only noted in m_nError, and the microphone frame is processed all the
// same.
void CAecmAec::HandFarEnd() {
    if (m_pFar == nullptr) return;
    std::span<uint8_t> far = m_pFar->Payload();
    if (far.empty()) {
        m_nError |= AEC_ERR_FAR_EMPTY;
        return;
    }
    const int refCh = m_pRefType->GetDetails()->nChannels;
    const int refFrame = m_pRefType->GetFrameSize();
    const auto* samples = reinterpret_cast<const int16_t*>(far.data());
    // Samples per channel: 1920 bytes of 16-bit stereo make 1920 / 2 / 2 = 480.
    const int count = static_cast<int>(far.size()) / 2 / refCh;
    const int16_t* hand = samples;
    if (refCh == 2 && static_cast<int>(far.size()) >= refFrame) {
        // The block is shared with the render pull: downmix into the node's own buffer.
        const int n = std::min(count, static_cast<int>(std::size(m_farMono)));
        for (int i = 0; i < n; ++i) {
            // The sum is formed as int, so two loud samples do not overflow: 30000 and 30000 add
            // up to 60000 and average to 30000.
            m_farMono[i] = static_cast<int16_t>((samples[2 * i] + samples[2 * i + 1]) / 2);
        }
        hand = m_farMono;
    } else if (refCh == 2) {
        // A stereo block shorter than one frame is left out, and the canceller gets no reference
        // for this microphone frame.
        return;
    }
    const int rc = m_pAec != nullptr ? m_pAec->BufferFarend(hand, count) : -3;
    if (rc == -3) m_nError |= AEC_ERR_NULL;
    if (rc == -5) m_nError |= AEC_ERR_LENGTH;
    if (rc == -6) m_nError |= AEC_ERR_FAR_RATE;
}

// Splits the interleaved stereo and mixes it to m_mono. Some microphone pairs deliver one channel
// inverted, and a plain mix would then cancel the voice; the first 100 stereo frames after a start
// decide whether the left channel's gain is turned to -1.
void CAecmAec::StereoToMono(int16_t* data, int samplesPerChannel) {
    for (int i = 0; i < samplesPerChannel; ++i) {
        m_left[i] = data[2 * i];
        m_right[i] = data[2 * i + 1];
    }
    if (m_nStereoFrames <= 100) {
        float varL = 0.0f, meanL = 0.0f, varR = 0.0f, meanR = 0.0f;
        VYX_QDSP_DX(m_left, samplesPerChannel, &varL, &meanL);
        VYX_QDSP_DX(m_right, samplesPerChannel, &varR, &meanR);
        double cross = 0.0;
        for (int i = 0; i < samplesPerChannel; ++i) cross += static_cast<double>(m_left[i]) * m_right[i];
        cross /= samplesPerChannel;
        // The correlation of the two channels, from -1 to 1. If the right channel is the exact
        // negative of the left, r is about -1 and the frame counts as anti-phase. The tiny addend
        // keeps silence from dividing by zero: r becomes 0 and the frame counts as in phase.
        const double r = (cross - static_cast<double>(meanL) * meanR) /
                         (std::sqrt(static_cast<double>(varL) * varR) + 1e-10);
        if (r < -0.8) {
            ++m_nAntiPhase;
        } else {
            ++m_nInPhase;
        }
        // Decided once, on the 100th frame, and kept until the next start. A tie counts as
        // anti-phase: 50 frames against 50 turn the left channel.
        if (m_nStereoFrames == 100 && m_nAntiPhase >= m_nInPhase) m_fNearGains[0] = -1.0f;
        ++m_nStereoFrames;
    }
    if (m_pAec != nullptr) {
        m_pAec->MixNearEnd(m_left, m_right, m_fNearGains, samplesPerChannel, m_mono);
    } else {
        std::fill(m_mono, m_mono + samplesPerChannel, int16_t{0});
    }
}

// Runs the canceller on one frame, in the order far end first, then microphone, so that the
// reference is in place when the echo is removed. If processing fails, the frame still leaves the
// node, converted but otherwise unprocessed.
void CAecmAec::Process3A(CDatBuf* pending, CDatBuf* out) {
    // The exchange takes the request and resets it in one step, so a request made at the same
    // moment is not lost. The buffer already drawn into m_pFar is not affected.
    if (m_bClearFar.exchange(false)) m_oFarQueue.Clear();
    if (m_bAecmAecOn) HandFarEnd();
    out->m_nFlags = pending->m_nFlags;
    out->m_llTS = pending->m_llTS;
    out->m_llSysTime = pending->m_llSysTime;
    std::span<uint8_t> near = pending->Payload();
    // The copy is capped at the node's own array. Working on it leaves the incoming block
    // untouched and keeps the interleaved original at hand for the conversion at the end.
    const int nearBytes = std::min(static_cast<int>(near.size()), static_cast<int>(sizeof(m_nearCopy)));
    std::memcpy(m_nearCopy, near.data(), static_cast<size_t>(nearBytes));
    const int inCh = m_pInType->GetDetails()->nChannels;
    const int perChannel = nearBytes / 2 / inCh;
    const int16_t* nearMono = m_nearCopy;
    if (inCh == 2) {
        StereoToMono(m_nearCopy, perChannel);
        nearMono = m_mono;
    }
    CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
    CZOFTDataObserver* obs = CZOFTDataObserver::GetDataObServerInstance();
    const bool karaoke = obs != nullptr && obs->isenable(eMixToSend);
    // Starts as a failure, so a missing canceller or an output buffer that is too small leads to
    // the conversion path below without a case of its own.
    int rc = -3;
    int outSamples = 0;
    int echoFlag = 0;
    std::span<uint8_t> dst = BufRoom(out);
    const int outCh = m_pOutType != nullptr ? m_pOutType->GetDetails()->nChannels : 1;
    if (m_pAec != nullptr) {
        // m_bWWise alone is enough. Otherwise three conditions must hold together: no karaoke,
        // device scene 8 and the m_bRnn setting.
        const bool rnn = stat->m_bWWise || (!karaoke && NodeDevScene() == 8 && stat->m_bRnn);
        m_pAec->SetRnnMode(rnn ? 1 : 0);
        m_pAec->SetHeadsetOn(CZOFTEngineStat::isHeadSetOn() ? 1 : 0);
        m_pAec->EnableKaraokMode(karaoke ? 1 : 0);
        // The unit writes mono; stereo output is widened in place below, so it needs twice the room.
        if (static_cast<int>(dst.size()) >= static_cast<int>(sizeof(m_nearCopy))) {
            rc = m_pAec->Process(nearMono, perChannel, reinterpret_cast<int16_t*>(dst.data()), &outSamples,
                                 &echoFlag, m_bAecmAecOn, m_bAecmAecNSOn);
        }
        stat->m_nNSState = m_pAec->GetRnnState();
        if (const int delay = m_pAec->GetDelay(); delay != m_nLastDelay) {
            // The canceller moved its alignment (a changed echo path): its filter starts again.
            ZoftLogPrintf(2, __FILE__, __LINE__,
                          "[CAecmAec] echo delay moved from %d to %d at frame %u; far end queued %d, ran dry %u, "
                          "dropped %u, passed over %u\n",
                          m_nLastDelay, delay, m_nFrames, m_oFarQueue.GetCount(), m_nFarDry, m_nFarDropped.load(),
                          m_nFarTrimmed);
            m_nLastDelay = delay;
        }
        if (m_nFrames % 511 == 0) {
            ZoftLogPrintf(2, __FILE__, __LINE__,
                          "[CAecmAec]::Aecmaec_Process %X. delay: %d, far end queued %d, ran dry %u, "
                          "dropped %u, passed over %u\n",
                          static_cast<unsigned>(rc), m_pAec->GetDelay(), m_oFarQueue.GetCount(), m_nFarDry,
                          m_nFarDropped.load(), m_nFarTrimmed);
        }
    } else {
        stat->m_nNSState = -3;
    }
    if (rc == 0) {
        auto* s = reinterpret_cast<int16_t*>(dst.data());
        if (outCh == 2) {
            // Widens mono to stereo in place, from the end backwards: with 480 samples, the last
            // one goes to positions 958 and 959 first. Going forwards, the first step would
            // overwrite s[1] before it was read.
            for (int i = outSamples - 1; i >= 0; --i) s[2 * i] = s[2 * i + 1] = s[i];
            outSamples *= 2;
        }
        out->m_nLength = outSamples * 2;
        out->m_nAux4 = static_cast<uint32_t>(echoFlag);
        // The output holds older capture than the frame that came in: the send delay counts it.
        stat->m_nCapDspDelayMs = (m_pAec->LatencyUs(m_bAecmAecOn, m_bAecmAecNSOn) + 500) / 1000;
        return;
    }
    if (rc == -5) m_nError |= AEC_ERR_LENGTH;
    if (rc == -3) m_nError |= AEC_ERR_PROCESS_NULL;
    if (rc == -1) m_nError |= AEC_ERR_PROCESS;
    if (m_nFrames % 511 == 0) ZoftLogPrintf(0, __FILE__, __LINE__, "[CAecmAec]::Aecmaec_Process error. \n");
    stat->m_nCapDspDelayMs = 0;
    // Converts the copy of the original input, not the mono mix, because the converter is set up
    // for the microphone's own channel count.
    const int n = m_oFmtConv.Process(reinterpret_cast<const uint8_t*>(m_nearCopy), nearBytes, dst.data(),
                                     static_cast<int>(dst.size()));
    out->m_nLength = std::max(0, n);
    out->m_nAux4 = 0;
    if (m_nFrames % 511 == 0) {
        ZoftLogPrintf(2, __FILE__, __LINE__,
                      "[CAecmAec]::m_oFmtConv.Process.nInLen:%d, nOutLen:%d, rlen:%d \n", nearBytes,
                      static_cast<int>(dst.size()), n);
    }
}

// Takes a 4-byte integer from 0 to 3 for either option. The value goes straight to the running
// canceller and is not stored in the node, so before StartParser or after StopParser the call
// returns -1.
int CAecmAec::SetAecOption(const char* name, void* value, int len) {
    if (name == nullptr || value == nullptr || len <= 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "CAecmAec Set AEC Option Error Param Input!");
        return -1;
    }
    const bool aec = std::strcmp(name, "OptAecLevel") == 0;
    const bool ans = std::strcmp(name, "OptAnsLevel") == 0;
    if ((aec || ans) && len == 4 && m_pAec != nullptr) {
        int32_t v = 0;
        // Copied bytewise because the caller's pointer need not be aligned for an int32_t.
        std::memcpy(&v, value, 4);
        if (v < 0 || v > 3) {
            ZoftLogPrintf(1, __FILE__, __LINE__,
                          aec ? "CAecmAec Set Aec Option Error Param Value!"
                              : "CAecmAec Set ANS Level Option Error Param Value!");
            return -1;
        }
        if (aec) {
            // The option and the canceller's level run in opposite directions: option 0 becomes 4,
            // 1 becomes 2, 2 becomes 1 and 3 becomes 0.
            static constexpr int kLevels[4] = {4, 2, 1, 0};
            m_pAec->SetSuppressionLevel(kLevels[v]);
            ZoftLogPrintf(2, __FILE__, __LINE__, "CAecmAec Set AEC Level Option = %d success!", v);
        } else {
            m_pAec->SetNRpolicy(v);
            ZoftLogPrintf(2, __FILE__, __LINE__, "CAecmAec Set ANS Level Option = %d success!", v);
        }
        return 0;
    }
    ZoftLogPrintf(1, __FILE__, __LINE__, "CAecmAec Set Aec Option Error Option input!");
    return -1;
}

// The counterpart of SetAecOption. Without a suppressor it returns -3 but still writes a value: 3
// for the echo level and 0 for the noise level.
int CAecmAec::GetAecOption(const char* name, void* value, int len) {
    if (name == nullptr || value == nullptr || len <= 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "CAecmAec Get AEC Option Error Param Input!");
        return -1;
    }
    const bool aec = std::strcmp(name, "OptAecLevel") == 0;
    const bool ans = std::strcmp(name, "OptAnsLevel") == 0;
    if (!(aec || ans) || len != 4 || m_pAec == nullptr) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "CAecmAec Get Aec Option Error Option input!");
        return -1;
    }
    int32_t v = 0;
    // Begins with the caller's own value, so a level or policy outside the known range hands that
    // value back unchanged.
    std::memcpy(&v, value, 4);
    int rc = 0;
    if (aec) {
        const int level = m_pAec->HasSuppressor() ? m_pAec->GetSuppressionLevel() : -1;
        if (!m_pAec->HasSuppressor()) {
            v = 3;
            rc = -3;
        } else if (level == 4) {
            v = 0;
        } else if (level == 2 || level == 3) {
            // Level 3 has no option of its own and is reported as 1, like level 2. Writing option
            // 1 back would therefore set level 2.
            v = 1;
        } else if (level == 1) {
            v = 2;
        } else if (level == 0) {
            v = 3;
        }
        ZoftLogPrintf(2, __FILE__, __LINE__, "CAecmAec Get AEC Level Option = %d lRet=%d!", level, rc);
    } else {
        if (!m_pAec->HasSuppressor()) {
            v = 0;
            rc = -3;
        } else if (const int policy = m_pAec->GetNRpolicy(); policy >= 0 && policy <= 3) {
            v = policy;
        }
        ZoftLogPrintf(2, __FILE__, __LINE__, "CAecmAec Get ANS Level Option = %d lRet=%d!", v, rc);
    }
    std::memcpy(value, &v, 4);
    return rc;
}

// States are reported as 1 for on and 2 for off, so 0 does not stand for off here.
void CAecmAec::GetAecInfoStatistic(tagAECInfo_t* info) {
    if (info == nullptr) return;
    *info = {};
    info->nAecState = m_bAecmAecOn ? 1 : 2;
    info->nNsState = m_bAecmAecNSOn ? 1 : 2;
    std::copy(std::begin(m_nCounters), std::end(m_nCounters), info->nCounters);
}

}  // namespace TE
