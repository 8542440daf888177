/*
 * Turns room audio requests (device choice, device and stream switches, volumes, scene, engine
 * start and stop) into calls on a media engine bridge. Setters for devices and streams store the
 * wanted state in m_recorder or m_player, then hand OnWorker a step that reads that state and
 * applies it; the getters work on the caller's thread. The bridge and session are looked up afresh
 * through a holder and a proxy, so a missing one makes a call do nothing or return a default.
 * Create supplies both, plus the sink told about device changes, so it has to run before calls can
 * have an effect.
 */
#include "room/session/avg_audio_logic.h"

#include <utility>

#include "room/protocol/av_assert.h"
#include "room/session/avg_env_param.h"
#include "room/session/zoft_singleton_helper.h"
#include "runtime/base/strutf8.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/task/xp_timer.h"

namespace korvane::av {
namespace {

constexpr const char* kTag = LogWriter::kTag;

// Percent (0..100) to the bridge's 16-bit volume, in 32-bit unsigned arithmetic.
uint32_t ToBridgeVolume(uint32_t percent) {
    // Multiplies before dividing to keep precision: 50 gives 3276750 / 100 = 32767, and 100 gives
    // exactly 65535. The product fits 32 bits for inputs up to 65537.
    return percent * 65535u / 100u;
}

// A volume read back from the bridge (0..65535) to percent.
uint32_t ToPercent(uint32_t value) {
    // The cast truncates, so 0.2 is added to undo the rounding down in ToBridgeVolume: 50 percent
    // was sent as 32767, which reads back as 49.999, and the offset lifts it to 50.199, hence 50.
    return static_cast<uint32_t>(static_cast<float>(value) * 100.0f / 65535.0f + 0.2f);
}

}  // namespace

// The speaking-check timer on the worker task, forwarding to the audio logic while it lives.
class CAVGAudioLogic::Timer : public CXPTimer {
public:
    // The host owns this timer through m_pTimer, so it is held weakly here; a strong reference
    // would form a cycle that keeps both alive.
    Timer(CAVGAudioLogic* host, CXPTaskBase* task)
        : CXPTimer(1, task), m_host(host->GetWeakPtr<CAVGAudioLogic>()) {}
    void OnTimer(unsigned int id) override {
        AVScopePtr<CAVGAudioLogic> host;
        // The strong reference taken here keeps the host alive until its OnTimer returns; a tick
        // that comes after the host is gone is dropped.
        if (m_host.GetScopePtr(host)) host->OnTimer(id);
    }

private:
    AVWeakPtr<CAVGAudioLogic> m_host;
};

// The caller receives the pointer straight from new, with no reference taken here on its behalf.
bool CreateAudioLogic(ICoreAudioLogic** out) {
    if (out == nullptr) return AVAssertFail();
    *out = new CAVGAudioLogic();
    return true;
}

CAVGAudioLogic::CAVGAudioLogic() {
    // Playback starts out following the speaker status, for both device and stream. These are just
    // stored flags: the engine sees them when a later playback update runs with a bridge in place.
    const bool speaker = ZoftSingletonHelper::GetInstance()->GetSpeakerSatus();
    m_player.deviceOn.store(speaker ? 1 : 0);
    m_player.streamOn.store(speaker ? 1 : 0);
}

CAVGAudioLogic::~CAVGAudioLogic() {
    m_pTimer.reset();
    // The holder is a raw pointer with a manual count, so the reference taken in Create has to be
    // given back by hand.
    if (m_pHolder != nullptr) m_pHolder->Release();
}

// Runs fn at once and returns true when there is no task or the caller is already on it; otherwise
// queues fn and returns false. Work started from within a worker step therefore finishes before
// that step goes on, which AsyncUnInitAudEngine relies on.
bool CAVGAudioLogic::OnWorker(const char* name, AVObject* obj, std::function<void()> fn) {
    CXPTaskBase* task = m_task.get();
    if (task == nullptr || CXPTaskBase::GetCurrentTask() == task) {
        fn();
        return true;
    }
    // The callers' lambdas capture a bare this, so the object is passed as obj and kept referenced
    // by the queued closure until fn has run.
    AVScopePtr<AVObject> keep(obj);
    CXPTaskBase::PushTask(task, BindClosure(MakeClosure(name, [keep, fn = std::move(fn)] { fn(); })));
    return false;
}

// Gives a strong reference for the length of one call, or an empty pointer if Create got no usable
// bridge or the engine behind the holder is gone. Callers must test it before use.
AVScopePtr<CMultiMediaEngine> CAVGAudioLogic::Bridge() {
    std::lock_guard<std::mutex> guard(m_bridgeLock);
    AVScopePtr<CMultiMediaEngine> out;
    IMultiMediaEngine* entity = nullptr;
    if (m_pHolder == nullptr || !m_pHolder->GetEntity(&entity)) return out;
    // The downcast holds because Create takes holders from CMultiMediaEngine objects alone. Attach
    // adopts the pointer that GetEntity handed out.
    out.Attach(static_cast<CMultiMediaEngine*>(entity));
    return out;
}

AVScopePtr<ICoreSession> CAVGAudioLogic::Session() {
    AVScopePtr<CRefObjectProxy<ICoreSession>> proxy;
    {
        std::lock_guard<std::mutex> guard(m_bridgeLock);
        // Copies the proxy under the lock and resolves it after the lock is released, so GetObject
        // never runs with m_bridgeLock held.
        proxy = m_pSession;
    }
    AVScopePtr<ICoreSession> out;
    ICoreSession* session = nullptr;
    if (proxy && proxy->GetObject(&session)) out.Attach(session);
    return out;
}

// May be called again: the old holder is released before the new one is stored. It returns true
// even without a usable bridge, in which case later calls fall back to their defaults. The two
// locks are taken one after the other, never nested.
bool CAVGAudioLogic::Create(IMultiMediaEngine* bridge, CRefObjectProxy<ICoreSession>* session,
                            IAudioSink* sink) {
    // Only the room's bridge class hands out a weak holder; anything else counts as no bridge.
    auto* engine = dynamic_cast<CMultiMediaEngine*>(bridge);
    {
        std::lock_guard<std::mutex> guard(m_bridgeLock);
        if (m_pHolder != nullptr) m_pHolder->Release();
        m_pHolder = engine ? engine->GetHolder() : nullptr;
        m_pSession = session;
    }
    std::lock_guard<std::mutex> guard(m_sinkLock);
    m_pSink = sink;
    return true;
}

// Drops the sink first, so device changes applied afterwards by queued steps are no longer
// reported. The bridge holder and session proxy stay until the next Create or the destructor.
void CAVGAudioLogic::Destroy() {
    {
        std::lock_guard<std::mutex> guard(m_sinkLock);
        m_pSink.reset();
    }
    ClearCheckMap();
    Blacklist_Clear();
    KillCheckTimer(this);
}

void CAVGAudioLogic::InitAudEngine() {
    AsyncInitAudEngine(this);
}

void CAVGAudioLogic::UnInitAudEngine() {
    AsyncUnInitAudEngine(this);
}

void CAVGAudioLogic::StartEngine() {
    if (AVScopePtr<CMultiMediaEngine> bridge = Bridge()) bridge->StartEngine();
}

// Without a bridge the result is -1, while EnableLoopback and the device id getters answer 0 in
// that case, so callers cannot use one test for all of them.
int CAVGAudioLogic::PauseEngine() {
    AVScopePtr<CMultiMediaEngine> bridge = Bridge();
    return bridge ? static_cast<int>(bridge->PauseEngine()) : -1;
}

int CAVGAudioLogic::ClearAudioRecvState() {
    AVScopePtr<CMultiMediaEngine> bridge = Bridge();
    return bridge ? static_cast<int>(bridge->ClearAudioRecvState()) : -1;
}

int CAVGAudioLogic::EnableLoopback(bool enable) {
    AVScopePtr<CMultiMediaEngine> bridge = Bridge();
    return bridge ? static_cast<int>(bridge->EnableLoopback(enable)) : 0;
}

void CAVGAudioLogic::EnableAudioCapture(bool enable) {
    // The flag is stored before the step is queued, and the step reads it when it runs. Switching
    // on and then quickly off can thus queue two steps that both see off; the last state wins.
    m_recorder.deviceOn.store(enable ? 1 : 0);
    AsynUpdateDevice(this, kCapture);
}

void CAVGAudioLogic::EnableAudioPlay(bool enable) {
    m_player.deviceOn.store(enable ? 1 : 0);
    AsynUpdateDevice(this, kPlayback);
}

void CAVGAudioLogic::SetRecDeviceID(xp::strutf16 id, bool force) {
    {
        // The id is a string and needs the lock, unlike the atomic flags next to it, because
        // UpdateDirection copies it on the worker task.
        std::lock_guard<std::mutex> guard(m_deviceLock);
        m_recorder.wantedId = std::move(id);
    }
    // The force flag stays as set until the next SetRecDeviceID; while it is 1, each capture
    // update selects the device again even if the id is unchanged.
    m_recorder.force.store(force ? 1 : 0);
    AsynUpdateDevice(this, kCapture);
}

void CAVGAudioLogic::SetPlayDeviceID(xp::strutf16 id, bool force) {
    {
        std::lock_guard<std::mutex> guard(m_deviceLock);
        m_player.wantedId = std::move(id);
    }
    m_player.force.store(force ? 1 : 0);
    AsynUpdateDevice(this, kPlayback);
}

void CAVGAudioLogic::EnableAudioSend(bool enable) {
    m_recorder.streamOn.store(enable ? 1 : 0);
    AsynCheckStream(this, kCapture);
}

void CAVGAudioLogic::EnableAudioRecv(bool enable) {
    m_player.streamOn.store(enable ? 1 : 0);
    AsynCheckStream(this, kPlayback);
}

int CAVGAudioLogic::GetRecDeviceID(xp::strutf16& out) {
    AVScopePtr<CMultiMediaEngine> bridge = Bridge();
    return bridge ? static_cast<int>(bridge->GetAudioMetrics(7, &out)) : 0;
}

int CAVGAudioLogic::GetPlayDeviceID(xp::strutf16& out) {
    AVScopePtr<CMultiMediaEngine> bridge = Bridge();
    return bridge ? static_cast<int>(bridge->GetAudioMetrics(8, &out)) : 0;
}

int CAVGAudioLogic::SetScene(int scene) {
    AVScopePtr<CMultiMediaEngine> bridge = Bridge();
    return bridge ? static_cast<int>(bridge->SetScene(scene)) : -1;
}

int CAVGAudioLogic::GetScene() {
    AVScopePtr<CMultiMediaEngine> bridge = Bridge();
    return bridge ? static_cast<int>(bridge->GetScene()) : -1;
}

void CAVGAudioLogic::AsyncSetScene(int scene) {
    AsyncSetSceneInner(this, scene);
}

// Gives SetScene a way onto the worker task; the int result of SetScene is lost on this path.
void CAVGAudioLogic::AsyncSetSceneInner(AVObject* obj, int scene) {
    OnWorker("AsyncSetSceneInner", obj, [this, obj, scene] {
        (void)obj;
        SetScene(scene);
    });
}

void CAVGAudioLogic::UpdateScene() {
    AsynUpdateScene(this);
}

void CAVGAudioLogic::AsynUpdateScene(AVObject* obj) {
    // Only moves to the worker task: the scene follows the devices there.
    OnWorker("AsynUpdateScene", obj, [] {});
}

bool CAVGAudioLogic::GetRecVolumn(uint32_t* out) {
    if (out == nullptr) return false;
    *out = m_recorder.volume.load();
    return true;
}

bool CAVGAudioLogic::GetPlayVolumn(uint32_t* out) {
    if (out == nullptr) return false;
    *out = m_player.volume.load();
    return true;
}

void CAVGAudioLogic::SetRecVolumn(uint32_t volume) {
    m_recorder.volume.store(volume);
    // With the stream off the volume is just remembered, and AsynCheckStream applies it when
    // capture is switched. The 100 fills the playback slot, which the kCapture mask leaves unused.
    if (m_recorder.streamOn.load()) AsynSetVolumn(this, volume, 100, kCapture);
}

void CAVGAudioLogic::SetPlayVolumn(uint32_t volume) {
    m_player.volume.store(volume);
    if (m_player.streamOn.load()) AsynSetVolumn(this, 100, volume, kPlayback);
}

void CAVGAudioLogic::SetRecDeviceVolumn(uint32_t volume) {
    // Unlike the stream volume, this value is not stored: a call made while the device is off has
    // no effect later.
    if (m_recorder.deviceOn.load()) AsynSetDeviceVolumn(this, volume, 100, kCapture);
}

void CAVGAudioLogic::SetPlayDeviceVolumn(uint32_t volume) {
    if (m_player.deviceOn.load()) AsynSetDeviceVolumn(this, 100, volume, kPlayback);
}

int CAVGAudioLogic::GetRecDeviceVolumn(uint32_t* out) {
    if (out == nullptr) return AVAssertFail();
    // A device that is off reads as volume 0 without asking the bridge. If it is on but there is
    // no bridge, the return is also 0 and *out is left as the caller had it.
    if (!m_recorder.deviceOn.load()) {
        *out = 0;
        return 0;
    }
    AVScopePtr<CMultiMediaEngine> bridge = Bridge();
    if (!bridge) return 0;
    const uint32_t result = bridge->GetDeviceVolumn(0, out);
    *out = ToPercent(*out);
    // The return value is the bridge's own result; the volume in percent travels through *out.
    return static_cast<int>(result);
}

int CAVGAudioLogic::GetPlayDeviceVolumn(uint32_t* out) {
    if (out == nullptr) return AVAssertFail();
    if (!m_player.deviceOn.load()) {
        *out = 0;
        return 0;
    }
    AVScopePtr<CMultiMediaEngine> bridge = Bridge();
    if (!bridge) return 0;
    const uint32_t result = bridge->GetDeviceVolumn(1, out);
    *out = ToPercent(*out);
    return static_cast<int>(result);
}

// Unlike GetRecDeviceVolumn, this asks the bridge whether or not the device flag is on.
int CAVGAudioLogic::GetRecDynamicVolumn(uint32_t* out) {
    if (out == nullptr) return AVAssertFail();
    AVScopePtr<CMultiMediaEngine> bridge = Bridge();
    if (!bridge) return 0;
    const uint32_t result = bridge->GetDynamicVolumn(0, out);
    *out = ToPercent(*out);
    return static_cast<int>(result);
}

int CAVGAudioLogic::GetPlayDynamicVolumn(uint32_t* out) {
    if (out == nullptr) return AVAssertFail();
    AVScopePtr<CMultiMediaEngine> bridge = Bridge();
    if (!bridge) return 0;
    const uint32_t result = bridge->GetDynamicVolumn(1, out);
    *out = ToPercent(*out);
    return static_cast<int>(result);
}

uint32_t CAVGAudioLogic::GetDynamicVolume(uint64_t id) {
    AVScopePtr<CMultiMediaEngine> bridge = Bridge();
    if (!bridge) return 0;
    // Id 0 and the user's own id both mean the local user, whose level comes from the sending
    // side; other ids are looked up among the received members.
    const uint32_t raw = (id == 0 || id == Util::AVGSDK::GetSelfUin()) ? bridge->GetSendDynamicVolume()
                                                                       : bridge->GetDynamicVolume(id);
    // The engine answers -1 (0xFFFFFFFF here) for a member it decodes no stream from, and the bridge the
    // same without an engine: neither is a level, so the member reads silent instead of the huge
    // percentage the scaling would make of it.
    if (static_cast<int32_t>(raw) < 0) return 0;
    // Scales so that 36863 becomes 100: a raw 18432 gives 1843200 / 36863 = 50. The 64-bit product
    // keeps large raw values from wrapping, and a raw value above 36863 yields more than 100.
    return static_cast<uint32_t>(uint64_t{raw} * 100u / 36863u);
}

int CAVGAudioLogic::SetSpeakerVolumeByOpenID(uint64_t id, int volume) {
    AVScopePtr<CMultiMediaEngine> bridge = Bridge();
    return bridge ? bridge->SetSpeakerVolumeByOpenID(id, volume) : 0;
}

int CAVGAudioLogic::GetSpeakerVolumeByOpenID(uint64_t id) {
    AVScopePtr<CMultiMediaEngine> bridge = Bridge();
    return bridge ? bridge->GetSpeakerVolumeByOpenID(id) : 0;
}

bool CAVGAudioLogic::GetStat(tagMEAudioStatDef* out, bool refresh) {
    AVScopePtr<CMultiMediaEngine> bridge = Bridge();
    return bridge ? bridge->GetAudioStat(out, refresh) : false;
}

bool CAVGAudioLogic::GetEngineStat(char* text, int size) {
    AVScopePtr<CMultiMediaEngine> bridge = Bridge();
    return bridge ? bridge->GetEngineStat(text, size) : false;
}

bool CAVGAudioLogic::GetErrorInfo(tagMEAudioErrorInfoDef* out) {
    AVScopePtr<CMultiMediaEngine> bridge = Bridge();
    return bridge ? bridge->GetAudioErrorInfo(out) != 0 : false;
}

void CAVGAudioLogic::GetAudioQuality(uint64_t& breaks, uint64_t& codec, uint64_t& low) {
    // Without a bridge the three references are left untouched, so the caller should set them
    // beforehand.
    if (AVScopePtr<CMultiMediaEngine> bridge = Bridge()) bridge->GetAudioQuality(breaks, codec, low);
}

void CAVGAudioLogic::OnDetectAudioDataIssue(uint32_t code) {
    // The sink is called with m_sinkLock held, here and in NotifyDevice. The mutex is not
    // recursive, so a sink handler must not call Create or Destroy on the same thread.
    std::lock_guard<std::mutex> guard(m_sinkLock);
    if (m_pSink) m_pSink->OnDetectAudioDataIssue(code);
}

void CAVGAudioLogic::OnHelloEnd(uint32_t rtt, uint16_t value) {
    if (AVScopePtr<CMultiMediaEngine> bridge = Bridge()) bridge->OnHelloEnd(rtt, value);
}

uint32_t CAVGAudioLogic::GetKalmanThreshold() {
    AVScopePtr<CMultiMediaEngine> bridge = Bridge();
    return bridge ? bridge->GetKalmanThreshold() : 0;
}

void CAVGAudioLogic::NotifyDevice(const char* name, bool on) {
    std::lock_guard<std::mutex> guard(m_sinkLock);
    if (!m_pSink) return;
    if (on)
        m_pSink->OnDeviceStart(name, 0);
    else
        m_pSink->OnDeviceStop(name, 0);
}

// Brings one direction (type 0 capture, 1 playback) in line with its stored state: scene first,
// then mix playout for playback, then device selection if needed, and last the sink notice, which
// is sent even when nothing changed.
void CAVGAudioLogic::UpdateDirection(CMultiMediaEngine* bridge, ICoreSession* session, tagAudioDevice& device,
                                     uint8_t type) {
    xp::strutf16 wanted;
    bool changed = false;
    {
        // Copies the id and compares it in one locked step, so the bridge calls below work on a
        // stable id without holding m_deviceLock.
        std::lock_guard<std::mutex> guard(m_deviceLock);
        wanted = device.wantedId;
        changed = !(device.currentId == wanted);
    }
    // A device counts as on only if it is both enabled and has an id; enabling one before an id
    // was set is reported to the sink as a stop.
    const bool on = device.deviceOn.load() != 0 && !wanted.empty();
    bridge->SetScene(session->GetAudioCategory());
    if (type == 1) bridge->EnableMixPlayout(on);
    if (changed || device.force.load() != 0) {
        VYX_LOGI(kTag, type == 0 ? "set recorder id| id=%s" : "set player id| id=%s",
                 xp::strutf8(wanted).c_str());
        // The id "0" is passed on as a number instead of a string. An empty id selects nothing but
        // is still recorded as current, so the next real id counts as a change.
        if (wanted == xp::strutf16("0"))
            bridge->SelectDevice(type, static_cast<uint32_t>(-2));
        else if (!wanted.empty())
            bridge->SelectDevice(type, wanted);
        std::lock_guard<std::mutex> guard(m_deviceLock);
        device.currentId = wanted;
    }
    NotifyDevice(type == 0 ? kMicName : kPlayerName, on);
}

void CAVGAudioLogic::AsynUpdateDevice(AVObject* obj, uint32_t mask) {
    OnWorker("AsynUpdateDevice", obj, [this, mask] {
        AVScopePtr<CMultiMediaEngine> bridge = Bridge();
        AVScopePtr<ICoreSession> session = Session();
        // If either is missing the step ends here. The flags and ids stay stored, so a later
        // update for the same direction still picks them up.
        if (!bridge || !session) return;
        // Tests for equality, not for the bit: a mask that covers both directions skips this
        // reset.
        if (mask == kCapture) bridge->ChorusVocalBufferNeedReset();
        if (mask & kCapture) {
            VYX_LOGI(kTag, "enable recorder| enableDevice=%d enableStream=%d", m_recorder.deviceOn.load(),
                     m_recorder.streamOn.load());
            UpdateDirection(bridge.get(), session.get(), m_recorder, 0);
        }
        if (mask & kPlayback) {
            VYX_LOGI(kTag, "enable player| enableDevice=%d, enableStream=%d", m_player.deviceOn.load(),
                     m_player.streamOn.load());
            UpdateDirection(bridge.get(), session.get(), m_player, 1);
        }
    });
}

// Parameters pushed earlier win over the locally built ones. They are copied under m_paramLock,
// and the lock is released before building defaults or calling the bridge.
void CAVGAudioLogic::ApplyAudParam(CMultiMediaEngine* bridge) {
    tagMEAudParam param;
    bool pushed = false;
    {
        std::lock_guard<std::mutex> guard(m_paramLock);
        if (m_pPushParam) {
            param = *m_pPushParam;
            pushed = true;
        }
    }
    if (!pushed) {
        VYX_LOGI(kTag, "<==Before Received Audio QOS Push, Set AudParam By SpeciAudParam==>");
        param = BuildSpeciAudParam();
    }
    bridge->SetAudParam(param);
}

void CAVGAudioLogic::AsynCheckStream(AVObject* obj, uint32_t mask) {
    OnWorker("AsynCheckStream", obj, [this, mask] {
        VYX_LOGI(kTag, "AsynCheckStream dwDeviceFlags(%d)", static_cast<int>(mask));
        AVScopePtr<CMultiMediaEngine> bridge = Bridge();
        AVScopePtr<ICoreSession> session = Session();
        if (!bridge || !session) return;
        bool switchedOn = false;
        if (mask & kCapture) {
            const bool on = m_recorder.streamOn.load() != 0;
            VYX_LOGI(kTag, "%s", on ? "Start Record" : "Stop Record");
            bridge->EnableSend(on);
            // Set again on each switch because SetRecVolumn does not pass a volume on while the
            // stream is off.
            bridge->SetVolumn(0, ToBridgeVolume(m_recorder.volume.load()));
            switchedOn |= on;
        }
        if (mask & kPlayback) {
            const bool on = m_player.streamOn.load() != 0;
            VYX_LOGI(kTag, "%s", on ? "Start Play" : "Stop Play");
            bridge->EnableRecv(on);
            bridge->SetVolumn(1, ToBridgeVolume(m_player.volume.load()));
            switchedOn |= on;
        }
        // Parameters are applied once, after both directions are handled, and only if at least one
        // of them was switched on; a pure stop leaves them alone.
        if (switchedOn) ApplyAudParam(bridge.get());
    });
}

void CAVGAudioLogic::AsynSetVolumn(AVObject* obj, uint32_t capture, uint32_t playback, uint32_t mask) {
    OnWorker("AsynSetVolumn", obj, [this, capture, playback, mask] {
        AVScopePtr<CMultiMediaEngine> bridge = Bridge();
        if (!bridge) return;
        if (mask & kCapture) bridge->SetVolumn(0, ToBridgeVolume(capture));
        if (mask & kPlayback) bridge->SetVolumn(1, ToBridgeVolume(playback));
    });
}

void CAVGAudioLogic::AsynSetDeviceVolumn(AVObject* obj, uint32_t capture, uint32_t playback, uint32_t mask) {
    OnWorker("AsynSetDeviceVolumn", obj, [this, capture, playback, mask] {
        AVScopePtr<CMultiMediaEngine> bridge = Bridge();
        if (!bridge) return;
        if (mask & kCapture) bridge->SetDeviceVolumn(0, ToBridgeVolume(capture));
        if (mask & kPlayback) bridge->SetDeviceVolumn(1, ToBridgeVolume(playback));
    });
}

void CAVGAudioLogic::AsyncInitAudEngine(AVObject* obj) {
    OnWorker("AsyncInitAudEngine", obj, [this] {
        AVScopePtr<CMultiMediaEngine> bridge = Bridge();
        // Parameters are reset only after the engine has initialised. If none were pushed, nothing
        // is set here and ApplyAudParam picks the values when a stream starts.
        if (!bridge || !bridge->InitAudEngine()) return;
        std::unique_ptr<tagMEAudParam> pushed;
        {
            std::lock_guard<std::mutex> guard(m_paramLock);
            if (m_pPushParam) pushed = std::make_unique<tagMEAudParam>(*m_pPushParam);
        }
        if (pushed) {
            VYX_LOGI(kTag, "InitAudEngine set param");
            bridge->ResetAudParam(*pushed);
        }
    });
}

void CAVGAudioLogic::AsyncUnInitAudEngine(AVObject* obj) {
    OnWorker("AsyncUnInitAudEngine", obj, [this] {
        // This already runs where OnWorker calls its function directly, so both stream stops reach
        // the bridge before UnInitAudEngine does.
        EnableAudioSend(false);
        EnableAudioRecv(false);
        if (AVScopePtr<CMultiMediaEngine> bridge = Bridge()) bridge->UnInitAudEngine();
    });
}

void CAVGAudioLogic::ArmCheckTimer(uint32_t intervalMs) {
    // Created on first use and then kept, so it stays bound to the task that m_task held at that
    // moment.
    if (!m_pTimer) m_pTimer = std::make_unique<Timer>(this, m_task.get());
    m_pTimer->SetTimer(intervalMs, 0, 0);
}

void CAVGAudioLogic::StopCheckTimers() {
    // Stops the timer but keeps the object, so ArmCheckTimer can start it again.
    if (m_pTimer) m_pTimer->KillTimer(0xFFFFFFFF);
}

}  // namespace korvane::av
