/*
 * Moves PCM between the voice engine and application callbacks through numbered data points, each
 * with its own lock, ring, format and callback list. For ring-backed points the engine calls
 * WriteData or ReadData, while a 20 ms tick thread runs the callbacks: a push hands out what the
 * ring holds, a pull mixes what the callbacks supply into the ring. UserDefinedVoiceDispose and
 * NotifyNetStream run callbacks directly on the calling thread, and ExternalFeed drives the device
 * callbacks with audio from the application. The data paths do nothing while the tick thread is
 * stopped or the engine is paused.
 */
#include "engine/observer/data_observer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "engine/codec/fdk_aac_dec.h"
#include "engine/observer/volume_table.h"
#include "engine/os/log_element.h"
#include "engine/os/tick_count.h"
#include "engine/os/zoft_log.h"
#include "engine/stat/engine_stat.h"

namespace TE {

// Log names indexed by point number, so the order has to follow the point enumeration: entry 5 is
// the net stream, entry 12 the speaker loopback.
const char* const strArray[DATA_SRC_COUNT] = {
    "eMic",
    "eMixToSend",
    "eSend",
    "eMixToPlay",
    "ePlay",
    "eNetStream",
    "eVoiceDispose",
    "eSyncMixtosend",
    "eSrcAACRawSzoftm ",
    "eLoopback",
    "sSrcExternalCap",
    "sSrcExternalRnd",
    "sSrcSpeakerLoopback",
    "eSrcSyncMixtoPlay",
    "eSrcSyncMic",
    "eSrcSyncPlay",
    "eSrcSyncSend",
    "eSrcSyncSpeaker",
    "eSrcOutLoopback",
    "eSrcMixNetStream",
    "eSrcPostMixToPlay",
};

namespace {

constexpr int kAcceptedRates[] = {8000, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
constexpr int kRingDefault = 46080;      // 240 ms of 48000 Hz stereo
constexpr int kRingExternalCap = 76800;  // 400 ms of 48000 Hz stereo
constexpr int kRingLoopback = 7680;
constexpr int kRingLoopbackHfp = 38400;
// Room for two 20 ms frames of 48000 Hz stereo (2 x 3840 bytes).
constexpr int kWorkBytes = 7680;
constexpr int kTickMs = 20;

std::mutex g_instanceLock;
CZOFTDataObserver* g_instance = nullptr;
int g_instanceCount = 0;
// Flags of g_instance, kept in step with it under g_instanceLock so the receive and send paths can
// read them per packet without taking the lock. They fill a cache line of their own: the audio
// threads take g_instanceLock every frame, and a flag beside the lock word would be fetched from
// their core by every packet.
struct alignas(64) InstanceFlags {
    // The pause flag (false without an instance).
    std::atomic<bool> paused{false};
    // The net-stream point is enabled.
    std::atomic<bool> netStream{false};
};
InstanceFlags g_instanceFlags;

// These counters belong to the process, not to an instance, so they go on counting when the
// observer is destroyed and made again.
std::atomic<int> g_emptyReadPlay{0};
std::atomic<int> g_emptyReadSend{0};

bool AcceptedRate(int rate) {
    return std::find(std::begin(kAcceptedRates), std::end(kAcceptedRates), rate) != std::end(kAcceptedRates);
}

// Bytes in 20 ms of 16-bit audio: rate x channels x 2 / 50, shortened to / 25. For example 48000
// Hz stereo gives 3840 and 16000 Hz mono gives 640.
int FrameBytes(const CZOFTDataInterface::audio_param& f) {
    return f.sampleRate * f.channels / 25;
}

bool IsFadePoint(int src) {
    return src == eMixToSend || src == eMixToPlay || src == eSyncMixtosend;
}

// At these points callbacks supply audio to be mixed; at the others they are handed audio.
// UserDefinedVoiceDispose picks its whole course of action by this test.
bool IsMixPoint(int src) {
    return src == eMixToSend || src == eMixToPlay || src == eSyncMixtosend || src == eSrcSyncMixtoPlay;
}

uint32_t DefaultClock() {
    return static_cast<uint32_t>(xc_tick_count());
}

int16_t* Samples(uint8_t* p) {
    return reinterpret_cast<int16_t*>(p);
}

// Holds a point's lock for a scope.
class PointGuard {
public:
    // Guards nest on one thread, for example RegInternal calls enable, which locks the same point
    // again. CSysLock therefore has to allow its owner to take it a second time.
    explicit PointGuard(CSysLock& lock) : m_lock(lock) { m_lock.Acquire(); }
    ~PointGuard() { m_lock.Release(); }
    PointGuard(const PointGuard&) = delete;
    PointGuard& operator=(const PointGuard&) = delete;

private:
    CSysLock& m_lock;
};

}  // namespace

// Runs inside CreateInstance with g_instanceLock held. That mutex is not recursive, so neither the
// constructor nor the two factories may call GetDataObServerInstance or anything that ends in
// PublishPause or PublishNetStream.
CZOFTDataObserver::CZOFTDataObserver(AccompanyFactoryFn players, RecordFactoryFn recorder)
    : m_pClock(DefaultClock) {
    SetThreadName("DataObserver");
    // The reference for an untouched buffer: PullDataInternal fills its read buffer with the same
    // byte and compares after the callback.
    std::memset(m_pattern, 0x7F, sizeof(m_pattern));
    m_points[eLoopback].fmt = {16000, 1, 16};
    m_points[eSrcAACRawSzoftm].encoded = true;
    // Point 12 carries the loopback between the pre-processing and mixer nodes and stays enabled.
    AllocateRingBuffer(sSrcSpeakerLoopback);
    m_points[sSrcSpeakerLoopback].enabled = true;
    if (players != nullptr) {
        m_pAccompany = players(0, this);
        // Player index 0 is the accompaniment, so effect slot i gets index i + 1.
        for (int i = 0; i < EFFECT_SLOTS; ++i) m_effects[i].player = players(i + 1, this);
    }
    if (recorder != nullptr) m_pRecorder = recorder(this);
    if (CZOFTEngineStat::HasInstance())
        CZOFTEngineStat::GetEngineStatInstance()->onReportEnginePauseStat(false);
}

// The tick thread ends first, so no tick can be using a player, a record or a ring while these are
// taken down.
CZOFTDataObserver::~CZOFTDataObserver() {
    StopTickThread();
    stopAllEffects();
    if (m_pAccompany) m_pAccompany->StopAccompany(0);
    if (m_pRecorder) m_pRecorder->StopRecord();
    for (int src = 0; src < DATA_SRC_COUNT; ++src) unreg_all(src);
    ZoftLogPrintf(2, __FILE__, __LINE__, "CZOFTDataObserver::~CZOFTDataObserver");
    // The players and the recorder go before the points they are registered at.
    for (EffectSlot& e : m_effects) e.player.reset();
    m_pAccompany.reset();
    m_pRecorder.reset();
}

// The pointer is not counted. It stays valid only while some CreateInstance call has not yet been
// matched by DestroyInstance, so a caller must be covered by such a call for as long as it uses
// the pointer.
CZOFTDataObserver* CZOFTDataObserver::GetDataObServerInstance() {
    std::lock_guard<std::mutex> lock(g_instanceLock);
    return g_instance;
}

bool CZOFTDataObserver::IsEnginePausedNow() {
    return g_instanceFlags.paused.load();
}

bool CZOFTDataObserver::IsNetStreamWantedNow() {
    return g_instanceFlags.netStream.load();
}

void CZOFTDataObserver::PublishNetStream() {
    // As PublishPause: the point's flag is read under the lock, after the caller's own store.
    std::lock_guard<std::mutex> lock(g_instanceLock);
    if (g_instance == this) g_instanceFlags.netStream.store(m_points[eNetStream].enabled.load());
}

void CZOFTDataObserver::PublishPause() {
    // The flag is read under the lock after this observer's own store, so whichever of two racing
    // callers publishes last publishes the flag's final value.
    std::lock_guard<std::mutex> lock(g_instanceLock);
    if (g_instance == this) g_instanceFlags.paused.store(m_bEnginePause.load());
}

// Only the call that raises the count from 0 builds the observer and uses the two factories. Later
// calls ignore their arguments and return the same object, and each needs its own DestroyInstance.
CZOFTDataObserver* CZOFTDataObserver::CreateInstance(AccompanyFactoryFn players, RecordFactoryFn recorder) {
    std::lock_guard<std::mutex> lock(g_instanceLock);
    ZoftLogPrintf(2, __FILE__, __LINE__, "CZOFTDataObserver [%s] entry, ins_count_: %d", "CreateInstance",
                  g_instanceCount);
    if (g_instanceCount == 0) {
        g_instance = new CZOFTDataObserver(players, recorder);
        SetEncodedStreamSink(g_instance);
    }
    ++g_instanceCount;
    ZoftLogPrintf(2, __FILE__, __LINE__, "CZOFTDataObserver [%s] exit, ins_count_: %d", "CreateInstance",
                  g_instanceCount);
    return g_instance;
}

// A call without a matching CreateInstance finds the count at 0 and does nothing.
void CZOFTDataObserver::DestroyInstance() {
    CZOFTDataObserver* gone = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_instanceLock);
        if (g_instanceCount == 0) return;
        if (--g_instanceCount == 0) {
            // The global pointer and its flags are cleared under one lock, so the per-packet
            // readers see false from here on and a late publish by the dying instance no longer
            // matches g_instance.
            gone = std::exchange(g_instance, nullptr);
            g_instanceFlags.paused.store(false);
            g_instanceFlags.netStream.store(false);
            SetEncodedStreamSink(nullptr);
        }
    }
    // Deleted after the lock is released, because the destructor stops the thread and switches
    // points off, and both can end in a publish call that takes g_instanceLock.
    delete gone;
}

bool CZOFTDataObserver::ValidSrc(int src) {
    if (src >= 0 && src < DATA_SRC_COUNT) return true;
    ZoftLogPrintf(1, __FILE__, __LINE__, "[Error][DataObserver]src type  is unkown,%d\n", src);
    return false;
}

// An out-of-range number gives the lock of the nearest valid point, so a reference can be returned
// in any case.
CSysLock& CZOFTDataObserver::PointLock(int src) {
    return m_points[std::clamp(src, 0, DATA_SRC_COUNT - 1)].lock;
}

int CZOFTDataObserver::CallbackCount(int src) {
    if (!ValidSrc(src)) return -1;
    PointGuard g(m_points[src].lock);
    return static_cast<int>(m_points[src].cbs.size());
}

std::list<sCallbackData>::iterator CZOFTDataObserver::Find(DataPoint& p, fcb cb) {
    return std::find_if(p.cbs.begin(), p.cbs.end(), [cb](const sCallbackData& r) { return r.cb == cb; });
}

void CZOFTDataObserver::FreeRecord(sCallbackData& rec) {
    rec.conv.reset();
    rec.vol.reset();
    rec.mix.reset();
}

// Registration.

int CZOFTDataObserver::RegInternal(int src, fcb cb, void* user, int fadeInMs, bool anyPointFade) {
    DataPoint& p = m_points[src];
    PointGuard g(p.lock);
    // A callback appears at most once per point. A second registration reports success and leaves
    // the existing record with its user pointer, volume and fades as they were.
    if (Find(p, cb) != p.cbs.end()) return 0;
    sCallbackData& rec = p.cbs.emplace_back();
    rec.cb = cb;
    rec.user = user;
    rec.conv = std::make_unique<CPCMFormatConvert>();
    rec.vol = std::make_unique<CVolumeManager>();
    rec.mix = std::make_unique<CMixManager>();
    // The overload with a volume asks for a fade at whatever point it is given, while the plain
    // one ignores the fade time outside points 1, 3 and 7.
    const bool fade = anyPointFade ? fadeInMs >= 1 : (IsFadePoint(src) && fadeInMs > 0);
    if (fade) {
        VYX_DuckerFadeSetup(&rec.fadeInRamp, fadeInMs, true);
        rec.fadeIn = true;
        rec.fadeInRemainMs = fadeInMs;
    }
    // A registration brings the point to life: it is switched on and unmuted if necessary. Both
    // calls lock the point again while this function holds it.
    if (!p.enabled) enable(src, true);
    if (p.mute) mute(src, false);
    return 0;
}

int CZOFTDataObserver::reg(int src, fcb cb, void* user, int fadeInMs) {
    if (!ValidSrc(src)) return -1;
    if (cb == nullptr) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[Error][DataObserver]src callback is null\n");
        return -1;
    }
    ZoftLogPrintf(2, __FILE__, __LINE__,
                  "[DataObServer]reg  src = %s ,fcb = %p, data: %p nFadeInTimeByMs = %d\n", strArray[src],
                  reinterpret_cast<void*>(cb), user, fadeInMs);
    return RegInternal(src, cb, user, std::max(fadeInMs, 0), false);
}

int CZOFTDataObserver::reg(int src, fcb cb, void* user, float volume, int fadeInMs) {
    if (!ValidSrc(src)) return -1;
    if (cb == nullptr) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[Error][Info][DataObserver]src callback is null\n");
        return -1;
    }
    ZoftLogPrintf(2, __FILE__, __LINE__, "[Info][DataObServer]reg  src = %s ,fcb = %p, data: %p\n",
                  strArray[src], reinterpret_cast<void*>(cb), user);
    RegInternal(src, cb, user, fadeInMs, true);
    // For a callback that was already registered, the new volume still takes effect here.
    return SetVolume(src, cb, volume);
}

int CZOFTDataObserver::unreg(int src, fcb cb, int fadeOutMs) {
    if (!ValidSrc(src)) return -1;
    ZoftLogPrintf(2, __FILE__, __LINE__, "[DataObServer]Unreg  src = %s ,fcb = %p,nFadeOutTimeByMs = %d\n",
                  strArray[src], reinterpret_cast<void*>(cb), fadeOutMs);
    DataPoint& p = m_points[src];
    PointGuard g(p.lock);
    const auto it = Find(p, cb);
    if (it == p.cbs.end()) return -1;
    // The record is only marked. It stays in the list and keeps being called until ApplyFades
    // reports the end of the ramp, and only then is it freed. A return of 0 therefore does not
    // mean that the callback has run for the last time, and user data must stay valid until the
    // fade is over.
    if (IsFadePoint(src) && fadeOutMs > 0) {
        const int t = std::max(20, fadeOutMs);
        VYX_DuckerFadeSetup(&it->fadeOutRamp, t, false);
        it->fadeOut = true;
        it->fadeOutRemainMs = t;
        ZoftLogPrintf(2, __FILE__, __LINE__,
                      "will will do FaceOut, and delay to unreg client should delay to regnew callback");
        return 0;
    }
    FreeRecord(*it);
    p.cbs.erase(it);
    // The last callback to leave switches the point off. After a fade-out the list empties
    // elsewhere, and this line is not reached.
    if (p.cbs.empty() && p.enabled) enable(src, false);
    return 0;
}

int CZOFTDataObserver::unreg_all(int src) {
    if (!ValidSrc(src)) return -1;
    ZoftLogPrintf(2, __FILE__, __LINE__, "[DataObServer]UnregAll src = %s \n", strArray[src]);
    DataPoint& p = m_points[src];
    {
        PointGuard g(p.lock);
        for (sCallbackData& r : p.cbs) FreeRecord(r);
        p.cbs.clear();
    }
    // The speaker loopback works without callbacks, so removing them must not switch it off.
    if (src != sSrcSpeakerLoopback) enable(src, false);
    return 0;
}

// Switches.

int CZOFTDataObserver::enable(int src, bool on) {
    if (!ValidSrc(src)) return -1;
    DataPoint& p = m_points[src];
    // Asking for the state the point already has changes nothing: the ring keeps its data and no
    // signal is sent.
    if (p.enabled == on) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[DataObServer]DataSrc %s has %d\n", strArray[src], on ? 1 : 0);
        return 0;
    }
    ZoftLogPrintf(2, __FILE__, __LINE__, "[DataObServer]SetDataSrc %s to %d\n", strArray[src], on ? 1 : 0);
    {
        PointGuard g(p.lock);
        if (on) {
            AllocateRingBuffer(src);
        } else {
            std::fill(std::begin(p.meters), std::end(p.meters), 0);
            p.meterSlot = 0;
            p.meterFrames = 0;
        }
        ZoftLogPrintf(2, __FILE__, __LINE__, "[DataObServer] Clear old data,Src = %s\n", strArray[src]);
        // Both directions start clean. Old bytes and resampler history would otherwise be heard at
        // the start of the next run.
        p.ring.Clear();
        if (p.conv1) p.conv1->ResetResample();
        if (p.conv2) p.conv2->ResetResample();
        // The converters for 10 ms frames belong to the observer, not to a point, and are
        // restarted along with the loopback.
        if (src == eLoopback) {
            m_oSync10In.ResetResample();
            m_oSync10Out.ResetResample();
        }
        // Set after the ring and converters are ready and before the semaphore is signalled, so
        // the woken tick thread finds an enabled point in HasEnabledPoint instead of going back to
        // sleep.
        p.enabled = on;
        p.silence = 0;
        if (on) m_oTickSem.Signal();  // the tick thread may be asleep with nothing to move
        char* name = const_cast<char*>(strArray[src]);
        bool state = on;
        LogElement trace(LogElement::kMethod, __LINE__, this, "D_B");
        trace.add(&name, "m_strSrc");
        trace.add(&state, "m_bSrcEnable");
    }
    if (src == eMixToSend || src == eSyncMixtosend) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[DataObServer] emit bitstrem signal\n");
        // The flag is set before the signal goes out, so a receiver that reads it sees the new
        // value.
        if (!on) m_bDelayDisableBitStream = true;
        m_sigBitStreamSwitch.emit();
    }
    if (src == eNetStream) {
        PublishNetStream();
        ClearNetStrmResample();
    }
    return 0;
}

bool CZOFTDataObserver::isenable(int src) {
    if (!ValidSrc(src)) return false;
    // A pause hides the point without touching its own switch, so it reads as enabled again once
    // the pause ends.
    return m_points[src].enabled && !m_bEnginePause;
}

int CZOFTDataObserver::AllocateRingBuffer(int src) {
    if (!ValidSrc(src)) return -1;
    DataPoint& p = m_points[src];
    // Serves both the constructor and each switch-on. The ring is initialised again on each call,
    // while the work buffer and the two converters are made once and kept.
    PointGuard g(p.lock);
    int size = kRingDefault;
    if (src == eLoopback) {
        size = kRingLoopback;
        if (CZOFTEngineStat::HasInstance()) {
            CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
            const int state = stat->m_eEngineState;
            // The larger loopback ring is chosen only while the engine is in use and the output
            // route is 4. The choice is made at switch-on, so a later change of route has no
            // effect until the loopback is switched off and on again.
            if (state != E_UNINIT && state != E_DESTROY && stat->m_nOutRoute == 4) size = kRingLoopbackHfp;
        }
    } else if (src == sSrcExternalCap) {
        size = kRingExternalCap;
    }
    p.ring.Init(size);
    if (!p.work) {
        // WriteData, ReadData and NotifyNetStream compare a frame with workSize before they use
        // the buffer, so the size has to be recorded with the allocation.
        p.workSize = src == eLoopback ? size : kWorkBytes;
        p.work = std::make_unique<uint8_t[]>(static_cast<size_t>(p.workSize));
    }
    if (!p.conv1) p.conv1 = std::make_unique<CPCMFormatConvert>();
    if (!p.conv2) p.conv2 = std::make_unique<CPCMFormatConvert>();
    return 0;
}

int CZOFTDataObserver::enablePLC(bool on) {
    const int kind = on ? 2 : 0;
    m_memplckind = kind;
    CZOFTEngineStat::GetEngineStatInstance()->m_nPLCKind = kind;
    ZoftLogPrintf(2, __FILE__, __LINE__, "enablePLC m_memplckind = %d\n", kind);
    return 0;
}

int CZOFTDataObserver::mute(int src, bool on) {
    if (!ValidSrc(src)) return -1;
    ZoftLogPrintf(2, __FILE__, __LINE__, "[DataObServer]MuteDataSrc %s to %d\n", strArray[src], on ? 1 : 0);
    PointGuard g(m_points[src].lock);
    m_points[src].mute = on;
    return 0;
}

bool CZOFTDataObserver::ismute(int src) {
    if (!ValidSrc(src)) return false;
    PointGuard g(m_points[src].lock);
    return m_points[src].mute;
}

bool CZOFTDataObserver::IsUinListPoint(int src) {
    if (!ValidSrc(src)) return false;
    if (src == eNetStream) return true;
    ZoftLogPrintf(1, __FILE__, __LINE__, "[DataObserver]Unspport this src = %d\n", src);
    return false;
}

int CZOFTDataObserver::filter_uin(int src, uint32_t high, uint32_t low) {
    if (!IsUinListPoint(src)) return -1;
    ZoftLogPrintf(2, __FILE__, __LINE__, " AddUin highid = %u,lowid = %u\n", high, low);
    PointGuard g(m_points[src].lock);
    return m_points[src].uins.AddUin(high, low);
}

int CZOFTDataObserver::remove_filter_uin(int src, uint32_t high, uint32_t low) {
    if (!IsUinListPoint(src)) return -1;
    ZoftLogPrintf(2, __FILE__, __LINE__, " RemoveUin highid = %u,lowid = %u\n", high, low);
    PointGuard g(m_points[src].lock);
    return m_points[src].uins.RemoveUin(high, low);
}

int CZOFTDataObserver::clear_uinlist(int src) {
    if (!IsUinListPoint(src)) return -1;
    PointGuard g(m_points[src].lock);
    m_points[src].uins.Clear();
    return 0;
}

// Formats and volumes.

int CZOFTDataObserver::SetOutputFormat(int src, audio_param* fmt) {
    if (!ValidSrc(src)) return -1;
    if (fmt == nullptr) return -1;
    if (!AcceptedRate(fmt->sampleRate) || (fmt->channels != 1 && fmt->channels != 2)) {
        ZoftLogPrintf(2, __FILE__, __LINE__,
                      "[DataObserver]setoutput format error,pOutputFormatParam: (%d,%d,%d)\n",
                      fmt->sampleRate, fmt->channels, fmt->bits);
        return -1;
    }
    if (fmt->bits != 16)
        ZoftLogPrintf(2, __FILE__, __LINE__,
                      "[warning] bit not 16,may be casue exception of audio,we need 16,but your set is %d\n",
                      fmt->bits);
    DataPoint& p = m_points[src];
    PointGuard g(p.lock);
    // Bytes already in the ring are in the old format and would be read at the wrong rate or
    // channel count, so they are dropped with the change. Setting the same rate and channels again
    // keeps them.
    if (fmt->sampleRate != p.fmt.sampleRate || fmt->channels != p.fmt.channels) {
        p.fmt = *fmt;
        p.ring.Clear();
        ZoftLogPrintf(2, __FILE__, __LINE__, "[DataObserver]src = %s,audioparam sr= %d,ch = %d,bits = %d\n",
                      strArray[src], fmt->sampleRate, fmt->channels, fmt->bits);
        char* name = const_cast<char*>(strArray[src]);
        LogElement trace(LogElement::kMethod, __LINE__, this, "D_B");
        trace.add(&name, "m_strSrc");
        trace.add(&p.fmt.sampleRate, "m_nSrcSr");
        trace.add(&p.fmt.channels, "m_nSrcCh");
    }
    return 0;
}

int CZOFTDataObserver::GetOutputFormat(int src, audio_param* fmt) {
    if (!ValidSrc(src)) return -1;
    if (fmt == nullptr) return -1;
    PointGuard g(m_points[src].lock);
    *fmt = m_points[src].fmt;
    return 0;
}

int CZOFTDataObserver::SetVolume(int src, fcb cb, float volume) {
    if (!ValidSrc(src)) return -1;
    DataPoint& p = m_points[src];
    PointGuard g(p.lock);
    const auto it = Find(p, cb);
    if (it == p.cbs.end()) return -1;
    if (volume < 0) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[DataObserver][Warning] src = %s,fcb = %p,volume = %f\n",
                      strArray[src], reinterpret_cast<void*>(cb), volume);
        // A negative gain is treated as silence and is not refused.
        volume = 0;
    } else if (volume > 0) {
        const int index = VolumeTableIndexAtLeast(volume);
        // A gain that reaches the last table entry is held at VOLUME_MAX_GAIN, so a request of 5.0
        // is stored as the table's maximum. Gains below that are stored as given, not rounded to a
        // table step.
        if (index >= VOLUME_TABLE_SIZE - 1) {
            ZoftLogPrintf(2, __FILE__, __LINE__,
                          "[DataObserver][Warning]max 30db,src = %s,fcb = %p,volume = %f\n", strArray[src],
                          reinterpret_cast<void*>(cb), VOLUME_MAX_GAIN);
            volume = VOLUME_MAX_GAIN;
        }
    }
    it->volume = volume;
    ZoftLogPrintf(2, __FILE__, __LINE__, "[DataObserver]src = %s,fcb = %p,volume = %f\n", strArray[src],
                  reinterpret_cast<void*>(cb), volume);
    return 0;
}

int CZOFTDataObserver::GetVolume(int src, fcb cb, float* volume) {
    if (!ValidSrc(src)) return -1;
    if (volume == nullptr) return -1;
    DataPoint& p = m_points[src];
    PointGuard g(p.lock);
    const auto it = Find(p, cb);
    if (it == p.cbs.end()) return -1;
    *volume = it->volume;
    return 0;
}

int CZOFTDataObserver::SetDB(int src, fcb cb, int index) {
    if (!ValidSrc(src)) return -1;
    // The index is brought into the table's range first, so -5 acts as 0 and 250 as 200.
    return SetVolume(src, cb, Myvolumes[std::clamp(index, 0, VOLUME_TABLE_SIZE - 1)]);
}

int CZOFTDataObserver::GetDB(int src, fcb cb, int* index) {
    if (!ValidSrc(src)) return -1;
    if (index == nullptr) return -1;
    float v = 0;
    if (GetVolume(src, cb, &v) != 0) return -1;
    // The opposite of SetDB: the first table entry not below the stored gain. A gain that lies
    // between two entries therefore reports the upper one.
    if (v <= 0) {
        *index = 0;
        return 0;
    }
    *index = std::min(VolumeTableIndexAtLeast(v), VOLUME_TABLE_SIZE - 1);
    return 0;
}

int CZOFTDataObserver::GetRingbufSize(int src) {
    if (!ValidSrc(src)) return -1;
    PointGuard g(m_points[src].lock);
    return m_points[src].ring.GetSize();
}

int CZOFTDataObserver::GetRingbufBuffedSize(int src) {
    if (!ValidSrc(src)) return -1;
    PointGuard g(m_points[src].lock);
    // A point that was never switched on has no ring and reports 0.
    return m_points[src].ring.HasRing() ? m_points[src].ring.GetBufferedSize() : 0;
}

int CZOFTDataObserver::muteRealTimeCommnicationSend(bool on) {
    ZoftLogPrintf(2, __FILE__, __LINE__, "[ZOFTDataObserver][PTT]%s %s\n", "muteRealTimeCommnicationSend",
                  on ? "true" : "false");
    m_bMuteSend = on;
    return 0;
}

int CZOFTDataObserver::muteRealTimeCommnicationPlay(bool on) {
    ZoftLogPrintf(2, __FILE__, __LINE__, "[ZOFTDataObserver][PTT]%s %s\n", "muteRealTimeCommnicationPlay",
                  on ? "true" : "false");
    m_bMutePlay = on;
    return 0;
}

int CZOFTDataObserver::SetBluetoothUseMediaType(bool on) {
    m_bBluetoothMediaType = on;
    return 0;
}

bool CZOFTDataObserver::IsLoopbackRealEnable() {
    PointGuard g(m_points[eLoopback].lock);
    return m_points[eLoopback].enabled;
}

// Tells the sender whether a packet is worth sending. The answer is no only when point 1 is
// enabled with a single callback, the accompaniment is paused or muted towards the sender, and the
// microphone bit is off. A second callback could carry audio of its own, so any other count means
// yes.
bool CZOFTDataObserver::IsNeedSendPacket() {
    DataPoint& p = m_points[eMixToSend];
    PointGuard g(p.lock);
    if (!p.enabled || p.cbs.size() != 1 || !m_pAccompany) return true;
    const bool accompanyQuiet =
        m_pAccompany->GetState() == ACCOMPANY_STATE_PAUSED || m_pAccompany->GetMuteMixToSend();
    const bool micOff = (CZOFTEngineStat::GetEngineStatInstance()->m_nSwitchBits & 1) == 0;
    return !(accompanyQuiet && micOff);
}

void CZOFTDataObserver::ClearNetStrmResample() {
    for (NetStrmSlot& s : m_netSlots) {
        // An id of 0/0 marks a free slot. NotifyNetStream refuses that id, so a real sender cannot
        // be mistaken for one.
        if (s.high == 0 && s.low == 0) continue;
        s.high = s.low = 0;
        if (s.fwd) s.fwd->ResetResample();
        s.lastUse = 0;
    }
}

int CZOFTDataObserver::NetStrmSlotOf(uint32_t high, uint32_t low) {
    for (int i = 0; i < NET_STRM_SLOTS; ++i)
        if (m_netSlots[i].high == high && m_netSlots[i].low == low && (high != 0 || low != 0)) return i;
    return -1;
}

// Data paths.

int CZOFTDataObserver::Resample(const uint8_t* src, const audio_param* srcFmt, uint8_t* dst,
                                const audio_param* dstFmt, CPCMFormatConvert* conv, int d) {
    if (src == nullptr || srcFmt == nullptr || dst == nullptr || dstFmt == nullptr) return -1;
    // d splits the 20 ms frame: 1 is a whole frame, 2 is a 10 ms half. With d = 2, 48000 Hz stereo
    // to 16000 Hz mono turns 3840 / 2 = 1920 bytes into 640 / 2 = 320.
    const int inLen = FrameBytes(*srcFmt) / d;
    const int outLen = FrameBytes(*dstFmt) / d;
    // Equal formats need no converter, so conv may be null here, and src and dst may be the same
    // buffer or overlap.
    if (srcFmt->sampleRate == dstFmt->sampleRate && srcFmt->channels == dstFmt->channels) {
        if (src != dst) std::memmove(dst, src, static_cast<size_t>(inLen));
        return 0;
    }
    if (conv == nullptr) return -1;
    conv->SetFormat(srcFmt->sampleRate, srcFmt->channels, dstFmt->sampleRate, dstFmt->channels);
    // Only an exact output length counts as success, because callers go on to use the full frame.
    if (conv->Process(src, inLen, dst, outLen) == outLen) return 0;
    ZoftLogPrintf(1, __FILE__, __LINE__, "[DataObserver] The Resample Len Is Not match\n");
    return -1;
}

// Each call raises the current slot's peak. After 100 calls the next slot begins, and when five
// are full they are logged together, so one line covers 500 calls. Callers hold the point's lock,
// which also protects these fields.
void CZOFTDataObserver::UpdateMeter(int src, const uint8_t* buf, int len) {
    if (buf == nullptr || !ValidSrc(src)) return;
    DataPoint& p = m_points[src];
    int16_t& peak = p.meters[p.meterSlot];
    for (int i = 0; i + 1 < len; i += 2) {
        int16_t s;
        std::memcpy(&s, buf + i, 2);
        // The magnitude of -32768 is 32768, one more than int16_t can hold, hence the limit.
        const int mag = std::min(std::abs(static_cast<int>(s)), 32767);
        if (mag > peak) peak = static_cast<int16_t>(mag);
    }
    if (++p.meterFrames < 100) return;
    p.meterFrames = 0;
    if (++p.meterSlot < 5) return;
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s Meter : %d, %d, %d, %d, %d\n", strArray[src], p.meters[0],
                  p.meters[1], p.meters[2], p.meters[3], p.meters[4]);
    std::fill(std::begin(p.meters), std::end(p.meters), 0);
    p.meterSlot = 0;
}

// One round of the ring-backed points. The two mix points collect audio from their callbacks, and
// the rest give audio out. The encoded stream comes last, and PushData chooses the record reader
// for it by the encoded flag.
int CZOFTDataObserver::TickProc() {
    static constexpr int kOrder[] = {eMic, eMixToSend, eSend, eMixToPlay, ePlay, eSrcOutLoopback};
    for (int src : kOrder) {
        if (src == eMixToSend || src == eMixToPlay)
            PullData(src);
        else
            PushData(src);
    }
    PushData(eSrcAACRawSzoftm);
    return 0;
}

int CZOFTDataObserver::PushData(int src) {
    DataPoint& p = m_points[src];
    // This first test avoids the lock for idle points. The loop tests the flag again, since it may
    // have changed before the lock was taken or during the first round's callbacks.
    if (!p.enabled) return -1;
    PointGuard g(p.lock);
    // Up to two frames leave per 20 ms tick, so a ring that has fallen one or more frames behind
    // can catch up.
    for (int i = 0; i < 2 && p.enabled; ++i) {
        if (p.encoded)
            PushEncodedStreamDataInternal(src);
        else
            PushDataInternal(src);
    }
    return 0;
}

void CZOFTDataObserver::PushDataInternal(int src) {
    DataPoint& p = m_points[src];
    const audio_param f = p.fmt;
    const int len = FrameBytes(f);
    // Less than a whole frame stays in the ring until the rest arrives.
    if (len <= 0 || len > OBS_FRAME_BYTES || p.ring.GetBufferedSize() < len) return;
    if (p.ring.ReadBuffer(m_readBuf, len) < len) return;
    for (sCallbackData& rec : p.cbs) {
        // Each callback gets a fresh copy, so the volume and edits applied for one are not heard
        // by the next.
        std::memcpy(m_pushWork, m_readBuf, static_cast<size_t>(len));
        int n = len;
        audio_param fmt = f;
        usr_data usr = {rec.user, 0, 0};
        const int vr =
            rec.vol->ApplyDigtalVolume(f, Samples(m_pushWork), len / 2, Samples(m_pushWork), rec.volume);
        const int cr = vr == 0 ? rec.cb(src, reinterpret_cast<char*>(m_pushWork), &n, &fmt, &usr) : -1;
        if (vr != 0 || cr != 0)
            ZoftLogPrintf(2, __FILE__, __LINE__,
                          "[DataObserver] Notify Buf Something Wrong,fcb = %p,src = %s\n",
                          reinterpret_cast<void*>(rec.cb), strArray[src]);
        else
            UpdateMeter(src, m_pushWork, std::clamp(n, 0, len));
    }
}

void CZOFTDataObserver::PushEncodedStreamDataInternal(int src) {
    DataPoint& p = m_points[src];
    uint32_t n = 0;
    // A record is a 4-byte length followed by that many bytes. WriteEncodedStream stores it whole
    // under the same lock, so a length in the ring has its bytes behind it.
    if (p.ring.GetBufferedSize() < 4) return;
    if (p.ring.ReadBuffer(reinterpret_cast<uint8_t*>(&n), 4) != 4 || n == 0) return;
    if (!p.work || static_cast<int>(n) > p.workSize || static_cast<int>(n) > p.ring.GetBufferedSize()) {
        // A record that cannot be held is dropped whole so the next length lines up.
        uint8_t skip[256];
        int left = static_cast<int>(n);
        while (left > 0) {
            const int r = p.ring.ReadBuffer(skip, std::min(left, static_cast<int>(sizeof(skip))));
            if (r <= 0) break;
            left -= r;
        }
        return;
    }
    p.ring.ReadBuffer(p.work.get(), static_cast<int>(n));
    audio_param fmt = p.fmt;
    // Encoded bytes get neither volume nor metering, and the callbacks share one buffer. What they
    // receive starts with the 4-byte time stamp, followed by the encoded data.
    for (sCallbackData& rec : p.cbs) {
        int len = static_cast<int>(n);
        usr_data usr = {rec.user, 0, 0};
        if (rec.cb(src, reinterpret_cast<char*>(p.work.get()), &len, &fmt, &usr) != 0)
            ZoftLogPrintf(2, __FILE__, __LINE__,
                          "[DataObserver] Notify Buf Something Wrong,fcb = %p,src = %s\n",
                          reinterpret_cast<void*>(rec.cb), strArray[src]);
    }
}

void CZOFTDataObserver::WriteEncodedStream(const uint8_t* record, int len) {
    DataPoint& p = m_points[eSrcAACRawSzoftm];
    if (record == nullptr || len <= 0) return;
    PointGuard g(p.lock);
    if (!p.encoded || !p.enabled || !p.ring.HasRing()) return;
    // A record goes in completely or not at all, because half of one would make the reader take
    // data for a length. The 8 extra bytes are the length field and the time stamp.
    const int free = p.ring.GetSize() - p.ring.GetBufferedSize();
    if (free < len + 8) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[Warning][DataObserver] src = %s ringbuf is not enough\n",
                      strArray[eSrcAACRawSzoftm]);
        return;
    }
    // The stored length counts the time stamp but not itself: 100 encoded bytes give n = 104 and
    // take 108 bytes of the ring.
    const uint32_t n = static_cast<uint32_t>(len) + 4;
    const uint32_t now = static_cast<uint32_t>(xc_time_of_day_ms());
    p.ring.WriteBuffer(reinterpret_cast<const uint8_t*>(&n), 4);
    p.ring.WriteBuffer(reinterpret_cast<const uint8_t*>(&now), 4);
    p.ring.WriteBuffer(record, len);
}

int CZOFTDataObserver::PullData(int src) {
    DataPoint& p = m_points[src];
    if (!p.enabled) return -1;
    // The pull points share m_mixAcc and m_pullWork, so only one may pull at a time. This lock is
    // taken before the point's lock, and other code that needs both has to keep that order.
    PointGuard pull(m_oPullLock);
    PointGuard g(p.lock);
    // Two frames per tick build up a reserve for ReadData, and the loop stops as soon as the ring
    // is full.
    for (int i = 0; i < 2 && p.enabled && !p.ring.IsFull(); ++i) PullDataInternal(src);
    return 0;
}

// Advances the ramps by one 20 ms step and returns true when a fade-out has ended, which obliges
// the caller to free and erase the record. A 100 ms fade-out leaves 80, 60, 40, 20 and then 0, so
// the fifth call returns true. Steps are counted per frame delivered, not by the clock.
bool CZOFTDataObserver::ApplyFades(sCallbackData& rec, uint8_t* frame, int bytes) {
    if (rec.fadeIn) {
        rec.fadeInProc.process(&rec.fadeInRamp, frame, bytes);
        // A remainder that could not fill another whole step ends the ramp at once: 50 goes to 30
        // and then to 0, two steps in all.
        rec.fadeInRemainMs = rec.fadeInRemainMs < 40 ? 0 : rec.fadeInRemainMs - 20;
        if (rec.fadeInRemainMs <= 19) {
            rec.fadeIn = false;
            rec.fadeInRemainMs = 0;
        }
    }
    if (rec.fadeOut) {
        rec.fadeOutProc.process(&rec.fadeOutRamp, frame, bytes);
        rec.fadeOutRemainMs = rec.fadeOutRemainMs < 40 ? 0 : rec.fadeOutRemainMs - 20;
        if (rec.fadeOutRemainMs <= 19) return true;
    }
    return false;
}

// Asks each callback for one frame, brings it to the point's format, applies volume and fades and
// adds it to m_mixAcc. The sum enters the ring once, after the last callback. The caller holds
// both the pull lock and the point's lock.
void CZOFTDataObserver::PullDataInternal(int src) {
    DataPoint& p = m_points[src];
    const audio_param f = p.fmt;
    const int len = FrameBytes(f);
    std::memset(m_mixAcc, 0, sizeof(m_mixAcc));
    if (p.cbs.empty() || len <= 0 || len > OBS_FRAME_BYTES) return;
    bool delivered = false;
    for (auto it = p.cbs.begin(); it != p.cbs.end();) {
        sCallbackData& rec = *it;
        // Filled with a known byte so that a callback which returns success without writing can be
        // told apart. Taken as audio, 0x7F7F would be 32639, close to full scale.
        std::memset(m_readBuf, 0x7F, sizeof(m_readBuf));
        int n = len;
        audio_param fmt = f;
        usr_data usr = {rec.user, 0, 0};
        const int rc = rec.cb(src, reinterpret_cast<char*>(m_readBuf), &n, &fmt, &usr);
        if (n > 0 && n <= OBS_FRAME_BYTES && std::memcmp(m_readBuf, m_pattern, static_cast<size_t>(n)) == 0) {
            // Counts untouched frames for the whole point and logs each 500th. They need not come
            // in a row, as a good frame in between does not reset the count.
            if (++p.silence >= 500) {
                ZoftLogPrintf(
                    1, __FILE__, __LINE__,
                    "[Warning]Pull One Frame Invaild Data,may be client not fill data,src = %s,nLen = %d,sr "
                    "= %d,ch = %d nSilenceCount = %d\n",
                    strArray[src], n, fmt.sampleRate, fmt.channels, p.silence);
                p.silence = 0;
            }
            ++it;
            continue;
        }
        if (rc != 0 || n == 0) {
            ++it;
            continue;
        }
        // A callback may answer in a format of its own by changing fmt, but it has to deliver
        // exactly 20 ms of it. At 44100 Hz mono, for instance, n has to be 1764.
        if (n != FrameBytes(fmt) || n > OBS_FRAME_BYTES || fmt.sampleRate <= 0 || fmt.channels <= 0) {
            ZoftLogPrintf(
                1, __FILE__, __LINE__,
                "[DataObserver] The buf Len Is Not match,fcb = %p,src = %s,bufLen = %d,ap:(%d,%d)\n",
                reinterpret_cast<void*>(rec.cb), strArray[src], n, fmt.sampleRate, fmt.channels);
            return;
        }
        // Converted first, so that volume, fade and sum all work on the point's own format and
        // sample count.
        const int rr = Resample(m_readBuf, &fmt, m_pullWork, &f, rec.conv.get(), 1);
        const int vr = rr == 0 ? rec.vol->ApplyDigtalVolume(f, Samples(m_pullWork), len / 2,
                                                            Samples(m_pullWork), rec.volume)
                               : -1;
        // The step that finishes a fade-out is not mixed. The list may now be empty, in which case
        // ReadData switches the point off once the ring has run dry.
        if (ApplyFades(rec, m_pullWork, len)) {
            FreeRecord(rec);
            it = p.cbs.erase(it);
            continue;
        }
        const int mr = rec.mix->Mix(f, Samples(m_mixAcc), Samples(m_pullWork), Samples(m_mixAcc), len / 2);
        UpdateMeter(src, m_mixAcc, len);
        if (rr == 0 && vr == 0 && mr == 0) delivered = true;
        ++it;
    }
    // Nothing is queued for a round in which no callback contributed. The reader then meets an
    // empty ring, which it handles differently from recorded silence.
    if (!delivered) return;
    if (p.ring.IsFull())
        ZoftLogPrintf(2, __FILE__, __LINE__, "[DataObserver] XXXX src = %s ringbuf is full\n", strArray[src]);
    p.ring.WriteBuffer(m_mixAcc, len);
}

void CZOFTDataObserver::WriteData(int src, const uint8_t* data, int len, const audio_param* fmt) {
    if (m_bStopped || m_bEnginePause || data == nullptr || fmt == nullptr || !ValidSrc(src)) return;
    // Accepts exactly one 20 ms frame in the caller's format; other lengths are dropped without a
    // log line.
    if (len != FrameBytes(*fmt) || len <= 0 || len > OBS_FRAME_BYTES) return;
    DataPoint& p = m_points[src];
    if (!p.enabled) return;
    // Taken before the lock, so the cost logged below includes the time spent waiting for it.
    const uint32_t start = NowMs();
    PointGuard g(p.lock);
    // The point may have been switched off while this thread waited, so the flag is read again
    // under the lock.
    if (!p.enabled || !p.work) return;
    if (FrameBytes(p.fmt) > p.workSize) return;
    // Writing uses conv2 and reading conv1, because a resampler keeps history that the two
    // directions must not share.
    if (Resample(data, fmt, p.work.get(), &p.fmt, p.conv2.get(), 1) == 0)
        p.ring.WriteBuffer(p.work.get(), FrameBytes(p.fmt));
    const uint32_t cost = NowMs() - start;
    if (cost >= 10)
        ZoftLogPrintf(2, __FILE__, __LINE__, "[Info][DataObserver] src = %s ReadDta cost %d ms\n",
                      strArray[src], static_cast<int>(cost));
}

int CZOFTDataObserver::ReadData(int src, uint8_t* data, int len, const audio_param* fmt) {
    // The return value tells the caller whether data holds a frame: 0 if it does, -1 if there is
    // nothing to use.
    if (m_bStopped || m_bEnginePause || data == nullptr || fmt == nullptr || !ValidSrc(src)) return -1;
    if (len != FrameBytes(*fmt) || len <= 0) return -1;
    DataPoint& p = m_points[src];
    if (!p.enabled) return -1;
    const uint32_t start = NowMs();
    PointGuard g(p.lock);
    int result = -1;
    const int frame = FrameBytes(p.fmt);
    const int buffered = p.ring.HasRing() ? p.ring.GetBufferedSize() : 0;
    if (buffered == 0 && IsFadePoint(src)) {
        // This is how a point goes idle after its last callback has faded out: the reader drains
        // the ring, gets one frame of zeros with a result of 0, and the point is switched off.
        if (p.cbs.empty()) {
            std::memset(data, 0, static_cast<size_t>(len));
            p.enabled = false;
            ZoftLogPrintf(2, __FILE__, __LINE__, "[Info][DataObserver] src = %s setDataEnableTofalse\n",
                          strArray[src]);
            result = 0;
        } else if (src == eMixToPlay) {
            // An empty ring with callbacks still registered gives -1. It is logged only for each
            // hundredth miss, since a starved reader would otherwise log on each frame.
            if (++g_emptyReadPlay % 100 == 0)
                ZoftLogPrintf(
                    2, __FILE__, __LINE__,
                    "[Info][DataObserver] src = %s ringbuf is empty,iLogCountRingBufPlayEmpty: %d\n",
                    strArray[src], g_emptyReadPlay.load());
        } else if (src == eMixToSend) {
            if (++g_emptyReadSend % 100 == 0)
                ZoftLogPrintf(
                    2, __FILE__, __LINE__,
                    "[Info][DataObserver] src = %s ringbuf is empty,iLogCountRingBufSendEmpty: %d\n",
                    strArray[src], g_emptyReadSend.load());
        }
    } else if (frame > 0 && frame <= p.workSize && buffered >= frame) {
        p.ring.ReadBuffer(p.work.get(), frame);
        result = Resample(p.work.get(), &p.fmt, data, fmt, p.conv1.get(), 1);
        // The muted frame is still taken from the ring, so the stream keeps its place in time and
        // resumes at the current position.
        if (p.mute) std::memset(data, 0, static_cast<size_t>(len));
    }
    const uint32_t cost = NowMs() - start;
    if (cost >= 10)
        ZoftLogPrintf(2, __FILE__, __LINE__, "[Info][DataObserver] src = %s ReadDta cost %d ms\n",
                      strArray[src], static_cast<int>(cost));
    return result;
}

void CZOFTDataObserver::UserDefinedVoiceDispose(int src, uint8_t* data, int len, const audio_param* fmt) {
    // Handles one frame at once on the caller's thread, without the ring. At a mix point the
    // callbacks supply audio and their sum replaces data. At other points data is converted to the
    // point's format and passed to each callback in turn, and data itself is not written.
    if (m_bStopped || m_bEnginePause || !ValidSrc(src)) return;
    DataPoint& p = m_points[src];
    PointGuard g(p.lock);
    if (p.cbs.empty() || !p.enabled || data == nullptr || fmt == nullptr) return;
    const int e = FrameBytes(*fmt);
    // e is the size of 20 ms in the caller's format. At 16000 Hz mono that is 640, so 640 gives d
    // = 1, 320 gives d = 2 and other lengths are refused.
    if ((len != e && len != e / 2) || e <= 0 || e > OBS_FRAME_BYTES) {
        ZoftLogPrintf(1, __FILE__, __LINE__,
                      "[DataObserver] Only Support 10ms or 20ms process,nbytelen = %d,nrlen = %d\n", len, e);
        return;
    }
    const int d = len == e ? 1 : 2;
    const audio_param P = p.fmt;
    const bool mixPoint = IsMixPoint(src);
    alignas(4) uint8_t work[OBS_FRAME_BYTES];
    alignas(4) uint8_t result1[OBS_FRAME_BYTES];
    alignas(4) uint8_t result2[OBS_FRAME_BYTES];
    std::memset(work, 0, sizeof(work));
    if (!mixPoint) {
        // Half frames go through a converter of their own, which keeps their history apart from
        // the 20 ms stream.
        CPCMFormatConvert* conv = d == 2 ? &m_oSync10In : p.conv1.get();
        if (Resample(data, fmt, work, &P, conv, d) != 0) {
            ZoftLogPrintf(1, __FILE__, __LINE__, "[DataObserver] Notify %s Resample Out Wrong,src = %s\n",
                          "UserDefinedVoiceDispose", strArray[src]);
            return;
        }
    }
    int contributors = 0;
    bool lastFailed = false;
    for (auto it = p.cbs.begin(); it != p.cbs.end();) {
        sCallbackData& rec = *it;
        if (lastFailed)
            ZoftLogPrintf(1, __FILE__, __LINE__,
                          "[DataObserver] Notify %s ApplyDigtalVolume Wrong,src = %s\n",
                          "UserDefinedVoiceDispose", strArray[src]);
        lastFailed = false;
        // At a mix point n states the room in the buffer, not an amount to deliver. How much is
        // used afterwards follows from the format the callback leaves in cf, not from n.
        int n = mixPoint ? OBS_FRAME_BYTES : FrameBytes(P) / d;
        audio_param cf = P;
        usr_data usr = {rec.user, 0, 0};
        const int rc = rec.cb(src, reinterpret_cast<char*>(work), &n, &cf, &usr);
        if (!mixPoint) {
            lastFailed = rc != 0;
            ++it;
            continue;
        }
        if (rc != 0) {
            lastFailed = true;
            ++it;
            continue;
        }
        const int frameLen = FrameBytes(cf) / d;
        if (cf.sampleRate <= 0 || cf.channels <= 0 || frameLen <= 0 || frameLen > OBS_FRAME_BYTES ||
            rec.vol->ApplyDigtalVolume(cf, Samples(work), frameLen / 2, Samples(work), rec.volume) != 0) {
            ZoftLogPrintf(2, __FILE__, __LINE__,
                          "[DataObserver] Notify %s Something Wrong,fcb = %p,src = %s\n",
                          "UserDefinedVoiceDispose", reinterpret_cast<void*>(rec.cb), strArray[src]);
            lastFailed = true;
            ++it;
            continue;
        }
        // Points 1 and 3 have their fades applied in PullDataInternal. At point 7, whose callbacks
        // run here, this call takes that place and also ends a delayed unreg.
        if (src == eSyncMixtosend && ApplyFades(rec, work, frameLen)) {
            FreeRecord(rec);
            it = p.cbs.erase(it);
            continue;
        }
        CPCMFormatConvert* back = d == 2 ? &m_oSync10Out : rec.conv.get();
        // The first contributor is converted straight into result1, and later ones go to result2
        // and are added to it. Since contributors rises only after full success, a failed first
        // attempt is simply overwritten by the next callback.
        uint8_t* target = contributors == 0 ? result1 : result2;
        if (Resample(work, &cf, target, fmt, back, d) != 0) {
            ZoftLogPrintf(1, __FILE__, __LINE__,
                          "[DataObserver] Notify %s Resample back Wrong,fcb = %p,src = %s\n",
                          "UserDefinedVoiceDispose", reinterpret_cast<void*>(rec.cb), strArray[src]);
            lastFailed = true;
            ++it;
            continue;
        }
        if (contributors > 0 &&
            rec.mix->Mix(*fmt, Samples(result1), Samples(result2), Samples(result1), e / d / 2) != 0) {
            ZoftLogPrintf(1, __FILE__, __LINE__,
                          "[DataObserver] Notify %s Resample back Wrong,fcb = %p,src = %s\n",
                          "UserDefinedVoiceDispose", reinterpret_cast<void*>(rec.cb), strArray[src]);
            lastFailed = true;
            ++it;
            continue;
        }
        ++contributors;
        ++it;
    }
    // With no contributor data stays as it came in, so a caller that wants silence in that case
    // has to clear it beforehand.
    if (mixPoint && contributors > 0) std::memcpy(data, result1, static_cast<size_t>(e / d));
}

void CZOFTDataObserver::NotifyNetStream(uint32_t high, uint32_t low, uint8_t* data, int len,
                                        const audio_param* fmt) {
    // The id 0/0 is refused because it marks a free resampler slot.
    if ((high == 0 && low == 0) || m_bStopped || m_bEnginePause || !m_points[eNetStream].enabled) return;
    DataPoint& p = m_points[eNetStream];
    PointGuard g(p.lock);
    // A non-empty member-id list restricts delivery to the members in it.
    if (!p.uins.Empty() && !p.uins.Contains(high, low)) return;
    if (p.cbs.empty() || !p.enabled || data == nullptr || fmt == nullptr || !p.work) return;
    if (len != FrameBytes(*fmt) || len <= 0 || len > OBS_FRAME_BYTES) return;
    const uint64_t now = NowMs();
    int slot = NetStrmSlotOf(high, low);
    // Each sender has its own slot because resampler history from one voice must not run into
    // another. A new sender takes a free slot, or failing that the one unused for longest.
    if (slot >= 0) {
        m_netSlots[slot].lastUse = now;
    } else {
        for (int i = 0; i < NET_STRM_SLOTS && slot < 0; ++i)
            if (m_netSlots[i].high == 0 && m_netSlots[i].low == 0) slot = i;
        if (slot >= 0) {
            ZoftLogPrintf(
                2, __FILE__, __LINE__,
                "[DataObserver] NetStremOutputResampleIndex = %d,uhiid = %d ,ulowid = %d,timestamp = %ul\n",
                slot, high, low, static_cast<unsigned>(now));
        } else {
            slot = 0;
            for (int i = 1; i < NET_STRM_SLOTS; ++i)
                if (m_netSlots[i].lastUse < m_netSlots[slot].lastUse) slot = i;
            NetStrmSlot& old = m_netSlots[slot];
            ZoftLogPrintf(
                2, __FILE__, __LINE__,
                "[DataObserver][warning] NetStremOutputResampleIndex OverWrite %d index,the old uidHigh = "
                "%d,uidLow = %d,timestamp = %ul\n",
                slot, old.high, old.low, static_cast<unsigned>(old.lastUse));
            // The slot changes hands, so the previous sender's history is cleared before the new
            // voice uses it.
            if (old.fwd) old.fwd->ResetResample();
            ZoftLogPrintf(
                2, __FILE__, __LINE__,
                "[DataObserver] NetStremOutputResampleIndex = %d,uhiid = %d ,ulowid = %d,NewStamp = %ul\n",
                slot, high, low, static_cast<unsigned>(now));
        }
        m_netSlots[slot].high = high;
        m_netSlots[slot].low = low;
        m_netSlots[slot].lastUse = now;
    }
    NetStrmSlot& s = m_netSlots[slot];
    if (!s.fwd) s.fwd = std::make_unique<CPCMFormatConvert>();
    if (!s.back) s.back = std::make_unique<CPCMFormatConvert>();
    const audio_param P = p.fmt;
    if (FrameBytes(P) > p.workSize || Resample(data, fmt, p.work.get(), &P, s.fwd.get(), 1) != 0) return;
    // The callbacks form a chain: each works on the buffer as the one before left it, and after
    // each success the result is converted back into data. A failure ends the chain, and data
    // keeps what the earlier callbacks made of it.
    for (sCallbackData& rec : p.cbs) {
        int n = FrameBytes(P);
        audio_param cf = P;
        usr_data usr = {rec.user, high, low};
        if (rec.cb(eNetStream, reinterpret_cast<char*>(p.work.get()), &n, &cf, &usr) != 0) {
            ZoftLogPrintf(2, __FILE__, __LINE__,
                          "[DataObserver] Notify BufWithUin Something Wrong,fcb = %p,src = %s\n",
                          reinterpret_cast<void*>(rec.cb), strArray[eNetStream]);
            return;
        }
        UpdateMeter(eNetStream, p.work.get(), FrameBytes(P));
        Resample(p.work.get(), &P, data, fmt, s.back.get(), 1);
    }
}

// External feeds.

int CZOFTDataObserver::ExternalFillCapBuffer(char* buf, int len, int sampleRate, int channels, int bits) {
    return ExternalFeed(sSrcExternalCap, buf, len, sampleRate, channels, bits);
}

int CZOFTDataObserver::ExternalPullRndBuffer(char* buf, int len, int sampleRate, int channels, int bits) {
    return ExternalFeed(sSrcExternalRnd, buf, len, sampleRate, channels, bits);
}

int CZOFTDataObserver::ExternalFeed(int src, char* buf, int len, int rate, int ch, int bits) {
    const bool cap = src == sSrcExternalCap;
    const char* name = cap ? "ExternalFillCapBuffer" : "ExternalPullRndBuffer";
    if (buf == nullptr || len <= 0 || bits != 16) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR] %s, buf: %p, len: %d, bits: %d", name,
                      static_cast<void*>(buf), len, bits);
        return -1;
    }
    // Only formats whose 20 ms frame is a whole, non-empty byte count can be framed.
    if (!AcceptedRate(rate) || (ch != 1 && ch != 2)) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR] %s, unsupported format (%d,%d)", name, rate, ch);
        return -1;
    }
    DataPoint& p = m_points[src];
    if (cap) {
        // Capture audio is accepted only while system play is started and the device is in scene
        // 2. The capture point is switched on by the first feed, whereas the render point has to
        // be enabled beforehand.
        if (!m_bSystemPlayStarted) {
            ZoftLogPrintf(1, __FILE__, __LINE__, "[CZOFTDataObserver]SystemPlay Not Ready\n");
            return -1;
        }
        if (!p.enabled) enable(src, true);
        const int scene = m_pDevice != nullptr ? m_pDevice->GetScene() : -1;
        if (scene != 2) {
            ZoftLogPrintf(2, __FILE__, __LINE__, "[CZOFTDataObserver]Scene %d !=  EZOFTScencePlayback\n",
                          scene);
            return -1;
        }
    } else if (!p.enabled) {
        return -1;
    }
    {
        PointGuard g(p.lock);
        // The first feed and a change of format both start over with a new ring, since buffered
        // bytes of another format could not be cut into frames.
        if (p.extFill == 0 || p.fmt.sampleRate != rate || p.fmt.channels != ch) {
            ZoftLogPrintf(2, __FILE__, __LINE__, " %s first audio frame: (%d,%d)", name, rate, ch);
            p.fmt = {rate, ch, 16};
            // Room for twenty 20 ms frames, 400 ms in the fed format: 48000 Hz stereo gives 3840 x
            // 20 = 76800 bytes.
            if (p.ring.ReInit(ch * rate / 25 * 20) != 0) {
                ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR] %s, init externCapRingbuf failed", name);
                p.enabled = false;
                return -1;
            }
            p.ring.Clear();
            p.extFill = 0;
        }
    }
    PointGuard g(p.lock);
    p.extFill += static_cast<uint64_t>(len);
    p.ring.WriteBuffer(reinterpret_cast<const uint8_t*>(buf), std::min(len, p.ring.GetSize()));
    const int devRate = m_pDevice == nullptr ? 0 : (cap ? m_pDevice->GetCapSr() : m_pDevice->GetRndSr());
    const int devCh = m_pDevice == nullptr ? 0 : (cap ? m_pDevice->GetCapCh() : m_pDevice->GetRndCh());
    const audio_param devFmt = {devRate, devCh, 16};
    const int devLen = FrameBytes(devFmt);
    // Feeds need not match frame borders. At 16000 Hz mono, two feeds of 400 bytes yield one
    // 640-byte frame and leave 160 for the next call. The device callbacks run on the feeding
    // thread with the point's lock held.
    while (p.ring.GetBufferedSize() >= FrameBytes(p.fmt)) {
        // Holds 20 ms in the device's format. By FrameBytes, 15360 bytes are enough for 48000 Hz
        // with eight channels.
        alignas(4) uint8_t frame[15360] = {};
        if (devLen <= 0 || devLen > static_cast<int>(sizeof(frame)) || !AcceptedRate(devRate)) {
            ZoftLogPrintf(2, __FILE__, __LINE__,
                          cap ? "[Error]Fill Sample or channel is Not match,ExternalsampleRate = %d, CapSr = "
                                "%d,Externalch = %d, CapCh = %d,filllen = %d\n"
                              : "[Error]Pull Sample or channel is Not match,ExternalsampleRate = %d, RndSr = "
                                "%d,Externalch = %d, RndCh = %d,pulllen = %d\n",
                          rate, devRate, ch, devCh, len);
            // Nothing can take the frames: drop what is buffered rather than spin on it.
            p.ring.Clear();
            break;
        }
        // A read that fails (tick thread stopped, engine paused) would leave the frame in the ring.
        if (ReadData(src, frame, devLen, &devFmt) != 0) break;
        if (cap)
            m_pDevice->RunCaptureCallback(frame, devLen);
        else
            m_pDevice->RunRenderCallback(frame, devLen);
    }
    return 0;
}

// Tick thread.

bool CZOFTDataObserver::RunTickPass(uint32_t now, uint32_t t0) {
    // Ticks are counted against the start time, so lateness does not add up. With 65 ms elapsed
    // due is 3: if three ticks have run, the fourth runs now, and the next pass finds itself
    // ahead. The unsigned difference stays right when the clock wraps.
    const uint32_t due = (now - t0) / kTickMs;
    bool ticked = false;
    if (due < m_nRunCount) {
        m_bAhead = true;
    } else {
        // One tick per pass. A late thread stays not ahead, so the loop comes back without
        // sleeping until it has caught up.
        ++m_nRunCount;
        const uint32_t tickStart = NowMs();
        TickProc();
        const uint32_t end = NowMs();
        m_bAhead = false;
        ticked = true;
        if (end > now + kTickMs && ++m_nSlowTicks % 50 == 0)
            ZoftLogPrintf(2, __FILE__, __LINE__,
                          "[Info][DataObserver] avg_time per tick:%f ms delta_count:%ld cbt:%ldms allt:%ldms "
                          "need_count:%ld run_count:%ld ",
                          static_cast<double>(now - t0) / m_nRunCount,
                          static_cast<long>(due + 1) - m_nRunCount, static_cast<long>(end - tickStart),
                          static_cast<long>(end - now), static_cast<long>(due + 1),
                          static_cast<long>(m_nRunCount));
    }
    // Checked on each pass, whether or not a tick ran, so a player that reached its end is stopped
    // here and its slot becomes free for the next sound.
    StopFinishedPlayers();
    return ticked;
}

void CZOFTDataObserver::StopFinishedPlayers() {
    m_oEffectLock.Acquire();
    for (int i = 0; i < EFFECT_SLOTS; ++i) {
        EffectSlot& e = m_effects[i];
        if (!e.player || !e.player->IsNeedStopAccompany()) continue;
        const int rate = e.player->GetFileSampleRate();
        const unsigned fileMs =
            rate > 0 ? static_cast<unsigned>(e.player->GetFileTotalSamples() * 1000 / rate) : 0u;
        ZoftLogPrintf(2, __FILE__, __LINE__,
                      "m_nIndex %d, StopAccompany !!, currentPlay: %u, currentDec: %u, file: %u", i,
                      static_cast<unsigned>(e.player->GetCurrentPlayedTimeByMs()),
                      static_cast<unsigned>(e.player->GetDecodedCount()), fileMs);
        e.player->StopAccompany(0);
        e.soundId = -1;
        e.inUse = false;
    }
    m_oEffectLock.Release();
    if (m_pAccompany && m_pAccompany->IsNeedStopAccompany()) m_pAccompany->StopAccompany(0);
}

bool CZOFTDataObserver::HasEnabledPoint() const {
    for (int src = 0; src < DATA_SRC_COUNT; ++src) {
        // The speaker loopback is left out because the constructor enables it; counting it would
        // keep the thread from sleeping.
        if (src != sSrcSpeakerLoopback && m_points[src].enabled.load(std::memory_order_relaxed)) return true;
    }
    return false;
}

int CZOFTDataObserver::SysThreadProc() {
    uint32_t t0 = NowMs();
    m_nRunCount = 0;
    if (m_bStopped) return 0;
    while (!m_bStopped) {
        if (m_bEnginePause) {
            ZoftLogPrintf(2, __FILE__, __LINE__,
                          "[DataObserver] Pause DataObserver Thread Success and Dataobserver stop working\n");
            // Blocks until SetEnginePause(false) or StopTickThread signals. The second case is why
            // m_bStopped is tested straight after waking.
            m_oPauseSem.Acquire();
            ZoftLogPrintf(
                2, __FILE__, __LINE__,
                "[DataObserver] EndPause DataObserver Thread Success and Dataobserver start working\n");
            m_sigBitStreamSwitch.emit();
            if (m_bStopped) break;
        }
        RunTickPass(NowMs(), t0);
        if (!HasEnabledPoint()) {
            // Nothing is observed, played or recorded (players and the recorder work through points):
            // a tick would move no data, so the thread sleeps until a point is switched on or the
            // thread is stopped. The ticks then go on from the wake-up rather than catching up on
            // the sleep: the next one is due at once if a tick period has passed, else on time.
            m_oTickSem.Acquire();
            // Moves the start so that the next tick is due now. With t0 = 1000 and 5 ticks run,
            // waking at 5000 gives 4900, and 4900 + 5 x 20 = 5000. Waking at 1090 gives 990, which
            // is earlier than t0, so the tick stays at 1100.
            const uint32_t rebased = NowMs() - m_nRunCount * kTickMs;
            if (static_cast<int32_t>(rebased - t0) > 0) t0 = rebased;
            continue;
        }
        if (m_bAhead) {
            // Sleep until the next tick is due rather than waking twice in some periods.
            const uint32_t next = t0 + m_nRunCount * kTickMs;
            const int32_t wait = static_cast<int32_t>(next - NowMs());
            // The next tick may already be due, which makes wait zero or negative, so at least 1
            // ms is used. Waking early through a signal does no harm, as RunTickPass finds itself
            // ahead and runs no tick.
            m_oTickSem.Acquire(std::clamp<int32_t>(wait, 1, kTickMs));
        }
    }
    ZoftLogPrintf(2, __FILE__, __LINE__,
                  "[DataObserver] Exit DataObserver Thread Success and Dataobserver stop working\n");
    return 0;
}

int CZOFTDataObserver::StartTickThread() {
    PointGuard g(m_oThreadLock);
    if (!m_bStopped) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[DataObserver] DataObserver is already working\n");
        return 0;
    }
    // Cleared before the thread exists, because SysThreadProc returns at once if it finds the flag
    // set. It also opens the data paths, so it is set again if the thread cannot be created.
    m_bStopped = false;
    if (SysThread_Create(nullptr, nullptr) != 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[DataObserver] Create DataObserver Thread Fail\n");
        m_bStopped = true;
        return -1;
    }
    ZoftLogPrintf(2, __FILE__, __LINE__,
                  "[DataObserver] Create DataObserver Thread Success and Dataobserver start working\n");
    return 0;
}

int CZOFTDataObserver::StopTickThread() {
    // The pause ends first, since a paused thread waits on m_oPauseSem and would not notice the
    // stop flag.
    if (m_bEnginePause.exchange(false)) {
        PublishPause();
        if (CZOFTEngineStat::HasInstance()) {
            CZOFTEngineStat::GetEngineStatInstance()->onReportEnginePauseStat(false);
            CZOFTEngineStat::GetEngineStatInstance()->OnReportEngineRunState(static_cast<EEngineRunState>(5));
        }
        m_oPauseSem.Signal();
    }
    PointGuard g(m_oThreadLock);
    if (m_bStopped) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[DataObserver] DataObserver already exit\n");
        return 0;
    }
    // The flag has to be set before the signal, or the woken thread could look at it too early and
    // go back to sleep.
    m_bStopped = true;
    m_oTickSem.Signal();
    // Waits for the tick thread to end, so a callback running on that thread must not call this,
    // nor may a caller hold a point's lock that a tick could need.
    SysThread_WaitForExit();
    return 0;
}

void CZOFTDataObserver::SetEnginePause(bool paused) {
    if (paused) {
        m_bEnginePause = true;
        // Published after the store, because PublishPause copies the member into the global flag.
        PublishPause();
    } else if (m_bEnginePause.exchange(false)) {
        PublishPause();
        m_oPauseSem.Signal();
    }
    if (CZOFTEngineStat::HasInstance())
        CZOFTEngineStat::GetEngineStatInstance()->onReportEnginePauseStat(paused);
}

}  // namespace TE
