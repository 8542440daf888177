#pragma once
// One signalling-channel request: wraps the payload into an SSO packet, posts it with a fresh HTTPS
// client, decodes the answer and hands the payload or a failure (7001 "http request failed") to the
// channel's result adapter, then gives itself back to its holder. A main-thread object; the HTTPS
// client reports to it on the worker task.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "cloud/av_https_client.h"
#include "cloud/i_multi_video_cs_cmd_callback.h"
#include "cloud/sso_coder.h"
#include "runtime/sdk/av_ref_count.h"
#include "runtime/sdk/av_thread_object.h"
#include "runtime/sdk/av_context_info.h"

namespace korvane::av {

class CHttpRequestUnit;

// Where a finished unit goes back.
class IHttpReqeustUnitHolderCallBack : public AVRefCount {
public:
    virtual void OnComplete(AVScopePtr<CHttpRequestUnit> unit) = 0;
};

// The holder callback over a host held weakly: calls the host's HttpReqeustUnit_OnComplete while the
// host lives.
template <class Host>
class CHttpReqeustUnitHolderCallBack : public IHttpReqeustUnitHolderCallBack {
public:
    explicit CHttpReqeustUnitHolderCallBack(const AVWeakPtr<Host>& host) : m_host(host) {}
    void OnComplete(AVScopePtr<CHttpRequestUnit> unit) override {
        AVScopePtr<Host> host;
        if (m_host.GetScopePtr(host)) host->HttpReqeustUnit_OnComplete(unit);
    }

private:
    AVWeakPtr<Host> m_host;
};

class CHttpRequestUnit : public AVMainThreadObjectRefCount, public IHttpClientSink {
public:
    // The failure code and text of every transport or decoding failure.
    static constexpr int kErrHttpRequestFailed = 7001;
    static constexpr const char* kErrHttpRequestFailedText = "http request failed";
    // A new unit's time-out (ms).
    static constexpr uint32_t kDefaultTimeoutMs = 60000;

    // adapter receives the one result (not owned; it deletes itself after delivering).
    CHttpRequestUnit(IHttpReqeustUnitHolderCallBack* holder, IMultiVideoCsCmdCallback* adapter);
    // Aborts a pending request.
    ~CHttpRequestUnit() override;

    // Sets the time-out in ms; 0 leaves it unchanged.
    void SetRequestTimeout(uint32_t ms);
    uint32_t GetRequestTimeout() const { return m_timeoutMs; }
    // Wraps length payload bytes with SSO command commandIndex and posts them to url (with the header
    // map's Host when given). A packet that cannot be built fails at once with 7001 (delivered later,
    // never inside this call).
    void Request(const uint8_t* payload, uint32_t length, int commandIndex, std::string url);
    void Request(const uint8_t* payload, uint32_t length, int commandIndex, std::string url,
                 std::map<std::string, std::string>& headers);
    // Reports 7001 "http request aborted" to a still pending adapter (an abort is a failure, never a
    // zero code), cancels the transfer and drops the client.
    void Abort();
    // Runs Abort on the main thread.
    void AbortInternal();
    // Kept, not read.
    void setContextInfo(AVContextInfo* info) { m_contextInfo = info; }

    void OnDownloadComplete(IHttpClient* client, unsigned code) override;
    void OnRedirected(IHttpClient* client, xp::strutf16& url) override;

    static constexpr const char* kErrAbortedText = "http request aborted";

private:
    void Start(const uint8_t* payload, uint32_t length, int commandIndex, const std::string& url,
               std::map<std::string, std::string>* headers);
    // Takes the adapter (null when the result was already handed over).
    IMultiVideoCsCmdCallback* TakeAdapter();
    void HandBack();

    std::mutex m_lock;
    AVScopePtr<AVHttpsClient> m_client;
    IMultiVideoCsCmdCallback* m_adapter;
    AVScopePtr<IHttpReqeustUnitHolderCallBack> m_holder;
    AVContextInfo* m_contextInfo = nullptr;
    SSoCoder m_coder;
    uint32_t m_timeoutMs = kDefaultTimeoutMs;
};

}  // namespace korvane::av
