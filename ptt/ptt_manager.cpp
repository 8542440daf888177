/*
 * Turns voice-message commands into work for the audio engine or the request sender and routes the
 * outcomes back. A command checks its preconditions, stores its callback and then starts the work;
 * engine events return through the On... methods, while HTTP answers pass through OnFinish to the
 * sender, which fetches the stored callbacks with the getters. Requests need an auth buffer and a
 * sender to be set first. m_infoLock guards identity and sender, m_streamLock the streaming state;
 * where both are needed, m_streamLock is taken first. Application callbacks run with neither lock
 * held.
 */
#include "ptt/ptt_manager.h"

#include <cstring>

#include "cloud/im_channel.h"
#include "platform/settings/settings.h"
#include "ptt/jx_silk_file.h"
#include "ptt/ptt_interruption_handler.h"
#include "ptt/ptt_main_thread.h"
#include "ptt/ptt_util.h"
#include "runtime/base/xp_time.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/main_thread_help.h"

namespace vyx::ptt {
namespace {

using korvane::av::IMChannel;
using korvane::av::MainThreadHelp;

// Guards the two host strings below, which start with the configured defaults and keep them until
// ChooseHosts finds a custom host.
std::mutex g_hostLock;
std::string g_urlHost = vyx::settings::PttHost() + "/";
std::string g_urlStreamHost = vyx::settings::PttSpeechHost() + "/";

uint32_t Tick() {
    // The cut to 32 bits wraps after about 49.7 days of milliseconds; an unsigned difference of
    // two ticks stays right across one wrap.
    return static_cast<uint32_t>(xp_gettickcount());
}

bool OnMainThread() {
    auto* main = MainThreadHelp::GetInstance();
    // A main thread id of 0 counts as not yet known and gives false, so the caller queues its work
    // instead of running it on an unconfirmed thread.
    return main->GetMainThreadId() != 0 && main->GetMainThreadId() == korvane::av::CurrentThreadId();
}

}  // namespace

PTTManager& PTTManager::GetInstance() {
    static PTTManager manager;
    return manager;
}

PTTManager::PTTManager() {
    for (auto& client : m_clients) {
        client = IPTTHttpClient::Create();
        // Create may give null, so every use of a client in this class tests the pointer first.
        // The manager registers itself here, which is what brings the answers to OnFinish.
        if (client) client->SetCallback(this);
    }
    ChooseHosts();
}

PTTManager::~PTTManager() {
    // The engine goes first, so that an event it raises while shutting down still finds the HTTP
    // clients in place.
    m_engine.Destroy();
    for (auto& client : m_clients) {
        IPTTHttpClient::Destroy(client);
        client = nullptr;
    }
}

// s_CustomACCHost only selects the first branch; the hosts themselves come from the two domain
// strings. Otherwise s_CustomHost serves both hosts, with AV_AWS_DOMAIN_NAME replaced by
// AV_AWS_PTT_DOMAIN_NAME and other names taken as they are. With both settings empty the strings
// keep their current values, so an earlier choice is not reset to the defaults.
void PTTManager::ChooseHosts() {
    std::lock_guard<std::mutex> guard(g_hostLock);
    if (!IMChannel::s_CustomACCHost.empty()) {
        g_urlStreamHost = IMChannel::s_CustomDomainSpeechHost + "/";
        g_urlHost = IMChannel::s_CustomAccDomainLornHost + "/";
    } else if (!IMChannel::s_CustomHost.empty()) {
        const std::string& custom = IMChannel::s_CustomHost;
        std::string host = custom;
        if (custom == AV_AWS_DOMAIN_NAME)
            host = AV_AWS_PTT_DOMAIN_NAME;
        else if (custom == AV_AWS_DOMAIN_NAME_TEST)
            host = AV_AWS_DOMAIN_NAME_TEST;
        g_urlHost = host + "/";
        g_urlStreamHost = host + "/";
    }
}

std::string PTTManager::UrlHost() {
    std::lock_guard<std::mutex> guard(g_hostLock);
    return g_urlHost;
}

std::string PTTManager::UrlStreamHost() {
    std::lock_guard<std::mutex> guard(g_hostLock);
    return g_urlStreamHost;
}

int32_t PTTManager::SetAppInfo(const std::string& appId, const std::string& openId) {
    {
        std::lock_guard<std::mutex> guard(m_infoLock);
        m_appInfo.appId = appId;
        m_appInfo.appIdAt3rd = appId;
        m_appInfo.openId = openId;
    }
    VYX_LOGI("VYX", "SetAppInfo appid = %s openid = %s", appId.c_str(), openId.c_str());
    // The constructor may have run before the custom hosts were set, so they are read again here.
    // m_infoLock is already released, which keeps it from being held across the engine's start.
    ChooseHosts();
    m_engine.Init(this);
    return 0;
}

int32_t PTTManager::SetAuthBuffer(const uint8_t* data, uint32_t length) {
    std::lock_guard<std::mutex> guard(m_infoLock);
    // The buffer is raw bytes, so the length decides its size and zero bytes are kept. Null data
    // stores an empty buffer, which HasAuthBuffer reports as no authorisation.
    m_appInfo.authBuffer.assign(reinterpret_cast<const char*>(data), data ? length : 0);
    return 0;
}

PTTAppInfo PTTManager::AppInfo() {
    std::lock_guard<std::mutex> guard(m_infoLock);
    return m_appInfo;
}

bool PTTManager::HasAuthBuffer() {
    std::lock_guard<std::mutex> guard(m_infoLock);
    return !m_appInfo.authBuffer.empty();
}

void PTTManager::SetRequestSender(IPTTRequestSender* sender) {
    std::lock_guard<std::mutex> guard(m_infoLock);
    m_pSender = sender;
}

void PTTManager::Init() {
    m_engine.Init(this);
}

void PTTManager::Destroy() {
    m_engine.Destroy();
}

void PTTManager::StopTransfers() {
    for (IPTTHttpClient* client : m_clients)
        if (client) client->Shutdown();
}

// The callback is stored and the room paused before the engine starts, so both are in place when
// OnRecordComplete arrives. That event undoes the pause of a successful start; a failed start
// undoes it here and reports the code both to the callback and as the return value.
int32_t PTTManager::StartRecord(const std::string& path, PttRecordCallback callback) {
    m_fnRecord = callback;
    PTTInterruptionHandler::getInstance().PauseAudio();
    const int32_t result = m_engine.RecordToFile(path, m_nMaxMessageMs, kRecordModelFile);
    if (result != 0) {
        VYX_LOGE("VYX", "StartRecord :%s", path.c_str());
        PTTInterruptionHandler::getInstance().ResumeAudio();
        if (callback) callback(result, path.c_str());
    }
    return result;
}

int32_t PTTManager::StartRecord(const std::string& path) {
    return m_engine.RecordToFile(path, m_nMaxMessageMs, kRecordModelFile);
}

int32_t PTTManager::StopRecord() {
    return m_engine.StopRecord(false);
}

int32_t PTTManager::CancelRecord() {
    // The engine is stopped before m_streamLock is taken, because OnCaptureData and
    // OnRecordComplete take the same non-recursive lock and could otherwise deadlock with the
    // stop.
    const int32_t result = m_engine.StopRecord(true);
    std::lock_guard<std::mutex> guard(m_streamLock);
    m_bStreamRunning = false;
    return result;
}

bool PTTManager::IsStreamingRunning() {
    std::lock_guard<std::mutex> guard(m_streamLock);
    return m_bStreamRunning;
}

int32_t PTTManager::LastStreamRecordResult() {
    std::lock_guard<std::mutex> guard(m_streamLock);
    return m_nLastRecordResult;
}

int32_t PTTManager::PauseRecording() {
    if (IsStreamingRunning()) return kPttErrStreamingRuns;
    return m_engine.PauseRecording();
}

int32_t PTTManager::ResumeRecording() {
    if (IsStreamingRunning()) return kPttErrStreamingRuns;
    return m_engine.ResumeRecording();
}

bool PTTManager::IsRecording() {
    return m_engine.IsRecording();
}
int32_t PTTManager::GetRecordingLevel() {
    return m_engine.GetRecordingLevel();
}
int32_t PTTManager::GetPlayingLevel() {
    return m_engine.GetPlayingLevel();
}

int32_t PTTManager::SetRecordingGain(int32_t gain) {
    VYX_LOGI("VYX", "RecordingGain:%d", gain);
    return m_engine.SetRecordingGain(gain);
}

int32_t PTTManager::SetPlayingGain(int32_t gain) {
    VYX_LOGI("VYX", "PlayGain = %d", gain);
    return m_engine.SetPlayingGain(gain);
}

int32_t PTTManager::GetRecordingGain() {
    return m_engine.GetRecordingGain();
}
int32_t PTTManager::GetPlayingGain() {
    return m_engine.GetPlayingGain();
}

int32_t PTTManager::StartPlay(const std::string& path, int32_t audioCategory, int32_t voiceType,
                              PttPlayCallback callback) {
    // The refusal comes before m_fnPlay and the pause count are touched, so there is nothing to
    // undo and the recording's own pause stays as it was.
    if (m_engine.IsRecording()) {
        if (callback) callback(kPttErrPlayRefused, path.c_str());
        return kPttErrPlayRefused;
    }
    m_fnPlay = callback;
    // PauseZOFT rather than PauseAudio, since the latter would also call StopPlay. OnPlayComplete
    // gives the matching resume, or the error branch below when playback does not start.
    PTTInterruptionHandler::getInstance().PauseZOFT();
    const int32_t result = m_engine.StartPlayback(path, audioCategory, voiceType);
    if (result != 0) {
        VYX_LOGE("VYX", "play silk file, nPlayRet=%d, path=%s", result, path.c_str());
        PTTInterruptionHandler::getInstance().ResumeAudio();
        if (callback) callback(result, path.c_str());
    }
    return result;
}

int32_t PTTManager::StopPlay() {
    return m_engine.StopPlayback();
}

int32_t PTTManager::GetVoiceFileDuration(const std::string& path) {
    VYX_LOGI("VYX", "GetVoiceFileDuration path:%s", path.c_str());
    return m_engine.GetVoiceFileDuration(path);
}

uint32_t PTTManager::GetVoiceFileSize(const std::string& path) {
    VYX_LOGI("VYX", "GetVoiceFileSize path:%s", path.c_str());
    return m_engine.GetVoiceFileSize(path);
}

int32_t PTTManager::StartRecordWithStreamingRecognition(const std::string& path,
                                                        const std::string& sourceLanguage,
                                                        const std::string& translateLanguage,
                                                        PttStreamingCallback callback) {
    // Recognition results are delivered only through the callback, so a start without one is
    // turned down.
    if (!callback) return kPttErrGeneral;
    {
        std::unique_lock<std::mutex> guard(m_streamLock);
        if (m_bStreamRunning) {
            // The lock is released before the callback, which may then call IsStreamingRunning or
            // other methods that take it. The callback's code and the returned code differ here:
            // kPttErrStreamingAgain against kPttErrAlreadyInState.
            guard.unlock();
            callback(kPttErrStreamingAgain, path.c_str(), "", "", 0, true);
            VYX_LOGE("VYX", "Streaming Recognition is Runing");
            return kPttErrAlreadyInState;
        }
    }
    if (!HasAuthBuffer()) {
        callback(kPttErrSpeechNoAuth, path.c_str(), "", "", 0, true);
        VYX_LOGE("VYX", "SDK is not install");
        return kPttErrGeneral;
    }
    if (path.empty()) {
        callback(kPttErrEmptyRecordPath, path.c_str(), sourceLanguage.c_str(), translateLanguage.c_str(), 0,
                 true);
        VYX_LOGE("VYX", "Streaming recognition with an empty file path");
        return kPttErrEmptyRecordPath;
    }
    VYX_LOGI("VYX", "Streaming filePath = %s,language = %s,translateLanguage = %s", path.c_str(),
             sourceLanguage.c_str(), translateLanguage.c_str());
    char fileName[256] = {};
    {
        // The whole streaming state is set up before RecordToFile, because captured data can
        // arrive as soon as the engine runs and OnCaptureData discards it while m_bStreamRunning
        // is false.
        std::lock_guard<std::mutex> guard(m_streamLock);
        m_bStreamRunning = true;
        m_nLastRecordResult = 0;
        m_fnStreaming = callback;
        m_streamBuffer.fill(0);
        // The first chunk opens with the silk header, as a silk file does; the captured bytes
        // follow it. Later chunks start at fill 0 and carry no header.
        std::memcpy(m_streamBuffer.data(), kSilkHeader, kSilkHeaderBytes);
        m_nStreamFill = kSilkHeaderBytes;
        if (!PTTUtil::GenerateUUID(fileName, sizeof fileName)) {
            m_bStreamRunning = false;
        } else {
            m_strStreamFileName = fileName;
            m_strStreamPath = path;
            m_strSourceLanguage = sourceLanguage;
            m_strTranslateLanguage = translateLanguage;
            m_nStreamSeq = 0;
        }
    }
    // An empty name stands for a failed GenerateUUID. It is tested outside the block so that the
    // callback runs without m_streamLock.
    if (fileName[0] == '\0') {
        callback(kPttErrUuid, path.c_str(), "", "", 0, true);
        return kPttErrGeneral;
    }
    PTTInterruptionHandler::getInstance().PauseAudio();
    const int32_t result = m_engine.RecordToFile(path, m_nMaxMessageMs, kRecordModelStreaming);
    if (result != 0) {
        VYX_LOGE("VYX", "Start Streaming failed nErrCode=%d", result);
        {
            // The running flag is cleared before the callback, so the callback may start streaming
            // again at once.
            std::lock_guard<std::mutex> guard(m_streamLock);
            m_bStreamRunning = false;
        }
        PTTInterruptionHandler::getInstance().ResumeAudio();
        callback(result, path.c_str(), "", "", 0, true);
    }
    return result;
}

void PTTManager::SpeechToText(const std::string& fileId, const std::string& sourceLanguage,
                              const std::string& translateLanguage, PttSpeechToTextCallback callback) {
    if (!HasAuthBuffer()) {
        if (callback) callback(kPttErrSpeechNoAuth, fileId.c_str(), "", 0);
        return;
    }
    m_nSpeechStart = Tick();
    m_fnSpeechToText = callback;
    IPTTRequestSender* sender = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_infoLock);
        // The pointer is copied under m_infoLock and used after its release, because the sender
        // may call AppInfo, which takes the same lock. UploadRecordedFile, DownloadVltFile and
        // OnFinish do likewise.
        sender = m_pSender;
    }
    const int32_t result =
        sender ? sender->SendSpeechToText(fileId, sourceLanguage, translateLanguage) : kPttErrSpeechRequest;
    if (result != 0 && callback) callback(result, fileId.c_str(), "", 0);
}

void PTTManager::SetRecordMintimeOut(int32_t ms) {
    m_engine.SetMinRecordTime(ms);
}

void PTTManager::SetStreamingRecTimeOut(int32_t seconds) {
    if (m_clients[kStreaming]) m_clients[kStreaming]->SetStreamRecTimeOutInSec(seconds);
}

void PTTManager::SetMaxMessageLength(int32_t ms) {
    VYX_LOGI("VYX", "nMsTime = %d", ms);
    // The engine receives the limit when a recording starts, so a new value applies from the next
    // recording on.
    m_nMaxMessageMs = ms;
}

int32_t PTTManager::UploadRecordedFile(const std::string& path, PttUploadCallback callback) {
    m_fnUpload = callback;
    m_nUploadStart = Tick();
    int32_t result = 0;
    char fileName[256] = {};
    // The checks run in this order and the first failure decides the code: a missing file gives
    // 8193 even when the auth buffer is missing too. All failures meet at the single callback
    // below; a result of 0 means only that the credentials request was handed over, and the sender
    // reports the outcome later.
    if (path.empty()) {
        VYX_LOGE("VYX", "AV_ERR_INVALID_ARGUMENT");
        result = kPttErrInvalidArgument;
    } else if (!PTTUtil::PathFileExit(path)) {
        VYX_LOGE("VYX", "VOICE_UPLOAD_FILE_ACCESSERROR");
        result = kPttErrUploadFileAccess;
    } else if (!HasAuthBuffer()) {
        VYX_LOGE("VYX", "SDK is not install");
        result = kPttErrUploadNoAuth;
    } else if (!PTTUtil::GenerateUUID(fileName, sizeof fileName)) {
        VYX_LOGE("VYX", "GenerateUUID error");
        result = kPttErrGeneral;
    } else {
        m_strLastUploadPath = path;
        IPTTRequestSender* sender = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_infoLock);
            sender = m_pSender;
        }
        result = sender ? sender->SendUploadCredentials(path, fileName) : kPttErrUploadCredentials;
    }
    if (result != 0 && callback) callback(result, path.c_str(), "", 0, 0);
    return result;
}

void PTTManager::DownloadVltFile(const std::string& path, const std::string& fileId,
                                 PttDownloadCallback callback) {
    m_nDownloadStart = Tick();
    m_fnDownload = callback;
    // Nothing is returned to the caller, so the callback is the only way a failure becomes known.
    if (!HasAuthBuffer()) {
        VYX_LOGE("VYX", "SDK is not install");
        if (callback) callback(kPttErrDownloadNoAuth, path.c_str(), fileId.c_str(), 0, 0);
        return;
    }
    m_strLastDownloadPath = path;
    IPTTRequestSender* sender = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_infoLock);
        sender = m_pSender;
    }
    const int32_t result =
        sender ? sender->SendDownloadCredentials(path, fileId) : kPttErrDownloadCredentials;
    if (result != 0 && callback) callback(result, path.c_str(), fileId.c_str(), 0, 0);
}

// Takes no lock itself; OnCaptureData calls it with m_streamLock held. Bytes are copied whole or
// not at all: at a fill of 2000, 1999 bytes fit (3999) and 2000 do not. Since OnCaptureData leaves
// the fill at 2000 or less, a packet of up to 1999 bytes finds room there.
bool PTTManager::copyMemToStreamBuffer(const uint8_t* data, uint32_t length) {
    if (!data || m_nStreamFill + length > kStreamBufferBytes - 1) return false;
    std::memcpy(m_streamBuffer.data() + m_nStreamFill, data, length);
    m_nStreamFill += length;
    return true;
}

void PTTManager::PostStreamBufferLocked(bool last, const char* userData) {
    IPTTRequestSender* sender = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_infoLock);
        sender = m_pSender;
    }
    if (!sender) return;
    m_nStreamPost = Tick();
    // This runs with m_streamLock held, so the sender must read the languages and path through the
    // ...Locked getters; IsStreamingRunning or LastStreamRecordResult would deadlock here. The
    // file name stays the same for the whole recording, and the sequence number, from 0 upwards,
    // orders its chunks.
    sender->PostStreamChunk(m_streamBuffer.data(), m_nStreamFill, m_strStreamFileName, m_nStreamSeq, last,
                            userData);
    ++m_nStreamSeq;
}

void PTTManager::OnCaptureData(const uint8_t* data, uint32_t length) {
    std::lock_guard<std::mutex> guard(m_streamLock);
    if (!m_bStreamRunning) return;
    copyMemToStreamBuffer(data, length);
    // A fill of exactly 2000 still waits; 2001 goes out as one chunk and the buffer starts again
    // from 0.
    if (m_nStreamFill > kStreamPostAbove) {
        PostStreamBufferLocked(false, "convert_voice_to_text_stream_is_runnign");
        m_nStreamFill = 0;
        m_streamBuffer.fill(0);
    }
}

void PTTManager::OnRecordComplete(int32_t code, bool, const std::string& path) {
    // Matches the pause made when the recording started, for plain and streaming recordings alike,
    // and comes before any callback so that a new recording started there pauses the room afresh.
    PTTInterruptionHandler::getInstance().ResumeAudio();
    bool streaming = false;
    {
        std::lock_guard<std::mutex> guard(m_streamLock);
        streaming = m_bStreamRunning;
    }
    if (!streaming) {
        if (m_fnRecord) m_fnRecord(code, path.c_str());
        return;
    }
    VYX_LOGI("VYX", "isRunningStream OnRecordComplete %d", code);
    PttStreamingCallback callback = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_streamLock);
        m_nLastRecordResult = code;
        // The last chunk is posted even when the fill is 0, as happens right after a full chunk
        // went out, because it carries the last flag. A recording that was too short posts none,
        // so its final report is made directly below.
        if (code != kPttErrTooShort) PostStreamBufferLocked(true, "convert_voice_to_text_stream");
        m_streamBuffer.fill(0);
        m_nStreamFill = 0;
        callback = m_fnStreaming;
    }
    if (code == kPttErrTooShort) {
        VYX_LOGI("VYX", "record too short");
        if (callback) callback(kPttErrTooShort, path.c_str(), "", "", 0, true);
    }
    // The flag falls only after the closing work, so a new streaming start is refused until the
    // buffer has been posted and cleared.
    std::lock_guard<std::mutex> guard(m_streamLock);
    m_bStreamRunning = false;
}

void PTTManager::OnPlayComplete(bool, bool, const std::string& path) {
    VYX_LOGI("VYX", "PTTManager OnPlayComplete");
    // Resuming first lets the callback start the next file: the count goes from 1 to 0 and back to
    // 1.
    PTTInterruptionHandler::getInstance().ResumeAudio();
    if (m_fnPlay) m_fnPlay(0, path.c_str());
}

void PTTManager::OnCaptureMaxTime(bool reached, const std::string& path, int32_t recordedMs) {
    // The stop is made on the main thread. On another thread the call queues itself with copies of
    // its arguments, and the queued run then takes this branch, ending the recording just as
    // StopRecord does.
    if (OnMainThread()) {
        m_engine.StopRecord(false);
        return;
    }
    PttRunOnMainThread("tag_ac_PTTManagerOnCaptureMaxTime",
                       [this, reached, path, recordedMs] { OnCaptureMaxTime(reached, path, recordedMs); });
}

void PTTManager::OnFinish(const std::string& userData, int code, const std::string& url,
                          const std::string& response) {
    IPTTRequestSender* sender = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_infoLock);
        sender = m_pSender;
    }
    // With no sender installed the answer is dropped.
    if (sender) sender->OnFinish(userData, code, url, response);
}

}  // namespace vyx::ptt
