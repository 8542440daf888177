#pragma once
// PttViewLogic: what the voice-message window does, apart from its widgets: the thirteen buttons by
// tag, Clear, the gain sliders, the level text of the 0.2 s monitor and the voice-message events.
// The content labels keep the last non-empty text they were given ("Empty" at first); the actions
// read their values back from them.
#include <functional>
#include <string>

#include "app/demo/demo_sdk.h"
#include "vyx/i_zrp_delegate.h"

namespace vyx::demo {

class PttViewLogic : public IZRPDelegate {
public:
    static constexpr const char* kEmpty = "Empty";
    static constexpr double kMonitorInterval = 0.2;  // s
    static constexpr const char* kTitles[13] = {
        "Record",  "Play recording",  "Upload",          "Download",    "Play download",
        "To text", "Duration",        "Streaming",       "Play effect", "Stop recording",
        "Cancel",  "Pause recording", "Resume recording"};

    // A label's text: empty texts are ignored.
    struct Label {
        std::string value = kEmpty;
        void Set(const std::string& text) {
            if (!text.empty()) value = text;
        }
    };

    // documentsDir: where the recording and the download go ("test.ptt", "download.ptt").
    PttViewLogic(DemoSdk& sdk, std::string documentsDir);

    void contentBtnClick(int tag);
    void clearBtnClick();
    // The gains the sliders start at.
    int micVolume() { return m_sdk.GetMicVolume(); }
    int speakerVolume() { return m_sdk.GetSpeakerVolume(); }
    void micSliderSlide(int value);
    void spkSliderSlide(int value);
    void Timered();
    void resetLevelLabel();
    void OnEvent(int eventType, const Json::Value& data) override;

    // The recording's path; empty without a documents folder.
    std::string pttTestPath() const;
    // The download's path, deleting a file there first; empty without a documents folder.
    std::string pttdownloadPath() const;

    // Shows the duration of the voice message at path in the duration field.
    void ShowDuration(const std::string& path);

    // Whether the level monitor should run (the view runs its timer accordingly).
    bool monitorWanted() const { return m_monitor; }

    Label localContentLabel, downloadContentLabel, downloadPathContentLabel, voiceTextContentLabel,
        downloadedDurationContentLabel;
    std::string downloadPath;
    std::string currentStatus;
    std::string levelLabel;
    // "Current status: " and the status.
    std::string statusText() const { return "Current status: " + currentStatus; }

    // The system log (default: standard error).
    std::function<void(const std::string&)> systemLog;
    // Called after every change (the view shows the state).
    std::function<void()> changed;

private:
    void setStatus(const std::string& status);
    void startMonitor() { m_monitor = true; }
    void stopMonitor();
    void Changed() {
        if (changed) changed();
    }

    DemoSdk& m_sdk;
    std::string m_documentsDir;
    bool m_monitor = false;
};

}  // namespace vyx::demo
