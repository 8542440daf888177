/*
 * Ties the client interface to its implementation: Create hands out a PttCurlHttpClient and
 * Destroy takes it back. The other methods are defaults for subclasses that override only some
 * operations. A request left to the base returns kPttHttpNotImplemented at once and never reports
 * to a sink.
 */
#include "ptt/ptt_http_client.h"

#include "ptt/ptt_curl_http_client.h"

namespace vyx::ptt {

IPTTHttpClient* IPTTHttpClient::Create() {
    return PttCurlHttpClient::Create();
}

void IPTTHttpClient::Destroy(IPTTHttpClient* client) {
    if (!client) return;
    // Both calls are virtual: the sink is detached while the object is still whole, then delete
    // runs the subclass's own cleanup.
    client->SetCallback(nullptr);
    delete client;
}

int IPTTHttpClient::PostTextToURL(const std::string&, const std::string&, const std::string&,
                                  const std::string&) {
    return kPttHttpNotImplemented;
}
// The base keeps neither a time-out nor a sink.
void IPTTHttpClient::SetStreamRecTimeOutInSec(int) {}
void IPTTHttpClient::SetCallback(IPTTHttpClientEvent*) {}
int IPTTHttpClient::UploadFileToVlt(const std::string&, const std::string&, const std::string&,
                                    const std::string&) {
    return kPttHttpNotImplemented;
}
int IPTTHttpClient::DownloadFileFromVlt(const std::string&, const std::string&, const std::string&,
                                        const std::string&) {
    return kPttHttpNotImplemented;
}
int IPTTHttpClient::PostStreamAudioData(const std::string&, const char*, int, bool, const std::string&) {
    return kPttHttpNotImplemented;
}
int IPTTHttpClient::DownloadFileFromS3(const std::string&, const std::string&,
                                       const std::map<std::string, std::string>&, const std::string&) {
    return kPttHttpNotImplemented;
}
int IPTTHttpClient::UploadFileToS3(const std::string&, const std::string&,
                                   const std::map<std::string, std::string>&, const std::string&) {
    return kPttHttpNotImplemented;
}

}  // namespace vyx::ptt
