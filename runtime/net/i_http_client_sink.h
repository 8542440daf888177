#pragma once
// IHttpClientSink: what an HTTP client reports to its user. The system's HTTPS client calls only
// OnDownloadComplete, with a null client: 0 when the request completed, 2 when it failed.

#include <cstdint>

#include "runtime/base/strutf16.h"

namespace korvane::av {

class IHttpClient;

class IHttpClientSink {
public:
    virtual ~IHttpClientSink() = default;
    // Connecting to the named server.
    virtual void OnConnecting(IHttpClient*, const xp::strutf16&) {}
    virtual void OnConnected(IHttpClient*) {}
    // The response started: status and content length (bytes).
    virtual void OnDownloadStart(IHttpClient*, uint32_t, uint32_t) {}
    // Progress: bytes done, bytes in all, rate (bytes/s) and elapsed time (ms).
    virtual void OnProgress(IHttpClient*, uint64_t, uint64_t, uint32_t, uint64_t) {}
    // Redirected to the URL.
    virtual void OnRedirected(IHttpClient*, xp::strutf16&) {}
    // The request ended: 0 completed, 2 failed.
    virtual void OnDownloadComplete(IHttpClient* client, uint32_t result) = 0;
};

}  // namespace korvane::av
