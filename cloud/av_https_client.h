#pragma once
// The SDK's HTTP(S) client for one transfer at a time: posts, downloads and two file uploads, every
// outcome reported to one sink on the shared worker task "sdk_task_default". A new client is made
// for every transfer; whoever starts one keeps the client alive until its sink has been called.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cloud/http_client_sink.h"
#include "runtime/base/strutf16.h"
#include "runtime/base/strutf8.h"
#include "runtime/sdk/av_object.h"

namespace korvane::av {

struct _SYSTIME;

class AVHttpsClient : public AVObject, public IHttpClient {
public:
    // The sink to notify (not owned).
    virtual void SetSink(IHttpClientSink* sink) = 0;
    // Time-out of the next request: ms / 1000 whole seconds; the other two values are not used.
    virtual void SetRequestTimeout(unsigned ms, unsigned, unsigned) = 0;
    // POSTs length bytes of data to url; false when url is empty or a transfer runs.
    virtual bool Upload(const xp::strutf8& url, const uint8_t* data, unsigned length) = 0;
    // POSTs a multipart form of the file (parameters op, biz_attr, insertOnly and its SHA-1) with the
    // given Authorization; false when url is empty, a transfer runs or the file cannot be read.
    virtual bool UploadFileToVlt(const std::string& url, const std::string& filePath,
                                 const std::string& authorization) = 0;
    // PUTs the file to a pre-signed url ("signature" -> Authorization, "date" -> x-amz-date); false as
    // above.
    virtual bool UploadFileToS3(const std::string& url, const std::string& filePath,
                                const std::map<std::string, std::string>& fields) = 0;
    // GETs url into the answer buffer; since is not used.
    virtual bool DownloadToBuffer(const xp::strutf16& url, _SYSTIME* since) = 0;
    // The answer body of the last completed transfer (valid while the client lives); false when
    // empty or a pointer is null.
    virtual bool GetDownloadedBuffer(uint8_t** data, unsigned* length) = 0;
    // Cancels and drops the running request or download, if any, with the tries still to come; its
    // thread is joined before this returns and the sink hears nothing more of it.
    virtual void CancelDownload() = 0;
    // The HTTP status of the last completed transfer (0 before any).
    virtual int GetStatusCode() = 0;
    // The transfer's outcomes; both continue on the worker task.
    virtual void OnUrlSessionRequestComplete(const std::vector<uint8_t>& body, int status) = 0;
    virtual void OnUrlSessionRequestError(int status) = 0;
    // As Upload, with the header map: only its "Host" entry is sent. When url names an IPv4 address
    // and a Host is given, the connection goes to that address while the certificate is checked for
    // the Host name.
    virtual bool Upload(const xp::strutf8& url, const uint8_t* data, unsigned length,
                        std::map<std::string, std::string>& headers) = 0;
};

// Creates a client with one reference; false only when out is null.
bool av_create_httpsclient(AVHttpsClient** out);

}  // namespace korvane::av
