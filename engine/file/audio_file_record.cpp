/*
 * Mixes up to three 16-bit sources into 20 ms frames and encodes them to a file on a separate
 * thread. Observer callbacks put incoming audio into one ring per source; the thread takes a frame
 * from each ring, adds those that are switched on and passes the sum to the encoder. m_nState
 * links callers and thread: the loop ends on Stopped and skips encoding while Paused. Starting
 * sets up encoder and rings, then the thread, then the callbacks; stopping removes the callbacks,
 * waits for the thread and only then frees the rest.
 */
#include "engine/file/audio_file_record.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/file/audio_file_coder.h"
#include "engine/observer/data_observer.h"
#include "engine/os/zoft_log.h"
#include "engine/stat/engine_stat.h"

namespace TE {

namespace {

constexpr int kRingFrames = 20;
constexpr int kSources[3] = {eSrcSyncMic, eSrcMixNetStream, eSrcPostMixToPlay};

// Tests bit 1 of the switch bits; while it is clear, remote voices and accompaniment stay out of
// the mix.
bool SpeakerOn() {
    return (CZOFTEngineStat::GetEngineStatInstance()->m_nSwitchBits.load() & 2u) != 0;
}

// Adds src onto dst sample by sample, saturating to int16.
void MixInto(int16_t* dst, const int16_t* src, int samples) {
    // The sum is made in 32 bits, so 20000 + 20000 is 40000 before it is clamped to 32767. The
    // clamp acts after each source, not on the final total.
    for (int i = 0; i < samples; ++i)
        dst[i] = static_cast<int16_t>(std::clamp(static_cast<int32_t>(dst[i]) + src[i], -32768, 32767));
}

}  // namespace

// The observer is not owned. It may be null, and then no callbacks are registered; otherwise it
// must outlive a running recorder, because StopRecord calls it.
CAudioFileRecord::CAudioFileRecord(CZOFTDataObserver* observer) : m_pObserver(observer) {}

CAudioFileRecord::~CAudioFileRecord() {
    // The owner stops the recorder first; a running one is stopped here rather than left writing.
    if (m_nState != KRecordState_Stopped) StopRecord();
    SysThread_WaitForExit();
}

int CAudioFileRecord::StartRecord(const char* path, int sampleRate, int channels, bool mic, bool remote,
                                  bool accompany) {
    // Ends a recording still in progress. It comes before the lock because StopRecord takes
    // m_oLock itself.
    StopRecord();
    {
        CSysAutoLock lock(&m_oLock);
        m_bMic = mic;
        m_bRemote = remote;
        m_bAccompany = accompany;
        m_oFormat = {sampleRate, channels, 16};
        // Bytes in 20 ms of 16-bit sound, rate * channels * 2 / 50: 16000 Hz mono gives 640. Zero
        // marks a bad format.
        m_nFrameBytes = sampleRate > 0 && channels > 0 ? sampleRate * channels / 25 : 0;
        if (m_nFrameBytes <= 0 || path == nullptr) {
            ZoftLogPrintf(0, __FILE__, __LINE__, "StartRecord: bad format %d Hz, %d channels", sampleRate,
                          channels);
            return -1;
        }
        const int type = GetAudioFileType(path, 0);
        AudioCoder::CAudioEncoder* enc = nullptr;
        if (type == 1 || type == 2) CreateEncoder(static_cast<unsigned>(type), &enc);
        if (enc == nullptr) {
            ZoftLogPrintf(0, __FILE__, __LINE__, "OpenFile Failed!!, EAccompyErrorFileForamtNotSupport");
            return -2;
        }
        const int rc = enc->OpenFile(path);
        if (rc != 0) {
            // The encoder is not yet in m_pEncoder, so it is freed here and the recorder stays
            // Stopped.
            enc->CloseFile();
            DestroyEncoder(enc);
            if (rc == 6) {
                ZoftLogPrintf(0, __FILE__, __LINE__, "OpenFile Failed!!, ERecordErrorLoadLibFailed");
                return -10;
            }
            ZoftLogPrintf(0, __FILE__, __LINE__,
                          rc == 1 ? "OpenFile Failed!!, EAccompyErrorFileForamtNotSupport"
                                  : "OpenFile Failed!!, ERecordErrorOpenFileFailed");
            return -1;
        }
        enc->SetAudioFormat(m_oFormat);
        m_pEncoder = enc;
        for (auto& r : m_pRings) r = std::make_unique<RingBuffer>(m_nFrameBytes * kRingFrames);
        // Must be set before the thread starts, or its loop could see Stopped and return at once.
        // Encoder and rings must be in place too, since the loop uses them without a null check.
        m_nState = KRecordState_Recording;
        if (SysThread_Create(nullptr, nullptr) != 0) {
            m_nState = KRecordState_Stopped;
            m_pEncoder->CloseFile();
            DestroyEncoder(m_pEncoder);
            m_pEncoder = nullptr;
            for (auto& r : m_pRings) r.reset();
            return -6;
        }
    }
    if (m_pObserver) {
        audio_param fmt = m_oFormat;
        m_pObserver->reg(eSrcSyncMic, &AudioDataCbForSyncMic, this, 0);
        m_pObserver->reg(eSrcMixNetStream, &AudioDataCbForMixNetStream, this, 0);
        m_pObserver->reg(eSrcPostMixToPlay, &AudioDataCbForPostMixToPlay, this, 0);
        for (int src : kSources) m_pObserver->SetOutputFormat(src, &fmt);
    }
    return 0;
}

void CAudioFileRecord::Unregister() {
    if (m_pObserver == nullptr) return;
    m_pObserver->unreg(eSrcSyncMic, &AudioDataCbForSyncMic, 0);
    m_pObserver->unreg(eSrcMixNetStream, &AudioDataCbForMixNetStream, 0);
    m_pObserver->unreg(eSrcPostMixToPlay, &AudioDataCbForPostMixToPlay, 0);
}

int CAudioFileRecord::StopRecord() {
    Unregister();
    CSysAutoLock lock(&m_oLock);
    if (m_nState == KRecordState_Stopped) return 0;
    m_nState = KRecordState_Stopped;
    // The thread uses the encoder and the rings until it ends, so they are freed only after this
    // wait. Waiting with the lock held works because SysThreadProc does not take m_oLock; keep it
    // that way.
    SysThread_WaitForExit();
    if (m_pEncoder) {
        m_pEncoder->CloseFile();
        DestroyEncoder(m_pEncoder);
        m_pEncoder = nullptr;
    }
    for (auto& r : m_pRings) r.reset();
    return 0;
}

int CAudioFileRecord::PauseRecord() {
    CSysAutoLock lock(&m_oLock);
    int expected = KRecordState_Recording;
    // Takes effect only from Recording, so pausing a stopped recorder leaves it stopped.
    m_nState.compare_exchange_strong(expected, KRecordState_Paused);
    return 0;
}

int CAudioFileRecord::ResumeRecord() {
    CSysAutoLock lock(&m_oLock);
    int expected = KRecordState_Paused;
    m_nState.compare_exchange_strong(expected, KRecordState_Recording);
    return 0;
}

int CAudioFileRecord::Push(int ring, char* buf, int* len, usr_data* usr) {
    auto* r = usr ? static_cast<CAudioFileRecord*>(usr->user) : nullptr;
    if (r == nullptr) return -1;
    // The rings exist from start to stop, and the callbacks are removed before the stop frees them.
    RingBuffer* rb = r->m_pRings[ring].get();
    if (rb && len && *len > 0) rb->Push(reinterpret_cast<const uint8_t*>(buf), *len);
    return 0;
}

int CAudioFileRecord::AudioDataCbForSyncMic(int, char* buf, int* len, audio_param*, usr_data* usr) {
    return Push(0, buf, len, usr);
}

int CAudioFileRecord::AudioDataCbForMixNetStream(int, char* buf, int* len, audio_param*, usr_data* usr) {
    return Push(1, buf, len, usr);
}

int CAudioFileRecord::AudioDataCbForPostMixToPlay(int, char* buf, int* len, audio_param*, usr_data* usr) {
    return Push(2, buf, len, usr);
}

int CAudioFileRecord::SysThreadProc() {
    const int bytes = m_nFrameBytes;
    const int samples = bytes / 2;
    std::vector<int16_t> mix(static_cast<size_t>(samples));
    std::vector<int16_t> frame(static_cast<size_t>(samples));
    auto* raw = reinterpret_cast<uint8_t*>(frame.data());
    while (m_nState != KRecordState_Stopped) {
        // Asks for more than one frame: with 640-byte frames the first is mixed once the second
        // has begun to arrive, and the last one stays in the ring unrecorded.
        if (m_pRings[1]->Buffered() > bytes) {
            std::fill(mix.begin(), mix.end(), int16_t{0});
            const bool speaker = SpeakerOn();
            // Pop stands before the switches in all three tests, so a source that is switched off
            // still drains and does not return later with old sound. A Pop that fails adds
            // nothing.
            if (m_pRings[0]->Pop(raw, bytes) && m_bMic) MixInto(mix.data(), frame.data(), samples);
            if (m_pRings[1]->Pop(raw, bytes) && speaker && m_bRemote)
                MixInto(mix.data(), frame.data(), samples);
            if (m_pRings[2]->Pop(raw, bytes) && speaker && m_bAccompany)
                MixInto(mix.data(), frame.data(), samples);
            // Paused frames have already left the rings and are dropped, so they are not written
            // after a resume.
            if (m_nState == KRecordState_Recording)
                m_pEncoder->Encode(reinterpret_cast<const char*>(mix.data()), bytes);
        }
        // One frame per pass and 10 ms of sleep allow about two frames per 20 ms, which lets the
        // thread work off a backlog.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

std::unique_ptr<IAudioFileRecord> CreateAudioFileRecord(CZOFTDataObserver* observer) {
    return std::make_unique<CAudioFileRecord>(observer);
}

}  // namespace TE
