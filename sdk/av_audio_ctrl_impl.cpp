/*
 * Puts thread, room and argument checks between the SDK's audio interface and the session's audio
 * logic. An operation names its checks and hands a small closure to Call, which looks the logic up
 * afresh, holds it for that one call and turns failures into result codes. Accompaniment and the
 * two delay tests add a status timer that polls for the end and then runs the same stop code as
 * the caller would. Audio taps work the other way: the engine calls static functions on its own
 * threads, and these find the application's callback through atomically published entries.
 */
#include "sdk/av_audio_ctrl_impl.h"

#include <chrono>

#include "cloud/open_id_manager.h"
#include "report/avg_quality_statistics.h"
#include "room/protocol/ability_option.h"
#include "room/session/core_room_logic.h"
#include "runtime/base/strutf16.h"
#include "runtime/bin/bi_buffer.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_util.h"
#include "runtime/sdk/version_help.h"
#include "sdk/av_core_context.h"
#include "ptt/av_mic_data_feed.h"

namespace korvane::av {
namespace {

constexpr const char* kTag = LogWriter::kTag;
constexpr int kOk = 0;
constexpr int kInvalidArgument = 1004;
constexpr int kNotOnMainThread = 1007;
constexpr int kRoomNotExist = 1201;
// Equals 65536, well away from the small codes above; ZeroOrGeneral folds the logic's nonzero
// results into it.
constexpr int kGeneral = 0x10000;
// The end of a run or test is noticed by polling, so a completion can come up to about half a
// second late.
constexpr uint32_t kStatusIntervalMs = 500;

constexpr char kNoLogic[] = "ERROR. AV_ERR_ROOM_NOT_EXIST. logic == NULL.";
constexpr char kNoLogicStars[] = "******ERROR. AV_ERR_ROOM_NOT_EXIST. logic == NULL.";

// Which checks an operation makes before it reaches the audio logic.
enum Checks : unsigned {
    // Flags are combined with a bitwise or. They set which checks run, not their order: thread
    // first, then room, then audio logic, so a call that fails several reports the first.
    kNone = 0,
    kMain = 1,     // main thread, else 1007
    kRoom = 2,     // room entered, else 1201
    kZero = 4,     // a failed check gives 0 (false) instead of its code
    kRoomLog = 8,  // a failed room check logs the assertion line first
    kSilent = 16,  // a missing audio logic logs nothing
};

bool TakeAudioLogic(AVScopePtr<IAVGAudioLogic>& out) {
    IAVGAudioLogic* raw = nullptr;
    // A true result with a null pointer counts as missing too. On failure out is left as it was.
    if (!AVCoreContext::GetInstance()->GetAudioLogic(&raw) || !raw) return false;
    // Attach takes over the reference that came with raw instead of adding one, so the scope
    // pointer gives it back at the end.
    out.Attach(raw);
    return true;
}

// The access path: the checks, the audio-logic lookup (noLogic and its line when it fails), then fn.
template <class R, class F>
R Call(unsigned checks, R noLogic, const char* noLogicLine, F fn) {
    // Affects only the two checks, not a missing logic, which always gives noLogic:
    // GetAccompanyVolume returns 0 off the main thread but 100 when there is no audio logic.
    const bool zero = checks & kZero;
    // A bool operation with kMain or kRoom needs kZero as well, because 1007 or 1201 cast to bool
    // would read as true.
    if ((checks & kMain) && !util::CheckOnMainThread()) return zero ? R{} : static_cast<R>(kNotOnMainThread);
    if ((checks & kRoom) && !util::IsAVCoreRoomMultiEntered()) {
        if (checks & kRoomLog) VYX_LOGE(kTag, "AV_ASSERT_MESSAGE %s", "ERROR. AV_ERR_ROOM_NOT_EXIST.");
        return zero ? R{} : static_cast<R>(kRoomNotExist);
    }
    // Looked up for each call and held until fn has returned, so the logic cannot be released in
    // the middle of an operation and no stale pointer outlives the room.
    AVScopePtr<IAVGAudioLogic> logic;
    if (!TakeAudioLogic(logic)) {
        if (!(checks & kSilent)) VYX_LOGE(kTag, "%s", noLogicLine);
        return noLogic;
    }
    // fn runs before Call returns, which is what allows the operations to capture their arguments
    // by reference.
    return fn(logic.get());
}

// Volumes: all bits set (-1) gives 0, anything else above 200 gives 200.
uint32_t ClampVolume(unsigned int volume) {
    // Has to come before the upper limit: an int -1 arrives as 4294967295 and would otherwise
    // become 200, the loudest value, instead of 0. For the rest, 150 stays 150 and 250 becomes
    // 200.
    if (volume == 0xFFFFFFFFu) return 0;
    return volume > 200 ? 200 : volume;
}

// The member's tiny id; false (with the line) when the open-id manager cannot be had.
bool TinyId(const std::string& openId, uint64_t& out) {
    AVScopePtr<OpenIdManager> manager;
    // The manager is fetched to make sure it exists and is held during the conversion; the
    // conversion itself is a static call. An id that names no member can still succeed here with a
    // tiny id of 0.
    if (!OpenIdManager::GetInstance(manager)) {
        VYX_LOGE(kTag, "******ERROR. . can note get manager.");
        return false;
    }
    out = OpenIdManager::ToTinyId(openId);
    return true;
}

// Hides the logic's own error numbers from the caller: 0 stays 0, while -1 or 7 both become 65536.
int ZeroOrGeneral(int result) {
    return result == 0 ? kOk : kGeneral;
}

}  // namespace

// out receives the new object without an AddRef, while impl, when asked for, gets an AddRef of its
// own. The two results are therefore separate references and each needs its own release. A null
// out creates nothing.
bool AVAudioCtrlImpl::CreateInstance(AVCoreAudioCtrl** out, AVAudioCtrlImpl** impl) {
    if (!out) return false;
    auto* ctrl = new AVAudioCtrlImpl();
    *out = ctrl;
    if (impl) {
        ctrl->AddRef();
        *impl = ctrl;
    }
    return true;
}

AVAudioCtrlImpl::AVAudioCtrlImpl() {
    // Three separate sinks with the same host, because AVTimer_OnTimer tells the timers apart only
    // by the address of the sink that fired.
    for (auto* sink : {&m_accompanySink, &m_previewSink, &m_hardwareSink}) {
        sink->Attach(new CAVTimerCallBack<AVAudioCtrlImpl>);
        (*sink)->SetAdapterHost(this);
    }
}

// The sinks were given this object as a plain host pointer, so the timers have to stop before it
// goes away.
AVAudioCtrlImpl::~AVAudioCtrlImpl() {
    StopTimer(m_accompanyTimer);
    StopTimer(m_previewTimer);
    StopTimer(m_hardwareTimer);
}

// Needs the room but not the main thread. The engine's own result is dropped, so 0 means that the
// request was passed on.
int AVAudioCtrlImpl::PauseAudio() {
    return Call(kRoom, kRoomNotExist, kNoLogic, [](IAVGAudioLogic* logic) {
        logic->PauseEngine();
        return kOk;
    });
}

int AVAudioCtrlImpl::ResumeAudio() {
    return Call(kRoom, kRoomNotExist, kNoLogic, [](IAVGAudioLogic* logic) {
        logic->StartEngine();
        return kOk;
    });
}

int AVAudioCtrlImpl::EnableAudioCapture(bool enable) {
    // kSilent goes with the empty log line: a missing logic is reported through the code 1201
    // alone.
    return Call(kMain | kRoom | kSilent, kRoomNotExist, "", [enable](IAVGAudioLogic* logic) {
        logic->EnableAudioCapture(enable);
        return kOk;
    });
}

int AVAudioCtrlImpl::EnableAudioPlay(bool enable) {
    return Call(kMain | kRoom | kSilent, kRoomNotExist, "", [enable](IAVGAudioLogic* logic) {
        logic->EnableAudioPlay(enable);
        return kOk;
    });
}

// May be asked from any thread and outside a room; without an audio logic the answer is simply
// false.
bool AVAudioCtrlImpl::IsAudioCaptureEnabled() {
    return Call(kNone, false, kNoLogic, [](IAVGAudioLogic* logic) { return logic->IsRecDeviceEnabled(); });
}

bool AVAudioCtrlImpl::IsAudioPlayEnabled() {
    return Call(kNone, false, kNoLogic, [](IAVGAudioLogic* logic) { return logic->IsPlayDeviceEnabled(); });
}

int AVAudioCtrlImpl::SetRecDeviceID(const std::string& id, bool force) {
    VYX_LOGI(kTag, "******SetRecDeviceID. strGUID = %s", id.c_str());
    return Call(kMain | kRoom | kSilent, kRoomNotExist, "", [&](IAVGAudioLogic* logic) {
        // The conversion reads up to the first zero character, since the id is passed as a C
        // string.
        logic->SetRecDeviceID(xp::strutf16(id.c_str()), force);
        return kOk;
    });
}

int AVAudioCtrlImpl::SetPlayDeviceID(const std::string& id, bool force) {
    VYX_LOGI(kTag, "******SetPlayDeviceID. strGUID = %s", id.c_str());
    return Call(kMain | kRoom | kSilent, kRoomNotExist, "", [&](IAVGAudioLogic* logic) {
        logic->SetPlayDeviceID(xp::strutf16(id.c_str()), force);
        return kOk;
    });
}

int AVAudioCtrlImpl::GetMicVolume() {
    return Call(kMain | kRoom | kZero, kRoomNotExist, kNoLogic, [](IAVGAudioLogic* logic) {
        // The logic's result is ignored, so 100 is what the caller gets when the logic does not
        // write a volume.
        uint32_t volume = 100;
        logic->GetRecVolumn(&volume);
        return static_cast<int>(volume);
    });
}

int AVAudioCtrlImpl::SetMicVolume(unsigned int volume) {
    return Call(kMain | kRoom | kRoomLog, kRoomNotExist, kNoLogic, [volume](IAVGAudioLogic* logic) {
        logic->SetRecVolumn(ClampVolume(volume));
        return kOk;
    });
}

int AVAudioCtrlImpl::GetMicDynamicVolume() {
    return Call(kMain | kRoom | kZero, 0, kNoLogic, [](IAVGAudioLogic* logic) {
        // Presets 0 rather than 100: a level that was not written has to read as silence.
        uint32_t level = 0;
        logic->GetRecDynamicVolumn(&level);
        return static_cast<int>(level);
    });
}

int AVAudioCtrlImpl::GetSpeakerVolume() {
    return Call(kMain | kRoom | kZero, kRoomNotExist, kNoLogic, [](IAVGAudioLogic* logic) {
        uint32_t volume = 100;
        logic->GetPlayVolumn(&volume);
        return static_cast<int>(volume);
    });
}

int AVAudioCtrlImpl::SetSpeakerVolume(unsigned int volume) {
    return Call(kMain | kRoom | kRoomLog, kRoomNotExist, kNoLogic, [volume](IAVGAudioLogic* logic) {
        logic->SetPlayVolumn(ClampVolume(volume));
        return kOk;
    });
}

int AVAudioCtrlImpl::GetSpeakerDynamicVolume() {
    return Call(kMain | kRoom | kZero, 0, kNoLogic, [](IAVGAudioLogic* logic) {
        uint32_t level = 0;
        logic->GetPlayDynamicVolumn(&level);
        return static_cast<int>(level);
    });
}

int AVAudioCtrlImpl::GetDynamicVolume(const std::string& openId) {
    return Call(kMain | kRoom | kZero, 0, kNoLogicStars, [&](IAVGAudioLogic* logic) {
        // Without an open-id manager the member reads as silent, the same answer as for a failed
        // check.
        uint64_t tinyId = 0;
        if (!TinyId(openId, tinyId)) return 0;
        // Tiny id 0 asks for this member's own level: only the empty open id means that, an open id
        // that names no member reads silent.
        if (tinyId == 0 && !openId.empty()) return 0;
        return static_cast<int>(logic->GetDynamicVolume(tinyId));
    });
}

// A missing audio logic or open-id manager gives 0 here, while a failed thread or room check gives
// 1007 or 1201. Otherwise the logic's own result is passed on unchanged.
int AVAudioCtrlImpl::SetSpeakerVolumeByOpenID(const std::string& openId, int volume) {
    return Call(kMain | kRoom, 0, kNoLogicStars, [&](IAVGAudioLogic* logic) {
        uint64_t tinyId = 0;
        if (!TinyId(openId, tinyId)) return 0;
        return logic->SetSpeakerVolumeByOpenID(tinyId, volume);
    });
}

int AVAudioCtrlImpl::GetSpeakerVolumeByOpenID(const std::string& openId) {
    return Call(kMain | kRoom, 0, kNoLogicStars, [&](IAVGAudioLogic* logic) {
        uint64_t tinyId = 0;
        if (!TinyId(openId, tinyId)) return 0;
        return logic->GetSpeakerVolumeByOpenID(tinyId);
    });
}

int AVAudioCtrlImpl::SetMicDeviceVolume(unsigned int) {
    return kOk;
}

int AVAudioCtrlImpl::GetMicDeviceVolume() {
    util::CheckOnMainThread();
    return 0;
}

int AVAudioCtrlImpl::SetSpeakerDeviceVolume(unsigned int) {
    return kOk;
}

int AVAudioCtrlImpl::GetSpeakerDeviceVolume() {
    util::CheckOnMainThread();
    return 0;
}

int AVAudioCtrlImpl::EnableAudioSend(bool enable) {
    return Call(kMain | kRoom, kRoomNotExist, kNoLogic, [enable](IAVGAudioLogic* logic) {
        AVCoreContext* context = AVCoreContext::GetInstance();
        IAVGRoomLogic* rawRoomLogic = nullptr;
        // The room logic is fetched before the send switch is touched, so a failure here leaves
        // the send state as it was.
        if (!context->GetRoomLogic(&rawRoomLogic) || !rawRoomLogic) return kRoomNotExist;
        AVScopePtr<IAVGRoomLogic> roomLogic;
        roomLogic.Attach(rawRoomLogic);
        logic->EnableAudioSend(enable);
        // The room's abilities follow the send state: derive them again and tell the room server.
        context->FillAVAbility(-1);
        // The option carries the client version along with the change; the result of
        // ChangeAVAbility is not looked at, so 0 does not confirm that the server accepted it.
        AVScopePtr<tagAVGAbilityOption> option;
        option.Attach(new tagAVGAbilityOption);
        option->limitGeneral.strClientVersion = VersionHelp::GetVersionText().c_str();
        roomLogic->ChangeAVAbility(option.get(), -1, nullptr);
        return kOk;
    });
}

int AVAudioCtrlImpl::EnableAudioRecv(bool enable) {
    return Call(kMain | kRoom, kRoomNotExist, kNoLogic, [enable](IAVGAudioLogic* logic) {
        // Stricter than the kRoom check made before: the room state must be STATE_ENTER_OK as
        // well. Both failures give the same 1201, but only this one logs the requested switch.
        if (AVCoreContext::GetInstance()->GetRoomState() != AVRoomMulti::STATE_ENTER_OK) {
            VYX_LOGE(kTag, "******EnableSpeaker, room not enter, is_enable = %d", enable);
            return kRoomNotExist;
        }
        logic->EnableAudioRecv(enable);
        return kOk;
    });
}

bool AVAudioCtrlImpl::IsAudioSendEnabled() {
    return Call(kNone, false, kNoLogic, [](IAVGAudioLogic* logic) { return logic->IsRecStreamEnabled(); });
}

bool AVAudioCtrlImpl::IsAudioRecvEnabled() {
    return Call(kNone, false, kNoLogic, [](IAVGAudioLogic* logic) { return logic->IsPlayStreamEnabled(); });
}

// Has no main-thread check, so a capture thread may push frames. The room is tested before the
// arguments, so a bad frame outside a room gives 1201, not 1004. Only 16-bit samples are taken:
// the same block declared as 8 bits is refused with 1004.
int AVAudioCtrlImpl::FillExternalAudioFrame(char* data, int length, int sampleRate, int channels, int bits) {
    if (!util::IsAVCoreRoomMultiEntered()) return kRoomNotExist;
    if (bits != 16 || length <= 0 || sampleRate <= 0 || channels <= 0 || !data) {
        VYX_LOGE(kTag, "******ERROR. FillExternalAudioFrame value invalid.");
        return kInvalidArgument;
    }
    return Call(kNone, kRoomNotExist, kNoLogicStars, [&](IAVGAudioLogic* logic) {
        return logic->FillExternalAudioFrame(data, length, sampleRate, channels, 16) == 0 ? kOk : kGeneral;
    });
}

int AVAudioCtrlImpl::EnableExternalCap(bool enable) {
    return Call(kRoom | kRoomLog, kRoomNotExist, kNoLogicStars,
                [enable](IAVGAudioLogic* logic) { return ZeroOrGeneral(logic->EnableExternalCap(enable)); });
}

bool AVAudioCtrlImpl::IsEnableExternalCap() {
    return Call(kRoom | kZero, false, kNoLogicStars,
                [](IAVGAudioLogic* logic) { return logic->IsEnableExternalCap(); });
}

int AVAudioCtrlImpl::EnableExternalRnd(bool enable) {
    return Call(kRoom, kRoomNotExist, kNoLogicStars,
                [enable](IAVGAudioLogic* logic) { return ZeroOrGeneral(logic->EnableExternalRnd(enable)); });
}

bool AVAudioCtrlImpl::IsEnableExternalRnd() {
    return Call(kRoom | kZero, false, kNoLogicStars,
                [](IAVGAudioLogic* logic) { return logic->IsEnableExternalRnd(); });
}

// Can be called from any thread, like FillExternalAudioFrame, and in the same order: 1201 outside
// a room comes before 1004 for bad arguments.
int AVAudioCtrlImpl::ExternalPullRndBuffer(char* data, int length, int sampleRate, int channels, int bits) {
    if (!util::IsAVCoreRoomMultiEntered()) return kRoomNotExist;
    // The engine writes length bytes of the given format into data: refuse what cannot describe a buffer.
    if (!data || length < 1 || sampleRate < 1 || channels < 1) return kInvalidArgument;
    return Call(kNone, kRoomNotExist, kNoLogicStars, [&](IAVGAudioLogic* logic) {
        return ZeroOrGeneral(logic->ExternalPullRndBuffer(data, length, sampleRate, channels, bits));
    });
}

int AVAudioCtrlImpl::EnableLoopback(bool enable) {
    return Call(kMain | kRoom | kSilent, kRoomNotExist, "", [enable](IAVGAudioLogic* logic) {
        logic->EnableLoopback(enable);
        return kOk;
    });
}

// Accompaniment, effects, recording and delay tests.

int AVAudioCtrlImpl::SetAccompanyKey(int key) {
    // Checks only the thread, so a key can be set before a room is entered as long as an audio
    // logic exists.
    return Call(kMain, kGeneral, kNoLogicStars,
                [key](IAVGAudioLogic* logic) { return logic->SetAccompanyKey(key); });
}

// Starts a run and arms the poll that will end it. The checks are written out instead of using
// Call, but follow the same order: 1007, then 1201, then 65536 for a missing logic.
int AVAudioCtrlImpl::StartAccompany(const char* path, bool loopBack, int loopCount, int ducker,
                                    unsigned int fileSize, AVAccompanyCompleteCallbackSafe* callback) {
    if (!util::CheckOnMainThread()) return kNotOnMainThread;
    if (!util::IsAVCoreRoomMultiEntered()) return kRoomNotExist;
    AVScopePtr<IAVGAudioLogic> logic;
    if (!TakeAudioLogic(logic)) {
        VYX_LOGE(kTag, "%s", kNoLogicStars);
        return kGeneral;
    }
    // Stopped before the new start, so a tick left from an earlier run cannot end the new one.
    StopTimer(m_accompanyTimer);
    const std::string file = path ? path : "";
    const int ret = logic->StartAccompany(file.c_str(), loopBack, loopCount, ducker, fileSize);
    // Callback and path are stored only after a successful start; a refused start never calls the
    // callback that was passed in with it.
    if (ret != 0) return ret;
    m_accompanyCallback = callback;
    m_accompanyPath = file;
    StartStatusTimer(m_accompanyTimer, m_accompanySink.get());
    return kOk;
}

int AVAudioCtrlImpl::StopAccompany(int value) {
    // A stop asked for by the caller reports finished as false; only the timer path passes true.
    return StopAccompanyInternal(value, false);
}

// Shared end of a run for the caller's stop and for the timer. Call is not used because the
// completion has to be delivered even when the audio logic is missing, in which case 65536 is
// returned as well.
int AVAudioCtrlImpl::StopAccompanyInternal(int value, bool finished) {
    if (!util::CheckOnMainThread()) return kNotOnMainThread;
    // Comes before the room check, so polling ends even when the room has already been left.
    StopTimer(m_accompanyTimer);
    if (!util::IsAVCoreRoomMultiEntered()) return kRoomNotExist;
    int ret = kGeneral;
    AVScopePtr<IAVGAudioLogic> logic;
    if (TakeAudioLogic(logic))
        ret = logic->StopAccompany(value);
    else
        VYX_LOGE(kTag, "%s", kNoLogicStars);
    if (m_accompanyCallback) {
        // Callback and path move into locals and the members are cleared before the completion
        // runs. A completion that starts the next file then fills clean members, and nothing wipes
        // them afterwards.
        AVScopePtr<AVAccompanyCompleteCallbackSafe> callback = m_accompanyCallback;
        const std::string path = std::move(m_accompanyPath);
        m_accompanyPath.clear();
        m_accompanyCallback = nullptr;
        // The result is 0 whatever the logic answered; an error of the stop itself goes only to
        // the caller through ret.
        callback->OnComplete(0, finished, path);
    }
    return ret;
}

int AVAudioCtrlImpl::PauseAccompany() {
    return Call(kMain | kRoom, kGeneral, kNoLogicStars,
                [](IAVGAudioLogic* logic) { return logic->PauseAccompany(); });
}

int AVAudioCtrlImpl::ResumeAccompany() {
    return Call(kMain | kRoom, kGeneral, kNoLogicStars,
                [](IAVGAudioLogic* logic) { return logic->ResumeAccompany(); });
}

// Answers true without an audio logic, so the status timer does not poll forever for a run that
// can no longer report its end.
bool AVAudioCtrlImpl::IsAccompanyPlayEnd() {
    return Call(kNone, true, kNoLogicStars,
                [](IAVGAudioLogic* logic) { return logic->IsAccompanyPlayEnd(); });
}

int AVAudioCtrlImpl::EnableAccompanyPlay(bool enable) {
    return Call(kMain | kRoom, kGeneral, kNoLogicStars,
                [enable](IAVGAudioLogic* logic) { return logic->EnableAccompanyPlay(enable); });
}

int AVAudioCtrlImpl::EnableAccompanyLoopBack(bool enable) {
    return Call(kMain | kRoom, kGeneral, kNoLogicStars,
                [enable](IAVGAudioLogic* logic) { return logic->EnableAccompanyLoopBack(enable); });
}

int AVAudioCtrlImpl::SetAccompanyVolume(int volume) {
    return Call(kMain | kRoom, kRoomNotExist, kNoLogicStars,
                [volume](IAVGAudioLogic* logic) { return logic->SetAccompanyVolume(volume); });
}

int AVAudioCtrlImpl::GetAccompanyVolume() {
    // The two failures differ: a failed thread or room check gives 0, a missing audio logic gives
    // 100.
    return Call(kMain | kRoom | kZero, 100, kNoLogicStars,
                [](IAVGAudioLogic* logic) { return logic->GetAccompanyVolume(); });
}

int AVAudioCtrlImpl::GetAccompanyFileTotalTimeByMs() {
    return Call(kMain | kRoom | kZero, 0, kNoLogicStars, [](IAVGAudioLogic* logic) {
        return static_cast<int>(logic->GetAccompanyFileTotalTimeByMs());
    });
}

int AVAudioCtrlImpl::GetAccompanyFileCurrentPlayedTimeByMs() {
    return Call(kMain | kRoom | kZero, 0, kNoLogicStars, [](IAVGAudioLogic* logic) {
        return static_cast<int>(logic->GetAccompanyFileCurrentPlayedTimeByMs());
    });
}

int AVAudioCtrlImpl::GetAccompanyFileTotalTimeByMs(const char* path) {
    return Call(kMain | kRoom | kZero, 0, kNoLogicStars, [path](IAVGAudioLogic* logic) {
        // A null path becomes an empty string, so the logic never gets a null from here.
        return static_cast<int>(logic->GetAccompanyFileTotalTimeByMs(path ? path : ""));
    });
}

int AVAudioCtrlImpl::GetAccompanyFileCurrentPlayedTimeByMs(const char* path) {
    return Call(kMain | kRoom | kZero, 0, kNoLogicStars, [path](IAVGAudioLogic* logic) {
        return static_cast<int>(logic->GetAccompanyFileCurrentPlayedTimeByMs(path ? path : ""));
    });
}

int AVAudioCtrlImpl::SetAccompanyFileCurrentPlayedTimeByMs(unsigned int ms) {
    // Without kZero, unlike the getters above: a setter returns 1007 or 1201, so the caller can
    // tell a refused seek from a completed one.
    return Call(kMain | kRoom, kGeneral, kNoLogicStars,
                [ms](IAVGAudioLogic* logic) { return logic->SetAccompanyFileCurrentPlayedTimeByMs(ms); });
}

int AVAudioCtrlImpl::GetEffectsVolume() {
    return Call(kMain | kRoom | kZero, 0, kNoLogicStars,
                [](IAVGAudioLogic* logic) { return logic->GetEffectsVolume(); });
}

int AVAudioCtrlImpl::SetEffectsVolume(int volume) {
    return Call(kMain | kRoom, kGeneral, kNoLogicStars,
                [volume](IAVGAudioLogic* logic) { return logic->SetEffectsVolume(volume); });
}

int AVAudioCtrlImpl::GetEffectVolume(int soundId) {
    return Call(kMain | kRoom | kZero, 0, kNoLogicStars,
                [soundId](IAVGAudioLogic* logic) { return logic->GetEffectVolume(soundId); });
}

int AVAudioCtrlImpl::SetEffectVolume(int soundId, int volume) {
    return Call(kMain | kRoom, kGeneral, kNoLogicStars,
                [=](IAVGAudioLogic* logic) { return logic->SetEffectVolume(soundId, volume); });
}

int AVAudioCtrlImpl::PlayEffect(int soundId, const char* path, bool loop, double pitch, double pan,
                                int volume) {
    // Captures by value, so path is copied as a pointer only; that is enough because the closure
    // runs before PlayEffect returns.
    return Call(kMain | kRoom, kGeneral, kNoLogicStars, [=](IAVGAudioLogic* logic) {
        return logic->PlayEffect(soundId, path ? path : "", loop, pitch, pan, volume);
    });
}

int AVAudioCtrlImpl::PauseEffect(int soundId) {
    return Call(kMain | kRoom, kGeneral, kNoLogicStars,
                [soundId](IAVGAudioLogic* logic) { return logic->PauseEffect(soundId); });
}

int AVAudioCtrlImpl::PauseAllEffects() {
    return Call(kMain | kRoom, kGeneral, kNoLogicStars,
                [](IAVGAudioLogic* logic) { return logic->PauseAllEffects(); });
}

int AVAudioCtrlImpl::ResumeEffect(int soundId) {
    return Call(kMain | kRoom, kGeneral, kNoLogicStars,
                [soundId](IAVGAudioLogic* logic) { return logic->ResumeEffect(soundId); });
}

int AVAudioCtrlImpl::ResumeAllEffects() {
    return Call(kMain | kRoom, kGeneral, kNoLogicStars,
                [](IAVGAudioLogic* logic) { return logic->ResumeAllEffects(); });
}

int AVAudioCtrlImpl::StopEffect(int soundId) {
    return Call(kMain | kRoom, kGeneral, kNoLogicStars,
                [soundId](IAVGAudioLogic* logic) { return logic->StopEffect(soundId); });
}

int AVAudioCtrlImpl::StopAllEffects() {
    return Call(kMain | kRoom, kGeneral, kNoLogicStars,
                [](IAVGAudioLogic* logic) { return logic->StopAllEffects(); });
}

// This signature has remote before accompaniment and the logic has them the other way round. For
// (mic true, remote true, accompaniment false) the logic must get (true, false, true). All three
// are bool, so the compiler would not notice a mix-up.
int AVAudioCtrlImpl::StartRecord(const std::string& path, int sampleRate, int channels, bool recordLocalMic,
                                 bool recordRemote, bool recordAccompany) {
    return Call(kMain | kRoom, kGeneral, kNoLogicStars, [&](IAVGAudioLogic* logic) {
        // The audio logic takes the sources as (microphone, accompaniment, remote).
        return logic->StartRecord(path.c_str(), sampleRate, channels, recordLocalMic, recordAccompany,
                                  recordRemote);
    });
}

int AVAudioCtrlImpl::StopRecord() {
    return Call(kMain | kRoom, kGeneral, kNoLogicStars,
                [](IAVGAudioLogic* logic) { return logic->StopRecord(); });
}

int AVAudioCtrlImpl::PauseRecord() {
    return Call(kMain | kRoom, kGeneral, kNoLogicStars,
                [](IAVGAudioLogic* logic) { return logic->PauseRecord(); });
}

int AVAudioCtrlImpl::ResumeRecord() {
    return Call(kMain | kRoom, kGeneral, kNoLogicStars,
                [](IAVGAudioLogic* logic) { return logic->ResumeRecord(); });
}

int AVAudioCtrlImpl::EnableRecordLocalMic(bool enable) {
    return Call(kMain | kRoom, kGeneral, kNoLogicStars,
                [enable](IAVGAudioLogic* logic) { return logic->EnableRecordLocalMic(enable); });
}

int AVAudioCtrlImpl::EnableRecordAccompany(bool enable) {
    return Call(kMain | kRoom, kGeneral, kNoLogicStars,
                [enable](IAVGAudioLogic* logic) { return logic->EnableRecordAccompany(enable); });
}

int AVAudioCtrlImpl::EnableRecordRemote(bool enable) {
    return Call(kMain | kRoom, kGeneral, kNoLogicStars,
                [enable](IAVGAudioLogic* logic) { return logic->EnableRecordRemote(enable); });
}

int AVAudioCtrlImpl::StartRecordForHardwareDelayTest(AVAccompanyCompleteCallbackSafe* callback) {
    return Call(kNone, kRoomNotExist, kNoLogicStars, [&](IAVGAudioLogic* logic) {
        // Any earlier poll is stopped first, so at most one timer watches this test.
        StopTimer(m_hardwareTimer);
        StartStatusTimer(m_hardwareTimer, m_hardwareSink.get());
        m_hardwareCallback = callback;
        return logic->StartRecordForHardwareDelayTest();
    });
}

int AVAudioCtrlImpl::StopRecordForHardwareDelayTest() {
    // Done outside Call, so polling ends even when the audio logic is gone and the lookup below
    // fails.
    StopTimer(m_hardwareTimer);
    return Call(kNone, kRoomNotExist, kNoLogicStars, [&](IAVGAudioLogic* logic) {
        const int ret = logic->StopRecordForHardwareDelayTest();
        // The completion runs only after the logic has accepted the stop; on an error the caller
        // gets the code and no completion. The path is empty because a test plays no file.
        if (ret != 0) return ret;
        if (AVScopePtr<AVAccompanyCompleteCallbackSafe> callback = m_hardwareCallback)
            callback->OnComplete(0, true, "");
        return kOk;
    });
}

void AVAudioCtrlImpl::SetHardWareDelay(int ms) {
    // Call needs a result type, so the closure returns a 0 that is then dropped. Without an audio
    // logic the delay is not kept for later.
    Call(kNone, 0, kNoLogicStars, [ms](IAVGAudioLogic* logic) {
        logic->SetHardWareDelay(ms);
        return 0;
    });
}

// Same pattern as the hardware delay test, but with its own timer, sink and callback, so both
// tests can be polled side by side.
int AVAudioCtrlImpl::StartPreviewDelayTest(AVAccompanyCompleteCallbackSafe* callback) {
    return Call(kNone, kRoomNotExist, kNoLogicStars, [&](IAVGAudioLogic* logic) {
        StopTimer(m_previewTimer);
        StartStatusTimer(m_previewTimer, m_previewSink.get());
        m_previewCallback = callback;
        return logic->StartPreviewDelayTest();
    });
}

int AVAudioCtrlImpl::StopPreviewDelayTest() {
    StopTimer(m_previewTimer);
    return Call(kNone, kRoomNotExist, kNoLogicStars, [&](IAVGAudioLogic* logic) {
        const int ret = logic->StopPreviewDelayTest();
        if (ret != 0) return ret;
        if (AVScopePtr<AVAccompanyCompleteCallbackSafe> callback = m_previewCallback)
            callback->OnComplete(0, true, "");
        return kOk;
    });
}

bool AVAudioCtrlImpl::IsPreviewDelayTestEnd() {
    // True without an audio logic, which makes the next tick call StopPreviewDelayTest, and that
    // stops the timer before it looks for the logic.
    return Call(kNone, true, kNoLogicStars,
                [](IAVGAudioLogic* logic) { return logic->IsPreviewDelayTestEnd(); });
}

// Handles a tick by asking whether the matching run or test is over. While it is not, nothing
// changes and the next tick asks again.
void AVAudioCtrlImpl::AVTimer_OnTimer(AVTimerCallBack* callback) {
    if (callback == m_accompanySink.get()) {
        // Goes to the internal stop so that the completion reports finished as true, which
        // StopAccompany would not do.
        if (IsAccompanyPlayEnd()) StopAccompanyInternal(0, true);
    } else if (callback == m_previewSink.get()) {
        if (IsPreviewDelayTestEnd()) StopPreviewDelayTest();
    } else if (callback == m_hardwareSink.get()) {
        // Defaults to true without an audio logic, so the stop below runs and ends the polling.
        const bool overflow = Call(kNone, true, kNoLogicStars, [](IAVGAudioLogic* logic) {
            return logic->IsHardWareDelayRecordOverFlow();
        });
        if (overflow) StopRecordForHardwareDelayTest();
    }
}

// Takes the member by reference and clears it, so a second stop does nothing and a set pointer
// means that a timer was created and not yet stopped.
void AVAudioCtrlImpl::StopTimer(AVScopePtr<AVTimer>& timer) {
    if (!timer) return;
    timer->Stop();
    timer = nullptr;
}

void AVAudioCtrlImpl::StartStatusTimer(AVScopePtr<AVTimer>& timer, AVTimerCallBack* sink) {
    // Ticks pass through this wrapper instead of going straight to the sink: the accompaniment
    // tick ends in StopAccompanyInternal, which returns 1007 off the main thread before it stops
    // anything.
    AVScopePtr<CAVTimerCallBackOnMainThread> onMain;
    onMain.Attach(new CAVTimerCallBackOnMainThread);
    onMain->SetSink(sink);
    // When no timer can be created, the run or test still goes on, but its end is not noticed
    // automatically and only an explicit stop reports it.
    if (CreateAVTimer(timer, onMain.get())) timer->Start(kStatusIntervalMs, false);
}

// Parameters, voice changer, karaoke and spatializer.

int AVAudioCtrlImpl::SetAudioFeatureParam(int type, int value) {
    VYX_LOGI(kTag, "******SetAudioFeatureParam. src_type = %d ", type);
    return Call(kMain | kRoom, kGeneral, kNoLogicStars, [=](IAVGAudioLogic* logic) {
        const int ret = logic->SetAudioFeatureParam(type, value);
        // The logic's 1 stands for a bad argument: 0 gives 0, 1 gives 1004, and 2 or -1 gives
        // 65536.
        return ret == 0 ? kOk : ret == 1 ? kInvalidArgument : kGeneral;
    });
}

int AVAudioCtrlImpl::GetAudioFeatureParam(int type, int* value) {
    VYX_LOGI(kTag, "******GetAudioFeatureParam. src_type = %d ", type);
    return Call(kMain | kRoom, kGeneral, kNoLogicStars, [=](IAVGAudioLogic* logic) {
        return ZeroOrGeneral(logic->GetAudioFeatureParam(type, value));
    });
}

int AVAudioCtrlImpl::SetAudioMixCount(int count) {
    VYX_LOGI(kTag, "******GetRecvMixStreamCount");
    return Call(kMain | kRoom, kGeneral, kNoLogicStars,
                [count](IAVGAudioLogic* logic) { return logic->SetAudioMixCount(count); });
}

int AVAudioCtrlImpl::GetRecvMixStreamCount() {
    VYX_LOGI(kTag, "******GetRecvMixStreamCount");
    return Call(kMain | kRoom, kGeneral, kNoLogicStars,
                [](IAVGAudioLogic* logic) { return logic->GetRecvMixStreamCount(); });
}

int AVAudioCtrlImpl::SetVoiceChangeType(int type) {
    VYX_LOGI(kTag, "******SetVoiceChangeType. type = %d ", type);
    return Call(kMain | kRoom | kRoomLog, kRoomNotExist, kNoLogicStars, [type](IAVGAudioLogic* logic) {
        // Type 0 is left out of the usage statistics. Other types are counted before the logic is
        // asked, so a change that the logic refuses is counted too.
        if (type != 0) {
            AVGQualityStatistics* statistics = nullptr;
            if (AVGQualityStatistics::GetInstance(&statistics) && statistics) {
                statistics->UpdateTimes(AVGReportContent::kOpChangeVoice, 0);
                // The instance came through a raw pointer, so its reference is given back by hand
                // and not by a scope pointer.
                statistics->Release();
            }
        }
        return logic->SetVoiceChangeType(type);
    });
}

int AVAudioCtrlImpl::SetKaraokeType(int type) {
    VYX_LOGI(kTag, "******SetKaraokeType. type = %d ", type);
    return Call(kMain | kRoom | kRoomLog, kRoomNotExist, kNoLogicStars,
                [type](IAVGAudioLogic* logic) { return logic->SetKaraokeType(type); });
}

int AVAudioCtrlImpl::SetKaraokeType(float* equalizer, float* reverb) {
    return Call(kMain | kRoom | kRoomLog, kRoomNotExist, kNoLogicStars,
                [=](IAVGAudioLogic* logic) { return logic->SetKaraokeType(equalizer, reverb); });
}

int AVAudioCtrlImpl::InitSpatializer(const std::string& path) {
    // Goes to the context without a thread, room or audio-logic check here, so this class does not
    // require a room to be entered first.
    return AVCoreContext::GetInstance()->InitSpatializer(path);
}

int AVAudioCtrlImpl::EnableSpatializer(bool enable) {
    return Call(kMain | kRoom, kGeneral, kNoLogicStars,
                [enable](IAVGAudioLogic* logic) { return logic->EnableSpatializer(enable); });
}

bool AVAudioCtrlImpl::IsEnableSpatializer() {
    // kZero is required for a bool: a call from another thread would otherwise return 1007 as
    // true.
    return Call(kMain | kRoom | kZero, false, kNoLogicStars,
                [](IAVGAudioLogic* logic) { return logic->IsEnableSpatializer(); });
}

int AVAudioCtrlImpl::StartChorusVocalAccompaniment(const char* openId) {
    return Call(kMain | kRoom, kGeneral, kNoLogicStars, [openId](IAVGAudioLogic* logic) {
        return logic->StartChorusVocalAccompaniment(openId ? openId : "");
    });
}

int AVAudioCtrlImpl::StopChorusVocalAccompaniment() {
    return Call(kMain | kRoom, kGeneral, kNoLogicStars,
                [](IAVGAudioLogic* logic) { return logic->StopChorusVocalAccompaniment(); });
}

// Taps and the microphone feed.

int AVAudioCtrlImpl::AudioDataType2ZOFTType(int type) {
    switch (type) {
        case AUDIO_DATA_TYPE_MIC:
            return 0;
        case AUDIO_DATA_TYPE_LOOPBACK:
            return 18;
        case AUDIO_DATA_TYPE_SEND:
            return 2;
        case AUDIO_DATA_TYPE_PLAY:
            return 4;
        default:
            // 19 has no case in the reverse mapping, so a block arriving with it would read as
            // AUDIO_DATA_TYPE_NONE and be dropped.
            return 19;
    }
}

int AVAudioCtrlImpl::ZOFTType2AudioDataType(int point) {
    switch (point) {
        case 0:
            return AUDIO_DATA_TYPE_MIC;
        case 18:
            return AUDIO_DATA_TYPE_LOOPBACK;
        case 2:
            return AUDIO_DATA_TYPE_SEND;
        case 4:
            return AUDIO_DATA_TYPE_PLAY;
        default:
            return AUDIO_DATA_TYPE_NONE;
    }
}

// Sets, replaces or, with a null callback, removes the application's tap for one type. Function
// and user data travel in one entry behind one pointer, so an audio thread never pairs a new
// function with old user data.
int AVAudioCtrlImpl::SetAudioDataCallback(AUDIO_DATA_TYPE type, VYXAudioDataCallback callback,
                                          void* userData) {
    if (!util::CheckOnMainThread()) return kNotOnMainThread;
    if (!util::IsAVCoreRoomMultiEntered()) return kRoomNotExist;
    // The type is used as an index into m_taps, so only 0 to 3 may pass. The unsigned cast also
    // catches negative values: -1 becomes 4294967295.
    if (static_cast<unsigned>(type) > 3) return kInvalidArgument;
    return Call(kNone, kRoomNotExist, kNoLogicStars, [&](IAVGAudioLogic* logic) {
        auto entry = std::make_unique<TapEntry>();
        entry->function = callback;
        entry->userData = callback ? userData : nullptr;
        // Published before the engine is told, so the first block after registration finds its
        // entry. On removal the entry with no function goes in first, so blocks that still arrive
        // are dropped.
        m_taps[type].store(entry.get(), std::memory_order_release);
        // Replaced entries stay in the store instead of being freed, because an audio thread may
        // have loaded the old pointer just before the swap. The store therefore grows by one entry
        // with each call that gets this far.
        m_tapStore.push_back(std::move(entry));
        const int point = AudioDataType2ZOFTType(type);
        if (callback) return logic->RegAudioDataCb(point, AudioDataCallback, this, 0);
        return logic->UnregAudioDataCb(point, AudioDataCallback, 0);
    });
}

int AVAudioCtrlImpl::SetAudioDataFormat(AUDIO_DATA_TYPE type, AudioFrameDesc format) {
    VYX_LOGI(kTag, "******SetAudioDataFormat. src_type = %d ", type);
    return Call(kMain | kRoom, kGeneral, kNoLogicStars, [&](IAVGAudioLogic* logic) {
        IAVGAudioLogic::AudioDataFormat param{static_cast<int>(format.nSampleRate),
                                              static_cast<int>(format.nChannels),
                                              static_cast<int>(format.nBits)};
        // A type without a mapping is not refused here; it reaches the logic as point 19, and the
        // logic's answer decides.
        return ZeroOrGeneral(logic->SetAudioDataFormat(AudioDataType2ZOFTType(type), &param));
    });
}

int AVAudioCtrlImpl::GetAudioDataFormat(AUDIO_DATA_TYPE type, AudioFrameDesc& format) {
    VYX_LOGI(kTag, "******GetAudioDataFormat. src_type = %d ", type);
    return Call(kMain | kRoom, kGeneral, kNoLogicStars, [&](IAVGAudioLogic* logic) {
        IAVGAudioLogic::AudioDataFormat param{};
        const int ret = logic->GetAudioDataFormat(AudioDataType2ZOFTType(type), &param);
        // Returns before the copy, so the caller's format keeps its old values on failure.
        if (ret != 0) return kGeneral;
        format.nSampleRate = static_cast<uint32_t>(param.sampleRate);
        format.nChannels = static_cast<uint32_t>(param.channels);
        format.nBits = static_cast<uint32_t>(param.bits);
        return kOk;
    });
}

int AVAudioCtrlImpl::SetAudioDataVolume(AUDIO_DATA_TYPE type, float volume) {
    VYX_LOGI(kTag, "******SetAudioDataVolume. src_type = %d ", type);
    return Call(kMain | kRoom, kGeneral, kNoLogicStars, [&](IAVGAudioLogic* logic) {
        return ZeroOrGeneral(
            logic->SetAudioDataVolume(AudioDataType2ZOFTType(type), AudioDataCallback, volume));
    });
}

int AVAudioCtrlImpl::GetAudioDataVolume(AUDIO_DATA_TYPE type, float* volume) {
    VYX_LOGI(kTag, "******GetAudioDataVolume. src_type = %d ", type);
    return Call(kMain | kRoom, kGeneral, kNoLogicStars, [&](IAVGAudioLogic* logic) {
        return ZeroOrGeneral(
            logic->GetAudioDataVolume(AudioDataType2ZOFTType(type), AudioDataCallback, volume));
    });
}

int AVAudioCtrlImpl::SetAudioDataDBVolume(AUDIO_DATA_TYPE type, int db) {
    VYX_LOGI(kTag, "******SetAudioDataDBVolume. src_type = %d ", type);
    return Call(kMain | kRoom, kGeneral, kNoLogicStars, [&](IAVGAudioLogic* logic) {
        return ZeroOrGeneral(
            logic->SetAudioDataDBVolume(AudioDataType2ZOFTType(type), AudioDataCallback, db));
    });
}

int AVAudioCtrlImpl::GetAudioDataDBVolume(AUDIO_DATA_TYPE type, int* db) {
    VYX_LOGI(kTag, "******SetAudioDataVolume. src_type = %d ", type);
    return Call(kMain | kRoom, kGeneral, kNoLogicStars, [&](IAVGAudioLogic* logic) {
        return ZeroOrGeneral(
            logic->GetAudioDataDBVolume(AudioDataType2ZOFTType(type), AudioDataCallback, db));
    });
}

// Send and play blocks always pass. Microphone and loopback blocks pass only while the capture
// device is on, so they are held back when there is no audio logic to ask.
bool AVAudioCtrlImpl::IsAudioDataEnabled(int type, IAVGAudioLogic* logic) {
    if (type == AUDIO_DATA_TYPE_SEND || type == AUDIO_DATA_TYPE_PLAY) return true;
    if (type != AUDIO_DATA_TYPE_MIC && type != AUDIO_DATA_TYPE_LOOPBACK) return false;
    return logic && logic->IsRecDeviceEnabled();
}

// Runs on the engine's thread for each block of a tapped point and passes it to the application.
// It returns 0 on all paths, also when the block is dropped.
int AVAudioCtrlImpl::AudioDataCallback(int point, char* data, int* length,
                                       CZOFTDataInterface::audio_param* format,
                                       CZOFTDataInterface::usr_data* user) {
    // The pointer must be the AVAudioCtrlImpl that SetAudioDataCallback registered; registering
    // another type with this function would break the cast.
    auto* self = user ? static_cast<AVAudioCtrlImpl*>(user->user) : nullptr;
    const int type = ZOFTType2AudioDataType(point);
    if (!self || type == AUDIO_DATA_TYPE_NONE || !length || !format) return 0;
    // The acquire pairs with the release store in SetAudioDataCallback, so the function and user
    // data are fully written when they are read here.
    const TapEntry* entry = self->m_taps[type].load(std::memory_order_acquire);
    if (!entry || !entry->function) return 0;
    // One audio-logic lookup per block serves both the capture check and the time stamp.
    AVScopePtr<IAVGAudioLogic> logic;
    const bool haveLogic = TakeAudioLogic(logic);
    if (!IsAudioDataEnabled(type, haveLogic ? logic.get() : nullptr)) return 0;
    // The frame points at the engine's block without a copy, so the application writes straight
    // into that block. The frame itself is local: changes to its size or format are not carried
    // back.
    VYXAudioFrame frame;
    frame.data = reinterpret_cast<unsigned char*>(data);
    frame.dataSize = static_cast<uint32_t>(*length);
    frame.sampleRate = static_cast<uint32_t>(format->sampleRate);
    frame.channels = static_cast<uint32_t>(format->channels);
    frame.bits = static_cast<uint32_t>(format->bits);
    uint64_t stamp = 0;
    if (haveLogic && logic->GetUserAudioStamp(0, stamp, false)) frame.timeStamp = stamp;
    entry->function(static_cast<AUDIO_DATA_TYPE>(type), &frame, entry->userData);
    return 0;
}

// Feeds microphone blocks to speech recognition. Empty or incomplete blocks are skipped, and a
// block that cannot be copied is dropped without an error to the engine.
int AVAudioCtrlImpl::AudioMicDataCallback(int, char* data, int* length,
                                          CZOFTDataInterface::audio_param* format,
                                          CZOFTDataInterface::usr_data* user) {
    auto* feed = user ? static_cast<AVMicDataFeed*>(user->user) : nullptr;
    if (!feed || !data || !length || *length <= 0 || !format) return 0;
    // The feed gets its own copy of the block, in a buffer each audio thread keeps: once it has
    // grown to the block size, no callback allocates.
    thread_local CBIBuffer block;
    if (!block.CopyFrom(reinterpret_cast<const uint8_t*>(data), static_cast<uint32_t>(*length))) return 0;
    feed->SendAudioData(block, format->sampleRate, format->channels);
    return 0;
}

// Registers on point 0, the one AUDIO_DATA_TYPE_MIC maps to, but with a function of its own, so it
// does not touch m_taps. The feed is passed as a plain pointer and no reference is taken here, so
// the caller has to keep it alive until StopRealTimeASR.
int AVAudioCtrlImpl::StartRealTimeASR(AVMicDataFeed* feed) {
    return Call(kNone, kRoomNotExist, kNoLogicStars, [feed](IAVGAudioLogic* logic) {
        return logic->RegAudioDataCb(0, AudioMicDataCallback, feed, 0);
    });
}

int AVAudioCtrlImpl::StopRealTimeASR() {
    // Must name the same point and function as the registration, which leaves the application's
    // own microphone tap, registered with AudioDataCallback, out of this call.
    return Call(kNone, kRoomNotExist, kNoLogicStars,
                [](IAVGAudioLogic* logic) { return logic->UnregAudioDataCb(0, AudioMicDataCallback, 0); });
}

}  // namespace korvane::av
