#pragma once
// The HTTP client as its sink sees it, and the sink. The HTTPS client only ever calls
// OnDownloadComplete, with a null client and 0 (success: status 200 or 206), 1 (not modified: 304) or
// 2 (failure: any other status, a transport error or an empty answer).

#include <cstdint>

#include "runtime/base/strutf16.h"

namespace korvane::av {

class IHttpClient {
public:
    virtual ~IHttpClient() = default;
};

class IHttpClientSink {
public:
    // Outcome codes of OnDownloadComplete.
    static constexpr unsigned kSuccess = 0;
    static constexpr unsigned kNotModified = 1;
    static constexpr unsigned kFailed = 2;

    virtual ~IHttpClientSink() = default;
    virtual void OnConnecting(IHttpClient*, const xp::strutf16&) {}
    virtual void OnConnected(IHttpClient*) {}
    virtual void OnDownloadStart(IHttpClient*, unsigned, unsigned) {}
    virtual void OnProgress(IHttpClient*, uint64_t, uint64_t, unsigned, uint64_t) {}
    virtual void OnRedirected(IHttpClient*, xp::strutf16&) {}
    // The transfer ended with code (kSuccess, kNotModified or kFailed); client is always null.
    virtual void OnDownloadComplete(IHttpClient* client, unsigned code) = 0;
};

}  // namespace korvane::av
