/*
 * Turns public audio calls into short visits to the context's audio control: log the entry line,
 * apply the refusals that belong here, take a counted reference, call, and usually log a failing
 * result. Forward, RoomForward and Get carry that path for setters, room-gated setters and
 * getters, while calls with their own error codes or extra steps spell it out. The device switches
 * visit the device manager instead, and EnableSpatializer visits the room as well. The forbid flag
 * and the hardware delay outlive a call, so a delay can be stored while there is no control and
 * applied later.
 */
#include "api/av_audio_ctrl_proxy.h"

#include <sys/time.h>

#include <algorithm>
#include <string>

#include "api/av_context_proxy.h"
#include "api/av_error_codes.h"
#include "ptt/av_asr_channel.h"
#include "report/logupload/log_reporter.h"
#include "report/logupload/log_reporter_for_s3.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_util.h"
#include "sdk/av_audio_device_mgr.h"
#include "sdk/av_core_audio_ctrl.h"
#include "sdk/av_core_context.h"
#include "sdk/av_core_room_multi.h"
#include "sdk/av_room_multi_impl.h"

namespace korvane::av {
namespace {

constexpr const char* kTag = LogWriter::kTag;
// Returned by the four switches before their upload and room checks. It does not pass through
// LogRet, so a forbidden call leaves just its entry line in the log.
constexpr int kForbidden = 6999;

// Success stays silent: only a non-zero result adds a line, so callers can pass in whatever they
// are about to return.
void LogRet(int ret) {
    if (ret != 0) VYX_LOGE(kTag, "[API]ret=%d", ret);
}

// The context's audio control with a reference held for the call. live: only when someone else
// holds it too (a control nobody else holds is going away and counts as absent).
class AudioCtrlRef {
public:
    // No context, no audio control and, with live, a control about to go all end as an empty
    // reference, so callers need a single test. The object has to outlive the call made through
    // it, because its destruction gives the reference back.
    explicit AudioCtrlRef(bool live) {
        AVCoreContext* context = AVContextProxy::GetContext();
        AVCoreAudioCtrl* ctrl = context ? context->GetAVCoreAudioCtrl() : nullptr;
        if (!ctrl) return;
        // The count includes the reference just taken: 2 means there is one other holder, 1 means
        // there is none.
        const int count = ctrl->AddRef();
        // Attach takes over the reference from AddRef; a plain assignment would count a second one
        // that nobody gives back.
        m_ctrl.Attach(ctrl);
        // With live and a count of 1 the reference is dropped at once and the caller sees no
        // control. With live false the same control is used until the call ends.
        if (live && count < 2) m_ctrl = nullptr;
    }
    explicit operator bool() const { return static_cast<bool>(m_ctrl); }
    AVCoreAudioCtrl* operator->() const { return m_ctrl.get(); }

private:
    AVScopePtr<AVCoreAudioCtrl> m_ctrl;
};

// The answer comes from the room state and says nothing about the audio control, so callers still
// test the control afterwards.
bool InRoom() {
    return util::IsAVCoreRoomMultiEntered();
}

// The log-upload check of an enabling switch: kind 0 capture, 1 playback, 2 send, 3 receive.
void LogUploadCheck(int kind, bool enable) {
    // Switching something off does not reach the reporters.
    if (!enable) return;
    timeval now{};
    gettimeofday(&now, nullptr);
    // Whole seconds scaled to milliseconds: 12.9 s gives 12000, as the microseconds are not added.
    // The cast comes before the multiplication, so a 32-bit time_t cannot overflow.
    const uint64_t timeMs = static_cast<uint64_t>(now.tv_sec) * 1000;
    if (AVContextProxy::IsOverseasHost())
        LogReporterForS3::GetInstance()->LogReportInitiative(kind, timeMs);
    else
        LogReporter::GetInstance()->LogReportInitiative(kind, timeMs);
}

// Plain forward: entry line already written; 1101 without audio control; result logged.
template <class F>
int Forward(bool live, F fn) {
    AudioCtrlRef ctrl(live);
    // fn receives the wrapper, so the reference is held while it works. It has finished before
    // Forward returns, which is why lambdas below may capture locals by reference.
    const int ret = ctrl ? fn(ctrl) : AV_ERR_CONTEXT_NOT_START;
    LogRet(ret);
    return ret;
}

// Room-gated setter: 1201 outside a room, then a live forward.
template <class F>
int RoomForward(F fn) {
    // The room is tested first: outside one the caller gets 1201 even if the control is missing
    // too, inside one a missing control gives 1101.
    const int ret = InRoom() ? Forward(true, fn) : AV_ERR_ROOM_NOT_EXIST;
    // Outside a room Forward is not entered and cannot log the refusal, so it is logged here.
    if (ret == AV_ERR_ROOM_NOT_EXIST) LogRet(ret);
    return ret;
}

// Getters: the fallback when (in a room, if asked) there is no control.
template <class R, class F>
R Get(bool live, bool needRoom, R fallback, F fn) {
    // The fallback carries no error mark: a 0 from a volume getter can be a real volume of 0, no
    // room or no control.
    if (needRoom && !InRoom()) return fallback;
    AudioCtrlRef ctrl(live);
    return ctrl ? fn(ctrl) : fallback;
}

}  // namespace

// The control's own result is dropped here, whereas Forward would return and log it.
int AVAudioCtrlProxy::PauseAudio() {
    VYX_LOG(0, kTag, "[API]");
    AudioCtrlRef ctrl(true);
    if (!ctrl) {
        LogRet(AV_ERR_CONTEXT_NOT_START);
        return AV_ERR_CONTEXT_NOT_START;
    }
    ctrl->PauseAudio();
    return 0;
}

// As in PauseAudio, a missing control is the one failure the caller can see.
int AVAudioCtrlProxy::ResumeAudio() {
    VYX_LOG(0, kTag, "[API]");
    AudioCtrlRef ctrl(true);
    if (!ctrl) {
        LogRet(AV_ERR_CONTEXT_NOT_START);
        return AV_ERR_CONTEXT_NOT_START;
    }
    ctrl->ResumeAudio();
    return 0;
}

// Both conditions apply: outside a room the answer is 0 even while a live control exists.
int AVAudioCtrlProxy::GetMicVolume() {
    return Get(true, true, 0, [](auto& c) { return c->GetMicVolume(); });
}
// The volume goes on as given; this layer neither clamps it nor reports that it was out of range.
int AVAudioCtrlProxy::SetMicVolume(unsigned int volume) {
    VYX_LOG(0, kTag, "[API]vol=%u", volume);
    return RoomForward([volume](auto& c) { return c->SetMicVolume(volume); });
}
int AVAudioCtrlProxy::GetMicDynamicVolume() {
    return Get(true, true, 0, [](auto& c) { return c->GetMicDynamicVolume(); });
}
int AVAudioCtrlProxy::GetSpeakerVolume() {
    return Get(true, true, 0, [](auto& c) { return c->GetSpeakerVolume(); });
}
int AVAudioCtrlProxy::SetSpeakerVolume(unsigned int volume) {
    VYX_LOG(0, kTag, "[API]vol=%u", volume);
    return RoomForward([volume](auto& c) { return c->SetSpeakerVolume(volume); });
}
int AVAudioCtrlProxy::GetSpeakerDynamicVolume() {
    return Get(true, true, 0, [](auto& c) { return c->GetSpeakerDynamicVolume(); });
}

int AVAudioCtrlProxy::SetSpeakerVolumeByOpenID(const char* openId, int volume) {
    VYX_LOG(0, kTag, "[API]openID=%s, vol=%d", openId ? openId : "", volume);
    // Stays in place when the control is missing inside a room, so 1201 covers both cases here,
    // while SetSpeakerVolume answers 1101 for the second.
    int ret = AV_ERR_ROOM_NOT_EXIST;
    if (InRoom()) {
        AudioCtrlRef ctrl(true);
        if (ctrl) ret = ctrl->SetSpeakerVolumeByOpenID(openId ? openId : "", volume);
    }
    LogRet(ret);
    return ret;
}

int AVAudioCtrlProxy::GetSpeakerVolumeByOpenID(const char* openId) {
    return Get(true, true, 0,
               [openId](auto& c) { return c->GetSpeakerVolumeByOpenID(openId ? openId : ""); });
}

// Refuses inside and outside a room alike and does not touch the control; the volume is only
// logged.
int AVAudioCtrlProxy::SetMicDeviceVolume(unsigned int volume) {
    VYX_LOG(0, kTag, "[API]vol=%u", volume);
    LogRet(AV_ERR_NOT_IMPLEMENTED);
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::GetMicDeviceVolume() {
    return 0;
}
int AVAudioCtrlProxy::SetSpeakerDeviceVolume(unsigned int volume) {
    VYX_LOG(0, kTag, "[API]vol=%u", volume);
    LogRet(AV_ERR_NOT_IMPLEMENTED);
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::GetSpeakerDeviceVolume() {
    return 0;
}

// The device switches go through the context's device manager (which selects the device first).
static int EnableDevice(int type, bool enable) {
    // Tested before the manager is fetched, so outside a room 1201 wins over a missing context.
    if (!InRoom()) return AV_ERR_ROOM_NOT_EXIST;
    AVCoreContext* context = AVContextProxy::GetContext();
    AVAudioDeviceMgr* raw = context ? context->GetAVAudioDeviceMgr() : nullptr;
    if (!raw) return AV_ERR_CONTEXT_NOT_START;
    // Same counting as in AudioCtrlRef: go on only if someone else holds the manager too. Attach
    // comes before the count is tested, so the early return also gives the reference back.
    const int count = raw->AddRef();
    AVScopePtr<AVAudioDeviceMgr> manager;
    manager.Attach(raw);
    if (count < 2) return AV_ERR_CONTEXT_NOT_START;
    return manager->EnableDevice(type, enable);
}

int AVAudioCtrlProxy::EnableAudioCaptureDevice(bool enable) {
    VYX_LOG(0, kTag, "[API]enable=%d", enable);
    if (m_forbidOperator) return kForbidden;
    // The place of this check matters: a forbidden call has already returned, but a call outside a
    // room still runs it before EnableDevice refuses.
    LogUploadCheck(0, enable);
    const int ret = EnableDevice(AVDeviceMgr::kCapture, enable);
    LogRet(ret);
    return ret;
}

int AVAudioCtrlProxy::EnableAudioPlayDevice(bool enable) {
    VYX_LOG(0, kTag, "[API]enable=%d", enable);
    if (m_forbidOperator) return kForbidden;
    // Kind 1 and kPlayback belong together; changing one alone would file the check under a
    // different switch than the one being turned on.
    LogUploadCheck(1, enable);
    const int ret = EnableDevice(AVDeviceMgr::kPlayback, enable);
    LogRet(ret);
    return ret;
}

// Asks the audio control, not the device manager that the switch goes through, and needs no room.
// Without a live control the answer is false.
bool AVAudioCtrlProxy::IsAudioCaptureDeviceEnabled() {
    return Get(true, false, false, [](auto& c) { return c->IsAudioCaptureEnabled(); });
}
bool AVAudioCtrlProxy::IsAudioPlayDeviceEnabled() {
    return Get(true, false, false, [](auto& c) { return c->IsAudioPlayEnabled(); });
}

int AVAudioCtrlProxy::EnableAudioSend(bool enable) {
    VYX_LOG(0, kTag, "[API]enable=%d", enable);
    if (m_forbidOperator) return kForbidden;
    LogUploadCheck(2, enable);
    // The room is required in both directions, so switching sending off outside a room also gives
    // 1201.
    return RoomForward([enable](auto& c) { return c->EnableAudioSend(enable); });
}

int AVAudioCtrlProxy::EnableAudioRecv(bool enable) {
    VYX_LOG(0, kTag, "[API]enable=%d", enable);
    if (m_forbidOperator) return kForbidden;
    LogUploadCheck(3, enable);
    // Covers no room and no control alike, as in SetSpeakerVolumeByOpenID; EnableAudioSend tells
    // the two apart.
    int ret = AV_ERR_ROOM_NOT_EXIST;
    if (InRoom()) {
        AudioCtrlRef ctrl(true);
        if (ctrl) ret = ctrl->EnableAudioRecv(enable);
    }
    LogRet(ret);
    return ret;
}

bool AVAudioCtrlProxy::IsAudioSendEnabled() {
    return Get(true, false, false, [](auto& c) { return c->IsAudioSendEnabled(); });
}
bool AVAudioCtrlProxy::IsAudioRecvEnabled() {
    return Get(true, false, false, [](auto& c) { return c->IsAudioRecvEnabled(); });
}

// Unlike the four switches, this one ignores the forbid flag and starts no upload check.
int AVAudioCtrlProxy::EnableLoopBack(bool enable) {
    VYX_LOG(0, kTag, "[API]enable=%d", enable);
    return RoomForward([enable](auto& c) { return c->EnableLoopback(enable); });
}

int AVAudioCtrlProxy::SetAccompanyKey(int key) {
    VYX_LOG(0, kTag, "[API]nKey=%d", key);
    // Both ends are allowed: 10 passes, 11 gives 1004. The range is tested before the room, so a
    // bad key outside a room gives 1004, not 1201.
    if (key < -10 || key > 10) return AV_ERR_INVALID_ARGUMENT;
    if (!InRoom()) return AV_ERR_ROOM_NOT_EXIST;
    // live is false here and in the accompaniment, effect and recording calls below: they use the
    // control even if nobody else holds it.
    AudioCtrlRef ctrl(false);
    return ctrl ? ctrl->SetAccompanyKey(key) : AV_ERR_CONTEXT_NOT_START;
}

// The callback is handed on as it is; this layer keeps no copy of the pointer and does not release
// it.
int AVAudioCtrlProxy::StartRecordForHardwareDelayTest(AVAccompanyCompleteCallbackSafe* callback) {
    VYX_LOG(0, kTag, "[API]");
    return Forward(true, [callback](auto& c) { return c->StartRecordForHardwareDelayTest(callback); });
}
int AVAudioCtrlProxy::StopRecordForHardwareDelayTest() {
    VYX_LOG(0, kTag, "[API]");
    return Forward(true, [](auto& c) { return c->StopRecordForHardwareDelayTest(); });
}

int AVAudioCtrlProxy::SetHardWareDelay(int delayMs) {
    // Stored before the control is looked up, so a delay set without one is kept for the overload
    // below to apply. 6000 is stored as 5000, -7 as -1.
    m_hardwareDelayMs = std::clamp(delayMs, -1, 5000);
    VYX_LOG(0, kTag, "[API]SetHardWareDelay param delayinMS:%d", m_hardwareDelayMs);
    AudioCtrlRef ctrl(true);
    if (ctrl)
        ctrl->SetHardWareDelay(m_hardwareDelayMs);
    else
        VYX_LOGE(kTag, "******ERROR****** audio_ctrl_logic is NULL");
    // A difference means the clamp changed the value: 6000 returns 1004 although 5000 was stored,
    // 300 returns 0. A missing control is logged but does not alter this result.
    return delayMs == m_hardwareDelayMs ? 0 : AV_ERR_INVALID_ARGUMENT;
}

// Needs no clamp of its own, since the field starts at -1 and the setter stores only -1..5000. The
// -1 is passed on like any other value.
void AVAudioCtrlProxy::SetHardWareDelay() {
    AudioCtrlRef ctrl(true);
    if (!ctrl) {
        VYX_LOGE(kTag, "******ERROR****** audio_ctrl_logic is NULL");
        return;
    }
    VYX_LOG(0, kTag, "[API]SetHardWareDelay delayinMS:%d", m_hardwareDelayMs);
    ctrl->SetHardWareDelay(m_hardwareDelayMs);
}

// Reads the field, so it works without a control and gives the clamped value, not the one the
// caller asked for.
int AVAudioCtrlProxy::GetHardWareDelay() {
    return m_hardwareDelayMs;
}

int AVAudioCtrlProxy::StartPreviewDelayTest(AVAccompanyCompleteCallbackSafe* callback) {
    VYX_LOG(0, kTag, "[API]");
    return Forward(true, [callback](auto& c) { return c->StartPreviewDelayTest(callback); });
}
int AVAudioCtrlProxy::StopPreviewDelayTest() {
    VYX_LOG(0, kTag, "[API]");
    return Forward(true, [](auto& c) { return c->StopPreviewDelayTest(); });
}

int AVAudioCtrlProxy::StartAccompany(const char* path, bool loopBack, int loopCount, int ducker,
                                     unsigned int fileSize, AVAccompanyCompleteCallbackSafe* callback) {
    VYX_LOG(0, kTag, "[API]path=%s, loop=%d, loopcount=%d, ducker=%d, callback=%p", path ? path : "",
            loopBack, loopCount, ducker, static_cast<void*>(callback));
    // Tested here and not through RoomForward, which insists on a live control, while
    // accompaniment also accepts one that nobody else holds.
    if (!InRoom()) {
        LogRet(AV_ERR_ROOM_NOT_EXIST);
        return AV_ERR_ROOM_NOT_EXIST;
    }
    // The path goes on as given, null included; the empty string above serves only the log's %s.
    return Forward(false, [&](auto& c) {
        return c->StartAccompany(path, loopBack, loopCount, ducker, fileSize, callback);
    });
}

// Asks for no room, unlike StartAccompany, so a stop still reaches the control once the room is
// gone.
int AVAudioCtrlProxy::StopAccompany(int ducker) {
    VYX_LOG(0, kTag, "[API]ducker=%d", ducker);
    return Forward(false, [ducker](auto& c) { return c->StopAccompany(ducker); });
}
int AVAudioCtrlProxy::PauseAccompany() {
    VYX_LOG(0, kTag, "[API]");
    return Forward(false, [](auto& c) { return c->PauseAccompany(); });
}
int AVAudioCtrlProxy::ResumeAccompany() {
    VYX_LOG(0, kTag, "[API]");
    return Forward(false, [](auto& c) { return c->ResumeAccompany(); });
}
// Falls back to true: without a control nothing is playing, and a caller polling for the end gets
// its answer.
bool AVAudioCtrlProxy::IsAccompanyPlayEnd() {
    return Get(false, false, true, [](auto& c) { return c->IsAccompanyPlayEnd(); });
}
int AVAudioCtrlProxy::EnableAccompanyPlay(bool enable) {
    VYX_LOG(0, kTag, "[API]enable=%d", enable);
    return Forward(false, [enable](auto& c) { return c->EnableAccompanyPlay(enable); });
}
int AVAudioCtrlProxy::EnableAccompanyLoopBack(bool enable) {
    VYX_LOG(0, kTag, "[API]enable=%d", enable);
    return Forward(false, [enable](auto& c) { return c->EnableAccompanyLoopBack(enable); });
}

int AVAudioCtrlProxy::SetAccompanyVolume(int volume) {
    VYX_LOG(0, kTag, "[API]vol=%d", volume);
    const int clamped = std::clamp(volume, 0, 200);
    int ret = AV_ERR_ROOM_NOT_EXIST;
    if (InRoom()) {
        AudioCtrlRef ctrl(false);
        ret = ctrl ? ctrl->SetAccompanyVolume(clamped) : AV_ERR_CONTEXT_NOT_START;
    }
    // Overrides the earlier result: 250 is applied as 200 and still returns 1004, and outside a
    // room it returns 1004 instead of 1201. For 150 the result from the control or the room test
    // stands.
    if (clamped != volume) ret = AV_ERR_INVALID_ARGUMENT;
    LogRet(ret);
    return ret;
}

// A missing control reads as 100 percent here, where the microphone, speaker and effect getters
// answer 0.
int AVAudioCtrlProxy::GetAccompanyVolume() {
    return Get(false, false, 100, [](auto& c) { return c->GetAccompanyVolume(); });
}
int AVAudioCtrlProxy::GetAccompanyFileTotalTimeByMs() {
    return Get(false, false, 0, [](auto& c) { return c->GetAccompanyFileTotalTimeByMs(); });
}
int AVAudioCtrlProxy::GetAccompanyFileCurrentPlayedTimeByMs() {
    return Get(false, false, 0, [](auto& c) { return c->GetAccompanyFileCurrentPlayedTimeByMs(); });
}
// With a path the question is about that file; a 0 can also mean that there is no control.
int AVAudioCtrlProxy::GetAccompanyFileTotalTimeByMs(const char* path) {
    return Get(false, false, 0, [path](auto& c) { return c->GetAccompanyFileTotalTimeByMs(path); });
}
int AVAudioCtrlProxy::GetAccompanyFileCurrentPlayedTimeByMs(const char* path) {
    return Get(false, false, 0, [path](auto& c) { return c->GetAccompanyFileCurrentPlayedTimeByMs(path); });
}
int AVAudioCtrlProxy::SetAccompanyFileCurrentPlayedTimeByMs(unsigned int ms) {
    VYX_LOG(0, kTag, "[API]tims=%d", static_cast<int>(ms));
    return Forward(false, [ms](auto& c) { return c->SetAccompanyFileCurrentPlayedTimeByMs(ms); });
}

int AVAudioCtrlProxy::GetEffectsVolume() {
    return Get(false, false, 0, [](auto& c) { return c->GetEffectsVolume(); });
}
// Not clamped at this layer, unlike SetAccompanyVolume, so the control sees the caller's number
// and its result comes back unchanged.
int AVAudioCtrlProxy::SetEffectsVolume(int volume) {
    VYX_LOG(0, kTag, "[API]vol=%d", volume);
    return Forward(false, [volume](auto& c) { return c->SetEffectsVolume(volume); });
}
int AVAudioCtrlProxy::GetEffectVolume(int soundId) {
    return Get(false, false, 0, [soundId](auto& c) { return c->GetEffectVolume(soundId); });
}
int AVAudioCtrlProxy::SetEffectVolume(int soundId, int volume) {
    VYX_LOG(0, kTag, "[API]soundId=%d, vol=%d", soundId, volume);
    return Forward(false, [=](auto& c) { return c->SetEffectVolume(soundId, volume); });
}
int AVAudioCtrlProxy::PlayEffect(int soundId, const char* path, bool loop, double pitch, double pan,
                                 int volume) {
    VYX_LOG(0, kTag, "[API]soundId=%d, filepath=%s,loop=%d, pitch=%f, pan=%f, vol=%d", soundId,
            path ? path : "", loop, pitch, pan, volume);
    // The capture copies the path pointer, not its text. That is enough, as the lambda has run
    // before PlayEffect returns.
    return Forward(false, [=](auto& c) { return c->PlayEffect(soundId, path, loop, pitch, pan, volume); });
}
int AVAudioCtrlProxy::PauseEffect(int soundId) {
    VYX_LOG(0, kTag, "[API]soundId=%d", soundId);
    return Forward(false, [soundId](auto& c) { return c->PauseEffect(soundId); });
}
int AVAudioCtrlProxy::PauseAllEffects() {
    VYX_LOG(0, kTag, "[API]");
    return Forward(false, [](auto& c) { return c->PauseAllEffects(); });
}
int AVAudioCtrlProxy::ResumeEffect(int soundId) {
    VYX_LOG(0, kTag, "[API]soundId=%d", soundId);
    return Forward(false, [soundId](auto& c) { return c->ResumeEffect(soundId); });
}
int AVAudioCtrlProxy::ResumeAllEffects() {
    VYX_LOG(0, kTag, "[API]");
    return Forward(false, [](auto& c) { return c->ResumeAllEffects(); });
}
int AVAudioCtrlProxy::StopEffect(int soundId) {
    VYX_LOG(0, kTag, "[API]soundId=%d", soundId);
    return Forward(false, [soundId](auto& c) { return c->StopEffect(soundId); });
}
int AVAudioCtrlProxy::StopAllEffects() {
    VYX_LOG(0, kTag, "[API]");
    return Forward(false, [](auto& c) { return c->StopAllEffects(); });
}

int AVAudioCtrlProxy::StartRecord(const char* path, int sampleRate, int channels, bool recordLocalMic,
                                  bool recordRemote, bool recordAccompany) {
    VYX_LOG(0, kTag, "[API]path=%s, sr=%d, ch=%d, record mic=%d remote=%d accompany=%d", path ? path : "",
            sampleRate, channels, recordLocalMic, recordRemote, recordAccompany);
    // Turns a null path into an empty one. The string lives until Forward has returned, so the
    // lambda can refer to it.
    const std::string file = path ? path : "";
    return Forward(false, [&](auto& c) {
        return c->StartRecord(file, sampleRate, channels, recordLocalMic, recordRemote, recordAccompany);
    });
}
int AVAudioCtrlProxy::StopRecord() {
    VYX_LOG(0, kTag, "[API]");
    return Forward(false, [](auto& c) { return c->StopRecord(); });
}
int AVAudioCtrlProxy::PauseRecord() {
    VYX_LOG(0, kTag, "[API]");
    return Forward(false, [](auto& c) { return c->PauseRecord(); });
}
int AVAudioCtrlProxy::ResumeRecord() {
    VYX_LOG(0, kTag, "[API]");
    return Forward(false, [](auto& c) { return c->ResumeRecord(); });
}
// This layer does not test whether a recording is running; the answer is the control's.
int AVAudioCtrlProxy::EnableRecordLocalMic(bool enable) {
    VYX_LOG(0, kTag, "[API]record mic=%d", enable);
    return Forward(false, [enable](auto& c) { return c->EnableRecordLocalMic(enable); });
}
int AVAudioCtrlProxy::EnableRecordAccompany(bool enable) {
    VYX_LOG(0, kTag, "[API]accompany=%d", enable);
    return Forward(false, [enable](auto& c) { return c->EnableRecordAccompany(enable); });
}
int AVAudioCtrlProxy::EnableRecordRemote(bool enable) {
    VYX_LOG(0, kTag, "[API]remote=%d", enable);
    return Forward(false, [enable](auto& c) { return c->EnableRecordRemote(enable); });
}

int AVAudioCtrlProxy::InitSpatializer(const char* path) {
    VYX_LOG(0, kTag, "[API]path=%s", path ? path : "");
    const std::string file = path ? path : "";
    // Requires a live control but no room at this layer, whereas EnableSpatializer fails without a
    // room.
    return Forward(true, [&](auto& c) { return c->InitSpatializer(file); });
}

int AVAudioCtrlProxy::EnableSpatializer(bool enable, bool applyTeam) {
    VYX_LOG(0, kTag, "[API]enable=%d, applyTeam=%d", enable, applyTeam);
    AVCoreContext* context = AVContextProxy::GetContext();
    AVCoreRoomMulti* room = nullptr;
    // Stays unless both the room and a live control are found, so a missing context, room or
    // control all look the same to the caller.
    int ret = AV_ERR_ROOM_NOT_EXIST;
    if (context && context->GetAVCoreRoomMulti(&room) && room) {
        AVScopePtr<AVCoreRoomMulti> held;
        // Takes over the reference handed out with the room, which keeps the room alive until both
        // calls below are done.
        held.Attach(room);
        AudioCtrlRef ctrl(true);
        // The room places team members too when applyTeam is set; the spatializer itself is the audio
        // control's.
        if (ctrl) {
            // The team switch follows applyTeam whatever enable says, and it does not influence
            // ret. A room of another class is skipped by the cast, and the spatializer is still
            // switched.
            if (auto* impl = dynamic_cast<AVRoomMultiImpl*>(room)) impl->EnableTeam3DVoice(applyTeam);
            ret = ctrl->EnableSpatializer(enable);
        }
    }
    LogRet(ret);
    return ret;
}

bool AVAudioCtrlProxy::IsEnableSpatializer() {
    return Get(true, false, false, [](auto& c) { return c->IsEnableSpatializer(); });
}

// Refuses for either value of enable, and the refusal itself is not logged.
int AVAudioCtrlProxy::EnableAudioDispatcher(bool enable) {
    VYX_LOG(0, kTag, "[API]bEnable=%d", enable);
    return AV_ERR_NOT_IMPLEMENTED;
}

int AVAudioCtrlProxy::SetAudioMixCount(int count) {
    VYX_LOG(0, kTag, "[API]");
    return Forward(false, [count](auto& c) { return c->SetAudioMixCount(count); });
}

int AVAudioCtrlProxy::StartRealTimeASR(AVASRChannel* channel) {
    VYX_LOG(0, kTag, "[API]");
    return Forward(false, [channel](auto& c) { return c->StartRealTimeASR(channel); });
}

int AVAudioCtrlProxy::StopRealTimeASR() {
    VYX_LOG(0, kTag, "[API]");
    AudioCtrlRef ctrl(false);
    // A missing control gives 1201 here but 1101 in StartRealTimeASR, so callers that compare
    // codes have to tell the two calls apart.
    const int ret = ctrl ? ctrl->StopRealTimeASR() : AV_ERR_ROOM_NOT_EXIST;
    LogRet(ret);
    return ret;
}

// Calls the control directly, because the public StopRealTimeASR would send the usual -1 through
// LogRet. Without a control there is nothing to stop and no line is written.
void AVAudioCtrlProxy::StopSpeechFeedForRoomExit() {
    AudioCtrlRef ctrl(false);
    if (!ctrl) return;
    VYX_LOGI(kTag, "room exit: speech feed stop ret=%d", ctrl->StopRealTimeASR());
}

// One reference spans both stops, and a failing first stop does not keep the second from running.
// The results are gathered first and written as a single line.
void AVAudioCtrlProxy::StopEffectsAndAccompanyForRoomExit() {
    AudioCtrlRef ctrl(false);
    if (!ctrl) return;
    const int effects = ctrl->StopAllEffects();
    const int accompany = ctrl->StopAccompany(0);
    VYX_LOGI(kTag, "room exit: sound effects stop ret=%d, accompaniment stop ret=%d", effects, accompany);
}

int AVAudioCtrlProxy::SetAudioDataCallback(AUDIO_DATA_TYPE type, VYXAudioDataCallback callback,
                                           void* userData) {
    VYX_LOG(0, kTag, "[API]type=%d, callback=0x%p user_data=0x%p", type, reinterpret_cast<void*>(callback),
            userData);
    AudioCtrlRef ctrl(true);
    // The tap setters below share this rule: a missing live control gives 1201, and the room state
    // itself is not asked.
    const int ret = ctrl ? ctrl->SetAudioDataCallback(type, callback, userData) : AV_ERR_ROOM_NOT_EXIST;
    // Written for 0 as well, unlike LogRet, so setting or removing a tap leaves its outcome in the
    // log.
    VYX_LOG(0, kTag, "[API]ret=%d", ret);
    return ret;
}

int AVAudioCtrlProxy::SetAudioDataFormat(AUDIO_DATA_TYPE type, AudioFrameDesc format) {
    VYX_LOG(0, kTag, "[API]src_type=%d, sr=%u, ch=%u, bits=%u", type, format.nSampleRate, format.nChannels,
            format.nBits);
    AudioCtrlRef ctrl(true);
    return ctrl ? ctrl->SetAudioDataFormat(type, format) : AV_ERR_ROOM_NOT_EXIST;
}

// Without a control format keeps what the caller put into it, so the result has to be tested
// before it is used.
int AVAudioCtrlProxy::GetAudioDataFormat(AUDIO_DATA_TYPE type, AudioFrameDesc& format) {
    AudioCtrlRef ctrl(true);
    return ctrl ? ctrl->GetAudioDataFormat(type, format) : AV_ERR_ROOM_NOT_EXIST;
}

int AVAudioCtrlProxy::SetAudioDataVolume(AUDIO_DATA_TYPE type, float volume) {
    VYX_LOG(0, kTag, "[API]src_type=%d, volume=%f", type, static_cast<double>(volume));
    AudioCtrlRef ctrl(true);
    return ctrl ? ctrl->SetAudioDataVolume(type, volume) : AV_ERR_ROOM_NOT_EXIST;
}

int AVAudioCtrlProxy::GetAudioDataVolume(AUDIO_DATA_TYPE type, float* volume) {
    AudioCtrlRef ctrl(true);
    // Without a control this answers 0 and does not write *volume, so the caller's initial value
    // remains.
    return ctrl ? ctrl->GetAudioDataVolume(type, volume) : 0;
}

int AVAudioCtrlProxy::SetAudioDataDBVolume(AUDIO_DATA_TYPE type, int db) {
    VYX_LOG(0, kTag, "[API]src_type=%d, volume=%d", type, db);
    AudioCtrlRef ctrl(true);
    return ctrl ? ctrl->SetAudioDataDBVolume(type, db) : AV_ERR_ROOM_NOT_EXIST;
}

int AVAudioCtrlProxy::GetAudioDataDBVolume(AUDIO_DATA_TYPE type, int* db) {
    AudioCtrlRef ctrl(true);
    if (!ctrl) return 0;
    const int ret = ctrl->GetAudioDataDBVolume(type, db);
    // After a failure the caller reads 0 and not a leftover value. The null test lets a failing
    // call without an output pointer through.
    if (ret != 0 && db) *db = 0;
    return ret;
}

int AVAudioCtrlProxy::SetVoiceType(int type) {
    VYX_LOG(0, kTag, "[API]type=%d", type);
    // Thread first, then range, then control: off the main thread even type 99 gives 1007. Neither
    // of these two refusals goes through LogRet.
    if (!util::CheckOnMainThread()) return AV_ERR_NOT_ON_MAIN_THREAD;
    if (type < 0 || type > 12) return AV_ERR_INVALID_ARGUMENT;
    return Forward(true, [type](auto& c) { return c->SetVoiceChangeType(type); });
}

int AVAudioCtrlProxy::SetKaraokeType(int type) {
    VYX_LOG(0, kTag, "[API]type=%d", type);
    if (!util::CheckOnMainThread()) return AV_ERR_NOT_ON_MAIN_THREAD;
    // Same order as SetVoiceType with a smaller range: 8 is accepted, 9 gives 1004.
    if (type < 0 || type > 8) return AV_ERR_INVALID_ARGUMENT;
    return Forward(true, [type](auto& c) { return c->SetKaraokeType(type); });
}

int AVAudioCtrlProxy::SetKaraokeType(_tag_IZRP_VOICE_TYPE_EQUALIZER* equalizer,
                                     _tag_IZRP_VOICE_TYPE_REVERB* reverb) {
    VYX_LOG(0, kTag, "[API]");
    AudioCtrlRef ctrl(true);
    int ret = 0;
    // The control is tried before the room is asked about, so with a live control the call goes
    // through whatever the room state. Only without one does that state matter, to choose between
    // 1201 outside and 1101 inside.
    if (ctrl) {
        // Each block is tested before its values are read; a null block goes on as null values.
        ret =
            ctrl->SetKaraokeType(equalizer ? equalizer->values : nullptr, reverb ? reverb->values : nullptr);
    } else if (!InRoom()) {
        VYX_LOGE(kTag, "AV_ASSERT_MESSAGE %s", "ERROR. AV_ERR_ROOM_NOT_EXIST.");
        ret = AV_ERR_ROOM_NOT_EXIST;
    } else {
        ret = AV_ERR_CONTEXT_NOT_START;
    }
    LogRet(ret);
    return ret;
}

// Asks for no room, unlike GetMicDynamicVolume, and logs a missing control where the other level
// getters stay silent.
int AVAudioCtrlProxy::GetDynamicVolumeById(const char* openId) {
    AudioCtrlRef ctrl(true);
    if (!ctrl) {
        VYX_LOGE(kTag, "[API]audio_ctrl_logic==NULL");
        return 0;
    }
    return ctrl->GetDynamicVolume(openId ? openId : "");
}

}  // namespace korvane::av
