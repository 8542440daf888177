/*
 * Plays the graph's audio through the shared audio unit, which calls this node for each block of
 * playout. The node registers itself with the unit, opens it, and starts or stops playout; the
 * blocks themselves are filled in the unit's callback by pulling from the input link. After each
 * initialisation the callback answers with silence for a few rounds, then reports render ready
 * once and lets audio through. One lock keeps initialisation and uninitialisation apart from the
 * callback, which only tries it.
 */
#include "engine/device/audio_unit_render.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/device/audio_unit_generic_impl.h"
#include "engine/device/dev_error.h"
#include "engine/device/zoft_audio_object.h"
#include "engine/graph/par_ctx.h"
#include "engine/observer/data_observer.h"
#include "engine/os/tick_count.h"
#include "engine/os/zoft_log.h"

namespace TE {

// Returns null, after logging, when memory runs out, because the nothrow form of new raises no
// exception.
CAudioUnitRender* CAudioUnitRender::Create() {
    auto* node = new (std::nothrow) CAudioUnitRender();
    if (node == nullptr)
        ZoftLogPrintf(2, __FILE__, __LINE__, "[ERROR][AURnd][Create] Create Object Failed, %s.\n",
                      "out of memory");
    return node;
}

CAudioUnitRender::CAudioUnitRender() : CAudRndBase("AudioUnitRender") {}

CAudioUnitRender::~CAudioUnitRender() = default;

int CAudioUnitRender::BeforeStartParser() {
    GetSharedAudioUnitGenericInstance()->RegisterCallbackContext(eZoftAudioUnitPlayout, this);
    return 0;
}

// The rate and channel count are read only once the unit has opened. Clearing the ready flag and
// the count makes each initialisation go through the silent warm-up in AUCallbackHandler again.
int CAudioUnitRender::InitDevice() {
    CSysAutoLock guard(&m_oRndLock);
    AudioUnitGenericImpl* unit = GetSharedAudioUnitGenericInstance();
    if (unit->InitAudioUnit() != 0) {
        ReportDevErrorBit(kDevErrRndInit);
        return -1;
    }
    m_nRndSr = unit->GetRndSr();
    m_nRndCh = unit->GetRndCh();
    m_bReady = false;
    m_nCallbackCount = 0;
    m_bInited = true;
    return 0;
}

// Clearing m_bInited matters even when the unit stays open for a running capture side: later
// playout callbacks then return early instead of pulling from the graph.
int CAudioUnitRender::UninitDevice() {
    CSysAutoLock guard(&m_oRndLock);
    GetSharedAudioUnitGenericInstance()->UninitAudioUnit();
    m_bInited = false;
    return 0;
}

// Runs without m_oRndLock. The unit's status goes back to the caller unchanged, and a failure also
// sets an error bit.
int CAudioUnitRender::StartDevice() {
    const int status = GetSharedAudioUnitGenericInstance()->StartPlayout();
    if (status != 0) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[AURnd][StartDevice] Start %d.\n", status);
        ReportDevErrorBit(kDevErrRndStart);
    }
    return status;
}

int CAudioUnitRender::StopDevice() {
    const int status = GetSharedAudioUnitGenericInstance()->StopPlayout();
    if (status != 0) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[AURnd][StopDevice] Stop %d.\n", status);
        ReportDevErrorBit(kDevErrRndStop);
    }
    return status;
}

int32_t CAudioUnitRender::AUCallbackHandler(uint32_t*, const void*, uint32_t, uint32_t,
                                            ZoftAudioBufferList* data, bool formatChanged) {
    // Set before the early returns, so the event is signalled even by a callback that plays
    // nothing.
    m_oRndEvent.Set();
    // Trying instead of waiting keeps the audio thread from blocking behind InitDevice or
    // UninitDevice. No guard object holds the lock, so each exit below must release it.
    if (m_oRndLock.TryAcquire() != 0) return 0;
    if (m_bStop || !m_bInited || data == nullptr) {
        m_oRndLock.Release();
        return 0;
    }
    if (formatChanged) m_sigRndFmtChange.emit();
    const uint32_t now = static_cast<uint32_t>(xc_time_of_day_ms());
    // The first callback has no predecessor, so its gap is made 0 and cannot trigger the 100 ms
    // rule below.
    if (m_nCallbackCount == 0) m_nLastCallbackMs = now;
    if (!m_bReady) {
        // The count rises by one per silent callback, so callbacks one to five see 0 to 4 and the
        // sixth sees 5, becomes ready and already plays audio.
        if (m_nCallbackCount > 4) {
            m_bReady = true;
            ZoftLogPrintf(2, __FILE__, __LINE__, " AUCallbackHandler 2,Report COMP_EVT_RND_READY,time: %d\n",
                          static_cast<int>(now - m_nLastCallbackMs));
            if (m_pCtx) m_pCtx->HandleEngineEvent(kEventRenderReady, 0, 0);
        } else {
            // Unsigned subtraction gives the right gap even when the 32-bit millisecond clock
            // wraps between two callbacks.
            const uint32_t gap = now - m_nLastCallbackMs;
            ZoftLogPrintf(2, __FILE__, __LINE__,
                          " AUCallbackHandler,Recv Playout callback, cnt:%d, last playcallback gap: %u\n",
                          m_nCallbackCount, gap);
            // A gap of 100 ms or more ends the warm-up early, for example at the third callback,
            // so slow callbacks do not prolong the silence.
            if (gap >= 100) {
                m_bReady = true;
                ZoftLogPrintf(2, __FILE__, __LINE__,
                              " AUCallbackHandler 1,Report COMP_EVT_RND_READY,time: %d\n",
                              static_cast<int>(gap));
                if (m_pCtx) m_pCtx->HandleEngineEvent(kEventRenderReady, 0, 0);
            }
            m_nCallbackCount += 1;
            m_nLastCallbackMs = now;
        }
    }
    ZoftAudioBuffer& buf = data->mBuffers[0];
    if (m_bReady)
        GetDataToPlay(static_cast<uint8_t*>(buf.mData), static_cast<int>(buf.mDataByteSize));
    else
        std::memset(buf.mData, 0, buf.mDataByteSize);
    m_oRndLock.Release();
    return 0;
}

int CAudioUnitRender::GetDataToPlay(uint8_t* dst, int length) {
    if (m_nState != STARTED) return -1;
    // One-shot: the signal goes out with the first pull in the started state, then the flag is
    // cleared.
    if (m_bPlayReadyPending) {
        m_sigPlayStarted.emit();
        m_bPlayReadyPending = false;
        ZoftLogPrintf(2, __FILE__, __LINE__, " System Play is Ready\n");
    }
    // The base pulls from the input link (gain, meter and clock included) and keeps the bytes of a
    // pulled buffer that do not fit for the next call.
    return FillFromGraph(dst, length) == length ? 0 : -1;
}

// Offers one format, 16-bit at the unit's rate and channel count, whatever type index is asked
// for. On failure the output pointer is left unwritten.
int CAudioUnitRender::GetInputType(int pin, int, CParStrmType** out) {
    if (pin != 0 || out == nullptr) return static_cast<int>(0x80000002);
    AudioUnitGenericImpl* unit = GetSharedAudioUnitGenericInstance();
    CPCMStrmType* type = nullptr;
    if (CPCMStrmType::Create(&type, unit->GetRndSr(), unit->GetRndCh(), 16, 200000) != 0 || type == nullptr)
        return -1;
    *out = type;
    return 0;
}

// A null type is accepted. Otherwise only rate and channels must match the unit; the sample width
// is not compared.
int CAudioUnitRender::CheckType(CParStrmType* type) {
    if (type == nullptr) return 0;
    StrmTypeDetails_t details{};
    type->GetDetails(&details);
    AudioUnitGenericImpl* unit = GetSharedAudioUnitGenericInstance();
    return details.nSampleRate == unit->GetRndSr() && details.nChannels == unit->GetRndCh()
               ? 0
               : static_cast<int>(0xFFFFFFFF);
}

// Gives the leftover bytes as milliseconds: 960 bytes at 48000 Hz mono are 960 / 96000 s, so 10.
// The guard avoids dividing by zero before the format is known.
int CAudioUnitRender::GetBufSizetoPlayout() {
    if (m_nRndCh <= 0 || m_nRndSr <= 0) return 0;
    // Bytes per second of 16-bit audio are channels × rate × 2.
    return static_cast<int>(static_cast<double>(LeftoverBytes()) / (m_nRndCh * m_nRndSr * 2.0) * 1000.0);
}

// Reports the whole length as written without touching the data, since audio leaves through the
// callback's buffer.
int CAudioUnitRender::WriteToDevice(uint8_t*, int length, int* written) {
    if (written) *written = length;
    return 0;
}

// Maps 0 to 65535 onto a gain of 0 to 1; larger values give full gain.
int CAudioUnitRender::OnVolLinear(uint32_t v) {
    m_fLinearGain = v <= 65535 ? static_cast<float>(v) / 65535.0f : 1.0f;
    return 0;
}

// Adding 0.5 rounds to the nearest step, so a volume set as 32768 reads back as 32768 rather than
// being truncated to 32767 by float error.
int CAudioUnitRender::GetVolLinear(uint32_t* v) {
    if (v == nullptr) return static_cast<int>(0x80000002);
    *v = std::min<uint32_t>(static_cast<uint32_t>(m_fLinearGain * 65535.0f + 0.5f), 65535);
    return 0;
}

int CAudioUnitRender::GetSelDev(int* index) {
    if (index == nullptr) return static_cast<int>(0x80000002);
    *index = 0;
    return 0;
}

int CAudioUnitRender::GetDevCnt(int* n) {
    if (n == nullptr) return static_cast<int>(0x80000002);
    *n = ZoftAudioObjectDevicesNumber(kZoftScopeOutput);
    return 0;
}

int CAudioUnitRender::GetDevName(int index, char* name, int nameLen, char* id, int idLen) {
    return ZoftAudioObjectOutputDeviceDescription(static_cast<uint32_t>(index), name,
                                                  static_cast<uint32_t>(nameLen), id, idLen);
}

// A failed lookup returns before the unit is told, so the earlier choice of speaker stays.
int CAudioUnitRender::SelDev(int index) {
    uint32_t id = 0;
    const int status = ZoftAudioObjectSelectDevice(kZoftScopeOutput, index, "CAudioUnitRender::SelDev", &id);
    if (status != 0) return status;
    // Takes effect at the next initialisation of the device unit.
    return GetSharedAudioUnitGenericInstance()->SetPlaybackAudioDeviceID(id);
}

}  // namespace TE
