/*
 * Keeps an ordered list of owned device records for each direction, together with the id last
 * asked for and the id audio control was last set to. SelectDevice records a choice and switches
 * at once only when a device is in use; otherwise EnableDevice applies the choice before it turns
 * the stream on. Both go through SelectDeviceInternal, which checks the id against the list and
 * updates the in-use id. Record pointers handed out still belong to the manager and end with their
 * record. Audio control is fetched anew for each operation, under a reference held only for that
 * call.
 */
#include "sdk/av_device_mgr.h"

#include <algorithm>

#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_util.h"
#include "sdk/av_core_audio_ctrl.h"
#include "sdk/av_core_context.h"

namespace korvane::av {
namespace {

constexpr const char* kTag = LogWriter::kTag;
constexpr int kNotOnMainThread = 1007;
constexpr int kContextNotStart = 1101;
constexpr int kDeviceNotExist = 1301;
constexpr int kGeneral = 0x10000;

// Audio control with a reference held, when someone else holds it too (else it is going away).
bool TakeAudioCtrl(AVScopePtr<AVCoreAudioCtrl>& out) {
    AVCoreAudioCtrl* ctrl = AVCoreContext::GetInstance()->GetAVCoreAudioCtrl();
    if (!ctrl) return false;
    // The returned count includes the reference just taken, so 1 means nobody else holds the
    // object. Attach adopts that reference without adding another, and clearing out gives it back.
    const int count = ctrl->AddRef();
    out.Attach(ctrl);
    if (count < 2) {
        out = nullptr;
        return false;
    }
    return true;
}

}  // namespace

void AVDeviceMgr::uninit() {
    if (!util::CheckOnMainThread()) return;
    m_requested = {"", ""};
    m_inUse = {"", ""};
    for (auto& list : m_lists) list.clear();
}

void AVDeviceMgr::AddDevice(int type, std::unique_ptr<AVDeviceInfo> device) {
    if (!util::CheckOnMainThread() || !device) return;
    auto& list = List(type);
    for (auto& entry : list) {
        if (entry->id == device->id) {
            // Replacing in place keeps the entry's position, so a default device stays the
            // default. The old record is destroyed here, and pointers to it end.
            entry = std::move(device);
            return;
        }
    }
    list.push_back(std::move(device));
}

bool AVDeviceMgr::UpdateDevice(int type, const AVDeviceInfo& device) {
    if (!util::CheckOnMainThread()) return false;
    for (auto& entry : List(type)) {
        // Assigns into the existing record, so pointers handed out earlier stay valid and see the
        // new values, unlike a replacement through AddDevice.
        if (entry->id == device.id) {
            *entry = device;
            return true;
        }
    }
    return false;
}

void AVDeviceMgr::RemoveDevice(int type, const std::string& id) {
    if (!util::CheckOnMainThread()) return;
    auto& list = List(type);
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& entry) { return entry->id == id; }),
               list.end());
}

void AVDeviceMgr::UpdateDefaultDevice(int type, const std::string& id) {
    if (!util::CheckOnMainThread()) return;
    auto& list = List(type);
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry->id == id; });
    // Moves the one entry to the front and keeps the order of the rest: {A, B, C} with C chosen
    // becomes {C, A, B}.
    if (it != list.end()) std::rotate(list.begin(), it, it + 1);
}

const AVDeviceInfo* AVDeviceMgr::GetDeviceById(int type, const std::string& id) {
    if (!util::CheckOnMainThread()) return nullptr;
    for (const auto& entry : List(type))
        if (entry->id == id) return entry.get();
    return nullptr;
}

const AVDeviceInfo* AVDeviceMgr::GetDefaultDevice(int type) {
    if (!util::CheckOnMainThread()) return nullptr;
    return List(type).empty() ? nullptr : List(type).front().get();
}

int AVDeviceMgr::GetDeviceCount(int type) {
    if (!util::CheckOnMainThread()) return 0;
    return static_cast<int>(List(type).size());
}

int AVDeviceMgr::GetDevicesList(int type, const AVDeviceInfo** list, int capacity) {
    if (!util::CheckOnMainThread()) return kNotOnMainThread;
    if (!list) {
        VYX_LOGE(kTag, "GetDevicesList|ppDeviceList==NULL");
        return kGeneral;
    }
    const auto& devices = List(type);
    // Stops at the smaller of capacity and the list size, and a capacity of 0 or less copies
    // nothing. The number written is not reported, and slots beyond it keep their old content.
    for (int i = 0; i < capacity && i < static_cast<int>(devices.size()); ++i) list[i] = devices[i].get();
    return 0;
}

bool AVDeviceMgr::IsDeviceEnabled(int type) {
    if (!util::CheckOnMainThread()) return false;
    AVScopePtr<AVCoreAudioCtrl> ctrl;
    if (!TakeAudioCtrl(ctrl)) return false;
    return type == kPlayback ? ctrl->IsAudioPlayEnabled() : ctrl->IsAudioCaptureEnabled();
}

int AVDeviceMgr::SelectDeviceInternal(int type, const std::string& id, bool hotPlug) {
    if (!util::CheckOnMainThread()) return kNotOnMainThread;
    // An empty id skips the lookup and goes to audio control as it is; EnableDevice relies on this
    // when the list is empty.
    if (!id.empty() && !GetDeviceById(type, id)) {
        VYX_LOGE(kTag, "SelectDeviceInternal|device not exit:%s", id.c_str());
        return kDeviceNotExist;
    }
    AVScopePtr<AVCoreAudioCtrl> ctrl;
    if (!TakeAudioCtrl(ctrl)) return kContextNotStart;
    const int ret =
        type == kPlayback ? ctrl->SetPlayDeviceID(id, hotPlug) : ctrl->SetRecDeviceID(id, hotPlug);
    // A failed switch clears the in-use id, so a later SelectDevice only records its choice until
    // the next enable. The early returns above leave the id as it was.
    m_inUse[Index(type)] = ret == 0 ? id : std::string();
    return ret;
}

int AVDeviceMgr::SelectDevice(int type, const std::string& id) {
    if (!util::CheckOnMainThread()) return kNotOnMainThread;
    // Stored before any check, so the choice is kept for the next enable even when this call fails
    // or does nothing more.
    m_requested[Index(type)] = id;
    std::string target = id;
    if (id == "0") {
        const AVDeviceInfo* device = GetDefaultDevice(type);
        if (!device) return kDeviceNotExist;
        target = device->id;
    }
    const std::string& inUse = m_inUse[Index(type)];
    // With nothing in use, even an unknown id returns 0 here; EnableDevice finds that out later
    // and falls back to the default.
    if (inUse.empty() || inUse == target) return 0;
    return SelectDeviceInternal(type, target, false);
}

int AVDeviceMgr::EnableDevice(int type, bool enable) {
    if (!util::CheckOnMainThread()) return kNotOnMainThread;
    // Without audio control the state reads as off, so switching off returns 0 while switching on
    // carries on and ends with 1101.
    if (enable == IsDeviceEnabled(type)) return 0;
    if (enable) {
        const std::string requested = m_requested[Index(type)];
        const AVDeviceInfo* fallback = GetDefaultDevice(type);
        if (!fallback) {
            SelectDeviceInternal(type, "", false);
        } else if (requested != "0") {
            // Only an unknown id leads to the default device; other failures go on to the enable
            // call below. The requested id is left alone, so the chosen device is tried again at
            // the next enable.
            if (SelectDeviceInternal(type, requested, false) == kDeviceNotExist)
                SelectDeviceInternal(type, GetDefaultDevice(type)->id, false);
        } else {
            SelectDeviceInternal(type, fallback->id, false);
        }
    }
    AVScopePtr<AVCoreAudioCtrl> ctrl;
    if (!TakeAudioCtrl(ctrl)) return kContextNotStart;
    return type == kPlayback ? ctrl->EnableAudioPlay(enable) : ctrl->EnableAudioCapture(enable);
}

void AVDeviceMgr::SetDeviceDetectNotify(DetectNotify notify, void* userData) {
    if (!util::CheckOnMainThread()) return;
    m_notify = notify;
    m_notifyUserData = userData;
}

void AVDeviceMgr::NotifyDeviceDetect(const DetectedDeviceInfo& info) {
    if (!util::CheckOnMainThread()) return;
    // Runs the callback synchronously on the main thread, with info passed by reference from the
    // caller.
    if (m_notify) m_notify(this, info, m_notifyUserData);
}

}  // namespace korvane::av
