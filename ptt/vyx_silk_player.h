#pragma once
// The voice-file player: opens a voice file, decodes it frame by frame, applies the selected voice
// change, the playback gain and the peak measurement, and feeds the voice output. Begin and end of
// every playback are reported to its delegate on the SDK's main thread.
//
// play, stop and the output's callbacks run on the voice thread; playLevel and playGain may be read
// and written from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ptt/silk_playback_source.h"
#include "ptt/vyx_voice_player.h"

namespace vyx::ptt {

// End codes of a playback.
enum VYXSilkPlayerError : int32_t {
    kSilkPlayerEnded = 0,            // the file ended, or the playback was stopped or replaced
    kSilkPlayerStartFailed = 20481,  // decoder or output failed to start
    kSilkPlayerPauseFailed = 20482,  // the running output refused to pause or is stopping
    kSilkPlayerNoPath = 20483,       // the request carries no path
    kSilkPlayerOpenFailed = 20484,   // the file cannot be opened or lacks the voice-file header
};

// The player's reports (on the main thread).
class VYXSilkPlayerDelegate {
public:
    // The output has started for path.
    virtual void onPlayBegin(const std::string& path) = 0;
    // The playback of path has ended with code.
    virtual void onPlayEnd(const std::string& path, int32_t code) = 0;
    virtual ~VYXSilkPlayerDelegate() = default;
};

// A play request: the file (none or empty is refused), the audio category (only logged) and the
// voice-change type 0..12.
struct SilkPlayRequest {
    std::optional<std::string> silkFilePath;
    int32_t audioCategory = 0;
    int32_t voiceChageType = 0;
};

class VYXSilkPlayer : public IJXVoicePlayerDelegate {
public:
    // No path, gain 100.
    VYXSilkPlayer();
    // Disposes of a running output without reporting its end; no report is delivered afterwards.
    ~VYXSilkPlayer() override;
    VYXSilkPlayer(const VYXSilkPlayer&) = delete;
    VYXSilkPlayer& operator=(const VYXSilkPlayer&) = delete;

    // Starts, or switches to, the file of the request; true when the playback goes on.
    bool play(const SilkPlayRequest& request);
    // Level 0; stops the output when there is one (which reports the end with 0).
    void stop();
    // Pause and restart the output.
    void pause();
    void continuePlay();
    void setVolume(float volume);
    // The output's play position in seconds, or 0.
    double getAudioPlayerTime() const;
    // The duration of the voice file in seconds; true when it is not 0.
    static bool getSilkFileParam(const std::string& path, float& duration);

    void setDelegate(VYXSilkPlayerDelegate* delegate);
    int32_t playLevel() const { return m_nPlayLevel.load(); }    // peak 0..32768 of the last buffer
    int32_t playGain() const { return m_nPlayGain.load(); }      // gain index
    void setPlayGain(int32_t gain) { m_nPlayGain.store(gain); }  // gain index 0..200
    const std::string& currentFilePath() const { return m_strCurrentFilePath; }

    // IJXVoicePlayerDelegate (the output, on the voice thread).
    std::span<const int16_t> getAudioData(uint32_t byteCount) override;
    void onPlayBegin() override;
    void onPlayEnd() override;

    // Reports the end of path with code to the delegate on the main thread.
    void notifyError(const std::string& path, int32_t code);

private:
    // The delegate as the main-thread reports see it: cleared when the player goes.
    struct DelegateSlot {
        std::mutex lock;
        VYXSilkPlayerDelegate* delegate = nullptr;
    };
    // Lets the output go without a report and releases the file.
    void ReleaseOutput();

    std::string m_strCurrentFilePath;
    std::shared_ptr<DelegateSlot> m_pDelegate = std::make_shared<DelegateSlot>();
    std::atomic<int32_t> m_nPlayLevel{0};
    std::atomic<int32_t> m_nPlayGain{100};
    SilkPlaybackSource m_source;  // the file and its decoder
    std::shared_ptr<VYXVoicePlayer> m_pPlayer;
};

}  // namespace vyx::ptt
