/*
 * Turns the window's State into SDK calls and SDK events back into State. Actions read the State
 * fields, which the caller must have filled beforehand, and convert their text into numbers, room
 * types or tickets. InitVYX comes first: it fixes the open id without which Ticket gives nothing,
 * and it registers for events. OnEvent then moves the buttons, the member list and the speaker
 * wish to what the SDK reports, and Changed tells the window to redraw.
 */
#include "app/demo/demo_main_logic.h"

#include <json/writer.h>

#include <climits>
#include <cstdlib>
#include <ctime>

#include "app/demo/dispatch_center.h"
#include "app/demo/engine_poll_helper.h"

namespace vyx::demo {

DemoMainLogic::DemoMainLogic(DemoSdk& sdk, std::string appId, std::string key)
    : m_sdk(sdk), m_defaultAppId(std::move(appId)), m_defaultKey(std::move(key)) {}

void DemoMainLogic::viewDidLoad(const std::string& documentsDir) {
    m_state.sdkVersionText = "SDKVersion:" + m_sdk.GetSDKVersion();
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // The remainder plus one gives an id from 1 to 10000: a rand() of 12345 leaves 2345 and
    // becomes "2346".
    m_state.userIdText = std::to_string(std::rand() % 10000 + 1);
    m_state.appIdText = m_defaultAppId;
    m_state.keyText = m_defaultKey;
    m_state.inRoomPanelVisible = true;
    logV("log path:" + documentsDir);
    m_speakerWish = false;
    Changed();
}

// The match is exact and case-sensitive. "FLUENCY" from the combo, as well as free text typed into
// it, ends at 1.
int DemoMainLogic::RoomType(const std::string& name) {
    if (name == "STANDARD") return 2;
    if (name == "HIGHQUALITY") return 3;
    return 1;
}

// Stops at the first character that is not a digit, so "12a4" gives 12. Larger numbers saturate:
// "4294967296" gives 4294967295. Checking the limit after every digit keeps the 64-bit value far
// from overflowing, however long the text is.
uint32_t DemoMainLogic::AppIdNumber(const std::string& text) {
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX) return UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

// strtoll itself saturates at the long long range, and the result is clamped again before
// narrowing: "99999999999" gives 2147483647 and "-5x" gives -5.
int DemoMainLogic::IntValue(const std::string& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Uses the application id and key last copied from State by InitVYX or EnterRoom. Edits to those
// fields do not reach a ticket until one of the two runs again.
std::vector<uint8_t> DemoMainLogic::Ticket(const std::string& roomId) {
    if (!m_hasOpenId) return {};
    return m_sdk.GenAuthBuffer(AppIdNumber(m_appId), roomId, m_openId, m_authKey);
}

void DemoMainLogic::InitVYX() {
    // The open id is taken over only here. Later edits of the user id field change neither the
    // tickets nor which member OnEvent leaves out as this user.
    m_openId = m_state.userIdText;
    m_hasOpenId = true;
    m_appId = m_state.appIdText;
    logV("InitVYX");
    m_sdk.SetTestEnv(m_state.testEvnCheckBox);
    m_sdk.SetRecvMixStreamCount(IntValue(m_state.mixCountText));
    m_sdk.SetAppVersion("Native Demo");
    m_sdk.InitEngine(m_appId, m_openId);
    DispatchCenter::getInstance().addDelegate(this);
    m_authKey = m_state.keyText;
    Changed();
}

// The id and key are copied before Ticket is called because it reads the members, not State.
// Before InitVYX the ticket is empty and is still passed on, which leaves the refusal to the SDK.
void DemoMainLogic::EnterRoom() {
    m_roomId = m_state.roomIdText;
    m_appId = m_state.appIdText;
    m_authKey = m_state.keyText;
    const auto ticket = Ticket(m_roomId);
    m_sdk.EnterRoom(m_roomId, RoomType(m_state.roomTypeText), ticket);
}

void DemoMainLogic::ExitRoom() {
    m_sdk.ExitRoom();
}

void DemoMainLogic::Unint() {
    m_sdk.Uninit();
    m_speakerWish = false;
    m_state.playButton = false;
    m_state.recvButton = m_speakerWish;
    Changed();
}

void DemoMainLogic::ChangeRoomType() {
    m_sdk.ChangeRoomType(RoomType(m_state.roomTypeText));
}

void DemoMainLogic::EnableMic(bool on) {
    m_sdk.EnableAudioCaptureDevice(on);
}

void DemoMainLogic::EnableAudioSend(bool on) {
    m_sdk.EnableAudioSend(on);
}

// The wish is recorded only when the SDK answers that there is no room; OnEvent later puts it on
// the play and receive buttons. Another result leaves the wish as it was.
void DemoMainLogic::EnableSpeaker(bool on) {
    if (m_sdk.EnableAudioPlayDevice(on) == vyx::kErrRoomNotExist) m_speakerWish = on;
}

void DemoMainLogic::EnableAudioRecv(bool on) {
    m_sdk.EnableAudioRecv(on);
}

void DemoMainLogic::EnableLoopBack(bool on) {
    m_sdk.EnableLoopBack(on);
}

bool DemoMainLogic::accompany() {
    if (!m_sdk.IsAccompanyPlayEnd()) {
        m_sdk.StopAccompany(0);
        return false;
    }
    return true;
}

void DemoMainLogic::accompanyFileChosen(const std::string& path) {
    m_sdk.SetAccompanyKey(IntValue(m_state.acckeyText));
    // true is the loopBack argument and 1 the loopCount. The key is set before playback starts.
    m_sdk.StartAccompany(path, true, 1);
}

void DemoMainLogic::shareRoom(bool on) {
    if (on) {
        m_sdk.StartRoomSharing(m_state.shareRoomIDText, m_state.shareOpenIDText);
    } else {
        m_sdk.StopRoomSharing();
    }
}

void DemoMainLogic::setMixCount() {
    m_sdk.SetAudioMixCount(IntValue(m_state.changeMixCountText));
}

// The ticket is made for the room being switched to, so the same room id has to go into both
// calls.
void DemoMainLogic::switchRoom() {
    const auto ticket = Ticket(m_state.roomIdText);
    m_sdk.SwitchRoom(m_state.roomIdText, ticket);
}

// Counts the room id up and switches there: "41" becomes "42", and text without leading digits
// counts as 0 and becomes "1". The sum is done in long long because the value may already be
// INT_MAX. State is updated before switchRoom, which reads the new id from it.
void DemoMainLogic::switchRoomAdd() {
    const int current = IntValue(m_state.roomIdText);
    m_state.roomIdText = std::to_string(static_cast<long long>(current) + 1);
    Changed();
    switchRoom();
}

bool DemoMainLogic::pttBtnClick() {
    const auto ticket = Ticket("");
    return m_sdk.ApplyPTTAuthbuffer(ticket) == 0;
}

// With the auto-pause switch off, losing the focus leaves both the polling and the SDK running.
void DemoMainLogic::onApplicationWillResignActive() {
    if (!m_state.autoPauseSwitch) return;
    EnginePollHelper::pauseEnginePollHelper();
    m_sdk.Pause();
}

// The state starts as active, so an initial report of true does nothing. The reports false, false,
// true cause one resign and one activation.
void DemoMainLogic::OnApplicationFocus(bool anyWindowActive) {
    if (anyWindowActive == m_applicationActive) return;
    m_applicationActive = anyWindowActive;
    if (anyWindowActive)
        onApplicationDidBecomeActive();
    else
        onApplicationWillResignActive();
}

void DemoMainLogic::onApplicationDidBecomeActive() {
    if (!m_state.autoPauseSwitch) return;
    EnginePollHelper::resumeEnginePollHelper();
    m_sdk.Resume();
}

void DemoMainLogic::OnEvent(int eventType, const Json::Value& data) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    // logV counts newlines, so the writer's indentation setting decides how many log lines one
    // event takes up.
    logV("event:" + std::to_string(eventType) + " msg:" + Json::writeString(writer, data));
    // A missing or non-integer result counts as a failure. The type checks come first because
    // JsonCpp rejects member lookups and conversions on values of the wrong type.
    const bool resultZero =
        data.isObject() && data.isMember("result") && data["result"].isInt() && data["result"].asInt() == 0;
    switch (eventType) {
        case 2:
        case 3:
            m_state.inRoomPanelVisible = true;
            m_state.captureButton = false;
            m_state.sendButton = false;
            m_state.playButton = m_speakerWish;
            m_state.recvButton = m_speakerWish;
            m_state.members.clear();
            m_sdk.StopTrackingVolume();
            break;
        case 1:
            if (resultZero) {
                m_state.inRoomPanelVisible = true;
                m_sdk.TrackingVolume(kTrackingVolumeInterval);
                // With receiving off the wish becomes false without asking about the play device;
                // otherwise it follows that device.
                m_speakerWish = m_sdk.IsAudioRecvEnabled() ? m_sdk.IsAudioPlayDeviceEnabled() : false;
            }
            break;
        case 13:
            logV(resultZero ? "switch room success." : "switch room failed.");
            break;
        // Reading a missing key of a const value gives null, so an event lacking either field
        // changes no members.
        case 4:
            // Members coming (1) and going (2) keep the member list current between volume reports.
            // The room's members include this user, who is not shown among them.
            if (data.isObject() && data["event_id"].isInt() && data["user_list"].isArray()) {
                for (const Json::Value& id : data["user_list"]) {
                    if (!id.isString() || (m_hasOpenId && id.asString() == m_openId)) continue;
                    // try_emplace keeps the volume of a member who is already listed, where an
                    // assignment would reset it to 0.
                    if (data["event_id"].asInt() == 1) m_state.members.try_emplace(id.asString(), 0);
                    if (data["event_id"].asInt() == 2) m_state.members.erase(id.asString());
                }
            }
            break;
        case 1020:
            // The members' volumes; members come and go with event 4 and the room's end.
            if (data.isObject()) {
                for (const std::string& id : data.getMemberNames()) {
                    if (m_hasOpenId && id == m_openId) continue;
                    // An id not listed yet is added by its first volume report, and a volume that
                    // is not an integer counts as 0.
                    m_state.members[id] = data[id].isInt() ? data[id].asInt() : 0;
                }
            }
            break;
        default:
            break;
    }
    Changed();
}

void DemoMainLogic::logV(const std::string& message) {
    // Starts at 1 for the line about to be added. With 99 lines present the count is 100 and the
    // text stays; with 100 it is 101 and the log restarts with the new message.
    size_t lines = 1;
    for (char c : m_state.logView) lines += c == '\n';
    if (lines > static_cast<size_t>(kMaxLogLines)) m_state.logView.clear();
    m_state.logView += message + "\n";
    Changed();
}

}  // namespace vyx::demo
