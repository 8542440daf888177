/*
 * Passes voice-message HTTP requests on to one KEVVLTFileTransfer, which is created with the
 * client and shut down with it. A call hands over its arguments and returns 0 without waiting; the
 * result comes later through the callback set with SetCallback. When the transfer could not be
 * created, requests are dropped and no callback follows.
 */
#include "ptt/ptt_curl_http_client.h"

#include "runtime/sdk/log_writer.h"

namespace vyx::ptt {

PttCurlHttpClient::PttCurlHttpClient() : m_transfer(KEVVLTFileTransfer::Create()) {
    if (m_transfer) m_transfer->setCallBack(nullptr);
}

PttCurlHttpClient::~PttCurlHttpClient() {
    if (!m_transfer) return;
    // The callback goes first, so requests that end during Shutdown no longer find a sink that its
    // owner may be about to destroy.
    m_transfer->setCallBack(nullptr);
    m_transfer->Shutdown();
}

void PttCurlHttpClient::Shutdown() {
    // Unlike the destructor, this leaves the callback set.
    if (m_transfer) m_transfer->Shutdown();
}

int PttCurlHttpClient::PostTextToURL(const std::string& url, const std::string& postData, const std::string&,
                                     const std::string& userData) {
    if (!m_transfer)
        VYX_LOGE("VYX", "PostTextToURL  iOShttpCilent is NULL");
    else
        m_transfer->PostTextToURL(url, postData, userData);
    // The 0 is the same with or without a transfer object, so a caller learns the outcome from the
    // callback alone.
    return 0;
}

void PttCurlHttpClient::SetStreamRecTimeOutInSec(int seconds) {
    // Without a transfer the value is not kept for later.
    if (m_transfer) m_transfer->setStreamRecTimeOut(seconds);
}

void PttCurlHttpClient::SetCallback(IPTTHttpClientEvent* callback) {
    if (m_transfer) m_transfer->setCallBack(callback);
}

int PttCurlHttpClient::UploadFileToVlt(const std::string& url, const std::string& path,
                                       const std::string& token, const std::string& userData) {
    if (!m_transfer)
        VYX_LOGE("VYX", "UploadFileToVlt  iOShttpCilent is NULL");
    else
        m_transfer->PostFileToURL(url, path, token, userData);
    return 0;
}

int PttCurlHttpClient::DownloadFileFromVlt(const std::string& url, const std::string& path,
                                           const std::string& token, const std::string& userData) {
    if (m_transfer) m_transfer->DownloadFileFromVlt(url, path, token, userData);
    return 0;
}

int PttCurlHttpClient::PostStreamAudioData(const std::string& url, const char* data, int size, bool end,
                                           const std::string& userData) {
    if (m_transfer) m_transfer->PostStreamAudioData(url, data, size, end, userData);
    return 0;
}

int PttCurlHttpClient::DownloadFileFromS3(const std::string& url, const std::string& path,
                                          const std::map<std::string, std::string>& headers,
                                          const std::string& userData) {
    if (m_transfer) m_transfer->DownloadFileFromS3(url, path, headers, userData);
    return 0;
}

int PttCurlHttpClient::UploadFileToS3(const std::string& url, const std::string& path,
                                      const std::map<std::string, std::string>& headers,
                                      const std::string& userData) {
    if (!m_transfer)
        VYX_LOGE("VYX", "UploadFileToVlt  iOShttpCilent is NULL");
    else
        m_transfer->PutFileToS3(url, path, headers, userData);
    return 0;
}

}  // namespace vyx::ptt
