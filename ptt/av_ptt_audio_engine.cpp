/*
 * Records voice messages to a file and plays them back through two audio devices, each created at
 * its first use, and reports to one sink. An open m_pRecordFile is what marks a running recording:
 * RecordToFile opens it, OnCaptureData appends the captured blocks, and OnCaptureDataOK, the
 * device's end report, closes it and either keeps or deletes the result. Playback likewise ends in
 * OnPlayDataOK. m_lock guards the fields, and devices are started, stopped and adjusted outside
 * it, because their callbacks take the same lock.
 */
#include "ptt/av_ptt_audio_engine.h"

#include <filesystem>

#include "ptt/jx_silk_file.h"
#include "ptt/ptt_interruption_handler.h"
#include "ptt/ptt_util.h"
#include "runtime/sdk/file_util.h"
#include "runtime/sdk/log_writer.h"

namespace vyx::ptt {

AVPTTAudioEngine::~AVPTTAudioEngine() {
    // The devices go first: destroying one ends its callbacks, and a capture device that stops while
    // a message records reports the end through OnCaptureDataOK, which closes the file. The sink is
    // forgotten before, so nothing is reported to an owner that is going away.
    IPTTAudioDevice* capture = nullptr;
    IPTTAudioDevice* playback = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_pSink = nullptr;
        capture = m_pCapEng;
        playback = m_pPlayEng;
    }
    // Must run without m_lock, since the end report of a stopping device takes it. The members are
    // cleared only afterwards.
    IPTTAudioDevice::Destroy(capture);
    IPTTAudioDevice::Destroy(playback);
    std::lock_guard<std::mutex> guard(m_lock);
    m_pCapEng = nullptr;
    m_pPlayEng = nullptr;
    // Still open only when no end report has closed it.
    if (m_pRecordFile) {
        std::fclose(m_pRecordFile);
        m_pRecordFile = nullptr;
    }
}

int32_t AVPTTAudioEngine::Init(SilkAudioManagerEvent* sink) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_pSink = sink;
    return 0;
}

// Only forgets the sink: a running recording or playback goes on, but its end is no longer
// reported. Returns 1, where Init returns 0.
int32_t AVPTTAudioEngine::Destroy() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_pSink = nullptr;
    return 1;
}

int32_t AVPTTAudioEngine::RecordToFile(const std::string& path, int32_t maxMs, RecordModel model) {
    IPTTAudioDevice* device = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        VYX_LOGI("VYX", "RecordToFile filePath :%s nMaxRecordTimeInMS:%d  model:%d  recordGain: %d",
                 path.c_str(), maxMs, static_cast<int>(model), m_nRecordGain);
        // Stays true until OnCaptureData has counted the minimum time, so a recording that ends
        // without a single block is treated as too short.
        m_bTooShort = true;
        if (m_pRecordFile) {
            VYX_LOGE("VYX", "File isRecording");
            return kPttErrRecording;
        }
        m_strRecordPath = path;
        if (path.empty()) return kPttErrEmptyRecordPath;
        m_eRecordModel = model;
        m_nRecordedMs = 0;
        // The limit is kept in whole seconds: 60500 ms becomes 60 and is reached at 60000 ms.
        m_nMaxRecordSeconds = maxMs / 1000;
        if (!m_pCapEng) {
            m_pCapEng = IPTTAudioDevice::Create();
            AudioPTTInfo info{this, -1, 1};
            // A device that fails to initialise is destroyed and forgotten, so the next call tries
            // with a new one; a working one is kept for later recordings.
            if (m_pCapEng && m_pCapEng->Init(kStreamModeCapture, &info) != 0) {
                IPTTAudioDevice::Destroy(m_pCapEng);
                m_pCapEng = nullptr;
            }
        }
        if (!m_pCapEng) {
            VYX_LOGE("VYX", " m_pCapEng is NULL");
            return kPttErrNoDevice;
        }
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) {
            VYX_LOGI("VYX", " DeleteInternal file :%s", path.c_str());
            PTTUtil::DeleteInternal(path);
        }
        m_pRecordFile = korvane::av::util::vyx_fopen(path.c_str(), "wb");
        if (!m_pRecordFile) {
            VYX_LOGE("VYX", "file openFailed:%s", path.c_str());
            return kPttErrCreateFile;
        }
        // Written before the device starts, so no captured block can get ahead of the header.
        std::fwrite(kSilkHeader, 1, kSilkHeaderBytes, m_pRecordFile);
        m_bPaused = false;
        m_bCancel = false;
        device = m_pCapEng;
    }
    // The device is driven outside the lock: it may report back at once.
    device->SetInGain(GetRecordingGain());
    if (device->StartRecording() != 0) {
        VYX_LOGE("VYX", "StartRecording Failed");
        device->UnInit();
        std::lock_guard<std::mutex> guard(m_lock);
        // The open file would make the next RecordToFile return kPttErrRecording, so a failed
        // start has to close and delete it. It may be closed already if the device reported an end
        // meanwhile.
        if (m_pRecordFile) {
            std::fclose(m_pRecordFile);
            m_pRecordFile = nullptr;
            PTTUtil::DeleteInternal(m_strRecordPath);
        }
        m_strRecordPath.clear();
        return kPttErrNoDevice;
    }
    return 0;
}

// Asks the device to stop and leaves the file to OnCaptureDataOK. The cancel flag is set first
// because that callback reads it. A return of 0 is not the result of the recording: that arrives
// through OnRecordComplete, and a cancelled recording gets no such report.
int32_t AVPTTAudioEngine::StopRecord(bool cancel) {
    IPTTAudioDevice* device = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        VYX_LOGI("VYX", "StopRecord  is Cancel %s", cancel ? "YES" : "NO");
        if (!m_pRecordFile) return kPttErrNotRecording;
        m_bCancel = cancel;
        device = m_pCapEng;
    }
    if (device) {
        device->StopRecording();
        device->UnInit();
    }
    return 0;
}

// The device keeps capturing; OnCaptureData drops its blocks while the flag is set. Paused time
// therefore counts towards neither the minimum nor the maximum.
int32_t AVPTTAudioEngine::PauseRecording() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_pRecordFile) return kPttErrNotRecording;
    if (m_bPaused) return kPttErrAlreadyInState;
    m_bPaused = true;
    return 0;
}

int32_t AVPTTAudioEngine::ResumeRecording() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_pRecordFile) return kPttErrNotRecording;
    if (!m_bPaused) return kPttErrAlreadyInState;
    m_bPaused = false;
    return 0;
}

// Compared with each captured block, so a new value also affects a recording already running.
int32_t AVPTTAudioEngine::SetMinRecordTime(int32_t ms) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_nMinRecordMs = ms;
    return 0;
}

bool AVPTTAudioEngine::IsRecording() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pRecordFile != nullptr;
}

int32_t AVPTTAudioEngine::OnCaptureData(EAudioDataType, const uint8_t* data, uint32_t length) {
    SilkAudioManagerEvent* sink = nullptr;
    std::string path;
    int32_t recorded = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_bPaused) return 0;
        // Every block counts as 20 ms whatever its length. With a minimum of 500 ms, 24 blocks
        // (480 ms) are too short and the 25th is enough.
        m_nRecordedMs += 20;
        m_bTooShort = m_nRecordedMs < m_nMinRecordMs;
        if (m_pRecordFile && data && length > 0) std::fwrite(data, 1, length, m_pRecordFile);
        // The sink is called with m_lock held, so it must not call back into a method that takes
        // the lock.
        if (m_pSink && m_eRecordModel == kRecordModelStreaming && !m_bCancel && data && length > 0)
            m_pSink->OnCaptureData(data, length);
        // True for each block from the limit on: with 60 s, block 3000 (3000 * 20 = 60000 ms)
        // reports first and later ones report again. Nothing here ends the recording; that is up
        // to the owner.
        if (m_nRecordedMs >= m_nMaxRecordSeconds * 1000 && m_pSink) {
            sink = m_pSink;
            path = m_strRecordPath;
            recorded = m_nRecordedMs;
        }
    }
    // The owner may stop the recording from inside this report.
    if (sink) sink->OnCaptureMaxTime(true, path, recorded);
    return 0;
}

void AVPTTAudioEngine::OnCaptureDataOK(int32_t code, bool flag) {
    SilkAudioManagerEvent* sink = nullptr;
    std::string path;
    int32_t reported = code;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_pRecordFile) {
            std::fclose(m_pRecordFile);
            m_pRecordFile = nullptr;
        }
        // Runs after fclose, so the file is no longer in use when it is deleted.
        if ((m_bCancel || m_bTooShort) && !m_strRecordPath.empty()) PTTUtil::DeleteInternal(m_strRecordPath);
        m_nRecordedMs = 0;
        m_nMaxRecordSeconds = 0;
        // A cancelled recording ends without a report. A too short one is reported with
        // kPttErrTooShort in place of the device's code, and its path then names a file already
        // deleted.
        if (m_pSink && !m_bCancel) {
            sink = m_pSink;
            path = m_strRecordPath;
            reported = m_bTooShort ? kPttErrTooShort : code;
        }
        m_strRecordPath.clear();
        m_bCancel = false;
        m_bPaused = false;
    }
    // Reached for cancelled recordings as well, and outside the lock like the report below.
    PTTInterruptionHandler::getInstance().ResumeAudio();
    if (sink) sink->OnRecordComplete(reported, flag, path);
}

int32_t AVPTTAudioEngine::StartPlayback(const std::string& path, int32_t audioCategory, int32_t voiceType) {
    IPTTAudioDevice* device = nullptr;
    int32_t gain = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        VYX_LOGI("VYX", "[StartPlayback][Error]StartPlayback");
        m_strPlayPath = path;
        if (path.empty()) return kPttErrEmptyPlayPath;
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) return kPttErrPlayFileMissing;
        if (!m_pPlayEng) {
            m_pPlayEng = IPTTAudioDevice::Create();
            AudioPTTInfo info{this, -1, 1};
            if (m_pPlayEng && m_pPlayEng->Init(kStreamModePlayback, &info) != 0) {
                VYX_LOGE("VYX", "init PTTAudioDevice Failed");
                IPTTAudioDevice::Destroy(m_pPlayEng);
                m_pPlayEng = nullptr;
            }
        }
        if (!m_pPlayEng) return kPttErrNoDevice;
        // Set before the device starts: its end report may come during the start and clears the
        // flag, which a later assignment would wrongly set again.
        m_bPlaying = true;
        device = m_pPlayEng;
        gain = m_nPlayGain;
    }
    device->SetOutGain(gain);
    const int32_t result = device->StartPlayback(path, audioCategory, voiceType);
    // Only -1 counts as a refusal; any other value goes to the caller as the device gave it.
    if (result == -1) {
        device->UnInit();
        VYX_LOGE("VYX", "[StartPlayback][Error]StartPlayback nRet=%d", result);
        StopPlayback();
        return kPttErrPlayRefused;
    }
    return result;
}

// Leaves m_bPlaying set; OnPlayDataOK clears it when the device reports the end. Returns 0 also
// when nothing is playing.
int32_t AVPTTAudioEngine::StopPlayback() {
    IPTTAudioDevice* device = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        VYX_LOGI("VYX", "[SilkAudioManager][Error]StopPlayback");
        if (m_pPlayEng && m_bPlaying) device = m_pPlayEng;
    }
    if (device) {
        device->StopPlayback();
        device->UnInit();
    }
    return 0;
}

void AVPTTAudioEngine::OnPlayDataOK(bool first, bool second, int32_t) {
    SilkAudioManagerEvent* sink = nullptr;
    std::string path;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bPlaying = false;
        path = std::move(m_strPlayPath);
        // A moved-from string has unspecified contents, so it is emptied explicitly.
        m_strPlayPath.clear();
        VYX_LOGI("VYX", "PTT OnPlayDataOK");
        sink = m_pSink;
    }
    if (sink) sink->OnPlayComplete(first, second, path);
}

// Scales a 16-bit peak to 0..100: 16384 gives 1638400 / 32767 = 50. The product is taken in 64
// bits, as a peak above 21474836 would overflow 32, and results outside the range are clamped.
int32_t AVPTTAudioEngine::LevelOf(int32_t peak) {
    const int64_t level = static_cast<int64_t>(peak) * 100 / 32767;
    return static_cast<int32_t>(level > 100 ? 100 : (level < 0 ? 0 : level));
}

int32_t AVPTTAudioEngine::GetRecordingLevel() {
    IPTTAudioDevice* device = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        device = m_pCapEng;
    }
    // Without a device the peak stays 0, and so does the level.
    int32_t peak = 0;
    if (device) device->GetDynamicInVol(&peak);
    return LevelOf(peak);
}

int32_t AVPTTAudioEngine::GetPlayingLevel() {
    IPTTAudioDevice* device = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        device = m_pPlayEng;
    }
    int32_t peak = 0;
    if (device) device->GetDynamicOutVol(&peak);
    return LevelOf(peak);
}

// The value is remembered even without a device, since RecordToFile applies it before each start;
// an existing device gets it at once.
int32_t AVPTTAudioEngine::SetRecordingGain(int32_t gain) {
    IPTTAudioDevice* device = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_nRecordGain = gain;
        device = m_pCapEng;
    }
    if (device) device->SetInGain(gain);
    return 0;
}

int32_t AVPTTAudioEngine::SetPlayingGain(int32_t gain) {
    IPTTAudioDevice* device = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_nPlayGain = gain;
        device = m_pPlayEng;
    }
    if (device) device->SetOutGain(gain);
    return 0;
}

int32_t AVPTTAudioEngine::GetRecordingGain() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nRecordGain;
}

int32_t AVPTTAudioEngine::GetPlayingGain() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nPlayGain;
}

int32_t AVPTTAudioEngine::GetVoiceFileDuration(const std::string& path) {
    return static_cast<int32_t>(SilkVoiceFileDurationMs(path));
}

// Counts the whole file, header included. 0 stands for an empty file as well as for one that
// cannot be opened or measured.
uint32_t AVPTTAudioEngine::GetVoiceFileSize(const std::string& path) {
    std::FILE* file = korvane::av::util::vyx_fopen(path.c_str(), "rb");
    if (!file) return 0;
    uint32_t size = 0;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long end = std::ftell(file);
        if (end > 0) size = static_cast<uint32_t>(end);
    }
    std::fclose(file);
    return size;
}

}  // namespace vyx::ptt
