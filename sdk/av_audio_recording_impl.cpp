/*
 * Records the voice in a room, either straight into an encoded file or as karaoke with an
 * accompaniment, and plays a mix back as a preview. Engine callbacks enter at
 * s_AudioDataCbForRecording and are routed by tap point and m_recordState, while periodic jobs on
 * m_task decode and encode. Voice recording runs from the callback through m_voiceRing to the
 * encoder. Karaoke writes the voice to recording.pcm, decodes one accompaniment into acc.pcm and
 * plays another through m_playRing. StartRecording opens a session, and DestroyRecordingTask
 * returns all of it to idle.
 */
#include "sdk/av_audio_recording_impl.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/convert/mix_api.h"
#include "engine/dsp/karaoke.h"
#include "engine/file/audio_file_coder.h"
#include "room/session/i_avg_audio_logic.h"
#include "runtime/base/xp_time.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/av_core_context.h"
#include "runtime/sdk/av_task_schedule.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_util.h"
#include "runtime/task/xp_task_base.h"

namespace korvane::av {
namespace {

constexpr const char* kTag = LogWriter::kTag;
constexpr int kErrAccTemp = 7010;
constexpr int kErrOpenFile = 7011;
constexpr int kErrCoderUnusable = 7014;
constexpr int kDecodeChunk = 2048;
// One DecodeAccompany turn writes at most 50 * 2048 = 102400 bytes, about 580 ms of 16-bit stereo
// at 44100 Hz, so a long file does not keep the task from its other periodic jobs.
constexpr int kDecodeChunksPerTurn = 50;
constexpr int kRateLineEvery = 300;

// Owns the single recorder. The pointer from CreateInstance is borrowed and dangles after
// DestroyInstance.
std::unique_ptr<AVAudioRecordingImpl> g_instance;

bool SameFormat(const CZOFTDataInterface::audio_param& a, const CZOFTDataInterface::audio_param& b) {
    return a.sampleRate == b.sampleRate && a.channels == b.channels && a.bits == b.bits;
}

}  // namespace

AVAudioRecordingImpl* AVAudioRecordingImpl::CreateInstance() {
    // The first call comes from the main thread.
    if (!g_instance) g_instance = std::make_unique<AVAudioRecordingImpl>();
    return g_instance.get();
}

void AVAudioRecordingImpl::DestroyInstance() {
    g_instance.reset();
}

AVAudioRecordingImpl::AVAudioRecordingImpl() = default;

// Keeps the trailing separator so that a file name can be appended directly: "/a/b.mp3" gives
// "/a/". A bare "b.mp3" gives an empty string, which puts the temporary files in the working
// directory.
std::string AVAudioRecordingImpl::DirOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

AVAudioRecordingImpl::~AVAudioRecordingImpl() {
    // When this runs on the recording task itself, the destruction parks that task in
    // m_retiredTask instead of releasing it, hence the second call.
    DestroyRecordingTask();
    ReleaseRetiredTask();
}

void AVAudioRecordingImpl::ReleaseRetiredTask() {
    CXPTaskBase* retired = std::exchange(m_retiredTask, nullptr);
    if (!retired) return;
    // A task that stopped itself may still be ending its last turn, its loop counting on the reference
    // released here: a stop from another thread waits for that thread to end first.
    if (CXPTaskBase::GetCurrentTask() != retired) retired->Stop();
    retired->Release();
}

namespace {
// Formats the recorder works in: up to 384 kHz, 8 channels and 32 bits in whole bytes; anything else
// (a decoder's zero or garbage format) gives no blocks rather than an overflowing size.
bool UsableFormat(const CZOFTDataInterface::audio_param& f) {
    return f.sampleRate > 0 && f.sampleRate <= 384000 && f.channels > 0 && f.channels <= 8 && f.bits >= 8 &&
           f.bits <= 32 && f.bits % 8 == 0;
}
}  // namespace

// Multiplies in 64 bits before dividing, so no precision is lost early: 20 ms of 16-bit stereo at
// 44100 Hz is 2 * 20 * 44100 * 2 / 1000 = 3528 bytes. The largest accepted input gives 737280000,
// which still fits an int. Callers treat 0 as "no block possible".
int AVAudioRecordingImpl::BlockBytes(const CZOFTDataInterface::audio_param& f, int ms) {
    if (!UsableFormat(f) || ms <= 0 || ms > 60000) return 0;
    return static_cast<int>(static_cast<int64_t>(f.channels) * ms * f.sampleRate * (f.bits / 8) / 1000);
}

// Inverse of BlockBytes: 176400 bytes of 16-bit stereo at 44100 Hz are 1000 ms. UsableFormat keeps
// the divisor above zero, and the 2^40 limit keeps bytes * 1000 inside 64 bits. Longer results are
// capped at INT32_MAX.
int AVAudioRecordingImpl::BytesToMs(const CZOFTDataInterface::audio_param& f, int64_t bytes) {
    if (!UsableFormat(f) || bytes <= 0 || bytes > (int64_t{1} << 40)) return 0;
    const int64_t perSecond = static_cast<int64_t>(f.sampleRate) * f.channels * (f.bits / 8);
    return static_cast<int>(std::min<int64_t>(bytes * 1000 / perSecond, INT32_MAX));
}

// Succeeds only with a core context and a non-null logic object. Callers put the pointer under an
// AVScopePtr right away, so early returns need no release of their own.
bool AVAudioRecordingImpl::GetAudioLogic(IAVGAudioLogic** out) {
    AVCoreContextQuery* context = util::GetAVCoreContext();
    return context && context->GetAudioLogic(out) && *out;
}

// Accepts a start from kIdle or kRecorded; the second case discards the previous take, because
// CreateRecordingTask destroys it first. The task comes before the callbacks since it determines
// m_mixFormat, the format asked of the voice tap. If a later step fails, the state is still kIdle
// and the created files and task stay until the next start or destruction.
int AVAudioRecordingImpl::StartRecording(int type, const std::string& dstFile, const std::string& accMixFile,
                                         const std::string& accPlayFile, IAudioRecordingDelegate* delegate) {
    const int state = m_recordState.load();
    if (state != kIdle && state != kRecorded) {
        VYX_LOGE(kTag, "start recording failed. m_recordState =%d", state);
        return kErrState;
    }
    IAVGAudioLogic* logic = nullptr;
    if (!GetAudioLogic(&logic)) {
        VYX_LOGE(kTag, "get audio logic failed.");
        return kErrNoRoom;
    }
    AVScopePtr<IAVGAudioLogic> held;
    held.Attach(logic);
    const int created = CreateRecordingTask(type, dstFile, accMixFile, accPlayFile, delegate);
    if (created != 0) return created;
    const int point = type == AUDIO_RECORDING_VOICE ? kPointSend : kPointVoiceDispose;
    CZOFTDataInterface::audio_param format = m_mixFormat.Get();
    int ret = logic->SetAudioDataFormat(point, &format);
    if (ret != 0) {
        VYX_LOGE(kTag, "SetAudioDataFormat failed.");
        return ret;
    }
    // m_delayMs has to be set before the taps are registered: HandleVoice drops the voice while it
    // is positive, and HandlePlayback lowers it by one block length for each block played. A delay
    // of six blocks therefore skips the voice until six blocks have gone out.
    if (type == AUDIO_RECORDING_KARAOKE) {
        m_delayMs = logic->GetCapPlayDelay();
        VYX_LOGI(kTag, "delay=%d", m_delayMs.load());
        ret = logic->RegAudioDataCb(kPointMixToPlay, &s_AudioDataCbForRecording, this, 0);
    }
    if (ret == 0) ret = logic->RegAudioDataCb(point, &s_AudioDataCbForRecording, this, 0);
    if (ret != 0) {
        VYX_LOGE(kTag, "RegAudioDataCb failed. ret=%d", ret);
        return ret;
    }
    // Set last. Until then HandleVoice discards its blocks and the playback tap is filled with
    // silence.
    m_recordState = kRecording;
    return 0;
}

int AVAudioRecordingImpl::CreateRecordingTask(int type, const std::string& dst, const std::string& accMix,
                                              const std::string& accPlay, IAudioRecordingDelegate* delegate) {
    // Comes before the arguments are checked, so even a refused call ends the previous recording.
    // It also clears the paths, delegate and type, which is why they are assigned only afterwards.
    DestroyRecordingTask();
    if (type < 0 || type > 1) {
        VYX_LOGE(kTag, "recording type is invalid. type=%d", type);
        return kErrArgument;
    }
    if (GetAudioFileType(dst.c_str(), 0) == 0) {
        VYX_LOGE(kTag, "unknown audio type. dstfile=%s", dst.c_str());
        return kErrArgument;
    }
    m_task = XPTaskCreate("audio_recording", 0, 1);
    if (m_task) m_task->Start();
    {
        std::lock_guard<std::mutex> guard(m_pathLock);
        m_dstPath = dst;
        m_accMixPath = accMix;
        m_accPlayPath = accPlay;
    }
    m_delegate = delegate;
    m_recordType = type;
    int ret = 0;
    if (type == AUDIO_RECORDING_KARAOKE) {
        const std::string dir = DirOf(dst);
        const std::string accTemp = dir + "acc.pcm";
        {
            std::lock_guard<std::mutex> guard(m_accDecodeLock);
            // This open creates or empties acc.pcm and must precede the "rb" open below. The two
            // handles have separate locks, so reading the file does not wait for a decoding turn.
            m_accWrite = std::fopen(accTemp.c_str(), "wb+");
            if (!m_accWrite) VYX_LOGE(kTag, "open file is failed. file=%s", accTemp.c_str());
        }
        {
            std::lock_guard<std::mutex> guard(m_accReadLock);
            if (m_accWrite) m_accRead = std::fopen(accTemp.c_str(), "rb");
            if (m_accWrite && !m_accRead) VYX_LOGE(kTag, "open file is failed. file=%s", accTemp.c_str());
        }
        if (!m_accWrite || !m_accRead) {
            VYX_LOGE(kTag, "create acc.pcm failed.");
            ret = kErrAccTemp;
        }
        if (ret == 0) {
            std::lock_guard<std::mutex> guard(m_accDecodeLock);
            ret = OpenDecoderFile(m_mixDecoder, accMix);
            if (ret == 0) {
                const auto f = m_mixDecoder->GetCurrentAudioFormat();
                m_mixFormat.Set(f);
                const int64_t samples = m_mixDecoder->GetTotalSamples();
                // 441000 samples at 44100 Hz give 10000 ms. SetRecordTimeByMs uses this duration
                // as the upper limit for both of its positions.
                m_accDurationMs = f.sampleRate > 0 ? static_cast<int>(samples * 1000.0 / f.sampleRate) : 0;
                VYX_LOGI(kTag, "accompany for mix param. sr=%d, ch=%d, bits=%d,duration =%d", f.sampleRate,
                         f.channels, f.bits, m_accDurationMs.load());
            }
        }
        if (ret == 0) {
            std::lock_guard<std::mutex> guard(m_playLock);
            ret = OpenDecoderFile(m_playDecoder, accPlay);
            if (ret == 0) {
                const auto f = m_playDecoder->GetCurrentAudioFormat();
                m_playFormat.Set(f);
                VYX_LOGI(kTag, "accompany for play param. sr=%d, ch=%d, bits=%d", f.sampleRate, f.channels,
                         f.bits);
            }
        }
        if (ret == 0) {
            const std::string voiceTemp = dir + "recording.pcm";
            std::lock_guard<std::mutex> guard(m_voiceLock);
            m_voiceFile = std::fopen(voiceTemp.c_str(), "wb+");
            if (!m_voiceFile) {
                VYX_LOGE(kTag, "open temp file failed. filename=%s", voiceTemp.c_str());
                ret = kErrArgument;
            }
        }
        // The jobs are queued only once their decoders and files are open.
        if (ret == 0 && m_task) {
            PushPeriodic<&AVAudioRecordingImpl::DecodeAccompany4Play>(10);
            PushPeriodic<&AVAudioRecordingImpl::DecodeAccompany>(10);
        }
    } else {
        // The voice recording has no accompaniment to take a format from, so tap and encoder both
        // use this one.
        m_mixFormat.Set({44100, 2, 16});
        std::lock_guard<std::mutex> guard(m_encoderLock);
        ret = OpenEncoderFile(m_encoder, dst);
        if (ret == 0) {
            m_encoder->SetAudioFormat(m_mixFormat.Get());
            if (m_task) PushPeriodic<&AVAudioRecordingImpl::EncodeAudioData>(kBlockMs);
        }
    }
    // Closes whatever was opened before the failure. The guards above have ended by now, which
    // matters because the destruction takes the same non-recursive locks.
    if (ret != 0) DestroyRecordingTask();
    return ret;
}

// Writes decoder only on success. On failure the new object is destroyed and the caller's pointer
// keeps its value, so SetAccompanyFile can try a file without disturbing the one that is playing.
int AVAudioRecordingImpl::OpenDecoderFile(AudioCoder::CAudioDecoder*& decoder, const std::string& path) {
    AudioCoder::CAudioDecoder* made = nullptr;
    CreateDecoder(GetAudioFileType(path.c_str(), 1), &made);
    if (!made) {
        VYX_LOGE(kTag, "unknown audio type. filename=%s", path.c_str());
        return kErrArgument;
    }
    const int opened = made->OpenFile(path.c_str(), 0);
    if (opened != 0) {
        VYX_LOGE(kTag, "open audio file failed. filename=%s", path.c_str());
        DestroyDecoder(made);
        return opened == 6 ? kErrCoderUnusable : kErrOpenFile;
    }
    decoder = made;
    return 0;
}

int AVAudioRecordingImpl::OpenEncoderFile(AudioCoder::CAudioEncoder*& encoder, const std::string& path) {
    AudioCoder::CAudioEncoder* made = nullptr;
    CreateEncoder(static_cast<unsigned>(GetAudioFileType(path.c_str(), 0)), &made);
    if (!made) {
        VYX_LOGE(kTag, "unknown audio type. filename=%s", path.c_str());
        return kErrArgument;
    }
    const int opened = made->OpenFile(path.c_str());
    if (opened != 0) {
        VYX_LOGE(kTag, "open audio file failed. filename=%s", path.c_str());
        DestroyEncoder(made);
        return opened == 6 ? kErrCoderUnusable : kErrOpenFile;
    }
    encoder = made;
    return 0;
}

// Picks the tap points from m_recordType, so it has to run before the destruction resets that
// field.
void AVAudioRecordingImpl::UnregisterCallbacks() {
    IAVGAudioLogic* logic = nullptr;
    if (!GetAudioLogic(&logic)) return;
    AVScopePtr<IAVGAudioLogic> held;
    held.Attach(logic);
    const int point = m_recordType.load() == AUDIO_RECORDING_VOICE ? kPointSend : kPointVoiceDispose;
    logic->UnregAudioDataCb(point, &s_AudioDataCbForRecording, 0);
    if (m_recordType.load() == AUDIO_RECORDING_KARAOKE)
        logic->UnregAudioDataCb(kPointMixToPlay, &s_AudioDataCbForRecording, 0);
}

// An abort goes to kIdle without telling the delegate. A normal stop of karaoke completes here, on
// the calling thread, with an empty path because no final file exists yet. A normal stop of a
// voice recording only sets kStopped; EncodeAudioData then drains m_voiceRing, closes the file and
// reports completion.
int AVAudioRecordingImpl::StopRecording(int reason) {
    const int state = m_recordState.load();
    if (state != kRecording && state != kPaused) {
        VYX_LOGE(kTag, "stop recording failed. m_recordState =%d", state);
        return kErrState;
    }
    if (reason != STOP_RESION_NORMAL) {
        m_recordState = kIdle;
    } else {
        m_recordState = kStopped;
        if (m_recordType.load() == AUDIO_RECORDING_KARAOKE) {
            VYX_LOGI(kTag, "record time=%d", BytesToMs(m_mixFormat.Get(), m_recordedBytes.load()));
            // Must precede the delegate call, since GetRecordingFileDurationByMs answers 0 while
            // the state is kStopped.
            m_recordState = kRecorded;
            if (IAudioRecordingDelegate* delegate = m_delegate.load())
                delegate->OnRecordCompleted(0, "", GetRecordingFileDurationByMs());
        }
    }
    // Deferred to the task because HandlePlayback calls this method from inside the engine's
    // callback.
    if (m_task)
        CXPTaskBase::PushTask(m_task, BindClosure(MakeClosure("tag_ac_AVAudioRecordingImplUnregsterMixToPlay",
                                                              [this] { UnregisterCallbacks(); })));
    return 0;
}

int AVAudioRecordingImpl::PauseRecording() {
    // The exchange succeeds only from kRecording, so a stop that gets in first is not overwritten.
    // On failure, expected holds the actual state for the log line.
    int expected = kRecording;
    if (!m_recordState.compare_exchange_strong(expected, kPaused)) {
        VYX_LOGE(kTag, "pause recording failed. m_recordState =%d", expected);
        return kErrState;
    }
    return 0;
}

int AVAudioRecordingImpl::ResumeRecording() {
    int expected = kPaused;
    if (!m_recordState.compare_exchange_strong(expected, kRecording)) {
        VYX_LOGE(kTag, "resume recording failed. m_recordState =%d", expected);
        return kErrState;
    }
    return 0;
}

int AVAudioRecordingImpl::GetAccompanyTotalTimeByMs() {
    return m_recordType.load() == AUDIO_RECORDING_KARAOKE ? m_accDurationMs.load() : 0;
}

int AVAudioRecordingImpl::GetRecordTimeByMs() {
    return m_recordType.load() == AUDIO_RECORDING_KARAOKE ? m_playedMs.load() : 0;
}

int AVAudioRecordingImpl::GetRecordingFileDurationByMs() {
    const int state = m_recordState.load();
    // Relies on the order of the state values: kStopped and whatever ranks below it have no
    // finished recording to measure.
    if (state <= kStopped) {
        VYX_LOGE(kTag, "GetRecordingFileDurationByMs failed. m_recordState =%d", state);
        return 0;
    }
    const int recorded = BytesToMs(m_mixFormat.Get(), m_recordedBytes.load());
    return m_recordType.load() == AUDIO_RECORDING_KARAOKE ? recorded + m_adjustMs.load() : recorded;
}

int AVAudioRecordingImpl::GetCapPlayDelay() {
    IAVGAudioLogic* logic = nullptr;
    if (!GetAudioLogic(&logic)) return 0;
    AVScopePtr<IAVGAudioLogic> held;
    held.Attach(logic);
    return logic->GetCapPlayDelay();
}

// Replaces the accompaniment heard during karaoke while the one decoded into acc.pcm stays as it
// is. Naming the current file again succeeds without any work, whatever the state.
int AVAudioRecordingImpl::SetAccompanyFile(const std::string& path) {
    if (m_recordType.load() != AUDIO_RECORDING_KARAOKE) {
        VYX_LOGE(kTag, " operation failed. recordtype =%d", m_recordType.load());
        return kErrState;
    }
    {
        std::lock_guard<std::mutex> guard(m_pathLock);
        if (path == m_accPlayPath) return 0;
    }
    const int state = m_recordState.load();
    if (state != kRecording && state != kPaused) {
        VYX_LOGE(kTag, " operation failed. m_recordState =%d", state);
        return kErrState;
    }
    // Opened into a local and outside m_playLock, so a bad file leaves the old decoder playing and
    // a slow open does not hold up DecodeAccompany4Play.
    AudioCoder::CAudioDecoder* decoder = nullptr;
    const int ret = OpenDecoderFile(decoder, path);
    if (ret != 0) return ret;
    {
        std::lock_guard<std::mutex> guard(m_pathLock);
        m_accPlayPath = path;
    }
    {
        std::lock_guard<std::mutex> guard(m_playLock);
        DestroyDecoder(std::exchange(m_playDecoder, decoder));
        m_playEnded = false;
        const auto f = decoder->GetCurrentAudioFormat();
        m_playFormat.Set(f);
        VYX_LOGI(kTag, "accompany for play param. sr=%d, ch=%d, bits=%d", f.sampleRate, f.channels, f.bits);
    }
    // Brings the new decoder to the current position and empties the ring of blocks from the old
    // file. m_playLock has to be free here, because the seek takes m_voiceLock first and
    // m_playLock second.
    SetRecordTimeByMs(m_playedMs.load(), BytesToMs(m_mixFormat.Get(), m_recordedBytes.load()));
    return 0;
}

int AVAudioRecordingImpl::SetRecordTimeByMs(int timePlay, int timeRecord) {
    if (m_recordType.load() != AUDIO_RECORDING_KARAOKE) {
        VYX_LOGE(kTag, " operation failed. recordtype =%d", m_recordType.load());
        return kErrState;
    }
    // Held through the whole seek, so no voice block lands in the file while its position moves.
    // HandleVoice only tries this lock and drops its block instead of waiting.
    std::lock_guard<std::mutex> guard(m_voiceLock);
    const int state = m_recordState.load();
    if ((state != kRecording && state != kPaused) || !m_mixFormat.Known() || !m_voiceFile) {
        VYX_LOGE(kTag, " operation failed. m_recordState =%d", state);
        return kErrState;
    }
    const int duration = m_accDurationMs.load();
    if (timePlay < 0 || timeRecord < 0 || timePlay > duration || timeRecord > duration) {
        VYX_LOGE(kTag, "time is invalid. timePlay=%d, timeRecord=%d", timePlay, timeRecord);
        return kErrArgument;
    }
    // While paused, the playback tap gives silence and leaves m_playedMs and m_delayMs alone, so
    // the seek can set them. The former state returns only after success; a failed seek leaves the
    // recording paused.
    m_recordState = kPaused;
    const int ret = SeekLocked(timePlay, timeRecord);
    if (ret == 0) m_recordState = state;
    return ret;
}

// Moves playback and voice file together; the caller holds m_voiceLock. The decoder may land
// beside the target, and the voice position is shifted by the same amount. For timePlay 30000,
// real 30013 and timeRecord 29950, recordedMs is 29963 rounded down to 29960. With a capture delay
// of 120, m_delayMs becomes 120 + 29960 - 30013 = 67.
int AVAudioRecordingImpl::SeekLocked(int timePlay, int timeRecord) {
    int recordedMs = 0;
    {
        std::lock_guard<std::mutex> guard(m_playLock);
        m_playRing.Clear();
        const int real = m_playDecoder ? m_playDecoder->SeekTo(timePlay) : timePlay;
        VYX_LOGI(kTag, "target=%d, real=%d", timePlay, real);
        m_playedMs = real;
        recordedMs = (real - timePlay + timeRecord) / 10 * 10;
        if (recordedMs < 0) recordedMs = 0;
        m_delayMs = GetCapPlayDelay() + recordedMs - real;
    }
    // Locks m_playLock itself, so the guard above must have ended.
    DecodeAccompany4Play();
    const auto f = m_mixFormat.Get();
    // Steps of 10 ms are 441 whole frames at 44100 Hz, which keeps the offset on a frame boundary:
    // 29960 ms of 16-bit stereo is byte 5284944.
    const int64_t target = static_cast<int64_t>(f.sampleRate) * f.channels * recordedMs * (f.bits / 8) / 1000;
    // The count follows the position and not the file size: after a seek backwards, later voice
    // overwrites the old bytes and the recorded time grows from here.
    m_recordedBytes = target;
    std::fseek(m_voiceFile, 0, SEEK_END);
    int64_t end = std::ftell(m_voiceFile);
    static const uint8_t zeros[1024] = {};
    // Fills a gap with silence when the target lies past the end. From 3000 to 5000 bytes it
    // writes 1024 and then 976. A target inside the file skips the loop.
    while (end >= 0 && end < target) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(1024, target - end));
        if (std::fwrite(zeros, 1, n, m_voiceFile) != n) break;
        end += static_cast<int64_t>(n);
    }
    if (std::fseek(m_voiceFile, static_cast<long>(target), SEEK_SET) != 0) {
        VYX_LOGE(kTag, "fseek failed.");
        return kSeekFailed;
    }
    m_firstRecordLogged = false;
    m_firstPlayLogged = false;
    return 0;
}

int AVAudioRecordingImpl::DestroyRecordingTask() {
    std::lock_guard<std::recursive_mutex> guard(m_destroyLock);
    return DestroyRecordingTaskLocked();
}

// Needs m_destroyLock held and none of the other locks, as it takes those one after another.
// Producers go first: callbacks are unregistered and the task is stopped before files, decoders
// and rings are released. It works from any state and may be repeated, since each pointer is
// exchanged for null when freed.
int AVAudioRecordingImpl::DestroyRecordingTaskLocked() {
    VYX_LOGI(kTag, "DestroyRecordingTask");
    const int state = m_recordState.load();
    if (state == kPreviewing || state == kPreviewPaused) StopPreview();
    if (state == kRecording || state == kPaused) StopRecording(STOP_RESION_ABORT);
    // The engine must not call into a recording that is going away: unregister here, not on the task.
    if (state != kIdle || m_task) UnregisterCallbacks();
    m_recordState = kIdle;
    // From here on no completion is reported; a recording destroyed while running ends silently.
    m_delegate = nullptr;
    ReleaseRetiredTask();
    if (CXPTaskBase* task = std::exchange(m_task, nullptr)) {
        task->Stop();
        // A task that ends its own run stops its loop now and is released by the next destruction.
        if (CXPTaskBase::GetCurrentTask() == task)
            m_retiredTask = task;
        else
            task->Release();
    }
    {
        std::lock_guard<std::mutex> guard(m_pathLock);
        m_dstPath.clear();
        m_accMixPath.clear();
        m_accPlayPath.clear();
    }
    m_karaokeType = 0;
    m_previewMs = 0;
    m_delayMs = 0;
    m_adjustMs = -1;
    m_recordedBytes = 0;
    m_playedMs = 0;
    m_accDurationMs = 0;
    m_recordType = 0;
    {
        std::lock_guard<std::mutex> guard(m_weightLock);
        m_weights[0] = m_weights[1] = 1.0f;
    }
    m_firstRecordLogged = false;
    m_firstPlayLogged = false;
    {
        std::lock_guard<std::mutex> guard(m_mixerLock);
        if (m_mixer) MIXFree_API(std::exchange(m_mixer, nullptr));
        if (m_karaoke) libWrapKaraokeFree(std::exchange(m_karaoke, nullptr));
    }
    {
        std::lock_guard<std::mutex> guard(m_voiceLock);
        if (m_voiceFile) std::fclose(std::exchange(m_voiceFile, nullptr));
    }
    {
        std::lock_guard<std::mutex> guard(m_accDecodeLock);
        if (m_accWrite) std::fclose(std::exchange(m_accWrite, nullptr));
        DestroyDecoder(std::exchange(m_mixDecoder, nullptr));
    }
    {
        std::lock_guard<std::mutex> guard(m_accReadLock);
        if (m_accRead) std::fclose(std::exchange(m_accRead, nullptr));
    }
    {
        std::lock_guard<std::mutex> guard(m_encoderLock);
        if (m_encoder) {
            m_encoder->CloseFile();
            DestroyEncoder(std::exchange(m_encoder, nullptr));
        }
    }
    {
        std::lock_guard<std::mutex> guard(m_playLock);
        DestroyDecoder(std::exchange(m_playDecoder, nullptr));
        m_playEnded = false;
    }
    m_voiceRing.Clear();
    m_playRing.Clear();
    // A zero format makes BlockBytes return 0, so no blocks are formed until the next start sets a
    // real one.
    m_mixFormat.Set({0, 0, 0});
    m_playFormat.Set({0, 0, 0});
    return 0;
}

int AVAudioRecordingImpl::s_AudioDataCbForRecording(int point, char* data, int* length,
                                                    CZOFTDataInterface::audio_param* format,
                                                    CZOFTDataInterface::usr_data* usr) {
    auto* self = usr ? static_cast<AVAudioRecordingImpl*>(usr->user) : nullptr;
    if (!self) return -1;
    return self->AudioDataCbForRecording(point, data, length, format);
}

// Voice, playback and preview callbacks share one counter, so in karaoke the 300 calls are a mix
// of both taps. The first line reports 0 because there is no earlier time to subtract.
void AVAudioRecordingImpl::CountRateLine() {
    if (++m_rateCalls % kRateLineEvery != 0) return;
    const uint64_t now = xp_gettickcount();
    const uint64_t last = m_rateLineMs.exchange(now);
    VYX_LOGI(kTag, "time 300f=%llu", static_cast<unsigned long long>(last ? now - last : 0));
}

int AVAudioRecordingImpl::AudioDataCbForRecording(int point, char* data, int* length,
                                                  CZOFTDataInterface::audio_param* format) {
    if (!data || !length || !format) return -1;
    if (point == kPointSend || point == kPointVoiceDispose) return HandleVoice(point, data, *length, *format);
    if (point != kPointMixToPlay) return -1;
    const int state = m_recordState.load();
    if (state == kRecording) return HandlePlayback(data, length, format);
    if (state == kPreviewing) return HandlePreview(data, length, format);
    // Paused and other states play silence. The max turns a negative length into 0, which would
    // otherwise become a huge size.
    std::memset(data, 0, static_cast<size_t>(std::max(*length, 0)));
    return 0;
}

// Stores one captured block, to the file for karaoke or to the ring for a voice recording. A block
// is dropped with result 0 when the tap, format or state does not match, the capture device is
// off, or the karaoke delay has not yet run out.
int AVAudioRecordingImpl::HandleVoice(int point, char* data, int length,
                                      const CZOFTDataInterface::audio_param& format) {
    const int type = m_recordType.load();
    const int wanted = type == AUDIO_RECORDING_VOICE ? kPointSend : kPointVoiceDispose;
    if (point != wanted || length <= 0) return 0;
    IAVGAudioLogic* logic = nullptr;
    if (!GetAudioLogic(&logic)) return 0;
    AVScopePtr<IAVGAudioLogic> held;
    held.Attach(logic);
    if (!logic->IsRecDeviceEnabled() || !SameFormat(format, m_mixFormat.Get()) ||
        m_recordState.load() != kRecording)
        return 0;
    if (type == AUDIO_RECORDING_KARAOKE) {
        if (m_delayMs.load() > 0) return 0;
        if (!m_firstRecordLogged.exchange(true)) VYX_LOGI(kTag, "first record.");
        // Runs on the engine's audio thread, which must not wait for a seek that is padding the
        // file. A miss loses this block and is counted in m_lockMisses.
        std::unique_lock<std::mutex> guard(m_voiceLock, std::try_to_lock);
        if (!guard.owns_lock()) {
            ++m_lockMisses;
            VYX_LOGE(kTag, "has no lock.");
        } else if (m_voiceFile && std::fwrite(data, 1, static_cast<size_t>(length), m_voiceFile) ==
                                      static_cast<size_t>(length)) {
            std::fflush(m_voiceFile);
            m_recordedBytes += length;  // only what was written counts
        }
    } else if (m_voiceRing.Push(reinterpret_cast<const uint8_t*>(data), length) == length) {
        m_recordedBytes += length;
    }
    CountRateLine();
    return 0;
}

// Replaces the engine's block with the next accompaniment block and reports that block's own
// length and format. With the speaker off it gives silence and consumes nothing, so position and
// delay stand still.
int AVAudioRecordingImpl::HandlePlayback(char* data, int* length, CZOFTDataInterface::audio_param* format) {
    IAVGAudioLogic* logic = nullptr;
    const bool haveLogic = GetAudioLogic(&logic);
    AVScopePtr<IAVGAudioLogic> held;
    held.Attach(logic);
    if (!haveLogic || !logic->IsPlayDeviceEnabled()) {
        std::memset(data, 0, static_cast<size_t>(std::max(*length, 0)));
        return 0;
    }
    const auto play = m_playFormat.Get();
    const int block = BlockBytes(play, kBlockMs);
    // Played time and remaining delay move only when a whole block was taken. The delay may run
    // below zero; HandleVoice merely needs it to be no longer positive.
    if (block > 0 && block <= *length && m_playRing.Pop(reinterpret_cast<uint8_t*>(data), block) == block) {
        m_playedMs += kBlockMs;
        m_delayMs -= kBlockMs;
        *length = block;
        *format = play;
        if (!m_firstPlayLogged.exchange(true)) VYX_LOGI(kTag, "first play.");
        CountRateLine();
        return 0;
    }
    // The decoder has finished and the ring cannot supply a whole block: the song is over, and
    // this ends the recording as a normal stop. An empty ring before that point is only a late
    // decoder, and the engine's buffer is left as it came.
    if (m_playEnded.load()) {
        StopRecording(STOP_RESION_NORMAL);
        return -1;
    }
    VYX_LOGE(kTag, "no data to mixplay.");
    CountRateLine();
    return 0;
}

// Fills the block from GetMixData in the mix format. A result of zero or less ends the preview
// through StopPreview, and -1 goes back to the engine.
int AVAudioRecordingImpl::HandlePreview(char* data, int* length, CZOFTDataInterface::audio_param* format) {
    IAVGAudioLogic* logic = nullptr;
    const bool haveLogic = GetAudioLogic(&logic);
    AVScopePtr<IAVGAudioLogic> held;
    held.Attach(logic);
    if (!haveLogic || !logic->IsPlayDeviceEnabled()) {
        std::memset(data, 0, static_cast<size_t>(std::max(*length, 0)));
        return 0;
    }
    const int produced = GetMixData(reinterpret_cast<uint8_t*>(data), *length, kBlockMs);
    CountRateLine();
    if (produced > 0) {
        *length = BlockBytes(m_mixFormat.Get(), kBlockMs);
        *format = m_mixFormat.Get();
        return 0;
    }
    StopPreview();
    return -1;
}

// Tops up m_playRing, both as a periodic job and directly from a seek, hence the lock around the
// decoder.
void AVAudioRecordingImpl::DecodeAccompany4Play() {
    std::lock_guard<std::mutex> guard(m_playLock);
    if (m_playEnded.load() || !m_playDecoder) return;
    const int block = BlockBytes(m_playFormat.Get(), kBlockMs);
    // A format that yields no block or an oversized one counts as the end, so HandlePlayback stops
    // the recording instead of waiting for data that cannot come.
    if (block <= 0 || block > 40960) {
        m_playEnded = true;
        return;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(block));
    // Stops while at most one block of room is left, so a push always fits. A decode error is
    // handled like the end of the file.
    while (m_playRing.GetRemain() > block) {
        const int n = m_playDecoder->Decode(buffer.data(), block);
        if (n <= 0) {
            m_playEnded = true;
            return;
        }
        m_playRing.Push(buffer.data(), n);
    }
}

// Decodes the accompaniment for the mix into acc.pcm in limited turns. At the end it drops decoder
// and write handle, and the null check above the loop turns later runs into no-ops.
void AVAudioRecordingImpl::DecodeAccompany() {
    std::lock_guard<std::mutex> guard(m_accDecodeLock);
    if (!m_accWrite || !m_mixDecoder) return;
    uint8_t buffer[kDecodeChunk];
    for (int i = 0; i < kDecodeChunksPerTurn; ++i) {
        const int n = m_mixDecoder->Decode(buffer, kDecodeChunk);
        if (n <= 0) {
            DestroyDecoder(std::exchange(m_mixDecoder, nullptr));
            std::fclose(std::exchange(m_accWrite, nullptr));
            VYX_LOGI(kTag, "DecodeAccompany end.");
            return;
        }
        std::fwrite(buffer, 1, static_cast<size_t>(n), m_accWrite);
    }
    // m_accRead is a separate handle on the same file and cannot see bytes still sitting in this
    // one's buffer.
    std::fflush(m_accWrite);
}

// Drains m_voiceRing in whole blocks, then finishes the recording if StopRecording has set
// kStopped. Checking the state after the drain lets blocks queued before the stop still reach the
// file; a rest shorter than one block is not encoded.
void AVAudioRecordingImpl::EncodeAudioData() {
    const int block = BlockBytes(m_mixFormat.Get(), kBlockMs);
    if (block > 0) {
        std::vector<uint8_t> buffer(static_cast<size_t>(block));
        std::lock_guard<std::mutex> guard(m_encoderLock);
        while (m_encoder && m_voiceRing.GetLenght() >= block &&
               m_voiceRing.Pop(buffer.data(), block) == block)
            m_encoder->Encode(reinterpret_cast<const char*>(buffer.data()), block);
    }
    if (m_recordState.load() != kStopped) return;
    // Set before the duration is asked for below, which would otherwise be 0.
    m_recordState = kRecorded;
    std::string dst;
    {
        std::lock_guard<std::mutex> guard(m_pathLock);
        dst = m_dstPath;
    }
    {
        std::lock_guard<std::mutex> guard(m_encoderLock);
        // Closed before the delegate is told, so the application receives the path of a completed
        // file.
        if (m_encoder) m_encoder->CloseFile();
    }
    if (IAudioRecordingDelegate* delegate = m_delegate.load())
        delegate->OnRecordCompleted(0, dst, GetRecordingFileDurationByMs());
    // A destruction running on another thread meanwhile stops this task and does the whole work; it
    // may already hold the lock while it waits for this turn to end.
    std::unique_lock<std::recursive_mutex> guard(m_destroyLock, std::try_to_lock);
    // Returns the recorder to kIdle, so a later duration query gives 0 and the delegate's argument
    // is the place to get it. This turn runs on m_task, which is therefore parked in m_retiredTask
    // and not released under its own feet.
    if (guard.owns_lock()) DestroyRecordingTaskLocked();
}

}  // namespace korvane::av
