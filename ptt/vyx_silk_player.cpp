#include "ptt/vyx_silk_player.h"

#include <algorithm>

#include "ptt/ptt_main_thread.h"
#include "ptt/ptt_pcm.h"
#include "ptt/ptt_voice_change.h"
#include "runtime/sdk/log_writer.h"

namespace vyx::ptt {
namespace {

// The output plays 16000 Hz mono whatever rate a file's packets report, so the decoder delivers
// that rate: a file recorded at another rate plays at its own speed.
constexpr uint32_t kPlayRate = VYXVoicePlayer::kOutputRate;
constexpr uint32_t kPlaySamplesPerFrame = kPlayRate / 50;  // 20 ms

}  // namespace

VYXSilkPlayer::VYXSilkPlayer() {
    m_buffer.reserve(VYXVoicePlayer::kBufferBytes / 2);
}

VYXSilkPlayer::~VYXSilkPlayer() {
    {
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

std::unique_ptr<JXSilkFile> VYXSilkPlayer::OpenFile(const std::string& path) {
    auto file = std::make_unique<JXSilkFile>(path, JXSilkFile::kRead);
    if (!file->openFile() || !file->readHeader()) return nullptr;
    return file;
}

bool VYXSilkPlayer::play(const SilkPlayRequest& request) {
    const std::string path = request.silkFilePath.value_or("");
    VYX_LOGI("VYX", "play ptt filePath %s  CategoryNumber:%d", path.c_str(), request.audioCategory);
    if (path.empty()) {
        VYX_LOGE("VYX", "[Voice][Player] PTT_silk, on play, Init error, path:%s, NULL", path.c_str());
        notifyError(path, kSilkPlayerNoPath);
        return false;
    }

    if (m_pPlayer) {
        // Switch files on the running output.
        const int32_t paused = m_pPlayer->pause();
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
        notifyError(m_strCurrentFilePath, kSilkPlayerEnded);
        m_strCurrentFilePath = path;
        auto file = OpenFile(path);
        if (!file) {
            notifyError(path, kSilkPlayerOpenFailed);
            VYX_LOGE("VYX", "[Voice][Player] PTT_silk, on play, openFile error, path:%s", path.c_str());
            // The previous file has had its end and this one its failure: the paused output goes
            // without a further report.
            ReleaseOutput();
            return false;
        }
        m_pSilkFile = std::move(file);
        m_fSkipToTime = 0;
        m_bFirstRead = true;
        m_carry.clear();
        m_nCarryStart = 0;
        setVoiceType(request.voiceChageType, static_cast<int>(kPlayRate), 1);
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
    m_pSilkFile = OpenFile(path);
    if (!m_pSilkFile) {
        notifyError(path, kSilkPlayerOpenFailed);
        VYX_LOGE("VYX", "[Voice][Player] PTT_silk, on play, openFile error, path:%s", path.c_str());
        return false;
    }
    m_pSilkDecoder = std::make_unique<JXSilkCodec>();
    m_pSilkDecoder->silkSampleRate = kPlayRate;
    m_pSilkDecoder->silkSamplesPerFrame = kPlaySamplesPerFrame;
    m_pSilkDecoder->silkDurationPreFrame = m_pSilkFile->silkDurationPreFrame();
    if (!m_pSilkDecoder->setDecodeParam()) {
        notifyError(path, kSilkPlayerStartFailed);
        VYX_LOGE("VYX", "[Voice][Player] PTT_silk, on play, initDecode error, sampleRate:%u",
                 m_pSilkFile->silkSampleRate());
        m_pSilkFile.reset();
        m_pSilkDecoder.reset();
        return false;
    }
    m_pPlayer = std::make_shared<VYXVoicePlayer>(m_pSilkFile->silkSampleRate());
    m_pPlayer->setDelegate(this);
    m_bFirstRead = true;
    m_fSkipToTime = 0;
    m_carry.clear();
    m_nCarryStart = 0;
    setVoiceType(request.voiceChageType, static_cast<int>(kPlayRate), 1);
    if (m_pPlayer->play() != 0) {
        VYX_LOGE("VYX", "[Voice][Player] PTT_silk, on play, initPlayer error, sampleRate:%u",
                 m_pSilkFile->silkSampleRate());
        notifyError(path, kSilkPlayerStartFailed);
        ReleaseOutput();
        return false;
    }
    return true;
}

void VYXSilkPlayer::ReleaseOutput() {
    if (m_pPlayer) {
        m_pPlayer->setDelegate(nullptr);
        m_pPlayer.reset();
    }
    m_nPlayLevel = 0;
    m_pSilkFile.reset();
    m_pSilkDecoder.reset();
    m_carry.clear();
    m_nCarryStart = 0;
}

void VYXSilkPlayer::stop() {
    m_nPlayLevel = 0;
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
    duration = file.openFile() ? file.getDuration() : 0;
    return duration != 0;
}

std::span<const int16_t> VYXSilkPlayer::getAudioData(uint32_t byteCount) {
    if (!m_pSilkFile || !m_pSilkDecoder || !m_pPlayer || byteCount == 0) return {};
    const size_t wanted = byteCount / 2;
    if (m_bFirstRead) {
        m_pSilkFile->setFileOffset(m_fSkipToTime);
        m_bFirstRead = false;
    }
    m_buffer.clear();
    // Samples left over from a packet that did not fit in the last buffer come first.
    const size_t fromCarry = std::min(wanted, m_carry.size() - m_nCarryStart);
    m_buffer.insert(m_buffer.end(), m_carry.begin() + static_cast<std::ptrdiff_t>(m_nCarryStart),
                    m_carry.begin() + static_cast<std::ptrdiff_t>(m_nCarryStart + fromCarry));
    m_nCarryStart += fromCarry;
    if (m_nCarryStart == m_carry.size()) {
        m_carry.clear();
        m_nCarryStart = 0;
    }
    while (m_buffer.size() < wanted) {
        const auto frame = m_pSilkFile->readFrame(1);
        if (!frame || frame->empty()) {
            VYX_LOGI("VYX", "[Voice][Player] PTT_silk, getAudioData, readFrame return nil!");
            break;
        }
        const auto pcm = m_pSilkDecoder->decode(*frame, false);
        if (!pcm) {
            VYX_LOGE("VYX", "[Voice][Player] PTT_silk, getAudioData, decode error!!!");
            break;
        }
        // A packet of several frames (or of a higher rate) may not fit: the rest waits for the next
        // buffer.
        const size_t fits = std::min(pcm->size(), wanted - m_buffer.size());
        m_buffer.insert(m_buffer.end(), pcm->begin(), pcm->begin() + static_cast<std::ptrdiff_t>(fits));
        m_carry.insert(m_carry.end(), pcm->begin() + static_cast<std::ptrdiff_t>(fits), pcm->end());
    }
    if (m_buffer.empty()) return {};
    const int count = static_cast<int>(m_buffer.size());
    int outCount = 0;
    VYX_PTT_VoiceChangerRun(m_buffer.data(), count, m_buffer.data(), &outCount);
    VYX_PTT_applyGain(m_buffer.data(), count * 2, m_nPlayGain.load(), static_cast<int>(kPlayRate), 1);
    m_nPlayLevel = VYX_PTT_calcLevel(m_buffer.data(), count * 2);
    return m_buffer;
}

void VYXSilkPlayer::onPlayBegin() {
    VYX_LOGI("VYX", "[Voice][Player] PTT_silk, On silkPlayer begin:%s", m_strCurrentFilePath.c_str());
    PttRunOnMainThread("tag_ac_VYXSilkPlayerOnPlayBegin", [slot = m_pDelegate, path = m_strCurrentFilePath] {
        std::lock_guard<std::mutex> guard(slot->lock);
        if (slot->delegate) slot->delegate->onPlayBegin(path);
    });
}

void VYXSilkPlayer::onPlayEnd() {
    VYX_LOGI("VYX", "[Voice][Player] PTT_silk, on silkPlayer play end:%s", m_strCurrentFilePath.c_str());
    if (m_pPlayer) {
        VYX_LOGI("VYX", "[Voice][Player] onPlayEnd delete player~~");
        m_pPlayer->setDelegate(nullptr);
        // The output is inside its own stop: it is let go once that has returned.
        VoiceThreadHelper::thread()->Post([player = std::move(m_pPlayer)] {});
    }
    m_nPlayLevel = 0;
    m_pSilkFile.reset();
    m_pSilkDecoder.reset();
    m_carry.clear();
    m_nCarryStart = 0;
    m_fSkipToTime = 0;
    notifyError(m_strCurrentFilePath, kSilkPlayerEnded);
}

void VYXSilkPlayer::notifyError(const std::string& path, int32_t code) {
    VYX_LOGI("VYX", "[Voice][Player] PTT_silk, on play, notifyError error:%d path:%s", code, path.c_str());
    PttRunOnMainThread("tag_ac_VYXSilkPlayerOnPlayEnd", [slot = m_pDelegate, path, code] {
        std::lock_guard<std::mutex> guard(slot->lock);
        if (slot->delegate) slot->delegate->onPlayEnd(path, code);
    });
}

}  // namespace vyx::ptt
