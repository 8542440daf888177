/*
 * Records voice messages by passing captured samples through gain, level measurement and the
 * encoder to the delegate. startRecord and stop post jobs to the voice thread; a job takes the
 * shared lock and does nothing once the recorder is destroyed. A started capture feeds
 * onRecordData until its stop callback reaches onRecordStop, which reports the end and releases
 * the codec and the capture. Pausing and resuming act directly on the calling thread.
 */
#include "ptt/silk_recorder.h"

#include "ptt/ptt_main_thread.h"
#include "ptt/ptt_pcm.h"
#include "runtime/sdk/log_writer.h"

namespace vyx::ptt {

namespace {
constexpr const char* kTag = "VYX";
constexpr size_t kMaxFrameBytes = 2 + 1024;  // length field and the largest payload, bytes
}  // namespace

SilkRecorder4Linux::SilkRecorder4Linux(SilkRecorderDelegate* delegate, PttVoicePoster voiceThread)
    : m_delegate(delegate), m_voiceThread(std::move(voiceThread)), m_life(std::make_shared<Life>()) {
    m_frame.reserve(kMaxFrameBytes);
}

SilkRecorder4Linux::~SilkRecorder4Linux() {
    {
        // Waits for a job that is running; jobs that come later find alive false.
        std::lock_guard<std::recursive_mutex> guard(m_life->lock);
        m_life->alive = false;
    }
    // Outside the lock: the capture's end waits for a buffer being handled, which takes it.
    m_recorder.reset();
}

bool SilkRecorder4Linux::startRecord() {
    // The job holds its own reference to the life object, so the lock still exists if the recorder
    // is gone by then. The recorder itself is touched after the check alone.
    m_voiceThread([this, life = m_life] {
        std::lock_guard<std::recursive_mutex> guard(life->lock);
        if (life->alive) StartOnVoiceThread();
    });
    return true;
}

void SilkRecorder4Linux::stop() {
    VYX_LOGI(kTag, "[Voice][Record] stopRecord");
    m_voiceThread([this, life = m_life] {
        std::lock_guard<std::recursive_mutex> guard(life->lock);
        if (life->alive) StopOnVoiceThread();
    });
}

void SilkRecorder4Linux::ReportError(int32_t code) {
    PttRunOnMainThread("tag_ac_SilkRecorderError", [this, life = m_life, code] {
        std::lock_guard<std::recursive_mutex> guard(life->lock);
        if (life->alive && m_delegate) m_delegate->onRecordError(code);
    });
}

void SilkRecorder4Linux::StartOnVoiceThread() {
    if (m_isRecording) {
        VYX_LOGI(kTag, "[Voice][Record] recording...");
        // The running recording goes on; just the second start is reported as failed.
        ReportError(kRecorderBusy);
        return;
    }
    m_isRecording = true;
    m_isPaused = false;
    VYX_LOGI(kTag, "initSomethings");
    if (!m_recorder) {
        m_recorder = std::make_unique<CVoiceRecorder4Linux>(m_voiceThread);
        // The capture's end (at stop or destruction) waits for a buffer being handled, so this
        // call never outlives the recorder.
        m_recorder->setRecordCallback([this](std::span<const int16_t> samples) { onRecordData(samples); });
        m_recorder->setRecordStopCallback([this] { onRecordStop(); });
        m_recorder->SetReadyCallback([] {});
    }
    m_codec = std::make_unique<JXSilkCodec>();
    m_codec->silkSampleRate = silkSampleRate;
    m_codec->silkBitRate = silkBitRate;
    // 320 samples at 16000 Hz are the 20 ms set below; the two must agree with the sample rate.
    m_codec->silkSamplesPerFrame = 320;
    m_codec->silkDurationPreFrame = 20;
    m_codec->encodeEnableNsx = m_nsx;
    if (!m_codec->setEncodeParam()) {
        VYX_LOGE(kTag, "[Voice][Record] PTT_silk initEncoder error!!!");
        m_codec.reset();
        m_recorder.reset();
        // Everything is undone before the error is reported, so a later start begins afresh.
        m_isRecording = false;
        ReportError(kRecorderSetupFailed);
        return;
    }
    m_isTimeOut = false;
    VYX_LOGI(kTag, "[Voice][Record] startRecordeImpl...");
    const int result = m_recorder->startRecord();
    if (result != 0) {
        VYX_LOGE(kTag, "[Voice][Record] PTT_silk startRecorde error:%d", result);
        m_codec.reset();
        m_recorder.reset();
        m_isRecording = false;
        ReportError(kRecorderStartFailed);
    }
}

void SilkRecorder4Linux::onRecordData(std::span<const int16_t> samples) {
    if (!m_codec || samples.empty()) return;
    // The captured samples are read-only, so the gain works on a copy.
    m_gained.assign(samples.begin(), samples.end());
    const int bytes = static_cast<int>(m_gained.size() * 2);
    VYX_PTT_applyGain(m_gained.data(), bytes, recordGain.load(), static_cast<int>(silkSampleRate), 1);
    recordLevel = VYX_PTT_calcLevel(m_gained.data(), bytes);
    const int frames = m_codec->encode(
        {reinterpret_cast<const uint8_t*>(m_gained.data()), static_cast<size_t>(bytes)}, 0,
        [this](std::span<const uint8_t> payload, int64_t, int) {
            m_frame.clear();
            // The length goes low byte first: a payload of 300 bytes is written as 44, then 1 (1 *
            // 256 + 44).
            m_frame.push_back(static_cast<uint8_t>(payload.size()));
            m_frame.push_back(static_cast<uint8_t>(payload.size() >> 8));
            m_frame.insert(m_frame.end(), payload.begin(), payload.end());
            if (!m_delegate) return;
            m_delegate->onReceiveRecordData(m_frame.data(), static_cast<int32_t>(m_frame.size()));
            // Each frame reports its own 0.02 s, not a running total.
            m_delegate->onRecordTimeUpdate(0.02f);
        });
    if (frames <= 0)
        VYX_LOGE(kTag,
                 "[Voice][Record] PTT_silk encodeToSilk encoding error, buffer:0x%lx length:%ld, encoder:%s",
                 reinterpret_cast<unsigned long>(samples.data()), static_cast<long>(bytes),
                 m_codec->description().c_str());
}

void SilkRecorder4Linux::StopOnVoiceThread() {
    VYX_LOGI(kTag, "[Voice][Record] stopRecord...isRecording[%d]", m_isRecording.load() ? 1 : 0);
    // Without a capture there is nothing that would call back, so the end is reported directly.
    if (m_isRecording && !m_recorder) return onRecordStop();
    if (!m_isRecording || !m_recorder) return;
    recordLevel = 0;
    VYX_LOGI(kTag, "[Voice][Record] stopInSubThread...isRecording[%d]", 1);
    // The rest of the cleanup happens in onRecordStop, through the callback set at the start.
    m_recorder->stopRecord();
}

void SilkRecorder4Linux::onRecordStop() {
    // The end of the audio handed over at the stop measured a level of its own.
    recordLevel = 0;
    m_isPaused = false;
    if (m_delegate) m_delegate->onRecorderFinishi(m_isTimeOut ? 1 : 0);
    VYX_LOGI(kTag, "[Voice][Record] clean....");
    // Samples that did not fill a last frame are dropped with the codec.
    m_codec.reset();
    // The capture object called us: it is released once this job has returned.
    m_voiceThread([recorder = std::shared_ptr<CVoiceRecorder4Linux>(m_recorder.release())] {});
    // Cleared last, so the recorder still counts as recording while the delegate is told of the
    // end.
    m_isRecording = false;
}

int SilkRecorder4Linux::PauseRecording() {
    // The order decides the code: without a recording the answer is 4104, whatever the pause flag
    // says.
    if (!m_isRecording) return kRecorderNotRecording;
    if (m_isPaused) return kRecorderWrongState;
    if (!m_recorder || !m_recorder->PauseRecording()) return kRecorderRefused;
    m_isPaused = true;
    return 0;
}

int SilkRecorder4Linux::ResumeRecording() {
    if (!m_isRecording) return kRecorderNotRecording;
    if (!m_isPaused) return kRecorderWrongState;
    // A refusal leaves the pause flag set, so resuming can be tried again.
    if (!m_recorder || !m_recorder->ResumeRecording()) return kRecorderRefused;
    m_isPaused = false;
    return 0;
}

}  // namespace vyx::ptt
