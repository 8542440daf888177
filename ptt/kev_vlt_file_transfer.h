#pragma once
// The transfer object behind the voice-message client: builds each request, runs it on one of a few
// worker threads over platform/http (certificates always verified) and reports the outcome once. The two
// uploads report on the SDK's main-thread queue (run by Poll); downloads and POSTs report on the
// transfer's thread. Streaming chunks share one kept-alive connection until a chunk with the end flag
// has completed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/http/http_transfer.h"
#include "ptt/ptt_http_client.h"
#include "ptt/transfer_workers.h"

namespace vyx::ptt {

// What a signed object-store download's body is: the store's JSON error reply, or file bytes.
struct VltDownloadReply {
    int code = 0;          // 0 (file bytes), 12291 (JSON error object) or 12292 (no body)
    int errorCode = 0;     // "errorcode" of a JSON error reply
    std::string errorMsg;  // "errormsg" of a JSON error reply
};
VltDownloadReply ClassifyVltDownload(std::span<const uint8_t> body);

// The URL without its query and fragment, for log lines (queries carry signatures and tokens).
std::string UrlForLog(const std::string& url);

// Percent-encodes text (as UTF-8 bytes), escaping every byte that is not a letter, a digit or one of
// "-._~" (so each of "!*'();:@&=+$,/?%#[]" is escaped).
std::string URLEncodedString(const std::string& text);

// Writes bytes to path through a temporary file in the same folder renamed over it; false on failure.
bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes);

class KEVVLTFileTransfer : public std::enable_shared_from_this<KEVVLTFileTransfer> {
public:
    static std::shared_ptr<KEVVLTFileTransfer> Create();
    ~KEVVLTFileTransfer();

    // The sink (not owned). Once this returns, no earlier sink is called any more.
    void setCallBack(IPTTHttpClientEvent* callback);
    // Time-out of streaming POSTs, seconds.
    void setStreamRecTimeOut(int seconds) { m_streamRecTimeOut = seconds; }

    void PostTextToURL(const std::string& url, const std::string& postData, const std::string& userData);
    void PostFileToURL(const std::string& url, const std::string& path, const std::string& token,
                       const std::string& userData);
    void DownloadFileFromVlt(const std::string& url, const std::string& path, const std::string& token,
                             const std::string& userData);
    void PostStreamAudioData(const std::string& url, const char* data, int size, bool end,
                             const std::string& userData);
    void DownloadFileFromS3(const std::string& url, const std::string& path,
                            const std::map<std::string, std::string>& headers, const std::string& userData);
    void PutFileToS3(const std::string& url, const std::string& path,
                     const std::map<std::string, std::string>& headers, const std::string& userData);

    // Stops the exchanges in flight (they report their failure), runs what is queued and joins the
    // workers; later requests start them again.
    void Shutdown();

    // Calls the sink with the outcome now, or logs and drops it when there is none.
    void OnFinishiWithUserData(const std::string& userData, int code, const std::string& url,
                               const std::string& response);

private:
    struct StreamSession;
    KEVVLTFileTransfer() = default;
    // Reports on the main-thread queue (the uploads).
    void ReportOnMainThread(const std::string& userData, int code, const std::string& url,
                            const std::string& response);
    // Performs a POST on a worker and reports it through the common POST completion, on the
    // main-thread queue or at once.
    void PostAndReport(http::HttpRequest request, const std::string& url, const std::string& userData,
                       bool onMainThread);
    // Runs job on a worker, keeping this object alive meanwhile; false when no thread can start.
    bool Run(TransferWorkers::Job job);

    std::recursive_mutex m_callbackLock;
    IPTTHttpClientEvent* m_callBack = nullptr;
    std::atomic<int> m_streamRecTimeOut{60};  // seconds
    std::mutex m_streamLock;
    std::shared_ptr<StreamSession> m_streamSession;
    // At most four exchanges at once: voice messages are few, and a burst waits its turn.
    TransferWorkers m_workers{4};
};

}  // namespace vyx::ptt
