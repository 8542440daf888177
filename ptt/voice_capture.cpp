#include "ptt/voice_capture.h"

#include <algorithm>
#include <cmath>

#include "platform/audio/audio_backend.h"
#include "platform/audio/audio_unit.h"
#include "runtime/sdk/log_writer.h"

namespace vyx::ptt {

namespace audio = platform::audio;

namespace {
constexpr const char* kTag = "VYX";
constexpr uint32_t kMaxFramesPerCallback = 4800;  // 300 ms at 16 kHz: more than any unit hands over
}  // namespace

struct CVoiceRecorder4Linux::Shared {
    // ceil(kLateBound / cache time) + 2 at the shortest cache time of 0.25 s.
    static constexpr int kMaxBuffers = 10;
    std::array<std::vector<int16_t>, kMaxBuffers> buffers;
    std::array<std::atomic<bool>, kMaxBuffers> out{};  // posted, not yet handled
    int count = 0;
    int current = 0;  // audio thread: the buffer being filled
    size_t fill = 0;  // audio thread: samples in it
    std::atomic<bool> ended{false};
    std::atomic<uint64_t> delivered{0};  // samples handed to the data callback
    std::atomic<uint64_t> dropped{0};    // samples that found every buffer out
    uint64_t droppedLogged = 0;          // voice thread: dropped samples already logged
    std::mutex callbackLock;             // the data callback against its replacement
    DataCallback data;
};

CVoiceRecorder4Linux::CVoiceRecorder4Linux(PttVoicePoster voiceThread)
    : m_voiceThread(std::move(voiceThread)) {}

CVoiceRecorder4Linux::~CVoiceRecorder4Linux() {
    End();
    if (m_unit) {
        m_unit->Stop();
        m_unit->Uninitialize();
    }
    Release();
}

void CVoiceRecorder4Linux::Release() {
    // The buffers' jobs hold no reference of their own (the audio thread must not touch a shared
    // count or allocate to post them), so the buffers live on until every job posted so far has run.
    if (m_shared) m_voiceThread([shared = std::move(m_shared)] {});
}

void CVoiceRecorder4Linux::End() {
    if (!m_shared) return;
    // A buffer being handled on the voice thread finishes first; none is handled after this.
    // Called on the voice thread itself (the stop), the lock is free: handling is a job of its own.
    std::lock_guard<std::mutex> guard(m_shared->callbackLock);
    m_shared->ended = true;
}

void CVoiceRecorder4Linux::setRecorderCacheTime(float seconds) {
    m_cacheTime = std::clamp(seconds, 0.25f, 2.0f);
}

float CVoiceRecorder4Linux::getRecordTime() const {
    return m_shared ? static_cast<float>(m_shared->delivered.load()) / kSampleRate : 0.0f;
}

float CVoiceRecorder4Linux::getDroppedTime() const {
    return m_shared ? static_cast<float>(m_shared->dropped.load()) / kSampleRate : 0.0f;
}

void CVoiceRecorder4Linux::setRecordCallback(DataCallback callback) {
    m_data = std::move(callback);
}

void CVoiceRecorder4Linux::setRecordStopCallback(std::function<void()> callback) {
    m_stop = std::move(callback);
}

void CVoiceRecorder4Linux::SetReadyCallback(std::function<void()> callback) {
    m_ready = std::move(callback);
}

int CVoiceRecorder4Linux::startRecord() {
    if (m_unit) {
        m_unit->Stop();
        m_unit->Uninitialize();
        m_unit.reset();
    }
    End();
    if (!m_data) {
        VYX_LOGE(kTag, "Voice record start fail. No data callback func provide.");
        return 1;
    }
    auto shared = std::make_shared<Shared>();
    // Enough for kLateBound beside the buffer being handled and the one being filled.
    shared->count = std::min(Shared::kMaxBuffers, static_cast<int>(std::ceil(kLateBound / m_cacheTime)) + 2);
    const size_t samples = static_cast<size_t>(std::ceil(m_cacheTime * kSampleRate));
    for (int i = 0; i < shared->count; ++i) shared->buffers[i].assign(samples, 0);
    shared->data = m_data;
    m_scratch.assign(kMaxFramesPerCallback, 0.0f);

    std::shared_ptr<audio::AudioBackend> backend = audio::SharedAudioBackend();
    std::unique_ptr<audio::AudioUnit> unit =
        backend ? backend->CreateUnit(audio::UnitKind::kVoiceProcessing) : nullptr;
    int result = unit ? 0 : -1;
    // A unit on the default microphone waits for one while the system has none; a message recorded
    // then would be silence, so the recording does not start.
    uint32_t microphone = 0;
    if (result == 0) result = backend->DefaultDevice(audio::Direction::kInput, &microphone);
    if (result == 0) result = unit->EnableIO(audio::Direction::kOutput, false);
    if (result == 0) result = unit->EnableIO(audio::Direction::kInput, true);
    if (result == 0) result = unit->SetStreamFormat(audio::Direction::kInput, {kSampleRate, 1});
    if (result == 0) result = unit->SetInputCallback([this](uint32_t frames) { return OnInput(frames); });
    if (result == 0) result = unit->Initialize();
    if (result != 0) {
        VYX_LOGE(kTag, "Create audio queue failed.With error code:%d", result);
        return 2;
    }
    Release();
    m_shared = shared;
    m_unit = std::move(unit);
    result = m_unit->Start();
    if (result != 0) {
        VYX_LOGE(kTag, "Start Audio Queue failed. With error code:%d", result);
        m_unit->Uninitialize();
        m_unit.reset();
        return 2;
    }
    if (m_ready) m_ready();
    return 0;
}

void CVoiceRecorder4Linux::ReportDropped(Shared& s) {
    // On the voice thread, not the audio thread, which must not block on the log.
    const uint64_t dropped = s.dropped.load(std::memory_order_relaxed);
    if (dropped == s.droppedLogged) return;
    VYX_LOGE(kTag, "[Voice][Record] voice thread late: %llu ms of captured audio dropped (%llu ms in all)",
             static_cast<unsigned long long>((dropped - s.droppedLogged) * 1000 / kSampleRate),
             static_cast<unsigned long long>(dropped * 1000 / kSampleRate));
    s.droppedLogged = dropped;
}

int CVoiceRecorder4Linux::OnInput(uint32_t frames) {
    Shared& s = *m_shared;
    if (s.ended) return 0;
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t take = std::min<uint32_t>(frames - done, kMaxFramesPerCallback);
        if (m_unit->Render(m_scratch.data(), take) != 0) return 0;
        for (uint32_t i = 0; i < take; ++i) {
            if (s.out[s.current].load(std::memory_order_acquire)) {  // all buffers out: dropped
                s.dropped.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            std::vector<int16_t>& buffer = s.buffers[s.current];
            const float v = std::clamp(m_scratch[i], -1.0f, 1.0f);
            buffer[s.fill++] = static_cast<int16_t>(std::lrint(v * 32767.0f));
            if (s.fill < buffer.size()) continue;
            // A full buffer goes to the voice thread; the next one is filled meanwhile.
            const int index = s.current;
            s.out[index].store(true, std::memory_order_release);
            s.fill = 0;
            s.current = (s.current + 1) % s.count;
            // A pointer and an index: the job fits the function's own storage, so posting it
            // allocates nothing on this thread.
            m_voiceThread([owner = &s, index] {
                {
                    // Under the lock, so the owner's end waits for a buffer being handled.
                    std::lock_guard<std::mutex> guard(owner->callbackLock);
                    if (!owner->ended && owner->data) {
                        ReportDropped(*owner);
                        owner->delivered += owner->buffers[index].size();
                        owner->data(owner->buffers[index]);
                    }
                }
                owner->out[index].store(false, std::memory_order_release);
            });
        }
        done += take;
    }
    return 0;
}

void CVoiceRecorder4Linux::stopRecord() {
    if (m_shared && !m_shared->ended) {
        // The input stops first, so no audio thread touches the buffers any more.
        if (m_unit) {
            m_unit->Stop();
            m_unit->Uninitialize();
        }
        m_unit.reset();
        Flush();
        End();
        ReportDropped(*m_shared);
        VYX_LOGI(kTag, "[Voice][Record] captured %llu samples, dropped %llu",
                 static_cast<unsigned long long>(m_shared->delivered.load()),
                 static_cast<unsigned long long>(m_shared->dropped.load()));
        if (m_stop) m_stop();
    }
}

void CVoiceRecorder4Linux::Flush() {
    Shared& s = *m_shared;
    std::lock_guard<std::mutex> guard(s.callbackLock);
    if (!s.data) return;
    // Buffers posted but not handled yet (their jobs come after this one on the voice thread, and
    // find the capture ended), oldest first, then the part of the current one that was filled: the
    // end of the recording reaches the data callback instead of being cut off.
    for (int k = 1; k <= s.count; ++k) {
        const int index = (s.current + k) % s.count;
        const bool partial = index == s.current;
        if (!partial && !s.out[index].load(std::memory_order_acquire)) continue;
        std::span<const int16_t> samples(s.buffers[index]);
        if (partial) samples = samples.first(s.fill);
        if (samples.empty()) continue;
        s.delivered += samples.size();
        s.data(samples);
    }
    s.fill = 0;
}

bool CVoiceRecorder4Linux::PauseRecording() {
    if (!m_unit || m_unit->Stop() != 0) {
        VYX_LOGE(kTag, "PauseRecording Audio Queue failed. With error code:%d", -1);
        return false;
    }
    return true;
}

bool CVoiceRecorder4Linux::ResumeRecording() {
    const int result = m_unit ? m_unit->Start() : -1;
    if (result != 0) {
        VYX_LOGE(kTag, "ResumeRecording Audio Queue failed. With error code:%d", result);
        return false;
    }
    return true;
}

}  // namespace vyx::ptt
