#pragma once
// DemoMainLogic: what the demo's main window does, apart from its widgets. The window copies its
// controls into State before an action and shows State after every action and event; the logic
// makes the SDK calls (through DemoSdk) and keeps the event log and the room's member list.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/demo/demo_sdk.h"
#include "vyx/i_zrp_delegate.h"

namespace vyx::demo {

class DemoMainLogic : public IZRPDelegate {
public:
    static constexpr int kMaxLogLines = 100;
    static constexpr float kTrackingVolumeInterval = 2.1f;  // s

    // The main window's controls, by their outlet names.
    struct State {
        std::string sdkVersionText, userIdText, roomIdText, mixCountText = "0", appIdText, keyText;
        std::string acckeyText = "0", changeMixCountText = "0", roomTypeText = "STANDARD";
        std::string shareRoomIDText, shareOpenIDText;
        bool testEvnCheckBox = false, autoPauseSwitch = false;
        bool captureButton = false, playButton = false, sendButton = false, recvButton = false;
        bool shareRoom = false;
        bool inRoomPanelVisible = false;
        std::string logView;
        // The other room members by open id with their last volume (event 1020; 0 until one is known).
        std::map<std::string, int> members;
    };

    // appId and key: the pre-filled application id and key (from the settings).
    DemoMainLogic(DemoSdk& sdk, std::string appId, std::string key);

    State& state() { return m_state; }
    // Start-up: version, a random user id, application id and key; logs the log folder.
    void viewDidLoad(const std::string& documentsDir);

    void InitVYX();
    void EnterRoom();
    void ExitRoom();
    void Unint();
    void ChangeRoomType();
    void EnableMic(bool on);
    void EnableAudioSend(bool on);
    void EnableSpeaker(bool on);
    void EnableAudioRecv(bool on);
    void EnableLoopBack(bool on);
    // Stops a playing accompaniment and returns false; true when a file should be chosen.
    bool accompany();
    // Starts the chosen accompaniment file.
    void accompanyFileChosen(const std::string& path);
    void shareRoom(bool on);
    void setMixCount();
    void switchRoom();
    void switchRoomAdd();
    // True when the voice-message window may open (its ticket was accepted).
    bool pttBtnClick();
    // Application activation (the auto-pause switch).
    void onApplicationWillResignActive();
    void onApplicationDidBecomeActive();
    // The application's focus: whether any of its windows is active. Only a change of the whole
    // application's state resigns or becomes active; moving between its own windows changes nothing.
    void OnApplicationFocus(bool anyWindowActive);

    void OnEvent(int eventType, const Json::Value& data) override;
    // Appends a line to the event log; the line that would be the 101st clears it first.
    void logV(const std::string& message);

    // Room type by combo text: "STANDARD" 2, "HIGHQUALITY" 3, anything else 1.
    static int RoomType(const std::string& name);
    // The application id text as an unsigned 32-bit number (leading digits; 0 without any).
    static uint32_t AppIdNumber(const std::string& text);
    // A field's integer value (leading sign and digits; 0 without any).
    static int IntValue(const std::string& text);

    bool speakerWish() const { return m_speakerWish; }
    // Called after every change of State (the window shows it).
    std::function<void()> changed;

private:
    void Changed() {
        if (changed) changed();
    }

    DemoSdk& m_sdk;
    bool m_applicationActive = true;  // the last focus state reported
    State m_state;
    std::string m_defaultAppId, m_defaultKey;
    std::string m_openId, m_appId, m_roomId, m_authKey;
    bool m_hasOpenId = false;  // set by the first InitVYX
    // A ticket for roomId; empty (refused) while there is no open id.
    std::vector<uint8_t> Ticket(const std::string& roomId);
    bool m_speakerWish = false;
};

}  // namespace vyx::demo
