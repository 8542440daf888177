// The karaoke recorder's preview and mix-down: one block mixer (GetMixData) reads the raw voice and
// accompaniment files at the preview position, applies the karaoke effect to the voice and mixes both.
#include <algorithm>
#include <cstring>

#include "engine/convert/mix_api.h"
#include "engine/dsp/karaoke.h"
#include "engine/file/audio_file_coder.h"
#include "room/session/i_avg_audio_logic.h"
#include "runtime/base/xp_time.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/av_task_schedule.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/xp_task_manager.h"
#include "runtime/task/xp_task_base.h"
#include "sdk/av_audio_recording_impl.h"

namespace korvane::av {
namespace {

constexpr const char* kTag = LogWriter::kTag;
// Upper end of the clamp in SetRecordingKaraokeType; the lower end, 0, makes GetMixData leave the
// voice without an effect.
constexpr int kMaxKaraokeType = 8;

}  // namespace

// Works while previewing: GetMixData loads the type anew for each block, so a change is heard from
// the next block on. For the same reason a mix-down refuses it, as the effect would change partway
// through the output. Idle is refused too, though the log text names just processing. Out-of-range
// values are clamped, so 12 becomes 8 and -3 becomes 0.
int AVAudioRecordingImpl::SetRecordingKaraokeType(int type) {
    if (m_recordType.load() != AUDIO_RECORDING_KARAOKE) {
        VYX_LOGE(kTag, " operation failed. recordtype =%d", m_recordType.load());
        return kErrState;
    }
    const int state = m_recordState.load();
    if (state == kIdle || state == kProcessing) {
        VYX_LOGE(kTag, "cannot set karaoke type. m_recordState == RecordState_Processing");
        return kErrState;
    }
    m_karaokeType = std::clamp(type, 0, kMaxKaraokeType);
    return 0;
}

// Needs a finished recording and rewinds to its start. The state becomes kPreviewing after the
// callback is registered, so a failed registration leaves the recorder in kRecorded and the call
// can be repeated.
int AVAudioRecordingImpl::StartPreview() {
    if (m_recordType.load() != AUDIO_RECORDING_KARAOKE) {
        VYX_LOGE(kTag, " operation failed. recordtype =%d", m_recordType.load());
        return kErrState;
    }
    if (m_recordState.load() != kRecorded) {
        VYX_LOGE(kTag, "StartPreview failed. m_recordState =%d", m_recordState.load());
        return kErrState;
    }
    m_previewMs = 0;
    IAVGAudioLogic* logic = nullptr;
    if (!GetAudioLogic(&logic)) {
        VYX_LOGE(kTag, "get audio logic failed.");
        return kErrNoRoom;
    }
    // The pointer arrives with a reference; held takes it over and releases it on both return
    // paths below.
    AVScopePtr<IAVGAudioLogic> held;
    held.Attach(logic);
    const int ret = logic->RegAudioDataCb(kPointMixToPlay, &s_AudioDataCbForRecording, this, 0);
    if (ret != 0) {
        VYX_LOGE(kTag, "RegAudioDataCb failed. ret=%d", ret);
        return ret;
    }
    m_recordState = kPreviewing;
    return 0;
}

// Ends a running or paused preview. The state returns to kRecorded first, then the callback
// removal is queued on m_task, and the delegate is told last, possibly before the queued removal
// has run.
int AVAudioRecordingImpl::StopPreview() {
    if (m_recordType.load() != AUDIO_RECORDING_KARAOKE) {
        VYX_LOGE(kTag, " operation failed. recordtype =%d", m_recordType.load());
        return kErrState;
    }
    int state = m_recordState.load();
    // The exchange succeeds only if the state is still the one just checked. If another thread
    // changed it in between, state receives the new value, which is what the log prints.
    if ((state != kPreviewing && state != kPreviewPaused) ||
        !m_recordState.compare_exchange_strong(state, kRecorded)) {
        VYX_LOGE(kTag, "StopPreview failed. m_recordState =%d", state);
        return kErrState;
    }
    if (m_task)
        CXPTaskBase::PushTask(m_task, BindClosure(MakeClosure("tag_ac_AVAudioRecordingImplUnregsterMixToPlay",
                                                              [this] { UnregisterCallbacks(); })));
    if (IAudioRecordingDelegate* delegate = m_delegate.load()) delegate->OnPreviewCompleted(0);
    return 0;
}

// Changes the state alone; m_previewMs is left as it is, so ResumePreview goes on from the same
// position. When the exchange fails, expected holds the actual state for the log.
int AVAudioRecordingImpl::PausePreview() {
    if (m_recordType.load() != AUDIO_RECORDING_KARAOKE) return kErrState;
    int expected = kPreviewing;
    if (!m_recordState.compare_exchange_strong(expected, kPreviewPaused)) {
        VYX_LOGE(kTag, "PausePreview failed. m_recordState =%d", expected);
        return kErrState;
    }
    return 0;
}

int AVAudioRecordingImpl::ResumePreview() {
    if (m_recordType.load() != AUDIO_RECORDING_KARAOKE) return kErrState;
    int expected = kPreviewPaused;
    if (!m_recordState.compare_exchange_strong(expected, kPreviewing)) {
        VYX_LOGE(kTag, "ResumePreview failed. m_recordState =%d", expected);
        return kErrState;
    }
    return 0;
}

// Moves the preview to ms, rounded down to a 10 ms step: 1234 becomes 1230. There is no upper
// check here; a position beyond the accompaniment makes GetMixData report the end.
int AVAudioRecordingImpl::SetPreviewTimeByMs(int ms) {
    if (m_recordType.load() != AUDIO_RECORDING_KARAOKE) return kErrState;
    const int state = m_recordState.load();
    if (state != kPreviewing && state != kPreviewPaused) {
        VYX_LOGE(kTag, "SetPreviewTimeByMs failed. m_recordState =%d", state);
        return kErrState;
    }
    if (ms < 0) return kErrArgument;
    m_previewMs = ms / 10 * 10;
    return 0;
}

// Outside a preview the answer is 0, also during a mix-down, although ProcessAudio then uses
// m_previewMs as its own cursor.
int AVAudioRecordingImpl::GetPreviewTimeByMs() {
    if (m_recordType.load() != AUDIO_RECORDING_KARAOKE) return 0;
    const int state = m_recordState.load();
    return state == kPreviewing || state == kPreviewPaused ? m_previewMs.load() : 0;
}

// The lock keeps the two weights a pair: GetMixData copies both under it for each block, so it
// cannot combine an old voice weight with a new accompaniment weight.
int AVAudioRecordingImpl::SetMixWeights(float voice, float accompaniment) {
    std::lock_guard<std::mutex> guard(m_weightLock);
    m_weights[0] = voice;
    m_weights[1] = accompaniment;
    return 0;
}

// A positive value delays the voice against the accompaniment, a negative one skips the beginning
// of the voice. The test for kRecorded uses <, so the numeric order of the states matters.
int AVAudioRecordingImpl::AdjustAudioTimeByMs(int ms) {
    if (m_recordType.load() != AUDIO_RECORDING_KARAOKE) return kErrState;
    if (m_recordState.load() < kRecorded || !m_mixFormat.Known()) {
        VYX_LOGE(kTag, "AdjustAudioTimeByMs failed. m_recordState =%d", m_recordState.load());
        return kErrState;
    }
    // For example 15 becomes 10 and -15 becomes -10.
    m_adjustMs = ms / 10 * 10;  // towards zero
    return 0;
}

// The exchange from kRecorded to kProcessing admits one caller, so a second request is refused
// while the first is processing. The result of the mix goes to OnMixFileCompleted; the return
// value tells just whether the mix was accepted.
int AVAudioRecordingImpl::MixRecordingFile(bool needMicData) {
    if (m_recordType.load() != AUDIO_RECORDING_KARAOKE) return kErrState;
    int expected = kRecorded;
    if (!m_recordState.compare_exchange_strong(expected, kProcessing)) {
        VYX_LOGE(kTag, "MixRecordingFile failed. m_recordState =%d", expected);
        return kErrState;
    }
    AsynProcessAudio(needMicData);
    return 0;
}

// Cancelling is cooperative: the loops in ProcessAudio stop once they see a state other than
// kProcessing, and AsynProcessAudio then skips the completion callback.
int AVAudioRecordingImpl::CancelMixRecordingFile() {
    m_recordState = kRecorded;
    return 0;
}

// Passes in kRecorded alone, so a preview has to be stopped, and a mix-down finished or cancelled,
// before the task can be destroyed.
int AVAudioRecordingImpl::CleanTask() {
    if (m_recordState.load() != kRecorded) {
        VYX_LOGE(kTag, "CleanTask failed. m_recordState =%d", m_recordState.load());
        return kErrState;
    }
    return DestroyRecordingTask();
}

// Mixes up to ms milliseconds at m_previewMs into out and moves the position on, so repeated calls
// walk through both files. Returns the bytes written, 0 when either track has ended, or -1 on
// failure.
int AVAudioRecordingImpl::GetMixData(uint8_t* out, int capacity, int ms) {
    const auto f = m_mixFormat.Get();
    const int block = BlockBytes(f, ms);
    if (block <= 0 || !out || block > capacity) return -1;
    // Widened before multiplying because it is later multiplied by milliseconds: 48000 Hz, stereo,
    // 16 bits gives 192000 bytes per second, which would overflow 32 bits after about 11 seconds.
    const int64_t perSecond = static_cast<int64_t>(f.sampleRate) * f.channels * (f.bits / 8);
    // Held for the whole block, since the mixer, the karaoke handle and both block buffers are
    // members reused by each call.
    std::lock_guard<std::mutex> mixGuard(m_mixerLock);
    if (!m_mixer) {
        if (MIXCreate_API(&m_mixer) != 0) return -1;
        MIXReset_API(m_mixer);
    }
    float weights[2];
    {
        std::lock_guard<std::mutex> guard(m_weightLock);
        std::copy(m_weights, m_weights + 2, weights);
    }
    // Set up again for each block so that new weights take effect at once. Their order, voice then
    // accompaniment, must match inputs below.
    if (MIXCalcu_API(m_mixer, f.sampleRate, f.channels, 2, weights) != 0) {
        VYX_LOGE(kTag, "MIXCalcu_API failed. sr=%d, ch = %d", f.sampleRate, f.channels);
        return -1;
    }
    // Loaded once per block: reading it again before libWrapKaraokeProc could turn 0 into a type
    // whose handle was not created or configured.
    const int karaokeType = m_karaokeType.load();
    if (karaokeType != 0) {
        if (!m_karaoke && libWrapKaraokeCreate(&m_karaoke) != 0) return -1;
        libWrapKaraokeParser(m_karaoke, f.sampleRate, f.channels, karaokeType, block / 2);
    }
    // Zero filling supplies the silence ahead of a delayed voice and removes what the previous
    // block left behind.
    m_voiceBlock.assign(static_cast<size_t>(block), 0);
    m_accBlock.assign(static_cast<size_t>(block), 0);

    const int p = m_previewMs.load();
    const int a = m_adjustMs.load();
    // Milliseconds of this block that lie before a delayed voice begins. With a = 300, p = 290 and
    // ms = 20 the lead is 10, and the voice then starts at its byte 0; with p = 0 the whole block
    // is silent.
    const int lead = a > p ? std::min(a - p, ms) : 0;
    // Whole sample frames of silence ahead of the voice.
    const int frame = f.channels * (f.bits / 8);
    const int leadBytes = static_cast<int>(perSecond * lead / 1000) / frame * frame;
    // Offsets are cut to whole frames, as a seek into the middle of one would mix up channels or
    // bytes: 882 bytes with 4-byte frames become 880. A wholly silent block uses 0, because p - a
    // + lead would be negative there.
    const int64_t voicePos = lead < ms ? perSecond * (p - a + lead) / 1000 / frame * frame : 0;
    const int64_t accPos = perSecond * p / 1000 / frame * frame;
    // The track that ends first ends the mix; 0 lets ProcessAudio finish without an error.
    if (accPos >= perSecond * m_accDurationMs.load() / 1000 || voicePos >= m_recordedBytes.load()) return 0;

    // The lead counts as voice data, so a wholly silent block does not look like the end of the
    // recording.
    int voiceBytes = leadBytes;
    int accBytes = 0;
    {
        // Seek and read must stay under one lock because the stream position is shared. Where both
        // locks are needed, keep the order voice, then accompaniment.
        std::lock_guard<std::mutex> voiceGuard(m_voiceLock);
        std::lock_guard<std::mutex> accGuard(m_accReadLock);
        if (!m_voiceFile || !m_accRead) return -1;
        const int retRec = std::fseek(m_voiceFile, static_cast<long>(voicePos), SEEK_SET);
        const int retAcc = std::fseek(m_accRead, static_cast<long>(accPos), SEEK_SET);
        if (retRec != 0 || retAcc != 0) {
            VYX_LOGI(kTag, "fseek failed. retRec=%d, retAcc=%d, posRec=%d, posAcc=%d", retRec, retAcc,
                     static_cast<int>(voicePos), static_cast<int>(accPos));
            return -1;
        }
        if (lead < ms)
            voiceBytes += static_cast<int>(std::fread(m_voiceBlock.data() + leadBytes, 1,
                                                      static_cast<size_t>(block - leadBytes), m_voiceFile));
        accBytes = static_cast<int>(std::fread(m_accBlock.data(), 1, static_cast<size_t>(block), m_accRead));
        // The recording keeps writing after reads: leave the write position at the end.
        std::fseek(m_voiceFile, 0, SEEK_END);
    }
    if (voiceBytes <= 0 || accBytes <= 0) return 0;
    auto* voice = reinterpret_cast<int16_t*>(m_voiceBlock.data());
    if (karaokeType != 0) libWrapKaraokeProc(m_karaoke, voice, voice, voiceBytes / 2);
    // The shorter input sets the length, in whole frames: 3840 and 3001 bytes with 4-byte frames
    // give 3000.
    const int n = std::min(voiceBytes, accBytes) / frame * frame;
    if (n <= 0) return 0;
    const int16_t* inputs[2] = {voice, reinterpret_cast<const int16_t*>(m_accBlock.data())};
    MIXRun_API(m_mixer, inputs, n / 2, reinterpret_cast<int16_t*>(out));
    // Rounded up so that a tail shorter than 1 ms still moves the position: 100 bytes at 192000
    // per second count as 1 ms. Rounded down, the same tail would be mixed again and again.
    m_previewMs += static_cast<int>((static_cast<int64_t>(n) * 1000 + perSecond - 1) / perSecond);
    return n;
}

// Reposts itself to the default task unless already running there; without such a task the work is
// done on the calling thread.
void AVAudioRecordingImpl::AsynProcessAudio(bool needMicData) {
    CXPTaskShared worker(XPTaskManager::kDefaultTask);
    if (worker && CXPTaskBase::GetCurrentTask() != worker.get()) {
        CXPTaskBase::PushTask(
            worker.get(), BindClosure(MakeClosure("tag_ac_AVAudioRecordingImplAsynProcessAudio",
                                                  [this, needMicData] { AsynProcessAudio(needMicData); })));
        return;
    }
    std::string micPath;
    const int result = ProcessAudio(needMicData, micPath);
    std::string dst;
    {
        std::lock_guard<std::mutex> guard(m_pathLock);
        dst = m_dstPath;
    }
    // A successful exchange means nobody cancelled. The state is back at kRecorded before the
    // delegate is called, so the delegate may start a preview or another mix from the callback.
    int expected = kProcessing;
    if (m_recordState.compare_exchange_strong(expected, kRecorded)) {
        if (IAudioRecordingDelegate* delegate = m_delegate.load())
            delegate->OnMixFileCompleted(result, dst, micPath, GetRecordingFileDurationByMs());
    } else {
        VYX_LOGI(kTag, "no mix callback, m_recordState=%d", expected);
        m_recordState = kRecorded;
    }
}

// Writes the mix to m_dstPath and then, if asked and if the mix succeeded, the voice without
// effect or accompaniment to a second file with the same time adjustment.
int AVAudioRecordingImpl::ProcessAudio(bool needMicData, std::string& micPath) {
    const uint64_t start = xp_gettickcount();
    uint64_t mixerMs = 0, coderMs = 0, micCoderMs = 0;
    const auto f = m_mixFormat.Get();
    if (f.sampleRate == 0) {
        VYX_LOGE(kTag, "m_pAccParam=NULL");
        return kErrState;
    }
    std::string dst;
    {
        std::lock_guard<std::mutex> guard(m_pathLock);
        dst = m_dstPath;
    }
    const int block = BlockBytes(f, kBlockMs);
    // The minimum of 1 keeps a block size of zero or less from becoming an empty or enormous
    // buffer; GetMixData then rejects the block.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::max(block, 1)));
    int result = 0;
    {
        AudioCoder::CAudioEncoder* encoder = nullptr;
        result = OpenEncoderFile(encoder, dst);
        if (result != 0) return result;
        encoder->SetAudioFormat(f);
        // The preview position serves as the mix cursor; without the reset the file would begin
        // where the last preview stopped.
        m_previewMs = 0;
        while (true) {
            uint64_t t = xp_gettickcount();
            const int n = GetMixData(buffer.data(), block, kBlockMs);
            mixerMs += xp_gettickcount() - t;
            if (n < 0) {
                result = kSeekFailed;  // a block could not be mixed: the file is incomplete
                break;
            }
            if (n < 1) break;
            t = xp_gettickcount();
            {
                std::lock_guard<std::mutex> guard(m_encoderLock);
                encoder->Encode(reinterpret_cast<const char*>(buffer.data()), n);
            }
            coderMs += xp_gettickcount() - t;
            if (m_recordState.load() != kProcessing) break;
        }
        // The breaks for failure, end and cancel all arrive here, so the encoder is closed and
        // destroyed in each case.
        encoder->CloseFile();
        DestroyEncoder(encoder);
    }
    if (needMicData && result == 0) {
        const size_t dot = dst.find_last_of('.');
        // Takes over the extension of dst: song.m4a leads to micdata.m4a, and a name without a dot
        // to plain micdata.
        micPath = DirOf(dst) + "micdata" + (dot == std::string::npos ? std::string() : dst.substr(dot));
        AudioCoder::CAudioEncoder* mic = nullptr;
        const uint64_t t = xp_gettickcount();
        const int opened = OpenEncoderFile(mic, micPath);
        if (opened != 0) {
            result = opened;
        } else {
            mic->SetAudioFormat(f);
            const int64_t perSecond = static_cast<int64_t>(f.sampleRate) * f.channels * (f.bits / 8);
            const int frame = f.channels * (f.bits / 8);
            const int adjust = m_adjustMs.load();
            int position = 0;
            std::vector<uint8_t> zeros(static_cast<size_t>(block), 0);
            // Writes the delay as silence in blocks; with blocks of 20 ms, an adjustment of 50
            // gives 20, 20 and 10. Zero or negative adjustments skip the loop.
            while (adjust >= 1 && m_recordState.load() == kProcessing && position < adjust) {
                const int remaining = adjust - position;
                const int step = std::min(remaining, kBlockMs);
                const int bytes = remaining > kBlockMs
                                      ? block
                                      : static_cast<int>(perSecond * remaining / 1000) / frame * frame;
                if (bytes > 0) mic->Encode(reinterpret_cast<const char*>(zeros.data()), bytes);
                position += step;
            }
            // Positive only for a negative adjustment: at -200 position is still 0, so the first
            // 200 ms of voice are skipped.
            int64_t offset = position > adjust ? perSecond * (position - adjust) / 1000 / frame * frame : 0;
            const int64_t end = m_recordedBytes.load();
            // Held for the entire copy, because each read continues from the stream position the
            // previous one left, and GetMixData moves the same stream.
            std::lock_guard<std::mutex> guard(m_voiceLock);
            if (m_voiceFile && std::fseek(m_voiceFile, static_cast<long>(offset), SEEK_SET) == 0) {
                while (m_recordState.load() == kProcessing && offset < end) {
                    const size_t want = static_cast<size_t>(std::min<int64_t>(block, end - offset));
                    const size_t got = std::fread(buffer.data(), 1, want, m_voiceFile);
                    // Ends the copy if the file is shorter than m_recordedBytes says; offset would
                    // otherwise stand still and the loop would not end.
                    if (got == 0) break;
                    mic->Encode(reinterpret_cast<const char*>(buffer.data()), static_cast<int>(got));
                    offset += static_cast<int64_t>(got);
                }
                std::fseek(m_voiceFile, 0, SEEK_END);
            }
            mic->CloseFile();
            DestroyEncoder(mic);
        }
        micCoderMs = xp_gettickcount() - t;
    }
    VYX_LOGI(kTag, "cost total =%llu, mixer=%llu, coder=%llu, miccoder=%llu",
             static_cast<unsigned long long>(xp_gettickcount() - start),
             static_cast<unsigned long long>(mixerMs), static_cast<unsigned long long>(coderMs),
             static_cast<unsigned long long>(micCoderMs));
    return result;
}

}  // namespace korvane::av
