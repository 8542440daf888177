#pragma once
// The voice-message HTTP client: text and streaming POSTs to the voice service and the transfers to
// and from object storage, each outcome reported once through the client's completion sink.

#include <map>
#include <string>

namespace vyx::ptt {

// Result codes handed to OnFinish.
enum PttHttpCode : int {
    kPttHttpOk = 0,
    kPttHttpNotImplemented = 1006,  // an operation of the base class
    kPttHttpS3UploadFailed = 8195,  // S3 upload: a status other than 200, or a transport error
    kPttHttpWriteFailed = 12289,    // a download arrived but the file could not be written
    kPttHttpDownloadRefused =
        12291,  // S3 download: a status other than 404; signed download: a JSON error reply
    kPttHttpDownloadMissing = 12292,  // S3 download: status 404; signed download: failed or no body
    kPttHttpPostFailed = 65536,       // POSTs: a transport error or an empty reply
};

class IPTTHttpClientEvent {
public:
    virtual ~IPTTHttpClientEvent() = default;
    // One request's outcome: the caller's user data unchanged, the code, the URL as the caller gave it
    // and the response (POSTs: the reply body; downloads: the local path; failures: a description).
    virtual void OnFinish(const std::string& userData, int code, const std::string& url,
                          const std::string& response) = 0;
};

class IPTTHttpClient {
public:
    // A new client of this platform (the caller gives it back with Destroy).
    static IPTTHttpClient* Create();
    // Clears the client's sink, then deletes it; a null client is ignored.
    static void Destroy(IPTTHttpClient* client);

    // POSTs postData to url (time-out 60 s); the third text is not used.
    virtual int PostTextToURL(const std::string& url, const std::string& postData, const std::string& unused,
                              const std::string& userData);
    // Time-out of streaming POSTs, seconds (60 until set).
    virtual void SetStreamRecTimeOutInSec(int seconds);
    // The completion sink (not owned; null drops results).
    virtual void SetCallback(IPTTHttpClientEvent* callback);
    // Multipart upload of the file at path to the object store with the token as Authorization.
    virtual int UploadFileToVlt(const std::string& url, const std::string& path, const std::string& token,
                                const std::string& userData);
    // Download from the object store with the token as the "sign" parameter, written to path.
    virtual int DownloadFileFromVlt(const std::string& url, const std::string& path, const std::string& token,
                                    const std::string& userData);
    // One chunk of a streaming POST over a kept-alive connection; end closes the connection after it.
    virtual int PostStreamAudioData(const std::string& url, const char* data, int size, bool end,
                                    const std::string& userData);
    // S3 download to path with the "signature" and "date" entries of headers.
    virtual int DownloadFileFromS3(const std::string& url, const std::string& path,
                                   const std::map<std::string, std::string>& headers,
                                   const std::string& userData);
    // S3 PUT of the file at path with the "signature" and "date" entries of headers.
    virtual int UploadFileToS3(const std::string& url, const std::string& path,
                               const std::map<std::string, std::string>& headers,
                               const std::string& userData);
    // Stops the requests in flight and waits for the client's threads (the SDK's Uninit).
    virtual void Shutdown() {}
    virtual ~IPTTHttpClient() = default;
};

}  // namespace vyx::ptt
