#pragma once
// The process-wide voice-message manager: records and plays voice files through its audio engine,
// hands uploads, downloads, speech to text and streaming recognition to the voice-service sender,
// chunks a streaming recording, chooses the voice-service and speech-service hosts, and reports every
// outcome through the callback stored by the operation that started it.

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ptt/av_ptt_audio_engine.h"
#include "ptt/ptt_http_client.h"
#include "ptt/ptt_request_sender.h"

namespace vyx::ptt {

// Result codes of the manager (the engine's pass through unchanged).
inline constexpr int32_t kPttErrStreamingRuns = 1002;      // pause/resume while streaming runs
inline constexpr int32_t kPttErrInvalidArgument = 1004;    // upload with an empty path
inline constexpr int32_t kPttErrUploadFileAccess = 8193;   // the file to upload is missing, a folder or empty
inline constexpr int32_t kPttErrUploadCredentials = 8196;  // the upload-credentials request failed
inline constexpr int32_t kPttErrUploadNoAuth = 8200;       // upload without an auth buffer
inline constexpr int32_t kPttErrDownloadCredentials = 12293;  // the download-credentials request failed
inline constexpr int32_t kPttErrDownloadNoAuth = 12297;       // download without an auth buffer
inline constexpr int32_t kPttErrUuid = 32769;                 // no voice file name for streaming
inline constexpr int32_t kPttErrSpeechRequest = 32770;        // the speech request failed
inline constexpr int32_t kPttErrSpeechNoAuth = 32774;         // speech or streaming without an auth buffer
inline constexpr int32_t kPttErrStreamingAgain = 32786;       // streaming already running (callback)
inline constexpr int32_t kPttErrGeneral = 65536;              // no callback / no auth (return values)

// The deployment's overseas hosts.
inline constexpr char AV_AWS_DOMAIN_NAME[] = "ovs.vyxcloud.example";          // overseas voice service
inline constexpr char AV_AWS_DOMAIN_NAME_TEST[] = "ovst.vyxcloud.example";    // overseas test host
inline constexpr char AV_AWS_PTT_DOMAIN_NAME[] = "ovs-asr.vyxcloud.example";  // overseas speech service
// The path every voice-service command URL starts with after the host.
inline constexpr char URI_PREFIX[] = "v4/group_open_http_svc/";

// The callbacks; texts are valid only during the call.
using PttRecordCallback = void (*)(int32_t code, const char* path);
using PttPlayCallback = void (*)(int32_t code, const char* path);
using PttUploadCallback = void (*)(int32_t code, const char* path, const char* fileId, int32_t tokenMs,
                                   int32_t transferMs);
using PttDownloadCallback = void (*)(int32_t code, const char* path, const char* fileId, int32_t tokenMs,
                                     int32_t transferMs);
using PttSpeechToTextCallback = void (*)(int32_t code, const char* fileId, const char* text, int32_t ms);
using PttStreamingCallback = void (*)(int32_t code, const char* path, const char* fileUrl, const char* text,
                                      int32_t ms, bool last);

// The application's identity as the voice service sees it.
struct PTTAppInfo {
    std::string appId;        // "sdkappid"
    std::string accountType;  // "accounttype" (nothing sets it)
    std::string authBuffer;   // raw bytes, sent base64-encoded
    std::string openId;       // "identifier"
    std::string appIdAt3rd;   // "appidat3rd", the application id
};

class PTTManager : public IPTTHttpClientEvent, public SilkAudioManagerEvent {
public:
    // The HTTP clients, one per kind of traffic.
    enum ClientKind : int {
        kUploadCredentials = 0,
        kDownloadCredentials,
        kStorageUpload,
        kStorageDownload,
        kSpeechToText,
        kStreaming,
        kClientCount
    };

    // The single manager (built on first use, destroyed at exit).
    static PTTManager& GetInstance();

    // Stores the application and open id, chooses the hosts again and initialises the engine; 0.
    int32_t SetAppInfo(const std::string& appId, const std::string& openId);
    // Stores a copy of the auth buffer; 0.
    int32_t SetAuthBuffer(const uint8_t* data, uint32_t length);
    void Init();
    void Destroy();
    // Stops the voice-message requests in flight and joins the HTTP clients' threads (Uninit); later
    // requests start them again.
    void StopTransfers();

    // Records to path for at most the maximum message length; 0 or a code (also given to callback).
    int32_t StartRecord(const std::string& path, PttRecordCallback callback);
    // Records without storing a callback and without pausing the room's audio.
    int32_t StartRecord(const std::string& path);
    int32_t StopRecord();
    int32_t CancelRecord();
    // 1002 while streaming recognition runs, else the engine's answer.
    int32_t PauseRecording();
    int32_t ResumeRecording();
    bool IsRecording();
    int32_t GetRecordingLevel();
    int32_t GetPlayingLevel();
    int32_t SetRecordingGain(int32_t gain);
    int32_t SetPlayingGain(int32_t gain);
    int32_t GetRecordingGain();
    int32_t GetPlayingGain();

    // Plays a voice file; 20481 while recording; 0 or a code (also given to callback).
    int32_t StartPlay(const std::string& path, int32_t audioCategory, int32_t voiceType,
                      PttPlayCallback callback);
    int32_t StopPlay();
    int32_t GetVoiceFileDuration(const std::string& path);
    uint32_t GetVoiceFileSize(const std::string& path);

    // Records while posting the file in chunks for recognition; 0 or a code (also given to callback).
    int32_t StartRecordWithStreamingRecognition(const std::string& path, const std::string& sourceLanguage,
                                                const std::string& translateLanguage,
                                                PttStreamingCallback callback);
    void SpeechToText(const std::string& fileId, const std::string& sourceLanguage,
                      const std::string& translateLanguage, PttSpeechToTextCallback callback);
    void SetRecordMintimeOut(int32_t ms);
    void SetStreamingRecTimeOut(int32_t seconds);
    void SetMaxMessageLength(int32_t ms);
    int32_t UploadRecordedFile(const std::string& path, PttUploadCallback callback);
    void DownloadVltFile(const std::string& path, const std::string& fileId, PttDownloadCallback callback);

    // Appends bytes to the chunk buffer when the fill stays at most 3999 bytes; true when they fitted.
    bool copyMemToStreamBuffer(const uint8_t* data, uint32_t length);

    // Installs the voice-service sender (null: requests cannot be sent).
    void SetRequestSender(IPTTRequestSender* sender);
    // Chooses URL_HOST and URL_STREAM_HOST from the channel's custom hosts.
    void ChooseHosts();
    // The voice-service host and the speech-service host, each followed by "/".
    static std::string UrlHost();
    static std::string UrlStreamHost();

    // State the sender reads and reports through.
    PTTAppInfo AppInfo();
    IPTTHttpClient* HttpClient(ClientKind kind) { return m_clients[kind]; }
    PttUploadCallback UploadCallback() const { return m_fnUpload; }
    PttDownloadCallback DownloadCallback() const { return m_fnDownload; }
    PttSpeechToTextCallback SpeechToTextCallback() const { return m_fnSpeechToText; }
    PttStreamingCallback StreamingCallback() const { return m_fnStreaming; }
    int32_t LastStreamRecordResult();
    // The streaming recognition's source and translate languages; only while the streaming lock is
    // held, as it is during IPTTRequestSender::PostStreamChunk.
    std::pair<std::string, std::string> StreamLanguagesLocked() const {
        return {m_strSourceLanguage, m_strTranslateLanguage};
    }
    // The streaming recording's file path; only while the streaming lock is held, as above.
    const std::string& StreamPathLocked() const { return m_strStreamPath; }
    bool IsStreamingRunning();

    // IPTTHttpClientEvent.
    void OnFinish(const std::string& userData, int code, const std::string& url,
                  const std::string& response) override;
    // SilkAudioManagerEvent.
    void OnRecordComplete(int32_t code, bool flag, const std::string& path) override;
    void OnPlayComplete(bool first, bool second, const std::string& path) override;
    void OnCaptureMaxTime(bool reached, const std::string& path, int32_t recordedMs) override;
    void OnCaptureData(const uint8_t* data, uint32_t length) override;

    static constexpr uint32_t kStreamBufferBytes = 4000;  // chunk buffer
    static constexpr uint32_t kStreamPostAbove = 2000;    // a chunk goes out once the fill passes this
    static constexpr int32_t kDefaultMaxMessageMs = 58000;

    PTTManager(const PTTManager&) = delete;
    PTTManager& operator=(const PTTManager&) = delete;

private:
    PTTManager();
    ~PTTManager() override;
    // Posts the fill bytes as a chunk (under m_streamLock) when a sender exists.
    void PostStreamBufferLocked(bool last, const char* userData);
    bool HasAuthBuffer();

    std::mutex m_infoLock;  // application information and the sender
    PTTAppInfo m_appInfo;
    IPTTRequestSender* m_pSender = nullptr;
    AVPTTAudioEngine m_engine;
    std::array<IPTTHttpClient*, kClientCount> m_clients{};
    int32_t m_nMaxMessageMs = kDefaultMaxMessageMs;

    PttRecordCallback m_fnRecord = nullptr;
    PttUploadCallback m_fnUpload = nullptr;
    PttDownloadCallback m_fnDownload = nullptr;
    PttPlayCallback m_fnPlay = nullptr;
    PttSpeechToTextCallback m_fnSpeechToText = nullptr;
    PttStreamingCallback m_fnStreaming = nullptr;

    // Millisecond ticks.
    uint32_t m_nUploadStart = 0, m_nDownloadStart = 0, m_nSpeechStart = 0, m_nStreamPost = 0;
    std::string m_strLastUploadPath, m_strLastDownloadPath;

    std::mutex m_streamLock;  // the streaming state below
    bool m_bStreamRunning = false;
    int32_t m_nLastRecordResult = 0;
    std::array<uint8_t, kStreamBufferBytes> m_streamBuffer{};
    uint32_t m_nStreamFill = 0;
    std::string m_strStreamFileName;
    int32_t m_nStreamSeq = 0;
    std::string m_strStreamPath, m_strSourceLanguage, m_strTranslateLanguage;
};

}  // namespace vyx::ptt
