/*
 * Runs the audio hardware for the engine: it picks the devices, creates and wires the audio units,
 * starts and stops them, and answers questions about the current device state. The state selects a
 * row of the configuration table, and that row decides the formats, whether a microphone is needed
 * and whether the state is idle. In an idle state no units are made and the tick object stands in
 * for them; otherwise one shared voice-processing unit, or a pair of plain output units for high
 * quality, carries both directions. The expected order is InitAudioUnit, the Start calls, the Stop
 * calls, then UninitAudioUnit, which does nothing while a direction is still marked as started.
 * The recursive-looking call chains share one lock, m_oLock, which guards the units, the device
 * ids and the delegates.
 */
#include "engine/device/audio_unit_generic_impl.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "engine/device/audio_object_property_listener_manager.h"
#include "engine/device/dev_error.h"
#include "engine/device/zoft_audio_object.h"
#include "engine/nodes/aud_cap_base.h"
#include "engine/os/sys_calc_time_consumption.h"
#include "engine/os/tick_count.h"
#include "engine/os/zoft_log.h"
#include "engine/stat/engine_stat.h"
#include "platform/audio/audio_backend.h"

namespace audio = vyx::platform::audio;
using TE::CSysAutoLock;
using TE::CZOFTEngineStat;

namespace {

// Atomic because it is written without m_oLock while IsHighQuanlityState reads it from whichever
// thread asks.
std::atomic<bool> g_bForceHighQuality{false};
constexpr int kCapScratchBytes = 96000;

// Declares a local object, so the measured span runs from this line to the end of the enclosing
// scope, early returns included. The fixed name allows one use per scope.
#define TIMED() TE::CSysCalcTimeConsumption timing(__FILE__, __LINE__, __PRETTY_FUNCTION__, nullptr)

}  // namespace

void SetForceHighQuanlityState(bool force) {
    g_bForceHighQuality = force;
}

// call_once makes concurrent first callers wait until the unit is built and handed to the
// statistics and the nodes, so no caller gets a pointer that is not yet registered there.
AudioUnitGenericImpl* GetSharedAudioUnitGenericInstance() {
    static std::once_flag once;
    static AudioUnitGenericImpl* instance = nullptr;
    std::call_once(once, [] {
        instance = new AudioUnitGenericImpl();  // lives until the process ends
        // The statistics read the scene and the device-state block from the unit.
        CZOFTEngineStat::GetEngineStatInstance()->SetAudioUnit(instance);
        // The engine nodes read the scene, the device formats and the state from it.
        TE::SetNodeDevUnit(instance);
    });
    return instance;
}

// Both buffers get 96000 / 4 = 24000 elements up front.
AudioUnitGenericImpl::AudioUnitGenericImpl()
    : m_capScratch(kCapScratchBytes / sizeof(float)), m_pcmBlock(kCapScratchBytes / sizeof(float)) {
    LoadDefaultConfig();
    m_oSpareRing.Init(19200);
}

AudioUnitGenericImpl::~AudioUnitGenericImpl() {
    m_oTick.Stop();
    DestoryInstance();
}

// A null state name means no state has been published and counts as not gone.
bool AudioUnitGenericImpl::EngineGone() {
    const char* name = TE::g_strEngineRunState.load();
    return name && (std::strcmp(name, "E_UNINIT") == 0 || std::strcmp(name, "E_DESTROY") == 0);
}

// The state is loaded once, so the range check and the index use the same value even if another
// thread switches in between. A value outside the table, such as -1 or kDevStateCount, falls back
// to row 0.
const DevStateConfig_t& AudioUnitGenericImpl::Row() const {
    const EDevState state = m_nState.load();
    return sStateConfg[state >= 0 && state < kDevStateCount ? state : 0];
}

// Puts the fields back to their starting values. It drops the unit pointers without stopping or
// uninitialising the units, and it leaves the error records and the input-change count alone, so
// those survive a reset.
int AudioUnitGenericImpl::LoadDefaultConfig() {
    TIMED();
    m_bInited = m_bRecordingStarted = m_bPlayoutStarted = false;
    m_nRecordingDeviceId = m_nPlaybackDeviceId = 0;
    m_oRecordingAU.reset();
    m_oPlaybackAU.reset();
    m_pCapDelegate = m_pPlayDelegate = nullptr;
    m_nClientBits = 32;
    m_bLoopbackFirstRead = true;
    m_nState = 0;
    m_nScene = 0;
    m_fHardwareIOBuf = 0.0f;
    // All bits set means that no initialisation has chosen a unit yet. InitAudioUnit replaces it
    // with 0 in an idle state or with the subtype of the units it asked for.
    m_nIOSubtype = 0xFFFFFFFF;
    m_nAsynSwitchState = -1;
    m_bFirstRenderSeen = false;
    m_bFirstCapCallback = m_bFirstPlayCallback = true;
    m_nSilentCapBytes = 0;
    m_bMixWithOthers = true;
    m_nInitStartMs = 0;
    m_bSceneChanging = false;
    m_bEnableWWise = false;
    return 0;
}

// The gain call comes first because LoadDefaultConfig then drops the unit pointers and sets the
// state to 0.
int AudioUnitGenericImpl::ClearAllState() {
    TIMED();
    RecoverDefaultInputGain();
    LoadDefaultConfig();
    return 0;
}

// Each delegate is stored twice: the member serves the unit side, such as the device-change
// callback, and the copy in m_oTick is what RunCaptureCallback and RunRenderCallback use. Both
// must change together. The device-change callback holds the same lock while it calls the
// delegate, so once this returns it can no longer be inside the old one.
void AudioUnitGenericImpl::RegisterCallbackContext(ZoftAudioUnitDataFlow flow,
                                                   AudioUnitCallbackDelegate* delegate) {
    CSysAutoLock guard(&m_oLock);
    if (flow == eZoftAudioUnitCapture) {
        m_pCapDelegate = delegate;
        m_oTick.m_pCapDelegate = delegate;
    } else if (flow == eZoftAudioUnitPlayout) {
        m_pPlayDelegate = delegate;
        m_oTick.m_pPlayDelegate = delegate;
    }
}

// Tears the units down, saving first what must outlive them. It may be called repeatedly or after
// a partial set-up, since null units are skipped. InitAudioUnit and UninitAudioUnit call it with
// m_oLock held.
void AudioUnitGenericImpl::DestoryInstance() {
    TIMED();
    // The unit's own counter disappears with it, so its count moves into the running total. With 1
    // saved and 2 on the live unit, GetInputDeviceChanges answers 3 both before and after the
    // teardown.
    if (m_oRecordingAU) m_nPastInputDeviceChanges += m_oRecordingAU->DeviceChanges(audio::Direction::kInput);
    // The device is remembered only for an input that was fully initialised. InitAudioUnit
    // compares it with the device of the next unit, and a half-made unit would give a misleading
    // value.
    if (m_bInputRan && m_oRecordingAU) {
        m_nLastInputDevice = m_oRecordingAU->CurrentDevice(audio::Direction::kInput);
        m_bHasLastInput = true;
    }
    m_bInputRan = false;
    if (m_oRecordingAU) m_oRecordingAU->Uninitialize();
    // In the voice-processing case both pointers name one unit, which must be uninitialised once.
    if (m_oPlaybackAU && m_oPlaybackAU != m_oRecordingAU) m_oPlaybackAU->Uninitialize();
    m_oRecordingAU.reset();
    m_oPlaybackAU.reset();
    m_pToUnit.reset();
    m_pFromUnit.reset();
}

// Answers true when the chosen ids cannot be used as a pair: no device in one direction, a failed
// listing, or either id absent from its list. One missing id is enough, so if the playback device
// is still present but the recording device is unplugged, the caller replaces both with the system
// defaults.
bool AudioUnitGenericImpl::ShouldUseDefaultDevice() {
    const int nIn = ZoftAudioObjectDevicesNumber(kZoftScopeInput);
    const int nOut = ZoftAudioObjectDevicesNumber(kZoftScopeOutput);
    if (nIn == 0 || nOut == 0) {
        ZoftLogPrintf(
            3, __FILE__, __LINE__,
            "AudioUnitGenericImpl::ShouldUseDefaultDeviceInMac -- No input or output device(%d, %d)\n", nIn,
            nOut);
        return true;
    }
    std::vector<uint32_t> in(static_cast<size_t>(nIn)), out(static_cast<size_t>(nOut));
    if (ZoftAudioObjectDeviceIDs(kZoftScopeInput, in.data(), nIn) != 0) return true;
    if (ZoftAudioObjectDeviceIDs(kZoftScopeOutput, out.data(), nOut) != 0) return true;
    return std::find(in.begin(), in.end(), m_nRecordingDeviceId) == in.end() ||
           std::find(out.begin(), out.end(), m_nPlaybackDeviceId) == out.end();
}

// Returns 0 or -1 rather than the layer's own status, so that InitAudioUnit can combine several
// results with a bitwise or.
int AudioUnitGenericImpl::EnableHardWareInput(audio::AudioUnit* unit, bool on) {
    const int status = unit->EnableIO(audio::Direction::kInput, on);
    if (status != 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[AUGeneric] Could not enable input, %d.\n", status);
        TE::ReportDevErrorBit(TE::kDevErrEnableInput);
        return -1;
    }
    return 0;
}

int AudioUnitGenericImpl::EnableHardWareOutput(audio::AudioUnit* unit, bool on) {
    const int status = unit->EnableIO(audio::Direction::kOutput, on);
    if (status != 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[AUGeneric] Could not enable outnput, %d.\n", status);
        TE::ReportDevErrorBit(TE::kDevErrEnableOutput);
        return -1;
    }
    return 0;
}

// Creates and configures the units for the current state. It returns 0 both on success and when a
// configuration step fails, so a caller that must know whether the units are ready has to ask
// IsInited. Failure to create a unit gives -1, and failure to initialise one gives the layer's
// status.
int32_t AudioUnitGenericImpl::InitAudioUnit() {
    TIMED();
    if (m_bInited) return 0;
    // The listener is installed on the audio layer before the lock is taken: the layer holds its
    // listener lock while a listener runs, and a running listener reads the device ids under the lock.
    AudioObjectPropertyListenerManager::SharedInstance()->InstallListener();
    CSysAutoLock guard(&m_oLock);
    // Checked again because another thread may have finished the initialisation while this one
    // installed the listener or waited for the lock.
    if (m_bInited) return 0;
    // An idle state opens no hardware. StartPlayout and StartRecording then drive m_oTick, so
    // marking the unit as initialised is all that is needed.
    if (Row().bIdle) {
        m_bInited = true;
        m_nIOSubtype = 0;
        return 0;
    }
    // Start point for two figures: m_nInitDurationMs at the end of this method and m_nInitToRunMs
    // in StartUnits.
    m_nInitStartMs = static_cast<int64_t>(xc_time_of_day_ms());
    const bool high = IsHighQuanlityState();
    ZoftLogPrintf(2, __FILE__, __LINE__, "[AUGeneric] CreateInstance -- %s quality in Mac\n",
                  high ? "High" : "Common");
    auto backend = audio::SharedAudioBackend();
    m_bSystemEcho.store(backend->HasSystemEchoControl(), std::memory_order_relaxed);
    DestoryInstance();  // units a stopped initialisation left behind
    // High quality uses two output-kind units, one for each direction. Otherwise a single
    // voice-processing unit handles both, and the two pointers are equal; later code tests that
    // equality to avoid acting on one unit twice.
    const audio::UnitKind kind = high ? audio::UnitKind::kOutput : audio::UnitKind::kVoiceProcessing;
    m_oRecordingAU = backend->CreateUnit(kind);
    if (!m_oRecordingAU) {
        ZoftLogPrintf(1, __FILE__, __LINE__,
                      "[AUGeneric] CreateInstance -- AudioComponentInstanceNew m_oRecordingAU failed, %d.\n", -1);
        TE::ReportDevErrorBit(TE::kDevErrInstanceNew);
    }
    m_oPlaybackAU = m_oRecordingAU;
    bool lastFailed = !m_oRecordingAU;
    if (high) {
        m_oPlaybackAU = backend->CreateUnit(kind);
        lastFailed = !m_oPlaybackAU;
        if (lastFailed) {
            ZoftLogPrintf(1, __FILE__, __LINE__,
                          "[AUGeneric] CreateInstance -- AudioComponentInstanceNew m_oPlaybackAU failed, %d.\n",
                          -1);
            TE::ReportDevErrorBit(TE::kDevErrInstanceNew);
        }
    }
    m_nIOSubtype = high ? kSubtypeOutput : kSubtypeVoiceProcessing;
    // The delegates work in 16-bit PCM and the units in float, so one converter is needed for each
    // direction. They are made anew here and released with the units.
    m_pToUnit = std::make_unique<audio::SampleConverter>(audio::SampleConverter::Kind::kInt16ToFloat);
    m_pFromUnit = std::make_unique<audio::SampleConverter>(audio::SampleConverter::Kind::kFloatToInt16);
    if (lastFailed) DestoryInstance();
    // With high quality, lastFailed holds the result of the playback unit alone, so a recording
    // unit that could not be created is caught here. A lone surviving unit is released too.
    if (!m_oRecordingAU || !m_oPlaybackAU) {
        DestoryInstance();
        return -1;
    }

    // A step that fails from here on stops the set-up: the units stay created but not initialised,
    // and a later start reports what the audio layer answers.
    auto stop = [this] {
        m_oSpareRing.Clear();
        return 0;
    };
    const bool useDefault = ShouldUseDefaultDevice();
    ZoftLogPrintf(2, __FILE__, __LINE__, "[AUGeneric] preferred device ids: %d, %d.\n",
                  static_cast<int>(m_nPlaybackDeviceId), static_cast<int>(m_nRecordingDeviceId));
    if (useDefault || m_nPlaybackDeviceId == 0) {
        // A direction the system has no default device for opens on the default (0) all the same:
        // the audio layer connects it to the next default device that comes, and the other
        // direction runs meanwhile. Giving up here left the units uninitialised with the change
        // listener off, so the call stayed silent both ways for good once its only speaker or
        // microphone was unplugged, also after a new one came.
        uint32_t out = 0, in = 0;
        int status = ZoftAudioObjectDefaultDevice(kZoftDefaultOutputDevice, &out);
        if (status != 0)
            ZoftLogPrintf(1, __FILE__, __LINE__, "[AUGeneric] Getting id of output device failed, %d.\n",
                          status);
        // The ids actually used overwrite the preferred ones, so the getters report the real
        // devices from here on.
        m_nPlaybackDeviceId = status == 0 ? out : 0;
        status = ZoftAudioObjectDefaultDevice(kZoftDefaultInputDevice, &in);
        if (status != 0)
            ZoftLogPrintf(1, __FILE__, __LINE__, "[AUGeneric] Getting id of input device failed, %d.\n",
                          status);
        m_nRecordingDeviceId = status == 0 ? in : 0;
    }
    ZoftLogPrintf(2, __FILE__, __LINE__, "[AUGeneric] actual device ids: %d, %d.\n",
                  static_cast<int>(m_nPlaybackDeviceId), static_cast<int>(m_nRecordingDeviceId));
    if (high) {
        // Both units are of the same kind, so each is limited to its own direction. The bitwise or
        // makes all four calls run, even after a failure, and one -1 makes the result nonzero.
        const int status = EnableHardWareInput(m_oPlaybackAU.get(), false) |
                           EnableHardWareOutput(m_oPlaybackAU.get(), true) |
                           EnableHardWareOutput(m_oRecordingAU.get(), false) |
                           EnableHardWareInput(m_oRecordingAU.get(), true);
        if (status != 0) {
            ZoftLogPrintf(1, __FILE__, __LINE__, "[AUGeneric] Enable input or output failed, %d.\n", status);
            return stop();
        }
    }
    int status = m_oPlaybackAU->SetCurrentDevice(audio::Direction::kOutput, m_nPlaybackDeviceId);
    if (status != 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__,
                      "[AUGeneric] Setting current device of output device failed, %d('%d').\n", status,
                      static_cast<int>(m_nPlaybackDeviceId));
        return stop();
    }
    status = m_oRecordingAU->SetCurrentDevice(audio::Direction::kInput, m_nRecordingDeviceId);
    if (status != 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__,
                      "[AUGeneric] Setting current device of input device failed, %d('%d').\n", status,
                      static_cast<int>(m_nRecordingDeviceId));
        return stop();
    }
    // A failed registration is only logged: audio can still run, but changes to this device may go
    // unnoticed.
    if (AudioObjectPropertyListenerManager::SharedInstance()->RegisterAudioObjectPropertyListener(
            true, m_nPlaybackDeviceId) != 0)
        ZoftLogPrintf(3, __FILE__, __LINE__, "[AUGeneric] register property listener failed\n");
    // Without a need for the microphone, the input callback, the device-change callback and the
    // input format are all left unset.
    if (NeedMic()) {
        status = m_oRecordingAU->SetInputCallback([this](uint32_t frames) { return RecordingHandler(frames); });
        if (status != 0) {
            ZoftLogPrintf(1, __FILE__, __LINE__, "[AUGeneric] Could not set input callback, %d.\n", status);
            TE::ReportDevErrorBit(TE::kDevErrInputCallback);
            return stop();
        }
        // The capture learns of a lost or moved microphone when the layer does, not at the end of
        // its next wait. A busy lock means the units are being made again; the capture thread then
        // looks as it starts.
        m_oRecordingAU->SetDeviceChangeCallback([this](audio::Direction dir) {
            // TryAcquire gives 0 when it took the lock, so Release is reached only in that case.
            // Changes of the output device are ignored here.
            if (dir != audio::Direction::kInput || m_oLock.TryAcquire() != 0) return;
            if (m_pCapDelegate != nullptr) m_pCapDelegate->OnDeviceChanged();
            m_oLock.Release();
        });
        status = m_oRecordingAU->SetStreamFormat(audio::Direction::kInput, {GetCapSr(), GetCapCh()});
        if (status != 0) {
            ZoftLogPrintf(1, __FILE__, __LINE__, "[AUGeneric] Could not set ASBD for input source, %d.\n",
                          status);
            TE::ReportDevErrorBit(TE::kDevErrInputFormat);
            return stop();
        }
    }
    // Set whatever the microphone need, since playout is part of every state that is not idle.
    status = m_oPlaybackAU->SetRenderCallback([this](float* out, uint32_t frames) { return PlayoutHandler(out, frames); });
    if (status != 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[AUGeneric] Could not set output callback, %d.\n", status);
        TE::ReportDevErrorBit(TE::kDevErrRenderCallback);
        return stop();
    }
    status = m_oPlaybackAU->SetStreamFormat(audio::Direction::kOutput, {GetRndSr(), GetRndCh()});
    if (status != 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[AUGeneric] Could not set ASBD for output source, %d.\n", status);
        TE::ReportDevErrorBit(TE::kDevErrOutputFormat);
        return stop();
    }
    // Initialising comes after devices, callbacks and formats are in place. From here a failure
    // destroys the units and returns the status, unlike the earlier steps, which keep them and
    // return 0.
    status = m_oRecordingAU->Initialize();
    if (status != 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[AUGeneric] AudioUnitInitialize m_oRecordingAU Failed, %d.\n",
                      status);
        TE::ReportDevErrorBit(TE::kDevErrInitialize);
        DestoryInstance();
        m_oSpareRing.Clear();
        return status;
    }
    // A shared unit was already initialised by the call above.
    if (m_oPlaybackAU != m_oRecordingAU) {
        status = m_oPlaybackAU->Initialize();
        if (status != 0) {
            ZoftLogPrintf(1, __FILE__, __LINE__, "[AUGeneric] AudioUnitInitialize m_oPlaybackAU Failed, %d.\n",
                          status);
            TE::ReportDevErrorBit(TE::kDevErrInitialize);
            DestoryInstance();
            m_oSpareRing.Clear();
            return status;
        }
    }
    m_nInitDurationMs = static_cast<uint32_t>(static_cast<int64_t>(xc_time_of_day_ms()) - m_nInitStartMs);
    if (NeedMic()) {
        // The input found without a device where the last units had one, or the other way round, has
        // lost or found its microphone between the two units, unseen by either of them (the graph
        // restarted as the system took the device away): that is a change of the device too.
        const uint32_t input = m_oRecordingAU->CurrentDevice(audio::Direction::kInput);
        // Only the step between no device and some device counts. Going from 0 to 57 or from 57 to
        // 0 adds one; going from 57 to 63 adds nothing here.
        if (m_bHasLastInput && (input == 0) != (m_nLastInputDevice == 0)) ++m_nPastInputDeviceChanges;
        m_bInputRan = true;
    }
    // Set only after all the units are initialised, because IsInited, NoDevice and RunsOn take it
    // as proof that the units are usable.
    m_bInited = true;
    m_bFirstRenderSeen = false;
    m_nRecCallbackLogCount = 0;
    ZoftLogPrintf(2, __FILE__, __LINE__, "[AUGeneric] AudioUnitInitialize Succeeded.\n");
    RecoverDefaultInputGain();
    // Samples left from an earlier run must not be mixed into the new one.
    m_oSpareRing.Clear();
    return 0;
}

// The caller holds m_oLock. False does not prove that a device is present: it is also the answer
// before initialisation, in an idle state and without a unit.
bool AudioUnitGenericImpl::NoDevice(audio::Direction dir) {
    if (!m_bInited || IsIdleState()) return false;
    const auto& unit = dir == audio::Direction::kOutput ? m_oPlaybackAU : m_oRecordingAU;
    return unit && unit->CurrentDevice(dir) == 0;
}

bool AudioUnitGenericImpl::HasNoOutputDevice() {
    CSysAutoLock guard(&m_oLock);
    return NoDevice(audio::Direction::kOutput);
}

// A state that does not use the microphone never reports a missing one.
bool AudioUnitGenericImpl::HasNoInputDevice() {
    CSysAutoLock guard(&m_oLock);
    return NeedMic() && NoDevice(audio::Direction::kInput);
}

// Tells whether the live units already sit on the given devices. Id 0 never matches, since it
// stands for no device, and the recording id is ignored when the state needs no microphone.
bool AudioUnitGenericImpl::RunsOn(uint32_t playback, uint32_t recording) {
    CSysAutoLock guard(&m_oLock);
    if (!m_bInited || IsIdleState() || !m_oPlaybackAU || !m_oRecordingAU) return false;
    if (playback == 0 || m_oPlaybackAU->CurrentDevice(audio::Direction::kOutput) != playback) return false;
    return !NeedMic() || (recording != 0 && m_oRecordingAU->CurrentDevice(audio::Direction::kInput) == recording);
}

// Adds the changes saved from released units to those of the live one, so the total does not drop
// when the units are rebuilt.
uint32_t AudioUnitGenericImpl::GetInputDeviceChanges() {
    CSysAutoLock guard(&m_oLock);
    return m_nPastInputDeviceChanges +
           (m_oRecordingAU ? m_oRecordingAU->DeviceChanges(audio::Direction::kInput) : 0);
}

int32_t AudioUnitGenericImpl::UninitAudioUnit() {
    TIMED();
    if (!m_bInited) return 0;
    CSysAutoLock guard(&m_oLock);
    if (IsIdleState()) {
        m_bInited = false;
        return 0;
    }
    // Both directions must be stopped first. Otherwise the call returns 0 and leaves the units and
    // m_bInited untouched.
    if (m_bRecordingStarted || m_bPlayoutStarted) return 0;
    m_bInited = false;
    AudioObjectPropertyListenerManager::SharedInstance()->RegisterAudioObjectPropertyListener(
        false, m_nPlaybackDeviceId);
    DestoryInstance();
    ZoftLogPrintf(2, __FILE__, __LINE__, "[AUGeneric] UninitAudioUnit.\n");
    return 0;
}

// Starts both units, whichever direction was asked for, which is why the second Start call merely
// sets its flag. The caller holds m_oLock and has checked that the first unit exists. The order
// lets the requested direction run first.
int AudioUnitGenericImpl::StartUnits(bool playoutFirst) {
    audio::AudioUnit* first = (playoutFirst ? m_oPlaybackAU : m_oRecordingAU).get();
    audio::AudioUnit* second = (playoutFirst ? m_oRecordingAU : m_oPlaybackAU).get();
    const int64_t begin = static_cast<int64_t>(xc_time_of_day_ms());
    int status = first->Start();
    if (status != 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__,
                      playoutFirst
                          ? "[AUGeneric] StartPlayout -- AudioOutputUnitStart m_oPlaybackAU Failed, %d.\n"
                          : "[AUGeneric] StartRecording -- AudioOutputUnitStart m_oRecordingAU Failed, %d.\n",
                      status);
        TE::ReportDevErrorBit(TE::kDevErrOutputStart);
        OnReportDevError(eAudioDevErr0, 13, status);
        return -1;
    }
    if (second != nullptr && second != first) {
        status = second->Start();
        if (status != 0) {
            ZoftLogPrintf(
                1, __FILE__, __LINE__,
                playoutFirst
                    ? "[AUGeneric] StartRecording -- AudioOutputUnitStart m_oRecordingAU Failed, %d.\n"
                    : "[AUGeneric] StartRecording -- AudioOutputUnitStart m_oPlaybackAU Failed, %d.\n",
                status);
            TE::ReportDevErrorBit(TE::kDevErrOutputStart);
            return -1;
        }
    } else {
        // The start timings are recorded only when one unit serves both directions; with a pair
        // they keep their earlier values.
        const int64_t now = static_cast<int64_t>(xc_time_of_day_ms());
        m_nStartDurationMs = static_cast<uint32_t>(now - begin);
        m_nInitToRunMs = static_cast<uint32_t>(now - m_nInitStartMs);
    }
    return 0;
}

int32_t AudioUnitGenericImpl::StartPlayout() {
    TIMED();
    CSysAutoLock guard(&m_oLock);
    if (m_bPlayoutStarted) return 0;
    if (IsIdleState()) {
        m_oTick.StartPlayout();
        m_bPlayoutStarted = true;
        return 0;
    }
    // If recording is already started, StartUnits has started the playback unit as well, so only
    // the flag is needed. Without a unit the flag is set too and 0 is returned, although nothing
    // plays.
    if (m_bRecordingStarted || !m_oPlaybackAU) {
        m_bPlayoutStarted = true;
        return 0;
    }
    // The flag stays false on failure, so a later call tries again.
    if (StartUnits(true) != 0) return -1;
    m_bPlayoutStarted = true;
    return 0;
}

int32_t AudioUnitGenericImpl::StartRecording() {
    TIMED();
    CSysAutoLock guard(&m_oLock);
    if (m_bRecordingStarted) return 0;
    if (IsIdleState()) {
        m_oTick.StartRecording();
        m_bRecordingStarted = true;
        return 0;
    }
    // Mirrors StartPlayout: after StartPlayout has run the units, this changes the flag and
    // nothing else.
    if (m_bPlayoutStarted || !m_oRecordingAU) {
        m_bRecordingStarted = true;
        return 0;
    }
    if (StartUnits(false) != 0) return -1;
    m_bRecordingStarted = true;
    return 0;
}

// Null units are skipped and a shared one is stopped once. The two results are joined bitwise, so
// nonzero means that a stop failed, but the value need not be a real status: 1 and 2 give 3.
int32_t AudioUnitGenericImpl::StopUnits(bool playoutFirst) {
    auto& first = playoutFirst ? m_oPlaybackAU : m_oRecordingAU;
    auto& second = playoutFirst ? m_oRecordingAU : m_oPlaybackAU;
    int32_t status = first ? first->Stop() : 0;
    if (second && second != first) status |= second->Stop();
    return status;
}

int32_t AudioUnitGenericImpl::StopPlayout() {
    TIMED();
    CSysAutoLock guard(&m_oLock);
    m_bPlayoutStarted = false;
    if (IsIdleState()) {
        m_oTick.StopPlayout();
        return 0;
    }
    // The hardware runs until the last direction stops. After both starts, StopRecording only
    // clears its flag, and the StopPlayout that follows stops both units.
    if (m_bRecordingStarted) return 0;
    return StopUnits(true);
}

int32_t AudioUnitGenericImpl::StopRecording() {
    TIMED();
    CSysAutoLock guard(&m_oLock);
    m_bRecordingStarted = false;
    if (IsIdleState()) {
        m_oTick.StopRecording();
        return 0;
    }
    if (m_bPlayoutStarted) return 0;
    return StopUnits(false);
}

const char* AudioUnitGenericImpl::GetDevStateDescription() {
    return DevStateName(m_nState);
}

int AudioUnitGenericImpl::BypassVoiceProcessingDsp(bool bypass) {
    // The engine's own echo control does the voice processing; the unit has nothing to bypass.
    ZoftLogPrintf(2, __FILE__, __LINE__, "[AUGeneric] %s Voice Processing.\n", bypass ? "Disable" : "Enable");
    return 0;
}

// Constant, whatever was last passed to BypassVoiceProcessingDsp.
bool AudioUnitGenericImpl::GetBypassVoiceProcessingDspState() {
    return true;
}

int AudioUnitGenericImpl::GetCapSr() {
    return static_cast<int>(Row().nCapSr);
}
int AudioUnitGenericImpl::GetCapCh() {
    return static_cast<int>(Row().nCapCh);
}
int AudioUnitGenericImpl::GetRndSr() {
    return static_cast<int>(Row().nRndSr);
}
int AudioUnitGenericImpl::GetRndCh() {
    return static_cast<int>(Row().nRndCh);
}
float AudioUnitGenericImpl::GetIOBufSet() {
    return Row().fIOBuf;
}
bool AudioUnitGenericImpl::NeedMic() {
    return Row().bNeedMic;
}
bool AudioUnitGenericImpl::IsIdleState() {
    return Row().bIdle;
}
bool AudioUnitGenericImpl::IsGameState() {
    return Row().bGame;
}

// Forcing changes the kind of units but not the table row, so sample rates and channel counts
// remain those of the current state.
bool AudioUnitGenericImpl::IsHighQuanlityState() {
    return g_bForceHighQuality.load() || Row().bHighQuality;
}

// Game takes precedence over the media flag. A state that is neither game nor media counts as
// VoIP, even if its row is idle.
bool AudioUnitGenericImpl::IsVoIPState() {
    return IsGameState() ? false : !Row().bMedia;
}

// The first check answers at once, without waiting for an initialisation in progress. A true is
// confirmed under the lock, since UninitAudioUnit may be clearing the flag at that moment.
bool AudioUnitGenericImpl::IsInited() {
    if (!m_bInited) return false;
    CSysAutoLock guard(&m_oLock);
    return m_bInited;
}

// The result is an empty string in a member buffer, so the caller must not free it.
const char* AudioUnitGenericImpl::GetTips() {
    std::memset(m_szTips, 0, sizeof(m_szTips));
    return m_szTips;
}

int AudioUnitGenericImpl::SetMixWithOthers(bool mix) {
    m_bMixWithOthers = mix;
    return 0;
}

int AudioUnitGenericImpl::SetLoopbackFirstRead() {
    m_bLoopbackFirstRead = true;
    return 0;
}

// Only stores the wish. Running units keep their device until the next InitAudioUnit, which may
// replace the id with the system default.
int AudioUnitGenericImpl::SetRecordingAudioDeviceID(uint32_t id) {
    CSysAutoLock guard(&m_oLock);
    m_nRecordingDeviceId = id;
    return 0;
}

int AudioUnitGenericImpl::SetPlaybackAudioDeviceID(uint32_t id) {
    CSysAutoLock guard(&m_oLock);
    m_nPlaybackDeviceId = id;
    return 0;
}

uint32_t AudioUnitGenericImpl::GetRecordingAudioDeviceID() {
    CSysAutoLock guard(&m_oLock);
    return m_nRecordingDeviceId;
}

uint32_t AudioUnitGenericImpl::GetPlaybackAudioDeviceID() {
    CSysAutoLock guard(&m_oLock);
    return m_nPlaybackDeviceId;
}

// The block is zeroed first, so fields not assigned here read as 0. The error records are indexed
// by kind: 0 audio unit, 1 audio session, 2 media server.
int AudioUnitGenericImpl::getDevState(iOSDevStat_t* out) {
    if (out == nullptr) return -1;
    std::memset(out, 0, sizeof(*out));
    out->nAU = m_nIOSubtype;
    out->nAudioSessionErrorCode = m_nErr[1];
    out->nAudioUnitErrorCode = m_nErr[0];
    out->nMediaServerErrorCode = m_nErr[2];
    out->nMaxInPeak = static_cast<uint32_t>(TE::InDevMaxPeak.load());
    return 0;
}

int AudioUnitGenericImpl::OnReportDevError(EAudioDevErrorType kind, int code, int status) {
    if (kind < 0 || kind > 2) return -1;
    // Packs the code into the high 32 bits and the status into the low ones, replacing the
    // previous record of that kind. The status goes through uint32_t so that a negative one does
    // not spread its sign over the code: code 13 with status -1 gives 0x0000000DFFFFFFFF.
    m_nErr[kind] = (static_cast<uint64_t>(static_cast<uint32_t>(code)) << 32) | static_cast<uint32_t>(status);
    return 0;
}

// Hands one block of 16-bit samples to the capture delegate on bus 1. It returns -1 without a
// delegate or data, otherwise the delegate's answer. The list points at the caller's memory, so
// the block must stay valid during the call.
int AudioUnitGenericImpl::RunCaptureCallback(uint8_t* frame, int bytes) {
    AudioUnitCallbackDelegate* delegate = m_oTick.m_pCapDelegate;
    if (delegate == nullptr || frame == nullptr || bytes <= 0) return -1;
    ZoftAudioBufferList list{1, {{1, static_cast<uint32_t>(bytes), frame}}};
    uint32_t flags = 0;
    // Two bytes per sample: 1920 bytes are 960 frames in mono and 480 in stereo. The lower bound
    // of 1 avoids a division by zero for a row with no capture channels.
    const uint32_t frames = static_cast<uint32_t>(bytes / 2 / std::max(GetCapCh(), 1));
    return delegate->AUCallbackHandler(&flags, nullptr, 1, frames, &list, false);
}

// The playout counterpart on bus 0, where the delegate is given the caller's block as its buffer.
// The frame count uses the playout channels of the current row.
int AudioUnitGenericImpl::RunRenderCallback(uint8_t* frame, int bytes) {
    AudioUnitCallbackDelegate* delegate = m_oTick.m_pPlayDelegate;
    if (delegate == nullptr || frame == nullptr || bytes <= 0) return -1;
    ZoftAudioBufferList list{1, {{1, static_cast<uint32_t>(bytes), frame}}};
    uint32_t flags = 0;
    const uint32_t frames = static_cast<uint32_t>(bytes / 2 / std::max(GetRndCh(), 1));
    return delegate->AUCallbackHandler(&flags, nullptr, 0, frames, &list, false);
}
