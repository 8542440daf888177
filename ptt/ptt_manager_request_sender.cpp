/*
 * Hands the manager's voice-service requests to one PttVoiceRequests object and brings their
 * outcomes back through the callbacks stored in the manager. The request methods first refresh
 * that object's settings with Sync and then pass their arguments on; replies come in through
 * OnFinish. The completion lambdas look the callback up only when they run and hold a bare pointer
 * to this sender, so the sender and its manager must outlive the requests in flight.
 */
#include "ptt/ptt_manager_request_sender.h"

#include <json/json.h>

#include "cloud/im_channel.h"
#include "runtime/sdk/version_help.h"

namespace vyx::ptt {

PttManagerRequestSender::PttManagerRequestSender(PTTManager& manager)
    : m_manager(manager),
      // The manager keeps its clients' completions and forwards them here.
      m_requests(
          {manager.HttpClient(PTTManager::kUploadCredentials),
           manager.HttpClient(PTTManager::kDownloadCredentials),
           manager.HttpClient(PTTManager::kStorageUpload), manager.HttpClient(PTTManager::kStorageDownload),
           manager.HttpClient(PTTManager::kSpeechToText), manager.HttpClient(PTTManager::kStreaming)},
          false) {
    // Set once here because PostStreamChunk hands over no completion of its own: streaming results
    // go through this one function.
    m_requests.SetStreamingCallback([this](int code, const std::string& path, const std::string& url,
                                           const std::string& text, int ms, bool last) {
        // With no callback stored the result is dropped. The C pointers are backed by the
        // arguments of this call, so a callback must copy what it keeps.
        if (PttStreamingCallback callback = m_manager.StreamingCallback())
            callback(code, path.c_str(), url.c_str(), text.c_str(), ms, last);
    });
}

// Runs before each request, since the identity and the custom host can change between two of them.
void PttManagerRequestSender::Sync() {
    const PTTAppInfo info = m_manager.AppInfo();
    m_requests.SetAppInfo({info.appId, info.accountType, info.authBuffer, info.openId, info.appIdAt3rd});
    m_requests.SetHosts(PTTManager::UrlHost(), PTTManager::UrlStreamHost());
    const std::string& custom = korvane::av::IMChannel::s_CustomHost;
    // Only an exact match with one of these two names turns S3 on; any other custom host turns it
    // off again.
    m_requests.SetUseS3(custom == AV_AWS_DOMAIN_NAME || custom == AV_AWS_DOMAIN_NAME_TEST);
    m_requests.SetVersion(korvane::av::VersionHelp::GetVersionText());
}

int32_t PttManagerRequestSender::SendUploadCredentials(const std::string& path, const std::string& fileName) {
    Sync();
    m_requests.RequestUpload(
        path, fileName, [this](int code, const std::string& p, const std::string& id, int tokenMs, int ms) {
            if (PttUploadCallback callback = m_manager.UploadCallback())
                callback(code, p.c_str(), id.c_str(), tokenMs, ms);
        });
    // Returned whatever RequestUpload does, so a later failure can reach the application only
    // through the callback.
    return 0;
}

int32_t PttManagerRequestSender::SendDownloadCredentials(const std::string& path, const std::string& fileId) {
    Sync();
    m_requests.RequestDownload(
        path, fileId, [this](int code, const std::string& p, const std::string& id, int tokenMs, int ms) {
            if (PttDownloadCallback callback = m_manager.DownloadCallback())
                callback(code, p.c_str(), id.c_str(), tokenMs, ms);
        });
    return 0;
}

int32_t PttManagerRequestSender::SendSpeechToText(const std::string& fileId,
                                                  const std::string& sourceLanguage,
                                                  const std::string& translateLanguage) {
    Sync();
    m_requests.RequestSpeechToText(
        fileId, sourceLanguage, translateLanguage,
        [this](int code, const std::string& id, const std::string& text, int ms) {
            if (PttSpeechToTextCallback callback = m_manager.SpeechToTextCallback())
                callback(code, id.c_str(), text.c_str(), ms);
        });
    return 0;
}

// The caller's userData is not passed on; the file name, sequence and last mark go with the chunk
// instead.
void PttManagerRequestSender::PostStreamChunk(const uint8_t* data, uint32_t size, const std::string& fileName,
                                              int32_t sequence, bool last, const std::string& /*userData*/) {
    Sync();
    // Called with the manager's streaming lock held: its languages are read as they stand.
    const auto [source, translate] = m_manager.StreamLanguagesLocked();
    // Each reply names the recording's file (its "file_path"), which the chunk's request carries.
    m_requests.PostStreamChunk(m_manager.StreamPathLocked(), fileName, sequence, last, source, translate,
                               reinterpret_cast<const char*>(data), static_cast<int>(size));
}

void PttManagerRequestSender::OnFinish(const std::string& userData, int code, const std::string& url,
                                       const std::string& response) {
    // A failed reply of a streaming recording reports the recording's own result when it has one.
    m_requests.SetLastRecordResult(m_manager.LastStreamRecordResult());
    // Comes last, so that the recording's result is already in place while this reply is handled.
    m_requests.OnFinish(userData, code, url, response);
}

}  // namespace vyx::ptt
