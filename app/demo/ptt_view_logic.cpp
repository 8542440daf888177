/*
 * Turns button presses, slider moves and timer ticks into SDK calls, and the SDK's events back
 * into label texts, a status line and a monitor flag. Starting a recording, upload or download
 * only reports whether it began; the path, file id or text comes later through OnEvent(), which
 * stores it in a label that later actions read as their input. The usual path is record, event
 * 5001, upload, 5002, download, 5003, play. No widget is touched here: the view is told through
 * Changed() and reads the state back, including whether its timer should run.
 */
#include "app/demo/ptt_view_logic.h"

#include <json/writer.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

namespace vyx::demo {
namespace {

// The fixed text takes 25 characters and four 32-bit ints at most 11 each, 69 in all, so 96 bytes
// hold the longest line and its terminator.
std::string LevelText(int micLevel, int micVolume, int spkLevel, int spkVolume) {
    char text[96];
    std::snprintf(text, sizeof text, "level/volume rec:%d,%d play:%d,%d", micLevel, micVolume, spkLevel,
                  spkVolume);
    return text;
}

// An event's "result" written as text ("null" when missing).
std::string ResultText(const Json::Value& data) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, data.isObject() ? data["result"] : Json::Value());
}

// Gives "" when data is not an object or the key is missing or not a string. Label::Set() ignores
// empty text, so such a field leaves the label as it was.
std::string Text(const Json::Value& data, const char* key) {
    return data.isObject() && data[key].isString() ? data[key].asString() : "";
}

}  // namespace

PttViewLogic::PttViewLogic(DemoSdk& sdk, std::string documentsDir)
    : systemLog([](const std::string& line) { std::cerr << "[demo] " << line << "\n"; }),
      m_sdk(sdk),
      m_documentsDir(std::move(documentsDir)) {
    resetLevelLabel();
}

std::string PttViewLogic::pttTestPath() const {
    return m_documentsDir.empty() ? "" : m_documentsDir + "/test.ptt";
}

// Asking for this path deletes the previous download, so playing it and measuring it use the
// stored downloadPath instead of calling this again.
std::string PttViewLogic::pttdownloadPath() const {
    if (m_documentsDir.empty()) return "";
    const std::string path = m_documentsDir + "/download.ptt";
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return path;
}

void PttViewLogic::setStatus(const std::string& status) {
    currentStatus = status;
    systemLog(status);
    Changed();
}

void PttViewLogic::stopMonitor() {
    // The flag must fall before the reset: resetLevelLabel() calls Changed(), where the view
    // decides whether its timer goes on. In the other order it would still see the monitor as
    // wanted.
    m_monitor = false;
    resetLevelLabel();
}

void PttViewLogic::resetLevelLabel() {
    levelLabel = LevelText(0, 0, 0, 0);
    Changed();
}

void PttViewLogic::Timered() {
    levelLabel = LevelText(m_sdk.GetMicLevel(), m_sdk.GetMicVolume(), m_sdk.GetSpeakerLevel(),
                           m_sdk.GetSpeakerVolume());
    Changed();
}

void PttViewLogic::micSliderSlide(int value) {
    systemLog(std::to_string(value));
    m_sdk.SetMicVolume(value);
}

void PttViewLogic::spkSliderSlide(int value) {
    systemLog(std::to_string(value));
    m_sdk.SetSpeakerVolume(value);
}

// tag is the button's index in kTitles, so the cases and the titles must keep the same order.
void PttViewLogic::contentBtnClick(int tag) {
    // The voice type of the next effect playback, for the life of the process.
    static int s_voiceType = 1;
    long ret = 0;
    switch (tag) {
        case 0:
            ret = m_sdk.StartRecording(pttTestPath());
            if (ret == 0) {
                setStatus("Recording started");
                // This only sets the flag. setStatus() has already notified the view by now, so it
                // is the Changed() after the switch that gets the timer started.
                startMonitor();
            } else {
                setStatus("Recording failed:" + std::to_string(ret));
            }
            break;
        case 1:
            ret = m_sdk.PlayRecordedFile(localContentLabel.value);
            if (ret == 0) {
                setStatus("Playback succeeded");
                startMonitor();
                systemLog("Playback succeeded");
            } else {
                setStatus("Playback failed");
                systemLog("Playback failed~~~" + std::to_string(ret));
            }
            break;
        case 2:
            ret = m_sdk.UploadRecordedFile(localContentLabel.value);
            setStatus(ret == 0 ? "Upload started" + localContentLabel.value : "Starting the upload failed");
            break;
        case 3:
            downloadPath = pttdownloadPath();
            ret = m_sdk.DownloadRecordedFile(downloadContentLabel.value, downloadPath);
            setStatus((ret == 0 ? "Download started" : "Starting the download failed") +
                      downloadContentLabel.value);
            break;
        case 4:
            ret = m_sdk.PlayRecordedFile(downloadPath);
            if (ret == 0) {
                setStatus("Playback (downloaded file) succeeded");
                startMonitor();
            } else {
                setStatus("Playback (downloaded file) failed");
            }
            break;
        case 5:
            if (downloadContentLabel.value == kEmpty) {
                setStatus("Upload and download first before converting to text");
            } else {
                m_sdk.SpeechToText(downloadContentLabel.value);
            }
            break;
        case 6:
            // The downloaded file's duration, or the recording's before anything was downloaded.
            ShowDuration(downloadPath.empty() ? localContentLabel.value : downloadPath);
            break;
        case 7:
            ret = m_sdk.StartRecordingWithStreamingRecognition(pttTestPath(), "cmn-Hans-CN");
            setStatus(ret == 0 ? "Streaming recording started" : "Starting streaming recording failed");
            startMonitor();
            break;
        case 8:
            // The type runs from 1 to 12, then 0, then 1 again: after 12 it is raised to 13, and
            // 13 % 13 gives 0. It is raised whether or not playback starts, so a failed try also
            // moves on.
            s_voiceType = s_voiceType % 13;
            ret = m_sdk.PlayRecordedFile(localContentLabel.value, s_voiceType);
            ++s_voiceType;
            if (ret == 0) {
                setStatus("Effect playback succeeded");
                systemLog("Playback succeeded");
                startMonitor();
            } else {
                setStatus("Effect playback failed");
                systemLog("Effect playback failed~~~" + std::to_string(ret));
            }
            break;
        case 9:
            ret = m_sdk.StopRecording();
            stopMonitor();
            setStatus(ret == 0 ? "Recording stopped" : "Stopping the recording failed");
            break;
        case 10:
            ret = m_sdk.CancelRecording();
            stopMonitor();
            setStatus(ret == 0 ? "Recording cancelled" : "Cancelling the recording failed");
            break;
        case 11:
            ret = m_sdk.PauseRecording();
            setStatus(ret == 0 ? "Normal recording paused" : "Pausing normal recording failed");
            break;
        case 12:
            ret = m_sdk.ResumeRecording();
            setStatus(ret == 0 ? "Normal recording resumed" : "Resuming normal recording failed");
            break;
        default:
            return;
    }
    // Needed even after setStatus(): it makes the view see a monitor flag raised since then, and a
    // new duration, for which no status is set.
    Changed();
}

void PttViewLogic::clearBtnClick() {
    for (Label* label : {&voiceTextContentLabel, &downloadPathContentLabel, &downloadContentLabel,
                         &localContentLabel, &downloadedDurationContentLabel}) {
        // Set() ignores empty text, so clearing has to write the word "Empty", which the to-text
        // action also tests for.
        label->Set(kEmpty);
    }
    downloadPath.clear();
    resetLevelLabel();
}

// 1500 ms gives "File duration:1.500000". The view is not notified here; contentBtnClick() and
// OnEvent() do that afterwards.
void PttViewLogic::ShowDuration(const std::string& path) {
    const long ms = m_sdk.GetVoiceFileDuration(path);
    char text[64];
    std::snprintf(text, sizeof text, "File duration:%f", static_cast<float>(ms) / 1000.0f);
    downloadedDurationContentLabel.Set(text);
}

void PttViewLogic::OnEvent(int eventType, const Json::Value& data) {
    if (eventType == 5004) {
        setStatus("Playback finished");
    }
    // A missing, non-integer or non-zero result counts as a failure. The type is tested before
    // asInt(), which raises an error for a value it cannot convert, such as a string of letters.
    const bool resultZero =
        data.isObject() && data.isMember("result") && data["result"].isInt() && data["result"].asInt() == 0;
    if (!resultZero) {
        // Event 8 without a zero result ends here, with no status and no notification. The four
        // types below skip only the failure status and still reach the Changed() at the end.
        if (eventType == 8) return;
        if (eventType != 4 && eventType != 7 && eventType != 1020 && eventType != 1022) {
            setStatus("Operation failed:eventType " + std::to_string(eventType) + " error code ," +
                      ResultText(data));
        }
    }
    const bool hasData = data.isObject();
    switch (eventType) {
        case 5001:
            if (resultZero) {
                localContentLabel.Set(Text(data, "file_path"));
                // Measures the path in the label, not the one in the event: if file_path came
                // empty, the label still holds the earlier recording.
                ShowDuration(localContentLabel.value);
                setStatus("Recording finished");
            }
            break;
        case 5002:
            if (resultZero) {
                downloadContentLabel.Set(Text(data, "file_id"));
                setStatus("Upload finished" + downloadContentLabel.value);
            } else {
                setStatus("Upload failed");
            }
            break;
        case 5003:
            if (resultZero) {
                // For display only: playing the download uses downloadPath, stored when it was
                // requested.
                downloadPathContentLabel.Set(Text(data, "file_path"));
                setStatus("Download finished" + downloadPathContentLabel.value);
            } else {
                setStatus("Download failed");
            }
            break;
        case 5004:
            setStatus("Playback finished");
            stopMonitor();
            break;
        case 5005:
            if (resultZero) {
                voiceTextContentLabel.Set(Text(data, "text"));
                setStatus("Conversion to text succeeded");
            }
            break;
        case 5006:
        case 5007:
            // Both events carry the same three fields and differ only in the status. A field that
            // is empty keeps the text of an earlier event.
            if (resultZero && hasData) {
                downloadContentLabel.Set(Text(data, "file_id"));
                localContentLabel.Set(Text(data, "file_path"));
                voiceTextContentLabel.Set(Text(data, "text"));
                setStatus(eventType == 5006 ? "Streaming conversion finished" : "Streaming is running");
            }
            break;
        default:
            break;
    }
    Changed();
}

}  // namespace vyx::demo
