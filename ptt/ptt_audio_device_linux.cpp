/*
 * Connects the engine's device calls to a recorder and a player, and their reports back to the
 * engine's channel. Playback calls are posted to the voice thread and return 0 at once, so that 0
 * means accepted, not played. The outcome arrives later through the delegate methods, which drop
 * it when Init has set no channel.
 */
#include "ptt/ptt_audio_device_linux.h"

#include "ptt/voice_thread_helper.h"

namespace vyx::ptt {

namespace {
// Posts work to the shared voice thread.
void OnVoiceThread(std::function<void()> work) {
    VoiceThreadHelper::thread()->Post(std::move(work));
}
}  // namespace

PTTAudioDeviceLinux::PTTAudioDeviceLinux()
    : m_recorder(std::make_unique<SilkRecorder4Linux>(this, &OnVoiceThread)),
      m_player(std::make_shared<VYXSilkPlayer>()) {
    m_player->setDelegate(this);
}

PTTAudioDeviceLinux::~PTTAudioDeviceLinux() {
    // The player can outlive this object through queued jobs, so its pointer back here is cleared
    // before anything is released.
    m_player->setDelegate(nullptr);
    m_recorder.reset();
    // A play job still queued keeps the player alive until it has run.
    OnVoiceThread([player = std::move(m_player)] {});
}

int32_t PTTAudioDeviceLinux::Init(EStremMode, AudioPTTInfo* info) {
    // A null info clears the channel, which silences later reports.
    m_channel = info ? info->channel : nullptr;
    return 0;
}

int32_t PTTAudioDeviceLinux::StartPlayback(const std::string& path, int32_t audioCategory,
                                           int32_t voiceType) {
    SilkPlayRequest request;
    request.silkFilePath = path;
    request.audioCategory = audioCategory;
    request.voiceChageType = voiceType;
    // The job captures the player and not this device, so it stays valid if the device is
    // destroyed first.
    OnVoiceThread([player = m_player, request] { player->play(request); });
    return 0;
}

int32_t PTTAudioDeviceLinux::StopPlayback() {
    OnVoiceThread([player = m_player] { player->stop(); });
    return 0;
}

int32_t PTTAudioDeviceLinux::StartRecording() {
    m_recorder->startRecord();
    return 0;
}

int32_t PTTAudioDeviceLinux::StopRecording() {
    m_recorder->stop();
    return 0;
}

int32_t PTTAudioDeviceLinux::GetDynamicInVol(int32_t* peak) {
    if (peak) *peak = m_recorder->recordLevel.load();
    return 0;
}

int32_t PTTAudioDeviceLinux::SetInGain(int32_t gainIndex) {
    m_recorder->recordGain = gainIndex;
    return 0;
}

int32_t PTTAudioDeviceLinux::GetDynamicOutVol(int32_t* peak) {
    if (peak) *peak = m_player->playLevel();
    return 0;
}

int32_t PTTAudioDeviceLinux::SetOutGain(int32_t gainIndex) {
    m_player->setPlayGain(gainIndex);
    return 0;
}

void PTTAudioDeviceLinux::onRecordError(int32_t code) {
    if (m_channel) m_channel->OnCaptureDataOK(code, false);
}

// The argument is not passed on: a recording that timed out also ends with code 0.
void PTTAudioDeviceLinux::onRecorderFinishi(signed char) {
    if (m_channel) m_channel->OnCaptureDataOK(0, false);
}

void PTTAudioDeviceLinux::onReceiveRecordData(const uint8_t* data, int32_t length) {
    // The length check comes before the cast, which would turn -1 into 4294967295.
    if (m_channel && length > 0)
        m_channel->OnCaptureData(kAudioDataEncodedFrame, data, static_cast<uint32_t>(length));
}

void PTTAudioDeviceLinux::onPlayEnd(const std::string&, int32_t code) {
    if (m_channel) m_channel->OnPlayDataOK(false, true, code);
}

void InstallPttAudioDeviceLinux() {
    SetPttAudioDeviceFactory([] { return new PTTAudioDeviceLinux(); });
}

}  // namespace vyx::ptt
