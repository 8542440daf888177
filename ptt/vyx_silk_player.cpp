/*
 * Plays one voice file at a time through an output that pulls its samples from m_source by way of
 * getAudioData. Whether m_pPlayer is set decides what play does: with an output it pauses,
 * switches the file and continues, without one it opens the file and creates the output. Every
 * path that ends a playback for good must therefore clear m_pPlayer. Reports are posted to the
 * main thread with a copy of the path and a shared delegate slot, so they do not touch the player
 * itself.
 */
#include "ptt/vyx_silk_player.h"

#include <algorithm>

#include "ptt/ptt_main_thread.h"
#include "ptt/ptt_voice_change.h"
#include "runtime/sdk/log_writer.h"

namespace vyx::ptt {
namespace {

constexpr int kPlayRate = static_cast<int>(SilkPlaybackSource::kRate);

}  // namespace

VYXSilkPlayer::VYXSilkPlayer() = default;

VYXSilkPlayer::~VYXSilkPlayer() {
    {
        // A report holds this lock while it calls the delegate, so this waits for one in progress,
        // and later ones find null. The lock is not recursive: a delegate must not destroy the
        // player or call setDelegate from inside a report.
        std::lock_guard<std::mutex> guard(m_pDelegate->lock);
        m_pDelegate->delegate = nullptr;
    }
    // The output goes first: its audio and voice-thread callbacks reach into this object.
    if (m_pPlayer) {
        m_pPlayer->setDelegate(nullptr);
        m_pPlayer.reset();
    }
}

void VYXSilkPlayer::setDelegate(VYXSilkPlayerDelegate* delegate) {
    std::lock_guard<std::mutex> guard(m_pDelegate->lock);
    m_pDelegate->delegate = delegate;
}

bool VYXSilkPlayer::play(const SilkPlayRequest& request) {
    const std::string path = request.silkFilePath.value_or("");
    VYX_LOGI("VYX", "play ptt filePath %s  CategoryNumber:%d", path.c_str(), request.audioCategory);
    // A missing path and an empty one are treated alike. Nothing has been touched yet, so a
    // playback already running goes on.
    if (path.empty()) {
        VYX_LOGE("VYX", "[Voice][Player] PTT_silk, on play, Init error, path:%s, NULL", path.c_str());
        notifyError(path, kSilkPlayerNoPath);
        return false;
    }

    if (m_pPlayer) {
        // Switch files on the running output.
        const int32_t paused = m_pPlayer->pause();
        // On either refusal the failure is reported for the new path, while the current path and
        // file stay those of the earlier playback.
        if (paused == -2) {
            VYX_LOGE("VYX", "[Voice][Player] PTT_silk, on play, playing error, path:%s", path.c_str());
            notifyError(path, kSilkPlayerPauseFailed);
            return false;
        }
        if (paused == -1) {
            VYX_LOGE("VYX", "[Voice][Player] PTT_silk, is stoping, playing error, path:%s", path.c_str());
            notifyError(path, kSilkPlayerPauseFailed);
            return false;
        }
        VYX_LOGI("VYX", "[Voice][Player] PTT_silk, on play, playingn next, path:%s", path.c_str());
        // Reported before the current path is overwritten, so the delegate sees the old file end
        // before it hears anything about the new one.
        notifyError(m_strCurrentFilePath, kSilkPlayerEnded);
        m_strCurrentFilePath = path;
        if (!m_source.Switch(path)) {
            notifyError(path, kSilkPlayerOpenFailed);
            VYX_LOGE("VYX", "[Voice][Player] PTT_silk, on play, openFile error, path:%s", path.c_str());
            // The previous file has had its end and this one its failure: the paused output goes
            // without a further report.
            ReleaseOutput();
            return false;
        }
        // Set while the output is still paused, so the new file's first samples already get the
        // requested voice change.
        setVoiceType(request.voiceChageType, kPlayRate, 1);
        if (m_pPlayer->continuePlay() != 0) {
            m_nPlayLevel = 0;
            m_pPlayer->stop();
            VYX_LOGE("VYX", "[Voice][Player] PTT_silk, on play, continuePlay error path:%s", path.c_str());
        } else {
            VYX_LOGI("VYX", "[Voice][Player] PTT_silk, on play, continuePlay success path:%s", path.c_str());
        }
        return true;
    }

    m_strCurrentFilePath = path;
    // No output exists yet, so a failure only needs its report. A decoder failure shares its code
    // with an output that does not start; only a file that cannot be opened has its own.
    switch (m_source.Open(path)) {
        case SilkPlaybackSource::kOpened:
            break;
        case SilkPlaybackSource::kOpenFailed:
            notifyError(path, kSilkPlayerOpenFailed);
            VYX_LOGE("VYX", "[Voice][Player] PTT_silk, on play, openFile error, path:%s", path.c_str());
            return false;
        case SilkPlaybackSource::kDecoderFailed:
            notifyError(path, kSilkPlayerStartFailed);
            return false;
    }
    // Created after the file is open because the output's rate comes from the file. The delegate
    // is set before play so that the output can ask for samples as it starts.
    m_pPlayer = std::make_shared<VYXVoicePlayer>(m_source.FileRate());
    m_pPlayer->setDelegate(this);
    setVoiceType(request.voiceChageType, kPlayRate, 1);
    if (m_pPlayer->play() != 0) {
        VYX_LOGE("VYX", "[Voice][Player] PTT_silk, on play, initPlayer error, sampleRate:%u",
                 m_source.FileRate());
        notifyError(path, kSilkPlayerStartFailed);
        // Without this the next play would find m_pPlayer set and try to switch files on an output
        // that never started.
        ReleaseOutput();
        return false;
    }
    return true;
}

void VYXSilkPlayer::ReleaseOutput() {
    if (m_pPlayer) {
        // Detached first, so letting the output go cannot come back through onPlayEnd and report
        // an end. The file is closed last because the output reads from it.
        m_pPlayer->setDelegate(nullptr);
        m_pPlayer.reset();
    }
    m_nPlayLevel = 0;
    m_source.Close();
}

void VYXSilkPlayer::stop() {
    m_nPlayLevel = 0;
    // The output is not released here: onPlayEnd does that, closes the file and reports the end.
    if (m_pPlayer) m_pPlayer->stop();
}

void VYXSilkPlayer::pause() {
    if (m_pPlayer && m_pPlayer->state() == VYXVoicePlayer::kPlaying) m_pPlayer->pause();
}

void VYXSilkPlayer::continuePlay() {
    if (m_pPlayer) m_pPlayer->continuePlay();
}

void VYXSilkPlayer::setVolume(float volume) {
    if (m_pPlayer) m_pPlayer->setVolume(volume);
}

double VYXSilkPlayer::getAudioPlayerTime() const {
    return m_pPlayer ? m_pPlayer->getCurrentTime() : 0;
}

bool VYXSilkPlayer::getSilkFileParam(const std::string& path, float& duration) {
    JXSilkFile file(path, JXSilkFile::kRead);
    // Works on a file object of its own, apart from any playback. A file that does not open and
    // one of zero length both give 0 and false.
    duration = file.openFile() ? file.getDuration() : 0;
    return duration != 0;
}

std::span<const int16_t> VYXSilkPlayer::getAudioData(uint32_t byteCount) {
    if (!m_pPlayer) return {};
    // The gain is read once per buffer, so a change from another thread takes effect with the next
    // buffer. An empty result leaves the last level standing.
    const auto samples = m_source.Fill(byteCount, m_nPlayGain.load());
    if (!samples.empty()) m_nPlayLevel = m_source.Peak();
    return samples;
}

void VYXSilkPlayer::onPlayBegin() {
    VYX_LOGI("VYX", "[Voice][Player] PTT_silk, On silkPlayer begin:%s", m_strCurrentFilePath.c_str());
    // The path is copied because play may have moved on to another file by the time the main
    // thread runs this.
    PttRunOnMainThread("tag_ac_VYXSilkPlayerOnPlayBegin", [slot = m_pDelegate, path = m_strCurrentFilePath] {
        std::lock_guard<std::mutex> guard(slot->lock);
        if (slot->delegate) slot->delegate->onPlayBegin(path);
    });
}

void VYXSilkPlayer::onPlayEnd() {
    VYX_LOGI("VYX", "[Voice][Player] PTT_silk, on silkPlayer play end:%s", m_strCurrentFilePath.c_str());
    // Moving the pointer into the job leaves m_pPlayer null, so a play that follows creates a new
    // output even if the job has not run yet.
    if (m_pPlayer) {
        VYX_LOGI("VYX", "[Voice][Player] onPlayEnd delete player~~");
        m_pPlayer->setDelegate(nullptr);
        // The output is inside its own stop: it is let go once that has returned.
        VoiceThreadHelper::thread()->Post([player = std::move(m_pPlayer)] {});
    }
    m_nPlayLevel = 0;
    m_source.Close();
    notifyError(m_strCurrentFilePath, kSilkPlayerEnded);
}

// Carries ordinary ends as well as failures: code 0 is a playback that finished, was stopped or
// was replaced.
void VYXSilkPlayer::notifyError(const std::string& path, int32_t code) {
    VYX_LOGI("VYX", "[Voice][Player] PTT_silk, on play, notifyError error:%d path:%s", code, path.c_str());
    PttRunOnMainThread("tag_ac_VYXSilkPlayerOnPlayEnd", [slot = m_pDelegate, path, code] {
        std::lock_guard<std::mutex> guard(slot->lock);
        if (slot->delegate) slot->delegate->onPlayEnd(path, code);
    });
}

}  // namespace vyx::ptt
