#include "engine/device/audio_unit_render.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/device/audio_unit_generic_impl.h"
#include "engine/device/dev_error.h"
#include "engine/device/zoft_audio_object.h"
#include "engine/observer/data_observer.h"
#include "engine/os/tick_count.h"
#include "engine/os/zoft_log.h"

namespace TE {

CAudioUnitRender* CAudioUnitRender::Create() {
    auto* node = new (std::nothrow) CAudioUnitRender();
    if (node == nullptr)
        ZoftLogPrintf(2, __FILE__, __LINE__, "[ERROR][AURnd][Create] Create Object Failed, %s.\n",
                      "out of memory");
    return node;
}

CAudioUnitRender::~CAudioUnitRender() = default;

int CAudioUnitRender::BeforeStartParser() {
    GetSharedAudioUnitGenericInstance()->RegisterCallbackContext(eZoftAudioUnitPlayout, this);
    return 0;
}

int CAudioUnitRender::InitDevice() {
    CSysAutoLock guard(&m_oLock);
    AudioUnitGenericImpl* unit = GetSharedAudioUnitGenericInstance();
    if (unit->InitAudioUnit() != 0) {
        ReportDevErrorBit(kDevErrRndInit);
        return -1;
    }
    m_nRndSr = unit->GetRndSr();
    m_nRndCh = unit->GetRndCh();
    m_remainder.assign(static_cast<size_t>(m_nRndSr) * m_nRndCh * 2, 0);
    m_pulled.reserve(m_remainder.size());
    m_nRemainBytes = m_nRemainOffset = 0;
    m_bReady = false;
    m_nCallbackCount = 0;
    if (CZOFTDataObserver* observer = CZOFTDataObserver::GetDataObServerInstance())
        m_sigSystemPlayStarted.connect(observer, &CZOFTDataObserver::OnSystemPlayStarted);
    return 0;
}

int CAudioUnitRender::UninitDevice() {
    CSysAutoLock guard(&m_oLock);
    GetSharedAudioUnitGenericInstance()->UninitAudioUnit();
    m_remainder.clear();
    m_nRemainBytes = m_nRemainOffset = 0;
    if (CZOFTDataObserver* observer = CZOFTDataObserver::GetDataObServerInstance())
        m_sigSystemPlayStarted.disconnect(observer);
    return 0;
}

int CAudioUnitRender::StartDevice() {
    const int status = GetSharedAudioUnitGenericInstance()->StartPlayout();
    if (status != 0) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[AURnd][StartDevice] Start %d.\n", status);
        ReportDevErrorBit(kDevErrRndStart);
        return status;
    }
    m_nDevState = kDevStarted;
    return 0;
}

int CAudioUnitRender::StopDevice() {
    m_nDevState = 0;
    const int status = GetSharedAudioUnitGenericInstance()->StopPlayout();
    if (status != 0) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[AURnd][StopDevice] Stop %d.\n", status);
        ReportDevErrorBit(kDevErrRndStop);
    }
    return status;
}

int32_t CAudioUnitRender::AUCallbackHandler(uint32_t*, const void*, uint32_t, uint32_t,
                                            ZoftAudioBufferList* data, bool formatChanged) {
    m_oDevEvent.Signal();
    if (m_oLock.TryAcquire() != 0) return 0;
    if (m_bStop || m_remainder.empty() || data == nullptr) {
        m_oLock.Release();
        return 0;
    }
    if (formatChanged) std::fill(m_remainder.begin(), m_remainder.end(), 0);
    const uint32_t now = static_cast<uint32_t>(xc_time_of_day_ms());
    if (m_nCallbackCount == 0) m_nLastCallbackMs = now;
    if (!m_bReady) {
        if (m_nCallbackCount > 4) {
            m_bReady = true;
            ZoftLogPrintf(2, __FILE__, __LINE__, " AUCallbackHandler 2,Report COMP_EVT_RND_READY,time: %d\n",
                          static_cast<int>(now - m_nLastCallbackMs));
            NotifyEngineEvent(kEventRenderReady);
        } else {
            const uint32_t gap = now - m_nLastCallbackMs;
            ZoftLogPrintf(2, __FILE__, __LINE__,
                          " AUCallbackHandler,Recv Playout callback, cnt:%d, last playcallback gap: %u\n",
                          m_nCallbackCount, gap);
            if (gap >= 100) {
                m_bReady = true;
                ZoftLogPrintf(2, __FILE__, __LINE__,
                              " AUCallbackHandler 1,Report COMP_EVT_RND_READY,time: %d\n",
                              static_cast<int>(gap));
                NotifyEngineEvent(kEventRenderReady);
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
    m_oLock.Release();
    return 0;
}

int CAudioUnitRender::GetDataToPlay(uint8_t* dst, int length) {
    if (m_nDevState != kDevStarted) return -1;
    if (m_bPlayReadyPending) {
        OnPlayReady();
        m_bPlayReadyPending = false;
        ZoftLogPrintf(2, __FILE__, __LINE__, " System Play is Ready\n");
    }
    if (m_nRemainBytes >= length) {
        std::memcpy(dst, m_remainder.data() + m_nRemainOffset, static_cast<size_t>(length));
        m_nRemainOffset += length;
        m_nRemainBytes -= length;
        return 0;
    }
    int filled = m_nRemainBytes;
    std::memcpy(dst, m_remainder.data() + m_nRemainOffset, static_cast<size_t>(filled));
    m_nRemainBytes = m_nRemainOffset = 0;
    for (;;) {
        m_pulled.clear();
        const uint64_t begin = xc_tick_count();
        const int status = PullInput(&m_pulled);
        const uint64_t spent = xc_tick_count() - begin;
        if (spent > 60)
            ZoftLogPrintf(2, __FILE__, __LINE__, "*******PullData has spent %ums\n",
                          static_cast<unsigned>(spent));
        if (status != 0 || m_pulled.empty()) return -1;
        const int got = static_cast<int>(m_pulled.size());
        if (filled + got < length) {
            std::memcpy(dst + filled, m_pulled.data(), static_cast<size_t>(got));
            filled += got;
            continue;
        }
        const int take = length - filled;
        std::memcpy(dst + filled, m_pulled.data(), static_cast<size_t>(take));
        // What does not fit waits for the next callback (at most the remainder's one second).
        const int rest = std::min(got - take, static_cast<int>(m_remainder.size()));
        std::memcpy(m_remainder.data(), m_pulled.data() + take, static_cast<size_t>(rest));
        m_nRemainBytes = rest;
        return 0;
    }
}

int CAudioUnitRender::GetInputType(int pin, int, CParStrmType** out) {
    if (pin != 0 || out == nullptr) return static_cast<int>(0x80000002);
    AudioUnitGenericImpl* unit = GetSharedAudioUnitGenericInstance();
    CPCMStrmType* type = nullptr;
    if (CPCMStrmType::Create(&type, unit->GetRndSr(), unit->GetRndCh(), 16, 200000) != 0 || type == nullptr)
        return -1;
    *out = type;
    return 0;
}

int CAudioUnitRender::CheckType(CPCMStrmType* type) {
    if (type == nullptr) return 0;
    StrmTypeDetails_t details{};
    type->GetDetails(&details);
    AudioUnitGenericImpl* unit = GetSharedAudioUnitGenericInstance();
    return details.nSampleRate == unit->GetRndSr() && details.nChannels == unit->GetRndCh() ? 0 : -1;
}

int CAudioUnitRender::GetBufSizetoPlayout() {
    if (m_nRndCh <= 0 || m_nRndSr <= 0) return 0;
    // Bytes per second of 16-bit audio are channels × rate × 2.
    return static_cast<int>(static_cast<double>(m_nRemainBytes) / (m_nRndCh * m_nRndSr * 2.0) * 1000.0);
}

int CAudioUnitRender::WriteToDevice(const uint8_t*, int length, int* written) {
    if (written) *written = length;
    return 0;
}

int CAudioUnitRender::OnVolLinear(uint32_t v) {
    m_fLinearGain = v <= 65535 ? static_cast<float>(v) / 65535.0f : 1.0f;
    return 0;
}

int CAudioUnitRender::GetVolLinear(uint32_t* v) {
    if (v == nullptr) return static_cast<int>(0x80000002);
    *v = std::min<uint32_t>(static_cast<uint32_t>(m_fLinearGain * 65535.0f + 0.5f), 65535);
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

int CAudioUnitRender::SelDev(int index) {
    uint32_t id = 0;
    const int status = ZoftAudioObjectSelectDevice(kZoftScopeOutput, index, "CAudioUnitRender::SelDev", &id);
    if (status != 0) return status;
    // Takes effect at the next initialisation of the device unit.
    return GetSharedAudioUnitGenericInstance()->SetPlaybackAudioDeviceID(id);
}

}  // namespace TE
