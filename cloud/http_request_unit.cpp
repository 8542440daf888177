/*
 * Carries a single request from encoding to its result, with several paths able to end it:
 * completion, encoding failure, redirect, abort or destruction. Each path first takes the adapter
 * out of the unit under m_lock, so whichever comes first delivers the result and the rest find
 * null. The client pointer is shared under the same lock, but calls into the client and the
 * adapter are made with the lock released. Completion, redirect and encoding failure then return
 * the unit to its holder, which may drop it, so these paths keep their own reference until they
 * finish.
 */
#include "cloud/http_request_unit.h"

#include "cloud/schedule_hop.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {
namespace {
constexpr const char* kTag = "HttpRequestUnit";
}  // namespace

CHttpRequestUnit::CHttpRequestUnit(IHttpReqeustUnitHolderCallBack* holder, IMultiVideoCsCmdCallback* adapter)
    : m_adapter(adapter), m_holder(holder) {}

CHttpRequestUnit::~CHttpRequestUnit() {
    // A unit destroyed before its result still reports the abort, so the adapter is not left
    // waiting.
    Abort();
}

void CHttpRequestUnit::SetRequestTimeout(uint32_t ms) {
    if (ms != 0) m_timeoutMs = ms;
}

void CHttpRequestUnit::Request(const uint8_t* payload, uint32_t length, int commandIndex, std::string url) {
    Start(payload, length, commandIndex, url, nullptr);
}

void CHttpRequestUnit::Request(const uint8_t* payload, uint32_t length, int commandIndex, std::string url,
                               std::map<std::string, std::string>& headers) {
    Start(payload, length, commandIndex, url, &headers);
}

void CHttpRequestUnit::Start(const uint8_t* payload, uint32_t length, int commandIndex,
                             const std::string& url, std::map<std::string, std::string>* headers) {
    SSOCmdInfo info;
    // Without a current context the app ids and account keep the defaults of SSOCmdInfo, and the
    // request is still attempted.
    if (AVContextInfo* context = AVContextInfo::Current()) {
        info.appId = context->sdkAppId();
        info.routeAppId = info.appId;
        info.account = context->selfIdentifier();
    }
    info.cmdIndex = static_cast<uint32_t>(commandIndex);
    CBIBuffer packet;
    if (!m_coder.EncodeSSoPacket(info, payload, length, packet)) {
        // Posting an empty body could only fail later at the server: fail now, delivered after this
        // call returns.
        VYX_LOGE(kTag, "HttpRequestUnit::Request encode failed, url=%s", url.c_str());
        // Keeps the unit alive until the posted closure has reported the failure and handed it
        // back.
        AVScopePtr<CHttpRequestUnit> self(this);
        AVScopePtr<AVMainThreadTaskSchedule> schedule;
        if (AVMainThreadTaskSchedule::GetInstance(schedule)) {
            schedule->PostTask(this, BindClosure(MakeClosure("tag_ac_CHttpRequestUnitFail", [self] {
                                   if (IMultiVideoCsCmdCallback* adapter = self->TakeAdapter())
                                       adapter->OnError(0, kErrHttpRequestFailed, kErrHttpRequestFailedText);
                                   self->HandBack();
                               })));
        }
        return;
    }
    AVHttpsClient* raw = nullptr;
    av_create_httpsclient(&raw);
    AVScopePtr<AVHttpsClient> client;
    client.Attach(raw);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Published before the upload starts, so that Abort and OnDownloadComplete can find the
        // client; the local reference keeps it alive here even if an abort clears m_client
        // meanwhile.
        m_client = client;
    }
    // The sink must be in place before Upload, or a quick completion would have nowhere to report.
    client->SetSink(this);
    client->SetRequestTimeout(m_timeoutMs, m_timeoutMs, m_timeoutMs);
    const xp::strutf8 target(url.c_str());
    if (headers) {
        client->Upload(target, packet.GetNativeBuf(), packet.GetSize(), *headers);
    } else {
        client->Upload(target, packet.GetNativeBuf(), packet.GetSize());
    }
    VYX_LOGI(kTag, "HttpRequestUnit::Request url=%s, http_request_id=%p", url.c_str(),
             static_cast<void*>(client.get()));
}

// Reading and clearing happen as one step under the lock, so of two threads ending the request at
// once just one gets the adapter.
IMultiVideoCsCmdCallback* CHttpRequestUnit::TakeAdapter() {
    std::lock_guard<std::mutex> guard(m_lock);
    return std::exchange(m_adapter, nullptr);
}

void CHttpRequestUnit::HandBack() {
    // The holder may release its reference in OnComplete; callers therefore hold the unit
    // themselves and call this last.
    if (m_holder) m_holder->OnComplete(AVScopePtr<CHttpRequestUnit>(this));
}

void CHttpRequestUnit::OnDownloadComplete(IHttpClient*, unsigned code) {
    AVScopePtr<CHttpRequestUnit> self(this);
    AVScopePtr<AVHttpsClient> client;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Copied under the lock because a concurrent Abort can empty m_client; the copy may be
        // null, which is checked below.
        client = m_client;
    }
    // Codes 0 and 1 both go on to decoding. A not-modified answer without a usable body thus ends
    // as failure 7001, like any body that does not decode.
    if (code <= IHttpClientSink::kNotModified) {
        uint8_t* data = nullptr;
        unsigned size = 0;
        if (!client || !client->GetDownloadedBuffer(&data, &size)) {
            VYX_LOGE(kTag, "OnDownloadComplete GetDownloadedBuffer failed");
            data = nullptr;
            size = 0;
        }
        CBIBuffer payload;
        const bool decoded = data != nullptr && m_coder.DecodeSSoPacket(data, size, payload);
        // Taken after decoding, so an abort that arrives during decoding wins and this result is
        // dropped.
        IMultiVideoCsCmdCallback* adapter = TakeAdapter();
        if (decoded) {
            VYX_LOGI(kTag, "OnDownloadComplete succ, http_request_id=%p", static_cast<void*>(client.get()));
            if (adapter) adapter->OnSuccess(0, payload);
        } else {
            VYX_LOGE(kTag, "OnDownloadComplete succ but decodeerr, uContentSize=%d, http_request_id=%p",
                     static_cast<int>(size), static_cast<void*>(client.get()));
            if (adapter) adapter->OnError(0, kErrHttpRequestFailed, kErrHttpRequestFailedText);
        }
    } else {
        VYX_LOGE(kTag, "OnDownloadComplete error dwErrorCode %u , dwStatusCode %d.", code,
                 client ? client->GetStatusCode() : 0);
        if (IMultiVideoCsCmdCallback* adapter = TakeAdapter())
            adapter->OnError(0, kErrHttpRequestFailed, kErrHttpRequestFailedText);
    }
    HandBack();
}

// A redirect is not followed: the adapter gets the abort failure, and the unit goes back to its
// holder.
void CHttpRequestUnit::OnRedirected(IHttpClient*, xp::strutf16&) {
    AVScopePtr<CHttpRequestUnit> self(this);
    Abort();
    HandBack();
}

// Can be called repeatedly: the second call finds neither adapter nor client and does nothing. It
// does not hand the unit back; that is left to the caller.
void CHttpRequestUnit::Abort() {
    if (IMultiVideoCsCmdCallback* adapter = TakeAdapter())
        adapter->OnError(0, kErrHttpRequestFailed, kErrAbortedText);
    AVScopePtr<AVHttpsClient> client;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Moved out under the lock but cancelled outside it: m_lock is not recursive, so a
        // completion reported from within CancelDownload would otherwise block on it.
        client = std::move(m_client);
    }
    if (client) {
        client->CancelDownload();
        // Detaches the unit, so the client no longer holds a pointer to a sink that may soon be
        // destroyed.
        client->SetSink(nullptr);
    }
}

void CHttpRequestUnit::AbortInternal() {
    // The closure's reference keeps the unit valid until the abort has run on the main thread.
    AVScopePtr<CHttpRequestUnit> self(this);
    RunOnScheduleThread<AVMainThreadTaskSchedule>(this, "tag_ac_CHttpRequestUnitAbortInternal",
                                                  [self] { self->Abort(); });
}

}  // namespace korvane::av
