/*
 * Plays voice by passing three buffers round between two threads. play fills them on the voice
 * thread and starts the unit; Render, on the audio thread, takes their indices from m_queued,
 * gives spent ones back through m_returned and signals m_source, and OnBuffersReturned then
 * refills them. m_nQueuedCount holds the buffers filled but not yet played, and a drain is over
 * when it reaches zero. Apart from destruction, a playback ends in StopInternal, which stops the
 * unit before it clears the state both threads share.
 */
#include "ptt/vyx_voice_player.h"

#include <algorithm>

#include "platform/audio/audio_backend.h"
#include "ptt/ptt_console.h"

namespace vyx::ptt {

namespace audio = vyx::platform::audio;

// There is no check for a full ring, because three buffer indices cannot fill four slots. The
// counters run on freely, and as 4 divides 2^32 the slot order survives their wrap; t = 5 uses
// slot 1.
void VYXVoicePlayer::IndexRing::Push(int index) {
    const uint32_t t = tail.load(std::memory_order_relaxed);
    slots[t % slots.size()].store(index, std::memory_order_relaxed);
    // Release pairs with the acquire in Pop: whoever sees the new tail also sees the slot and the
    // samples written before it.
    tail.store(t + 1, std::memory_order_release);
}

bool VYXVoicePlayer::IndexRing::Pop(int& index) {
    const uint32_t h = head.load(std::memory_order_relaxed);
    if (h == tail.load(std::memory_order_acquire)) return false;
    index = slots[h % slots.size()].load(std::memory_order_relaxed);
    head.store(h + 1, std::memory_order_release);
    return true;
}

// Resets both ends, so neither thread may be pushing or popping; the callers clear only while the
// unit is not running.
void VYXVoicePlayer::IndexRing::Clear() {
    head.store(0);
    tail.store(0);
}

VYXVoicePlayer::VYXVoicePlayer(double sampleRate)
    : m_dSampleRate(sampleRate), m_source([this] { OnBuffersReturned(); }) {}

VYXVoicePlayer::~VYXVoicePlayer() {
    if (m_pUnit) {
        // The unit stops before the source is removed, because Render signals that source.
        m_pUnit->Stop();
        m_pUnit->Uninitialize();
        m_pUnit.reset();
    }
    if (m_pThread) m_pThread->RemoveSource(&m_source);
}

int32_t VYXVoicePlayer::play() {
    if (!m_pDelegate) return 1;
    m_nState = kPlaying;
    m_bDraining = false;
    if (!m_pUnit) {
        auto backend = audio::SharedAudioBackend();
        m_pUnit = backend ? backend->CreateUnit(audio::UnitKind::kOutput) : nullptr;
        long error = m_pUnit ? audio::kOk : audio::kErrNoDevice;
        // A unit on the default speaker waits for one while the system has none; a message played
        // then would be lost, so the playback does not start.
        uint32_t speaker = 0;
        if (error == audio::kOk) error = backend->DefaultDevice(audio::Direction::kOutput, &speaker);
        if (error == audio::kOk)
            error = m_pUnit->SetStreamFormat(audio::Direction::kOutput, {kOutputRate, 1});
        if (error == audio::kOk)
            error = m_pUnit->SetRenderCallback(
                [this](float* out, uint32_t frames) { return Render(out, frames); });
        if (error == audio::kOk) error = m_pUnit->Initialize();
        if (error != audio::kOk) {
            PttConsole("Create audioqueue failed.With error:%ld", error);
            StopInternal(false);
            return 2;
        }
        m_pThread = VoiceThreadHelper::thread();
        m_pThread->AddSource(&m_source);
    }
    // The unit is not running here, so the audio thread holds none of the buffers.
    m_buffers.assign(kBufferCount, Buffer{});
    m_queued.Clear();
    m_returned.Clear();
    m_nQueuedCount = 0;
    m_nCurrent = -1;
    m_nPosition = 0;
    // The delegate is asked for three buffers before the start, which puts up to 300 ms in hand. A
    // fill that yields nothing is not queued and is no error here.
    for (int i = 0; i < kBufferCount; ++i) FillBuffer(i);
    if (const long error = m_pUnit->Start(); error != audio::kOk) {
        PttConsole("Start audioqueue failed.With error:%ld", error);
        StopInternal(false);
        return 3;
    }
    m_pDelegate->onPlayBegin();
    // Nothing to play at all: the output ends right after its start.
    if (m_nQueuedCount.load() == 0) stopWithDelay();
    return 0;
}

bool VYXVoicePlayer::FillBuffer(int index) {
    Buffer& buffer = m_buffers[static_cast<size_t>(index)];
    const std::span<const int16_t> data =
        m_pDelegate ? m_pDelegate->getAudioData(kBufferBytes) : std::span<const int16_t>{};
    if (data.empty()) {
        buffer.samples = 0;
        return false;
    }
    buffer.samples = static_cast<uint32_t>(std::min(data.size(), buffer.pcm.size()));
    std::copy_n(data.begin(), buffer.samples, buffer.pcm.begin());
    // Counted before it is queued: Render may play the buffer and subtract it right after the
    // push, and the count would drop below zero.
    m_nQueuedCount.fetch_add(1);
    m_queued.Push(index);
    return true;
}

int VYXVoicePlayer::Render(float* out, uint32_t frames) {
    const float scale = m_fVolume.load(std::memory_order_relaxed) / 32768.0f;
    uint32_t done = 0;
    while (done < frames) {
        // m_nCurrent and m_nPosition outlive the call, so a buffer may span several callbacks. At
        // 512 frames a call, 1600 samples take three calls and 64 samples of the fourth, which
        // then goes on with the next buffer.
        if (m_nCurrent < 0) {
            if (!m_queued.Pop(m_nCurrent)) break;
            m_nPosition = 0;
        }
        const Buffer& buffer = m_buffers[static_cast<size_t>(m_nCurrent)];
        const uint32_t n = std::min(frames - done, buffer.samples - m_nPosition);
        for (uint32_t k = 0; k < n; ++k)
            out[done + k] = static_cast<float>(buffer.pcm[m_nPosition + k]) * scale;
        done += n;
        m_nPosition += n;
        m_nPlayedSamples.fetch_add(n, std::memory_order_relaxed);
        if (m_nPosition >= buffer.samples) {
            // Index first, then count, then signal: the voice thread must find both up to date
            // when it wakes. A count lowered after the signal could leave a drain waiting, with no
            // further buffer to wake it.
            m_returned.Push(m_nCurrent);
            m_nCurrent = -1;
            m_nQueuedCount.fetch_sub(1);
            m_source.Signal();
        }
    }
    std::fill(out + done, out + frames, 0.0f);
    return 0;
}

void VYXVoicePlayer::OnBuffersReturned() {
    int index = 0;
    while (m_returned.Pop(index)) {
        if (m_nState == kStopped || m_bDraining) continue;
        if (!FillBuffer(index)) {
            PttConsole("Get audio data with unnormal length.Stop player.");
            stopWithDelay();
        }
    }
    if (m_bDraining && m_nState != kStopped && m_nQueuedCount.load() == 0) StopInternal(true);
}

int32_t VYXVoicePlayer::pause() {
    if (m_nState == kPaused) {
        PttConsole("Pause audioqueue failed.With Pause ");
        return 0;
    }
    if (m_nState == kStopped || m_bDraining) return -1;
    // Just the unit stops; the queued buffers and the position in the current one stay, so
    // continuePlay goes on at the same sample.
    const long error = m_pUnit ? m_pUnit->Stop() : audio::kErrState;
    PttConsole("Pause audioqueue status:%ld", error);
    if (error != audio::kOk) return -2;
    m_nState = kPaused;
    return 0;
}

int32_t VYXVoicePlayer::continuePlay() {
    if (m_nState != kPaused) return -1;
    const long error = m_pUnit ? m_pUnit->Start() : audio::kErrState;
    PttConsole("Continue audioqueue status:%ld", error);
    if (error != audio::kOk) return -1;
    m_nState = kPlaying;
    return 0;
}

void VYXVoicePlayer::stop() {
    if (m_nState == kStopped) return;
    StopInternal(true);
}

void VYXVoicePlayer::stopWithDelay() {
    if (m_nState == kStopped) return;
    m_bDraining = true;
    m_source.Signal();  // ends at once when nothing is queued
}

void VYXVoicePlayer::StopInternal(bool report) {
    m_nState = kStopped;
    m_bDraining = false;
    if (m_pUnit) {
        // Must come before the buffers and rings are cleared, as Render reads them until the unit
        // has stopped.
        if (const long error = m_pUnit->Stop(); error != audio::kOk)
            PttConsole("Stop audioqueue failed.With error:%ld", error);
        m_pUnit->Uninitialize();
        m_pUnit.reset();
    }
    if (m_pThread) {
        m_pThread->RemoveSource(&m_source);
        m_pThread.reset();
    }
    m_buffers.clear();
    m_queued.Clear();
    m_returned.Clear();
    m_nQueuedCount = 0;
    m_nCurrent = -1;
    m_nPosition = 0;
    if (report && m_pDelegate) m_pDelegate->onPlayEnd();
}

void VYXVoicePlayer::setVolume(float volume) {
    if (volume < 0.0f || volume > 1.0f) {
        PttConsole("setVolume audioqueue failed.With error:%ld", static_cast<long>(audio::kErrBadArgument));
        return;
    }
    m_fVolume = volume;
}

double VYXVoicePlayer::getCurrentTime() const {
    if (!m_pUnit) return 0;
    // 24000 samples give 1.5 s. Silence played while the queue is empty is not in the count.
    return static_cast<double>(m_nPlayedSamples.load()) / kOutputRate;
}

}  // namespace vyx::ptt
