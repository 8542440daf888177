#pragma once
// The platform client of voice messages: forwards every request to one transfer object and returns 0
// at once; the outcome arrives through the sink.

#include <memory>

#include "ptt/kev_vlt_file_transfer.h"
#include "ptt/ptt_http_client.h"

namespace vyx::ptt {

class PttCurlHttpClient : public IPTTHttpClient {
public:
    static IPTTHttpClient* Create() { return new PttCurlHttpClient(); }

    PttCurlHttpClient();
    // Clears the sink, stops the requests in flight without reporting and joins the workers.
    ~PttCurlHttpClient() override;

    int PostTextToURL(const std::string& url, const std::string& postData, const std::string& unused,
                      const std::string& userData) override;
    void SetStreamRecTimeOutInSec(int seconds) override;
    void SetCallback(IPTTHttpClientEvent* callback) override;
    void Shutdown() override;
    int UploadFileToVlt(const std::string& url, const std::string& path, const std::string& token,
                        const std::string& userData) override;
    int DownloadFileFromVlt(const std::string& url, const std::string& path, const std::string& token,
                            const std::string& userData) override;
    int PostStreamAudioData(const std::string& url, const char* data, int size, bool end,
                            const std::string& userData) override;
    int DownloadFileFromS3(const std::string& url, const std::string& path,
                           const std::map<std::string, std::string>& headers,
                           const std::string& userData) override;
    int UploadFileToS3(const std::string& url, const std::string& path,
                       const std::map<std::string, std::string>& headers,
                       const std::string& userData) override;

private:
    std::shared_ptr<KEVVLTFileTransfer> m_transfer;
};

}  // namespace vyx::ptt
