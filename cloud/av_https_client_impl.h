#pragma once
// AVHttpsClient over the platform's HTTP exchanges: each transfer runs on its own thread and its
// outcome hops to the worker task, where the sink is called; when the worker does not run, or stops
// before reaching it, the outcome goes to the main thread instead, so no request is left waiting for
// a start that may never come.

#include <memory>
#include <mutex>
#include <vector>

#include "cloud/av_https_client.h"
#include "platform/http/http_transfer.h"
#include "runtime/sdk/av_task_schedule.h"
#include "runtime/task/asyn_call.h"

namespace korvane::av {

class AVHttpsClientImpl : public AVHttpsClient,
                          public AVMultiThreadObject<AVWorkerThreadTaskSchedule>,
                          public CAsynCall {
public:
    AVHttpsClientImpl() = default;
    // Cancels a running request or download.
    ~AVHttpsClientImpl() override;

    void SetSink(IHttpClientSink* sink) override;
    void SetRequestTimeout(unsigned ms, unsigned, unsigned) override;
    bool Upload(const xp::strutf8& url, const uint8_t* data, unsigned length) override;
    bool UploadFileToVlt(const std::string& url, const std::string& filePath,
                         const std::string& authorization) override;
    bool UploadFileToS3(const std::string& url, const std::string& filePath,
                        const std::map<std::string, std::string>& fields) override;
    bool DownloadToBuffer(const xp::strutf16& url, _SYSTIME* since) override;
    bool GetDownloadedBuffer(uint8_t** data, unsigned* length) override;
    void CancelDownload() override;
    int GetStatusCode() override;
    void OnUrlSessionRequestComplete(const std::vector<uint8_t>& body, int status) override;
    void OnUrlSessionRequestError(int status) override;
    bool Upload(const xp::strutf8& url, const uint8_t* data, unsigned length,
                std::map<std::string, std::string>& headers) override;

private:
    // Starts request in the request/download slot; false when the slot is taken.
    bool StartTransfer(vyx::http::HttpRequest request);
    // Starts a file upload (outside the slot); its body is never kept.
    bool StartFileUpload(vyx::http::HttpRequest request);
    // Hands response to the worker task as a completion or an error.
    void Finish(const vyx::http::HttpResponse& response, bool keepBody);

    // Calls the sink with code while no SetSink can swap it away mid-call.
    void NotifySink(unsigned code);

    std::mutex m_lock;
    // Held around every sink call and by SetSink, so a sink that was detached is never called after.
    std::recursive_mutex m_sinkLock;
    IHttpClientSink* m_sink = nullptr;
    std::vector<uint8_t> m_answer;
    std::unique_ptr<vyx::http::HttpTransfer> m_transfer;
    std::vector<std::unique_ptr<vyx::http::HttpTransfer>> m_fileUploads;
    long m_timeoutSec = 60;
    std::string m_what;  // the last request started, as the log names it
    int m_statusCode = 0;
};

}  // namespace korvane::av
