/*
 * Passes device, stream, volume and spatializer calls on to the process facade and hands its
 * answers back, and runs a repeating report of how loud the members of the room are.
 * TrackingVolume puts a timer in m_trackingTimer; its ticks come on the main thread to
 * onTrackingVolumeTimer, which asks the room for its members, reads a level for each and raises
 * event 1020 through the context. Whether m_trackingTimer holds an object is the whole tracking
 * state, so replacing or resetting it is what ends a report.
 */
#include "vyx/i_zrp_audio_ctrl.h"

#include <cmath>
#include <list>
#include <string>

#include "api/av_audio_ctrl_proxy.h"
#include "api/av_context_proxy.h"
#include "api/av_room_proxy.h"
#include "api/member_volumes.h"
#include "runtime/sdk/av_timer.h"
#include "runtime/sdk/log_writer.h"
#include "vyx/i_zrp_context.h"

using korvane::av::AVAudioCtrlProxy;
using korvane::av::AVContextProxy;
using korvane::av::AVRoomProxy;
using korvane::av::AVTimer;
using korvane::av::AVTimerCallBack;
using korvane::av::CAVTimerCallBackOnMainThread;

namespace {

AVAudioCtrlProxy* Facade() {
    return AVContextProxy::CreateInstance()->GetAudioCtrl();
}

AVRoomProxy* RoomFacade() {
    return AVContextProxy::CreateInstance()->GetRoom();
}

}  // namespace

// The repeating timer of the member-volume report. Its ticks reach the main thread (the thread that
// calls Poll) and are handed to the owner there; Stop detaches the owner first, so a tick already
// queued does nothing.
class IZRPAudioCtrl::TrackingTimer {
public:
    // Kept apart from the timer because a queued tick can arrive after TrackingTimer is gone; it
    // then finds a null owner here. m_owner has no lock, so Detach belongs on the thread that runs
    // OnTimer.
    class Sink : public AVTimerCallBack {
    public:
        explicit Sink(IZRPAudioCtrl* owner) : m_owner(owner) {}
        void Detach() { m_owner = nullptr; }
        void OnTimer(AVTimerCallBack*) override {
            if (m_owner) m_owner->onTrackingVolumeTimer();
        }

    private:
        IZRPAudioCtrl* m_owner;
    };

    TrackingTimer(IZRPAudioCtrl* owner, uint32_t intervalMs) {
        m_sink.Attach(new Sink(owner));
        AVScopePtr<CAVTimerCallBackOnMainThread> onMain;
        onMain.Attach(new CAVTimerCallBackOnMainThread);
        // The sink is in place before Start, so the first tick already has somewhere to go.
        onMain->SetSink(m_sink.get());
        if (korvane::av::CreateAVTimer(m_timer, onMain.get())) m_timer->Start(intervalMs, false);
    }
    ~TrackingTimer() {
        m_sink->Detach();
        // m_timer can be empty when CreateAVTimer failed, hence the check.
        if (m_timer) m_timer->Stop();
    }

private:
    AVScopePtr<Sink> m_sink;
    AVScopePtr<AVTimer> m_timer;
};

IZRPAudioCtrl::IZRPAudioCtrl(IZRPContext* context) : m_context(context) {}

// Defined here, where TrackingTimer is a complete type, because the smart pointer to it must be
// able to delete it. Destroying the controller therefore also detaches and stops a running report.
IZRPAudioCtrl::~IZRPAudioCtrl() = default;

long IZRPAudioCtrl::EnableAudioCaptureDevice(bool enable) {
    return Facade()->EnableAudioCaptureDevice(enable);
}
long IZRPAudioCtrl::EnableAudioPlayDevice(bool enable) {
    return Facade()->EnableAudioPlayDevice(enable);
}
long IZRPAudioCtrl::EnableAudioSend(bool enable) {
    return Facade()->EnableAudioSend(enable);
}
long IZRPAudioCtrl::EnableAudioRecv(bool enable) {
    return Facade()->EnableAudioRecv(enable);
}
long IZRPAudioCtrl::EnableLoopBack(bool enable) {
    return Facade()->EnableLoopBack(enable);
}
bool IZRPAudioCtrl::IsAudioCaptureDeviceEnabled() {
    return Facade()->IsAudioCaptureDeviceEnabled();
}
bool IZRPAudioCtrl::IsAudioPlayDeviceEnabled() {
    return Facade()->IsAudioPlayDeviceEnabled();
}
bool IZRPAudioCtrl::IsAudioSendEnabled() {
    return Facade()->IsAudioSendEnabled();
}
bool IZRPAudioCtrl::IsAudioRecvEnabled() {
    return Facade()->IsAudioRecvEnabled();
}
bool IZRPAudioCtrl::IsEnableSpatializer() {
    return Facade()->IsEnableSpatializer();
}

// Tries both switches even when the first fails, and undoes nothing. The device's code wins: 5 and
// 7 give 5, 0 and 7 give 7, and 0 means that both succeeded.
long IZRPAudioCtrl::EnableMic(bool enable) {
    const long capture = EnableAudioCaptureDevice(enable);
    const long send = EnableAudioSend(enable);
    return capture != 0 ? capture : send;
}

// Same rule as EnableMic: both calls are made, and an error of the play device hides one from
// receiving.
long IZRPAudioCtrl::EnableSpeaker(bool enable) {
    const long play = EnableAudioPlayDevice(enable);
    const long recv = EnableAudioRecv(enable);
    return play != 0 ? play : recv;
}

// Needs both halves: an enabled capture device with sending off still gives 0, which is also the
// answer after EnableMic succeeded only halfway.
int IZRPAudioCtrl::GetMicState() {
    return IsAudioCaptureDeviceEnabled() && IsAudioSendEnabled() ? 1 : 0;
}

int IZRPAudioCtrl::GetSpeakerState() {
    return IsAudioPlayDeviceEnabled() && IsAudioRecvEnabled() ? 1 : 0;
}

// Expects a volume that is not negative: the cast to unsigned would turn -1 into 4294967295 before
// the facade sees it.
long IZRPAudioCtrl::SetMicVolume(int volume) {
    return Facade()->SetMicVolume(static_cast<unsigned int>(volume));
}
long IZRPAudioCtrl::SetSpeakerVolume(int volume) {
    return Facade()->SetSpeakerVolume(static_cast<unsigned int>(volume));
}
int IZRPAudioCtrl::GetMicVolume() {
    return Facade()->GetMicVolume();
}
int IZRPAudioCtrl::GetSpeakerVolume() {
    return Facade()->GetSpeakerVolume();
}
int IZRPAudioCtrl::GetMicLevel() {
    return Facade()->GetMicDynamicVolume();
}
int IZRPAudioCtrl::GetSpeakerLevel() {
    return Facade()->GetSpeakerDynamicVolume();
}
int IZRPAudioCtrl::SetSpeakerVolumeByOpenID(const std::string& openId, int volume) {
    return Facade()->SetSpeakerVolumeByOpenID(openId.c_str(), volume);
}
int IZRPAudioCtrl::GetSpeakerVolumeByOpenID(const std::string& openId) {
    return Facade()->GetSpeakerVolumeByOpenID(openId.c_str());
}
int IZRPAudioCtrl::GetSendStreamLevel() {
    return Facade()->GetDynamicVolumeById("");
}
int IZRPAudioCtrl::GetRecvStreamLevel(const std::string& openId) {
    return Facade()->GetDynamicVolumeById(openId.c_str());
}
long IZRPAudioCtrl::SetAudioMixCount(int count) {
    return Facade()->SetAudioMixCount(count);
}
long IZRPAudioCtrl::InitSpatializer(const std::string& modelPath) {
    return Facade()->InitSpatializer(modelPath.c_str());
}
long IZRPAudioCtrl::EnableSpatializer(bool enable, bool applyTeam) {
    return Facade()->EnableSpatializer(enable, applyTeam);
}
// This call and the three after it go to the room part of the facade, not to the audio part.
long IZRPAudioCtrl::AddAudioBlackList(const std::string& openId) {
    return RoomFacade()->AddAudioBlackList(openId);
}
long IZRPAudioCtrl::RemoveAudioBlackList(const std::string& openId) {
    return RoomFacade()->RemoveAudioBlackList(openId);
}
long IZRPAudioCtrl::AddSameTeamSpatializer(const std::string& openId) {
    return RoomFacade()->AddSameTeamSpatializer(openId);
}
long IZRPAudioCtrl::RemoveSameTeamSpatializer(const std::string& openId) {
    return RoomFacade()->RemoveSameTeamSpatializer(openId);
}

// A second call replaces the running report. An interval of 0.5 ticks every 500 ms, 0 ticks every
// 1 ms, and 100000 seconds is cut to 86400000 ms, which is one day.
long IZRPAudioCtrl::TrackingVolume(float intervalSeconds) {
    VYX_LOG(2, LogWriter::kTag, "[API]TrackingVolume. interval:%f", static_cast<double>(intervalSeconds));
    m_trackingTimer.reset();  // the running report stops before the next one starts
    // A repeating timer needs a positive period: anything below 1 ms (or not a number) ticks every ms.
    double ms = static_cast<double>(intervalSeconds) * 1000.0;
    // Written as a negated comparison because NaN fails every ordered comparison: it fails ms >=
    // 1.0 and becomes 1, where a plain ms < 1.0 would let it through.
    if (!(ms >= 1.0)) ms = 1.0;
    // The cap also catches infinity and keeps the value within long and uint32_t for the
    // conversion below.
    if (ms > 86400000.0) ms = 86400000.0;
    // Rounded, not truncated, since a float can fall just short: 0.7f becomes about 699.99999 and
    // must give 700, not 699.
    m_trackingTimer = std::make_unique<TrackingTimer>(this, static_cast<uint32_t>(std::lround(ms)));
    return 0;
}

// Does nothing when no report runs and still returns 0, so IZRPContext::ExitRoom can call it
// without asking first.
long IZRPAudioCtrl::StopTrackingVolume() {
    VYX_LOG(2, LogWriter::kTag, "[API]StopTrackingVolume");
    m_trackingTimer.reset();
    return 0;
}

bool IZRPAudioCtrl::IsTrackingVolume() const {
    return m_trackingTimer != nullptr;
}

// Starts from an object value, so an empty list gives {} and not null. Levels are keyed by id, so
// an id listed twice is read twice and keeps the later level.
Json::Value korvane::av::MemberVolumes(AVAudioCtrlProxy& facade, const std::list<std::string>& members) {
    Json::Value levels(Json::objectValue);
    for (const std::string& openId : members) levels[openId] = facade.GetDynamicVolumeById(openId.c_str());
    return levels;
}

void IZRPAudioCtrl::onTrackingVolumeTimer() {
    std::list<std::string> members;
    // A failed query may have left some names behind; clearing them makes the event go out with an
    // empty object instead of a partial list.
    if (RoomFacade()->GetEndpointList(members) != 0) members.clear();
    m_context->eventNotifyMsg(1020, korvane::av::MemberVolumes(*Facade(), members));
}
