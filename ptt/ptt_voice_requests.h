#pragma once
// PttVoiceRequests: every HTTP exchange of the voice-message manager with the voice service, the
// speech service and object storage: request URLs and bodies, the user data that travels with each
// request, the routing of completions in OnFinish and what each reply leads to (a transfer, a text,
// a partial recognition result) with the result code of every failure. The manager owns one, gives
// it its six clients and the flow's callback when it starts a flow; each flow ends with one callback.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "ptt/ptt_http_client.h"

namespace vyx::ptt {

// Result codes of the voice-service flows.
enum PttVoiceCode : int {
    kVoiceUploadStoreFail = 8195,       // the object store refused or failed the upload
    kVoiceUploadTokenNetFail = 8196,    // upload credentials: transfer failed or empty reply
    kVoiceUploadDecodeFail = 8198,      // upload credentials: reply not a JSON object
    kVoiceDownloadSignNetFail = 12293,  // download credentials: transfer failed or empty reply
    kVoiceDownloadDecodeFail = 12295,   // download credentials: reply not a JSON object
    kVoiceS2tNetFail = 32770,           // speech to text: transfer failed or empty reply
    kVoiceS2tDecodeFail = 32772,        // speech to text: reply not a JSON object
};

// The identity every voice-service request carries.
struct PttAppInfo {
    std::string appId;        // "sdkappid"
    std::string accountType;  // "accounttype" (nothing sets it)
    std::string authBuffer;   // raw bytes, sent base64-encoded
    std::string openId;       // "identifier"
    std::string appIdAt3rd;   // "appidat3rd"
};

// (code, file path, file id, credentials ms, transfer ms).
using PttVoiceTransferFn = std::function<void(int, const std::string&, const std::string&, int, int)>;
// (code, file id, text, ms).
using PttVoiceSpeechFn = std::function<void(int, const std::string&, const std::string&, int)>;
// (code, file path, file URL, text, ms since the last chunk was posted, last).
using PttVoiceStreamFn =
    std::function<void(int, const std::string&, const std::string&, const std::string&, int, bool)>;

// The six clients, one per kind of traffic (not owned).
struct PttVoiceClients {
    IPTTHttpClient* uploadCredentials = nullptr;
    IPTTHttpClient* downloadCredentials = nullptr;
    IPTTHttpClient* storageUpload = nullptr;
    IPTTHttpClient* storageDownload = nullptr;
    IPTTHttpClient* speechToText = nullptr;
    IPTTHttpClient* streaming = nullptr;
};

class PttVoiceRequests : public IPTTHttpClientEvent {
public:
    static constexpr const char* kUriPrefix = "v4/group_open_http_svc/";

    // clients: with takeCallbacks each one's completions come back here (SetCallback is called on
    // each, so a completion whose user data cannot be read still ends its client's flow); without it
    // their owner forwards the completions to OnFinish.
    explicit PttVoiceRequests(const PttVoiceClients& clients, bool takeCallbacks = true);
    ~PttVoiceRequests() override;
    PttVoiceRequests(const PttVoiceRequests&) = delete;
    PttVoiceRequests& operator=(const PttVoiceRequests&) = delete;

    void SetAppInfo(const PttAppInfo& info);
    // Hosts, each followed by "/": the voice service's and the speech service's.
    void SetHosts(const std::string& urlHost, const std::string& streamHost);
    // Whether the S3 variants of upload and download are taken.
    void SetUseS3(bool useS3);
    // The SDK version text sent as "version".
    void SetVersion(const std::string& version);

    // base + prefix + command + "?" + the query of the request's identity.
    std::string getUrl(const std::string& base, const std::string& command) const;
    // The URL of one streaming chunk (seq from 0; last marks the final chunk).
    std::string getStreamUrl(const std::string& voiceFileName, int seq, bool last,
                             const std::string& srcLanguage, const std::string& translateLanguage) const;

    // Upload flow: asks for credentials (body {"voice_filename": uuid}), then transfers the file.
    void RequestUpload(const std::string& path, const std::string& uuid, PttVoiceTransferFn callback);
    // Download flow: asks for credentials (body {"voice_url": fileId}), then fetches to path.
    void RequestDownload(const std::string& path, const std::string& fileId, PttVoiceTransferFn callback);
    // Speech-to-text of an uploaded file.
    void RequestSpeechToText(const std::string& fileId, const std::string& srcLanguage,
                             const std::string& translateLanguage, PttVoiceSpeechFn callback);
    // Streaming flow: the callback of every chunk's reply, and the recording's result (a non-zero
    // result replaces the failure codes of the replies).
    void SetStreamingCallback(PttVoiceStreamFn callback);
    void SetLastRecordResult(int code);
    // Posts one chunk of the voice file being recorded at path.
    void PostStreamChunk(const std::string& path, const std::string& voiceFileName, int seq, bool last,
                         const std::string& srcLanguage, const std::string& translateLanguage,
                         const char* bytes, int length);

    // The completion of every request (through any client).
    void OnFinish(const std::string& userData, int code, const std::string& url,
                  const std::string& response) override;

private:
    enum class Flow {
        kAny,
        kUploadCredentials,
        kDownloadCredentials,
        kStorageUpload,
        kStorageDownload,
        kSpeechToText,
        kStreaming
    };
    // One client's sink: tells OnFinish which flow a completion belongs to, so a completion whose
    // user data cannot be read still ends its flow.
    class ClientSink : public IPTTHttpClientEvent {
    public:
        ClientSink(PttVoiceRequests& owner, Flow flow) : m_owner(owner), m_flow(flow) {}
        void OnFinish(const std::string& userData, int code, const std::string& url,
                      const std::string& response) override {
            m_owner.Route(m_flow, userData, code, url, response);
        }

    private:
        PttVoiceRequests& m_owner;
        Flow m_flow;
    };

    void Route(Flow flow, const std::string& userData, int code, const std::string& url,
               const std::string& response);
    // Ends flow with its decode code: the completion could not be attributed to a request.
    void EndUnreadable(Flow flow);

    void HandleGetUploadSig(const std::string& path, int code, const std::string& response, bool s3);
    void HandleUploadVlt(const std::string& path, int code, const std::string& response);
    void HandleUploadS3(const std::string& path, int code, const std::string& url);
    void HandleGetDownloadSig(const std::string& fileId, int code, const std::string& path,
                              const std::string& response, bool s3);
    void HandleDownloadVlt(int code, const std::string& response, const std::string& fileId);
    void HandleTranslateSpeech(const std::string& fileId, int code, const std::string& response);
    void HandleStreamTotext(const std::string& path, int code, const std::string& response, bool last);

    void CallUpload(int code, const std::string& path, const std::string& fileId, bool withTimes);
    void CallDownload(int code, const std::string& path, const std::string& fileId, bool withTimes);
    std::string AuthBufferValue() const;

    PttVoiceClients m_clients;
    bool m_takeCallbacks;
    ClientSink m_sinks[6];
    mutable std::mutex m_lock;  // guards everything below
    PttAppInfo m_info;
    std::string m_urlHost;
    std::string m_streamHost;
    std::string m_version;
    bool m_useS3 = false;
    PttVoiceTransferFn m_upload;
    PttVoiceTransferFn m_download;
    PttVoiceSpeechFn m_speechToText;
    PttVoiceStreamFn m_streaming;
    int m_lastRecordResult = 0;
    std::string m_lastUploadPath;
    std::string m_lastDownloadPath;
    uint32_t m_uploadStart = 0;        // ms ticks
    uint32_t m_uploadReply = 0;        // ms ticks of the upload-credentials reply
    uint32_t m_downloadStart = 0;      // ms ticks
    uint32_t m_downloadReply = 0;      // ms ticks of the download-credentials reply
    uint32_t m_speechToTextStart = 0;  // ms ticks
    uint32_t m_lastStreamPost = 0;     // ms ticks
};

}  // namespace vyx::ptt
