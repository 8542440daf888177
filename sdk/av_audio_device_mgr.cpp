/*
 * Keeps the speaker and microphone lists in step with the platform's detector and reselects a
 * device when a change affects the choice. The constructor fills both lists; afterwards an added,
 * removed or default-device event updates its list, goes to NotifyDeviceDetect and then decides on
 * a reselection. Events are applied on the main thread alone, because HopToMain requeues one that
 * arrives elsewhere.
 */
#include "sdk/av_audio_device_mgr.h"

#include <list>

#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_util.h"

namespace korvane::av {
namespace {

constexpr const char* kTag = LogWriter::kTag;

}  // namespace

bool AVAudioDeviceMgr::CreateInstance(AVAudioDeviceMgr** out) {
    if (!out) return false;
    *out = new AVAudioDeviceMgr();
    return true;
}

AVAudioDeviceMgr::AVAudioDeviceMgr() : m_detect(std::make_unique<AVAudioDeviceDetect>()) {
    VYX_LOGI(kTag, "AVAudioDeviceMgr|begin");
    std::list<DetectDeviceInfo> speakers;
    m_detect->EnumDeviceList(kDetectedSpeaker, speakers);
    for (const DetectDeviceInfo& device : speakers) {
        VYX_LOGI(kTag, "EnumDeviceList| type=speaker, id=%s, name=%s", device.id.c_str(),
                 device.name.c_str());
        AddDevice(kPlayback, std::make_unique<AVDeviceInfo>(AVDeviceInfo{device.id, device.name}));
    }
    std::list<DetectDeviceInfo> mics;
    m_detect->EnumDeviceList(kDetectedMic, mics);
    for (const DetectDeviceInfo& device : mics) {
        VYX_LOGI(kTag, "EnumDeviceList| type=mic, id=%s, name=%s", device.id.c_str(), device.name.c_str());
        AddDevice(kCapture, std::make_unique<AVDeviceInfo>(AVDeviceInfo{device.id, device.name}));
    }
    VYX_LOGI(kTag, "AVAudioDeviceMgr|end");
}

AVAudioDeviceMgr::~AVAudioDeviceMgr() {
    m_detect->StopDetect();
    m_detect.reset();
}

// A true result obliges the caller to return at once: the closure enters the same handler again on
// the main thread, where this gives false and the body runs. Without a schedule the event is lost,
// yet the result stays true so that the lists are not touched from a foreign thread. fn must own
// copies of its strings, since it outlives the caller's references.
template <class F>
bool AVAudioDeviceMgr::HopToMain(const char* name, F fn) {
    if (util::IsOnMainThreadNow()) return false;
    AVScopePtr<AVMainThreadTaskSchedule> schedule;
    if (AVMainThreadTaskSchedule::GetInstance(schedule))
        schedule->PostTask(static_cast<AVMultiThreadObjectBase*>(this),
                           BindClosure(MakeClosure(name, std::move(fn))));
    return true;
}

void AVAudioDeviceMgr::OnEnumDeviceList(DetectedDeviceType) {}

void AVAudioDeviceMgr::OnDeviceAdded(DetectedDeviceType type, const std::string& id,
                                     const std::string& name) {
    if (HopToMain("tag_ac_OnDeviceAdded", [this, type, id, name] { OnDeviceAdded(type, id, name); })) return;
    VYX_LOGI(kTag, "OnDeviceAdded|type=%d, id=%s, name=%s", type, id.c_str(), name.c_str());
    AddDevice(type, std::make_unique<AVDeviceInfo>(AVDeviceInfo{id, name}));
    NotifyDeviceDetect({type, id, name, false, 0});
    // With "a" requested and "b" in use, adding "a" switches back to it, while adding "c" changes
    // nothing unless it is the sole device of its direction.
    if (id == RequestedId(type) && id != InUseId(type))
        SelectDeviceInternal(type, id, true);
    else if (GetDeviceCount(type) == 1)
        SelectDeviceInternal(type, id, true);
}

void AVAudioDeviceMgr::OnDeviceRemove(DetectedDeviceType type, const std::string& id) {
    if (HopToMain("tag_ac_OnDeviceRemove", [this, type, id] { OnDeviceRemove(type, id); })) return;
    VYX_LOGI(kTag, "OnDeviceRemove|type=%d, id=%s", type, id.c_str());
    // Taken before the removal; both the notification and the reselection below depend on it.
    const bool inUse = id == InUseId(type);
    RemoveDevice(type, id);
    NotifyDeviceDetect({type, id, "", inUse, 1});
    // Looked up after the removal, so the removed device cannot succeed itself. A null result
    // leads to selecting an empty id.
    const AVDeviceInfo* first = GetDefaultDevice(type);
    if (inUse)
        SelectDeviceInternal(type, first ? first->id : std::string(), false);
    else if (!first)
        SelectDeviceInternal(type, "", false);
}

void AVAudioDeviceMgr::OnDefaultDeviceChanged(DetectedDeviceType type, const std::string& id) {
    if (HopToMain("tag_ac_OnDefaultDeviceChanged", [this, type, id] { OnDefaultDeviceChanged(type, id); }))
        return;
    VYX_LOGI(kTag, "OnDefaultDeviceChanged|type=%d, id=%s", type, id.c_str());
    UpdateDefaultDevice(type, id);
    NotifyDeviceDetect({type, id, "", id == InUseId(type), 2});
    // A requested device that is in use is left alone. With "a" requested but "b" in use, a new
    // default "c" is selected.
    if (InUseId(type) != RequestedId(type)) SelectDeviceInternal(type, id, true);
}

void AVAudioDeviceMgr::OnPropertyValueChanged(DetectedDeviceType type, const std::string& id,
                                              const std::string& name) {
    if (HopToMain("tag_ac_OnPropertyValueChanged",
                  [this, type, id, name] { OnPropertyValueChanged(type, id, name); }))
        return;
    if (UpdateDevice(type, AVDeviceInfo{id, name}) && id == InUseId(type))
        SelectDeviceInternal(type, id, true);
    VYX_LOGI(kTag, "OnPropertyValueChanged|type=%d, id=%s, name=%s", type, id.c_str(), name.c_str());
}

}  // namespace korvane::av
