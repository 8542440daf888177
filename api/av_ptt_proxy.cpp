/*
 * Puts a started check, argument checks and a result relay between the application and the
 * voice-message manager. An operation stores the application's callback in a process-wide slot,
 * moves the recording counter or play flag if it records or plays, and then calls the manager
 * either directly or through a hop onto the worker task. The manager answers through the
 * completion functions here, which may run on another thread: they log the raw code, translate it
 * where the operation has a translation, settle the counter or flag, and relay copies of the texts
 * to the stored callback on the main thread. A return of 0 from such an operation therefore means
 * accepted, and the outcome comes through the callback. Calls made before start() are mostly
 * refused, while the application's identity, ticket and audio category can be set at any time.
 */
#include "api/av_ptt_proxy.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <utility>

#include "api/av_error_codes.h"
#include "api/ptt_code_translation.h"
#include "ptt/ptt_audio_device_linux.h"
#include "ptt/ptt_main_thread.h"
#include "ptt/ptt_manager.h"
#include "ptt/ptt_manager_request_sender.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/av_task_schedule.h"
#include "runtime/sdk/av_thread_object.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_util.h"

namespace korvane::av {
namespace {

constexpr const char* kTag = LogWriter::kTag;
constexpr char kDefaultLanguage[] = "cmn-Hans-CN";
// The first two are returned directly by the stop and cancel calls; the third goes through the
// speech completion instead, so the application receives its translated form.
constexpr int kVoiceRecordNotStart = 4104;
constexpr int kVoicePlayNotStart = 20485;
constexpr int kSpeechNoFileId = 32784;

vyx::ptt::PTTManager& Manager() {
    return vyx::ptt::PTTManager::GetInstance();
}

// Copies the text, so it outlives the caller's pointer when work is queued for another thread;
// null becomes an empty text, which std::string could not be built from directly.
std::string Text(const char* text) {
    return text ? text : "";
}

// Only null selects the default; an empty text is passed on as it is. The result may be the
// caller's own pointer, so work that runs later must copy it first.
const char* Language(const char* language) {
    return language ? language : kDefaultLanguage;
}

// The application's callbacks, one per kind of result; the latest operation of a kind wins.
struct Slots {
    // The slots are atomic because an API call may store on one thread while a relayed result
    // loads on the main thread. The load happens at delivery, so if a second upload starts before
    // the first one reports, both results go to the second callback. A null callback is allowed
    // and means the result is only logged.
    std::atomic<AVPTTProxy::RecordCallback> record{nullptr};
    std::atomic<AVPTTProxy::UploadCallback> upload{nullptr};
    std::atomic<AVPTTProxy::DownloadCallback> download{nullptr};
    std::atomic<AVPTTProxy::PlayCallback> play{nullptr};
    std::atomic<AVPTTProxy::SpeechToTextCallback> speech{nullptr};
    std::atomic<AVPTTProxy::StreamingCallback> streaming{nullptr};
};

Slots& CallbackSlots() {
    // Allocated once and never deleted, so a completion that arrives while the process is exiting
    // still finds valid slots.
    static auto* slots = new Slots;
    return *slots;
}

// Hands work to the application's thread: at once when already there, else at its next Poll.
void Relay(const char* tag, std::function<void()> work) {
    // On the main thread the callback can run inside the API call that caused it, before that call
    // has returned. State such as the counter, the flag and the slot must therefore be settled
    // before Relay is reached.
    if (util::IsOnMainThreadNow()) {
        work();
        return;
    }
    vyx::ptt::PttRunOnMainThread(tag, std::move(work));
}

// The host that runs the facade's hops on the worker task (lives for the process).
class WorkerHopHost : public AVWorkerThreadObject {};

WorkerHopHost& HopHost() {
    static auto* host = new WorkerHopHost;
    return *host;
}

// Runs call on the worker task: now when already there, else queued; dropped without a worker.
void OnWorker(const char* tag, std::function<void()> call) {
    // Nothing is reported to the caller when there is no worker task: the call is simply not made.
    AVScopePtr<AVWorkerThreadTaskSchedule> schedule;
    if (!AVWorkerThreadTaskSchedule::GetInstance(schedule)) return;
    // Running in place keeps the order for code that is already on the worker task; posting would
    // delay the call until after the current task.
    if (schedule->IsOnThread()) {
        call();
        return;
    }
    WorkerHopHost& host = HopHost();
    schedule->PostTask(&host, host.BindClosure(MakeClosure(tag, [call = std::move(call)] { call(); })));
}

// For work run on the worker task this log line is the one place where the manager's direct return
// value shows up, because the API call has usually returned 0 by then.
void LogRetIfFailed(int ret) {
    if (ret != 0) VYX_LOGE(kTag, "[API]ret=%d", ret);
}

// Manager completions (any thread): translate, move the counters, relay to the application.
void OnRecordFileComplete(int32_t code, const char* path) {
    VYX_LOGI(kTag, "[API]record complete code=%d, filepath=%s", code, path ? path : "");
    // A start refused because one runs (4099) also ends its own count: it never records.
    AVPTTProxy::GetInstance().SetRecordingState(false);
    // The texts are copied into the closure because it may run at a later Poll, after the
    // manager's pointers have gone. The counter was lowered before this point, so the application
    // can start a new recording from inside its callback. The code is passed on untranslated,
    // unlike the upload, download and speech results.
    Relay("tag_ac_PushRecordFileCompete", [code, p = Text(path)] {
        if (code == 0)
            VYX_LOGI(kTag, "[API]OK.");
        else
            VYX_LOGI(kTag, "[API]code=%d, filepath=%s", code, p.c_str());
        if (auto cb = CallbackSlots().record.load()) cb(code, p.c_str());
    });
}

void OnUploadComplete(int32_t code, const char* path, const char* fileId, int32_t tokenMs,
                      int32_t transferMs) {
    VYX_LOGI(kTag, "[API]upload complete code=%d, filepath=%s, fileid=%s, token=%dms, transfer=%dms", code,
             path ? path : "", fileId ? fileId : "", tokenMs, transferMs);
    // The log line above keeps the manager's raw code and the two timings for diagnosis; the
    // application gets just the translated code and the texts.
    const int result = TranslateUploadCode(code);
    Relay("tag_ac_PushUploadComplete", [result, p = Text(path), id = Text(fileId)] {
        if (result == 0)
            VYX_LOGI(kTag, "[API]OK.");
        else
            VYX_LOGI(kTag, "[API]code=%d, filepath=%s, fileid=%s", result, p.c_str(), id.c_str());
        if (auto cb = CallbackSlots().upload.load()) cb(result, p.c_str(), id.c_str());
    });
}

void OnDownloadComplete(int32_t code, const char* path, const char* fileId, int32_t tokenMs,
                        int32_t transferMs) {
    VYX_LOGI(kTag, "[API]download complete code=%d, filepath=%s, fileid=%s, token=%dms, transfer=%dms", code,
             path ? path : "", fileId ? fileId : "", tokenMs, transferMs);
    // The download translation also takes the file id, so the public code can depend on more than
    // the raw code; a null id is handed over as an empty text.
    const int result = TranslateDownloadCode(code, Text(fileId));
    Relay("tag_ac_PushDownloadComplete", [result, p = Text(path), id = Text(fileId)] {
        if (result == 0)
            VYX_LOGI(kTag, "[API]OK.");
        else
            VYX_LOGI(kTag, "[API]code=%d, filepath=%s, fileid=%s", result, p.c_str(), id.c_str());
        if (auto cb = CallbackSlots().download.load()) cb(result, p.c_str(), id.c_str());
    });
}

void OnPlayFileComplete(int32_t code, const char* path) {
    VYX_LOGI(kTag, "[API]play complete code=%d, filepath=%s", code, path ? path : "");
    // Lowered before the relay, so a callback that starts the next file raises the flag afterwards
    // and is not overwritten by this line.
    AVPTTProxy::GetInstance().SetPlayState(false);
    Relay("tag_ac_PushPlayFileComplete", [code, p = Text(path)] {
        if (code == 0)
            VYX_LOGI(kTag, "[API]OK.");
        else
            VYX_LOGI(kTag, "[API]code=%d, filepath=%s", code, p.c_str());
        if (auto cb = CallbackSlots().play.load()) cb(code, p.c_str());
    });
}

void OnSpeech2TextComplete(int32_t code, const char* fileId, const char* text, int32_t ms) {
    VYX_LOGI(kTag, "[API]speech to text complete code=%d, fileid=%s, %dms", code, fileId ? fileId : "", ms);
    const int result = TranslateSpeechCode(code);
    Relay("tag_ac_PushSpeechToTextComplete", [result, id = Text(fileId), t = Text(text)] {
        if (result == 0)
            VYX_LOGI(kTag, "[API]OK.");
        else
            VYX_LOGI(kTag, "[API]code=%d, fileid=%s", result, id.c_str());
        if (auto cb = CallbackSlots().speech.load()) cb(result, id.c_str(), t.c_str());
    });
}

void OnRecordingWithStreamingRecognition(int32_t code, const char* path, const char* fileId, const char* text,
                                         int32_t ms, bool finished) {
    VYX_LOGI(kTag, "[API]streaming code=%d, filepath=%s, fileid=%s, %dms, finished=%d", code,
             path ? path : "", fileId ? fileId : "", ms, finished);
    const int result = TranslateStreamingCode(code);
    // Partial results leave the counter alone because the recording goes on. With three partial
    // results and one final one, the callback runs four times but the counter falls once.
    if (finished) AVPTTProxy::GetInstance().SetRecordingState(false);
    Relay("tag_ac_PushStreamingSpeechToText",
          [result, p = Text(path), id = Text(fileId), t = Text(text), finished] {
              if (result == 0)
                  VYX_LOGI(kTag, "[API]OK.");
              else
                  VYX_LOGI(kTag, "[API]code=%d, text=%s", result, t.c_str());
              if (auto cb = CallbackSlots().streaming.load())
                  cb(result, p.c_str(), id.c_str(), t.c_str(), finished);
          });
}

}  // namespace

AVPTTProxy& AVPTTProxy::GetInstance() {
    // A function-local static is initialised once even when several threads arrive together; the
    // others wait until the device and the request sender are installed. The instance is never
    // deleted, so completions can use it until the process ends.
    static AVPTTProxy* instance = [] {
        VYX_LOGI(kTag, "create ptt proxy.");
        // The manager records and plays through this platform's voice device and reaches the voice
        // service through its request sender; both are in place before anything reaches the manager.
        vyx::ptt::InstallPttAudioDeviceLinux();
        static auto* sender = new vyx::ptt::PttManagerRequestSender(Manager());
        Manager().SetRequestSender(sender);
        return new AVPTTProxy;
    }();
    return *instance;
}

void AVPTTProxy::start() {
    VYX_LOG(0, kTag, "[API]");
    m_started.store(true);
}

// The order matters. The gain, playback and cancel calls refuse to work once the started flag is
// down, so they come first and the flag falls after them. SetAppInfo and ApplyAuthBuffer have no
// such guard, so they can still empty the identity and ticket afterwards. The results of the
// earlier steps are ignored, which lets stopping go on when nothing plays or records.
int AVPTTProxy::stop() {
    VYX_LOG(0, kTag, "[API]");
    SetRecordingGain(100);
    SetPlayingGain(100);
    StopPlayFile();
    CancelRecording();
    Manager().StopTransfers();
    m_started.store(false);
    SetAppInfo("", "");
    return ApplyAuthBuffer("", 0);
}

int AVPTTProxy::SetAppInfo(const char* appId, const char* openId) {
    VYX_LOG(0, kTag, "[API]appid=%s, openid=%s", appId ? appId : "(null)", openId ? openId : "(null)");
    if (!appId || !openId) return AV_ERR_INVALID_ARGUMENT;
    const int ret = Manager().SetAppInfo(appId, openId);
    LogRetIfFailed(ret);
    return ret;
}

int AVPTTProxy::ApplyAuthBuffer(const char* data, int length) {
    VYX_LOG(0, kTag, "[API]len=%d", length);
    // A length of 0 with non-null data is valid and is how stop() empties the ticket. Negative
    // lengths must be refused before the cast, which would turn -1 into 4294967295.
    if (!data || length < 0) return AV_ERR_INVALID_ARGUMENT;
    return Manager().SetAuthBuffer(reinterpret_cast<const uint8_t*>(data), static_cast<uint32_t>(length));
}

int AVPTTProxy::SetAudioCategory(unsigned long category) {
    VYX_LOG(0, kTag, "[API]category=%lu", category);
    // The parameter is unsigned, so a negative number passed by a caller arrives as a huge value
    // and is refused by this one comparison.
    if (category > 1) return AV_ERR_INVALID_ARGUMENT;
    m_audioCategory.store(static_cast<int>(category));
    return 0;
}

int AVPTTProxy::SetRecordingGain(int gain) {
    VYX_LOG(0, kTag, "[API]vol :%d", gain);
    // The started check comes before the thread check, so a call from another thread before the
    // start gets 1101, not the wrong-thread code.
    if (!IsStarted()) {
        VYX_LOGE(kTag, "[API]SetRecordingGain failed ptt is Uninitialize");
        return AV_ERR_CONTEXT_NOT_START;
    }
    if (!util::IsOnMainThreadNow()) {
        VYX_LOGE(kTag, "[API]SetRecordingGain AV_ERR_NOT_ON_MAIN_THREAD");
        return AV_ERR_NOT_ON_MAIN_THREAD;
    }
    // Out-of-range gains are adjusted and not refused: 250 becomes 200 and -5 becomes 0, and the
    // caller still gets the manager's own result.
    return Manager().SetRecordingGain(std::clamp(gain, 0, 200));
}

int AVPTTProxy::SetPlayingGain(int gain) {
    VYX_LOG(0, kTag, "[API]vol :%d", gain);
    if (!IsStarted()) {
        VYX_LOGE(kTag, "[API]SetPlayingGain failed ptt is Uninitialize");
        return AV_ERR_CONTEXT_NOT_START;
    }
    if (!util::IsOnMainThreadNow()) {
        VYX_LOGE(kTag, "[API]SetPlayingGain AV_ERR_NOT_ON_MAIN_THREAD");
        return AV_ERR_NOT_ON_MAIN_THREAD;
    }
    // Same limits as the recording gain; 100 is the value that stop() restores for both.
    return Manager().SetPlayingGain(std::clamp(gain, 0, 200));
}

// Before the start this returns 0 and not an error code, because the return value is the gain
// itself; the log line tells the two cases apart.
int AVPTTProxy::GetRecordingGain() {
    if (!IsStarted()) {
        VYX_LOGE(kTag, "[API]GetRecordingGain failed ptt is Uninitialize");
        return 0;
    }
    return Manager().GetRecordingGain();
}

int AVPTTProxy::GetPlayingGain() {
    if (!IsStarted()) {
        VYX_LOGE(kTag, "[API]GetPlayingGain failed ptt is Uninitialize");
        return 0;
    }
    return Manager().GetPlayingGain();
}

// Levels follow the same rule as the gain getters: 0 before the start, otherwise the manager's
// current value.
int AVPTTProxy::GetRecordingLevel() {
    if (!IsStarted()) {
        VYX_LOGE(kTag, "[API]GetRecordingLevel failed ptt is Uninitialize");
        return 0;
    }
    return Manager().GetRecordingLevel();
}

int AVPTTProxy::GetPlayingLevel() {
    if (!IsStarted()) {
        VYX_LOGE(kTag, "[API]GetPlayingLevel failed ptt is Uninitialize");
        return 0;
    }
    return Manager().GetPlayingLevel();
}

int AVPTTProxy::SetMaxMessageLength(int ms) {
    VYX_LOG(0, kTag, "[API]time=%d", ms);
    if (!IsStarted()) {
        VYX_LOGE(kTag, "[API]SetMaxMessageLength failed ptt is Uninitialize");
        return AV_ERR_CONTEXT_NOT_START;
    }
    // This limit is refused when out of range, unlike the minimum time below: 999 gives 1004 and
    // leaves the old limit in place, while 1000 is accepted.
    if (ms < 1000 || ms > 180000) return AV_ERR_INVALID_ARGUMENT;
    Manager().SetMaxMessageLength(ms);
    return 0;
}

int AVPTTProxy::SetMinRecordTime(int ms) {
    VYX_LOG(0, kTag, "[API]time=%d", ms);
    if (!IsStarted()) {
        VYX_LOGE(kTag, "[API]SetMinRecordTime failed . ptt  Uninitialize");
        return AV_ERR_CONTEXT_NOT_START;
    }
    // Clamped, so 200000 is taken as 180000 and a negative time as 0, and the call still returns
    // 0.
    Manager().SetRecordMintimeOut(std::clamp(ms, 0, 180000));
    return 0;
}

int AVPTTProxy::SetStreamingRecTimeOut(int seconds) {
    VYX_LOG(0, kTag, "[API]time=%d", seconds);
    if (!IsStarted()) {
        VYX_LOGE(kTag, "[API]SetStreamingRecTimeOut failed . ptt  Uninitialize");
        return AV_ERR_CONTEXT_NOT_START;
    }
    // The unit is seconds, not milliseconds as in the two setters above: 1 becomes 2 and 45
    // becomes 30.
    Manager().SetStreamingRecTimeOut(std::clamp(seconds, 2, 30));
    return 0;
}

int AVPTTProxy::StartRecording(const char* filePath, RecordCallback callback) {
    VYX_LOG(0, kTag, "[API]filepath=%s, callback=%p", filePath ? filePath : "",
            reinterpret_cast<void*>(callback));
    if (!IsStarted()) {
        VYX_LOGE(kTag, "[API]startrecording failed ptt is Uninitialize");
        return AV_ERR_CONTEXT_NOT_START;
    }
    // The callback and the counter are set before the hop because the start can run at once and
    // complete before OnWorker returns. If the counter were raised afterwards, the completion
    // would find 0 and leave it, and the late raise would then keep IsRecording() true with
    // nothing running.
    CallbackSlots().record.store(callback);
    SetRecordingState(true);
    OnWorker("tag_ac_StartRecordingInternal",
             [path = Text(filePath)] { LogRetIfFailed(Manager().StartRecord(path, OnRecordFileComplete)); });
    return 0;
}

int AVPTTProxy::PauseRecording() {
    VYX_LOG(0, kTag, "[API]");
    if (!IsStarted()) {
        VYX_LOGE(kTag, "[API]PauseRecording failed . ptt  Uninitialize");
        return AV_ERR_CONTEXT_NOT_START;
    }
    // Pausing runs on the calling thread and does not touch the counter, so IsRecording() stays
    // true for a paused recording and StopRecording still returns 0 for it.
    return Manager().PauseRecording();
}

int AVPTTProxy::ResumeRecording() {
    VYX_LOG(0, kTag, "[API]");
    if (!IsStarted()) {
        VYX_LOGE(kTag, "[API]ResumeRecording failed . ptt  Uninitialize");
        return AV_ERR_CONTEXT_NOT_START;
    }
    return Manager().ResumeRecording();
}

int AVPTTProxy::StopRecording() {
    VYX_LOG(0, kTag, "[API]");
    if (!IsStarted()) {
        VYX_LOGE(kTag, "[API]AV_ERR_CONTEXT_NOT_START");
        return AV_ERR_CONTEXT_NOT_START;
    }
    // Read before the stop is handed over, because on the worker task the stop runs at once and
    // its completion may already have lowered the counter, which would make a good stop look like
    // 4104.
    const bool recording = IsRecording();
    OnWorker("tag_ac_StopRecordingInternal", [] { LogRetIfFailed(Manager().StopRecord()); });
    if (!recording) {
        VYX_LOGI(kTag, "[API]VOICE_RECORD_NOT_START");
        return kVoiceRecordNotStart;
    }
    return 0;
}

int AVPTTProxy::CancelRecording() {
    VYX_LOG(0, kTag, "[API]");
    if (!IsStarted()) {
        VYX_LOGE(kTag, "[API]AV_ERR_CONTEXT_NOT_START");
        return AV_ERR_CONTEXT_NOT_START;
    }
    // Cancelling calls the manager directly, without the worker hop used by StopRecording. It is
    // passed on even when the counter is 0; in that case the manager's result gives way to 4104.
    const int ret = Manager().CancelRecord();
    if (!IsRecording()) {
        VYX_LOGI(kTag, "[API]VOICE_RECORD_NOT_START");
        return kVoiceRecordNotStart;
    }
    SetRecordingState(false);
    LogRetIfFailed(ret);
    return ret;
}

int AVPTTProxy::UploadRecordedFile(const char* filePath, UploadCallback callback) {
    VYX_LOG(0, kTag, "[API]filepath=%s, callback=%p", filePath ? filePath : "",
            reinterpret_cast<void*>(callback));
    if (!IsStarted()) {
        VYX_LOGE(kTag, "[API]UploadRecordedFile failed ptt is Uninitialize");
        return AV_ERR_CONTEXT_NOT_START;
    }
    // Stored before the manager is called, since a result may come back before that call returns
    // and would otherwise go to the previous callback.
    CallbackSlots().upload.store(callback);
    // Uploads go to the manager on the calling thread. Its direct return value is logged and not
    // returned, so the application should rely on the callback for the outcome.
    LogRetIfFailed(Manager().UploadRecordedFile(Text(filePath), OnUploadComplete));
    return 0;
}

int AVPTTProxy::DownloadRecordedFile(const char* fileId, const char* filePath, DownloadCallback callback) {
    VYX_LOG(0, kTag, "[API]fileid=%s, filepath=%s, callback=%p", fileId ? fileId : "",
            filePath ? filePath : "", reinterpret_cast<void*>(callback));
    if (!IsStarted()) {
        VYX_LOGE(kTag, "[API]DownloadRecordedFile failed ptt is Uninitialize");
        return AV_ERR_CONTEXT_NOT_START;
    }
    CallbackSlots().download.store(callback);
    const std::string id = Text(fileId);
    const std::string path = Text(filePath);
    // Only storage addresses this deployment trusts may choose where a download comes from.
    std::string serviceHost = vyx::ptt::PTTManager::UrlHost();
    // Removes one trailing slash so the comparison works on the bare host: "host.example/" becomes
    // "host.example". The empty check is needed because back() on an empty string is undefined.
    if (!serviceHost.empty() && serviceHost.back() == '/') serviceHost.pop_back();
    if (id.empty() || path.empty() || !IsTrustedStorageId(id, serviceHost)) {
        // A refused request takes the normal completion path, so the application sees it in its
        // callback with empty texts while this call returns 0. The code 1004 passes through the
        // download translation like any other. On the main thread the callback runs before this
        // line returns.
        OnDownloadComplete(AV_ERR_INVALID_ARGUMENT, "", "", 0, 0);
        return 0;
    }
    Manager().DownloadVltFile(path, id, OnDownloadComplete);
    return 0;
}

int AVPTTProxy::PlayRecordedFile(const char* filePath, int voiceType, PlayCallback callback) {
    VYX_LOG(0, kTag, "[API]filepath=%s, voicetype=%d callback=%p", filePath ? filePath : "", voiceType,
            reinterpret_cast<void*>(callback));
    if (!IsStarted()) {
        VYX_LOGE(kTag, "[API]ptt is Uninitialize");
        return AV_ERR_CONTEXT_NOT_START;
    }
    // Checked before the slot and the flag are touched, so a refused call leaves the callback and
    // the state of a running playback as they were.
    if (voiceType < 0 || voiceType > 12) return AV_ERR_INVALID_ARGUMENT;
    CallbackSlots().play.store(callback);
    SetPlayState(true);
    OnWorker("tag_ac_StartPlayFileInternal", [path = Text(filePath), voiceType] {
        // The audio category is read when the task runs, so a change made between this call and
        // the hop still applies; the voice type is fixed at the time of the call.
        LogRetIfFailed(Manager().StartPlay(path, AVPTTProxy::GetInstance().GetAudioCategory(), voiceType,
                                           OnPlayFileComplete));
    });
    return 0;
}

int AVPTTProxy::StopPlayFile() {
    VYX_LOG(0, kTag, "[API]");
    if (!IsStarted()) {
        VYX_LOGE(kTag, "[API]StopPlayFile failed ptt is Uninitialize");
        return AV_ERR_CONTEXT_NOT_START;
    }
    // The flag is read before the stop for the same reason as in StopRecording. It is not cleared
    // here: the play completion does that, so IsPlaying() can remain true for a while after this
    // call.
    const bool playing = IsPlaying();
    OnWorker("tag_ac_StopPlayFileInternal", [] { LogRetIfFailed(Manager().StopPlay()); });
    return playing ? 0 : kVoicePlayNotStart;
}

int AVPTTProxy::SpeechToText(const char* fileId, const char* language, const char* translateLanguage,
                             SpeechToTextCallback callback) {
    VYX_LOG(0, kTag, "[API]fileid=%s, callback=%p", fileId ? fileId : "", reinterpret_cast<void*>(callback));
    if (!IsStarted()) {
        VYX_LOGE(kTag, "[API]SpeechToText failed ptt is Uninitialize");
        return AV_ERR_CONTEXT_NOT_START;
    }
    CallbackSlots().speech.store(callback);
    // A missing file id never reaches the manager. It is reported through the usual completion, so
    // it is translated and delivered like a service failure, and the call itself returns 0.
    if (!fileId || !*fileId) {
        OnSpeech2TextComplete(kSpeechNoFileId, "", "", 0);
        return 0;
    }
    // Both languages fall back separately: a null translation language means the default language,
    // not the source language. With "en-US" and null the manager gets "en-US" and "cmn-Hans-CN".
    Manager().SpeechToText(fileId, Language(language), Language(translateLanguage), OnSpeech2TextComplete);
    return 0;
}

int AVPTTProxy::StartRecordingWithStreamingRecognition(const char* filePath, const char* language,
                                                       const char* translateLanguage,
                                                       StreamingCallback callback) {
    VYX_LOG(0, kTag, "[API]filepath=%s, callback=%p", filePath ? filePath : "",
            reinterpret_cast<void*>(callback));
    if (!IsStarted()) {
        VYX_LOGE(kTag, "[API]StartRecordingWithStreamingRecognition failed ptt is Uninitialize");
        return AV_ERR_CONTEXT_NOT_START;
    }
    CallbackSlots().streaming.store(callback);
    // Streaming shares the counter with plain recording, so IsRecording(), StopRecording and
    // CancelRecording cover both kinds.
    SetRecordingState(true);
    OnWorker("tag_ac_StartRecordingWithStreamingRecognitionIntenal",
             [path = Text(filePath), src = std::string(Language(language)),
              dst = std::string(Language(translateLanguage))] {
                 LogRetIfFailed(Manager().StartRecordWithStreamingRecognition(
                     path, src, dst, OnRecordingWithStreamingRecognition));
             });
    return 0;
}

int AVPTTProxy::GetFileSize(const char* filePath) {
    if (!IsStarted()) {
        VYX_LOGE(kTag, "[API]GetFileSize failed ptt is Uninitialize");
        return AV_ERR_CONTEXT_NOT_START;
    }
    // The size is answered directly, with no callback or worker hop, and is narrowed to int; a
    // null path is passed on as an empty text.
    return static_cast<int>(Manager().GetVoiceFileSize(Text(filePath)));
}

int AVPTTProxy::GetVoiceFileDuration(const char* filePath) {
    if (!IsStarted()) {
        VYX_LOGE(kTag, "[API]GetVoiceFileDuration failed ptt is Uninitialize");
        return AV_ERR_CONTEXT_NOT_START;
    }
    return Manager().GetVoiceFileDuration(Text(filePath));
}

// Counts starts, not just on and off, because a refused start also completes. With one recording
// running, a second start raises the counter from 1 to 2, its refusal lowers it to 1, and
// IsRecording() stays true until the first one completes.
void AVPTTProxy::SetRecordingState(bool recording) {
    if (recording) {
        m_recordingCount.fetch_add(1);
        return;
    }
    // Never below 0: a completion without a start of ours leaves the counter alone.
    int count = m_recordingCount.load();
    // A failed exchange reloads count, so the test against 0 is repeated with the current value.
    // If two threads both read 1, one stores 0 and the other then sees 0 and stops. A separate
    // check and subtraction could reach -1, and the next start would then bring the counter only
    // to 0 and look as if nothing were recording.
    while (count > 0 && !m_recordingCount.compare_exchange_weak(count, count - 1)) {
    }
}

}  // namespace korvane::av
