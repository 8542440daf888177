/*
 * Runs HTTP transfers and reports each outcome to the sink from the worker task or, failing that,
 * the main thread. A transfer's callback enters Finish, which sorts the response into completion
 * or error; that handler hops threads, stores the result, empties the request slot and then calls
 * the sink. Posts and downloads share one slot, while file uploads are kept in a separate list.
 * m_lock guards the transfer state and m_sinkLock the sink, and neither transfer destruction nor
 * sink calls happen under m_lock.
 */
#include "cloud/av_https_client_impl.h"

#include <openssl/sha.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/http/http_form.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/main_thread_help.h"

namespace korvane::av {
namespace {

constexpr const char* kTag = "AVHttpsClient";

// An empty file is a success with an empty out; false means the file could not be opened or the
// stream went bad while reading.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Each byte becomes two lower-case digits, so 0x0a gives "0a" and the 20-byte digest gives 40
// characters; the third place in hex is for the terminator.
std::string Sha1Hex(const std::vector<uint8_t>& data) {
    uint8_t digest[SHA_DIGEST_LENGTH];
    SHA1(data.data(), data.size(), digest);
    std::string text;
    char hex[3];
    for (uint8_t b : digest) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        text += hex;
    }
    return text;
}

// The method and the URL up to its query, for the log (a query may carry an identifier).
std::string Described(const vyx::http::HttpRequest& request) {
    // Without a '?' find returns npos and substr keeps the whole URL; "a/b?c=1" is cut to "a/b".
    return request.method + " " + request.url.substr(0, request.url.find('?'));
}

// Queues call on the main thread: the outcome of a request the worker will not run still arrives.
void ToMainThread(const CScopeCall& call) {
    MainThreadHelp::GetInstance()->PushTask(call);
}

// Runs fn on the worker task: at once when already there, else pushed (dropped with the client). A
// worker that does not run, or stops before reaching fn, hands fn to the main thread instead, so the
// transfer is still joined and the sink still hears the outcome without waiting for a later start.
template <class F>
void OnWorker(AVHttpsClientImpl* client, const char* name, F fn) {
    CScopeCall call = client->BindClosure(MakeClosure(name, std::move(fn)));
    AVScopePtr<AVWorkerThreadTaskSchedule> worker;
    if (!AVWorkerThreadTaskSchedule::GetInstance(worker)) {
        ToMainThread(call);
        return;
    }
    worker->PushTaskWhileRunning(client, call, &ToMainThread);
}

}  // namespace

bool av_create_httpsclient(AVHttpsClient** out) {
    if (out == nullptr) return false;
    *out = new AVHttpsClientImpl;
    return true;
}

// The transfers are moved into locals declared outside the locked block, so they are destroyed
// after m_lock is released. Destroying one joins its thread, and that thread may be waiting for
// m_lock in Finish; joining under the lock would deadlock.
AVHttpsClientImpl::~AVHttpsClientImpl() {
    std::unique_ptr<vyx::http::HttpTransfer> transfer;
    std::vector<std::unique_ptr<vyx::http::HttpTransfer>> uploads;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        transfer = std::move(m_transfer);
        uploads = std::move(m_fileUploads);
    }
}

// Waits for a sink call in progress on another thread, so the old sink may be destroyed once this
// returns. The mutex is recursive so that a sink can call SetSink from inside its own callback.
void AVHttpsClientImpl::SetSink(IHttpClientSink* sink) {
    std::lock_guard<std::recursive_mutex> guard(m_sinkLock);
    m_sink = sink;
}

// m_lock must not be held here: the sink may call back into GetDownloadedBuffer, GetStatusCode or
// a new Upload, which take it.
void AVHttpsClientImpl::NotifySink(unsigned code) {
    std::lock_guard<std::recursive_mutex> guard(m_sinkLock);
    if (m_sink) m_sink->OnDownloadComplete(nullptr, code);
}

void AVHttpsClientImpl::SetRequestTimeout(unsigned ms, unsigned, unsigned) {
    std::lock_guard<std::mutex> guard(m_lock);
    // The division drops the remainder, so 1500 ms becomes 1 second and 999 ms becomes 0. The
    // value is copied into a request at its start, so a running transfer keeps its old limit.
    m_timeoutSec = ms / 1000;
}

bool AVHttpsClientImpl::Upload(const xp::strutf8& url, const uint8_t* data, unsigned length) {
    std::map<std::string, std::string> none;
    return Upload(url, data, length, none);
}

bool AVHttpsClientImpl::Upload(const xp::strutf8& url, const uint8_t* data, unsigned length,
                               std::map<std::string, std::string>& headers) {
    vyx::http::HttpRequest request;
    request.method = "POST";
    request.url = url.c_str();
    if (data && length) request.body.assign(data, data + length);
    // The lookup is case-sensitive: an entry spelled "host" is ignored.
    if (auto host = headers.find("Host"); host != headers.end() && !host->second.empty()) {
        request.headers.emplace_back("Host", host->second);
        // An address in the URL with a Host name: connect to the address, check the certificate for
        // the name.
        const std::string urlHost = vyx::http::UrlHost(request.url);
        // A port is cut off for the name comparison and the certificate check ("name:443" gives
        // "name"), while the Host header sent keeps it.
        const std::string name = host->second.substr(0, host->second.find(':'));
        if (vyx::http::IsIpv4Literal(urlHost) && !name.empty() && urlHost != name) {
            request.connect_address = urlHost;
            request.url = vyx::http::WithUrlHost(request.url, name);
        }
    }
    return StartTransfer(std::move(request));
}

bool AVHttpsClientImpl::DownloadToBuffer(const xp::strutf16& url, _SYSTIME*) {
    vyx::http::HttpRequest request;
    request.method = "GET";
    request.url = xp::strutf8(url).c_str();
    return StartTransfer(std::move(request));
}

// False means the request was refused and the sink will not be called for it; true means an
// outcome is due through the sink, even when the start itself fails.
bool AVHttpsClientImpl::StartTransfer(vyx::http::HttpRequest request) {
    if (request.url.empty()) return false;
    AVScopePtr<AVHttpsClientImpl> self(this);
    bool started = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The slot stays taken until CancelDownload empties it, so a finished transfer whose
        // outcome is still queued also refuses a new one.
        if (m_transfer) return false;
        request.timeout_s = m_timeoutSec;
        m_what = Described(request);
        m_transfer = std::make_unique<vyx::http::HttpTransfer>();
        // Starting under m_lock makes an early Finish on the transfer's thread wait until this
        // block is done. The captured self holds a reference, keeping the client alive for the
        // callback.
        started = m_transfer->Start(
            std::move(request), [self](vyx::http::HttpResponse response) { self->Finish(response, true); });
    }
    // Reported outside the lock: the report may run at once on this thread and take the lock.
    if (!started) {
        // Nothing will ever report for this transfer: fail it now so the caller is not left waiting.
        VYX_LOGE(kTag, "error[transfer did not start]");
        OnWorker(this, "tag_ac_AVHttpsClientImplOnUrlSessionRequestError",
                 [self] { self->OnUrlSessionRequestError(0); });
    }
    return true;
}

// Neither tests nor fills the slot, so CancelDownload does not stop a file upload; the transfer
// stays in m_fileUploads until the client is destroyed.
bool AVHttpsClientImpl::StartFileUpload(vyx::http::HttpRequest request) {
    AVScopePtr<AVHttpsClientImpl> self(this);
    bool started = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        request.timeout_s = m_timeoutSec;
        m_what = Described(request);
        auto transfer = std::make_unique<vyx::http::HttpTransfer>();
        started = transfer->Start(
            std::move(request), [self](vyx::http::HttpResponse response) { self->Finish(response, false); });
        m_fileUploads.push_back(std::move(transfer));
    }
    if (!started) {
        VYX_LOGE(kTag, "error[upload did not start]");
        OnWorker(this, "tag_ac_AVHttpsClientImplOnUrlSessionRequestError",
                 [self] { self->OnUrlSessionRequestError(0); });
    }
    return true;
}

bool AVHttpsClientImpl::UploadFileToS3(const std::string& url, const std::string& filePath,
                                       const std::map<std::string, std::string>& fields) {
    if (url.empty()) return false;
    {
        // The lock covers just the slot test and is released before the file is read, so disk
        // access does not block other callers.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_transfer) return false;
    }
    vyx::http::HttpRequest request;
    if (!ReadWholeFile(filePath, request.body)) return false;
    request.method = "PUT";
    request.url = url;
    if (auto it = fields.find("signature"); it != fields.end())
        request.headers.emplace_back("Authorization", it->second);
    if (auto it = fields.find("date"); it != fields.end())
        request.headers.emplace_back("x-amz-date", it->second);
    // Tells S3 that the body's hash is not part of the signature, so the file need not be hashed
    // here.
    request.headers.emplace_back("x-amz-content-sha256", "UNSIGNED-PAYLOAD");
    return StartFileUpload(std::move(request));
}

bool AVHttpsClientImpl::UploadFileToVlt(const std::string& url, const std::string& filePath,
                                        const std::string& authorization) {
    if (url.empty()) return false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_transfer) return false;
    }
    std::vector<uint8_t> file;
    if (!ReadWholeFile(filePath, file)) return false;
    vyx::http::HttpForm form;
    form.AddParam("op", "upload");
    form.AddParam("biz_attr", "customAttribute");
    form.AddParam("insertOnly", "1");
    // The digest is taken from the same buffer that goes into the form, so the two agree even if
    // the file changes on disk meanwhile.
    form.AddParam("sha", Sha1Hex(file));
    form.AddFile(file, "filecontent", "ceshi");
    vyx::http::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.body = form.Body();
    request.headers.emplace_back("Authorization", authorization);
    // Must come from the same form as the body, because a multipart content type names the
    // boundary that separates its parts.
    request.headers.emplace_back("Content-Type", form.ContentType());
    return StartFileUpload(std::move(request));
}

// Called from the transfer's callback. A transport error is tested first and wins over any status.
// A 404 with a body and no transport error still counts as a completion here, so its body and
// status are stored before the sink hears kFailed.
void AVHttpsClientImpl::Finish(const vyx::http::HttpResponse& response, bool keepBody) {
    const vyx::http::HttpExchangeStats& stats = response.stats;
    std::string what;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        what = m_what;
    }
    VYX_LOGI(kTag,
             "exchange %p %s: status %d, %s connection (handshakes %d ms), sent %llu B, received %llu B, "
             "took %d ms, tries %d",
             static_cast<void*>(this), what.c_str(), response.status,
             stats.new_connection ? "new" : "kept-alive", stats.connect_ms,
             static_cast<unsigned long long>(stats.sent_bytes),
             static_cast<unsigned long long>(stats.received_bytes), stats.total_ms, stats.tries);
    if (response.error != 0) {
        VYX_LOGE(kTag, "error[%s]", response.error_text.c_str());
        OnUrlSessionRequestError(response.status);
        return;
    }
    // HTTP gives a 304 no body, so an empty 304 still completes (as "not modified").
    if (keepBody && response.body.empty() && response.status != 304) {
        VYX_LOGE(kTag, "error[recvBuffer=0 && statusCode=%d]", response.status);
        OnUrlSessionRequestError(response.status);
        return;
    }
    if (keepBody) {
        OnUrlSessionRequestComplete(response.body, response.status);
    } else {
        // The completion handler overwrites m_answer, so a file upload passes the present contents
        // back in; its own response body is dropped, and an empty one is no error.
        std::vector<uint8_t> own;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            own = m_answer;
        }
        OnUrlSessionRequestComplete(own, response.status);
    }
}

void AVHttpsClientImpl::OnUrlSessionRequestComplete(const std::vector<uint8_t>& body, int status) {
    AVScopePtr<AVHttpsClientImpl> self(this);
    // Body and status are captured by value because the response may be gone by the time the
    // worker runs this.
    OnWorker(this, "tag_ac_AVHttpsClientImplOnUrlSessionRequestComplete", [self, body, status] {
        {
            std::lock_guard<std::mutex> guard(self->m_lock);
            self->m_answer = body;
            self->m_statusCode = status;
        }
        // Comes before the sink call so that the slot is free and the sink can start another
        // transfer on this client. It joins the transfer's thread, which could not join itself,
        // hence the hop to another thread first.
        self->CancelDownload();
        // Other 2xx codes are failures too: 204 gives kFailed, as 404 does.
        const unsigned code = (status == 200 || status == 206) ? IHttpClientSink::kSuccess
                              : status == 304                  ? IHttpClientSink::kNotModified
                                                               : IHttpClientSink::kFailed;
        self->NotifySink(code);
    });
}

// The status is not stored, so GetStatusCode keeps the value of the last completion, while the
// cleared answer makes GetDownloadedBuffer return false.
void AVHttpsClientImpl::OnUrlSessionRequestError(int) {
    AVScopePtr<AVHttpsClientImpl> self(this);
    OnWorker(this, "tag_ac_AVHttpsClientImplOnUrlSessionRequestError", [self] {
        {
            std::lock_guard<std::mutex> guard(self->m_lock);
            self->m_answer.clear();
        }
        self->CancelDownload();
        self->NotifySink(IHttpClientSink::kFailed);
    });
}

// Hands out a pointer into m_answer, not a copy. The lock ends with this call, and the next
// outcome on this client replaces or clears that buffer. On false the outputs are untouched.
bool AVHttpsClientImpl::GetDownloadedBuffer(uint8_t** data, unsigned* length) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!data || !length || m_answer.empty()) return false;
    *data = m_answer.data();
    *length = static_cast<unsigned>(m_answer.size());
    return true;
}

// The transfer is destroyed when the local goes out of scope, after the lock is released, for the
// same reason as in the destructor. With an empty slot nothing happens.
void AVHttpsClientImpl::CancelDownload() {
    std::unique_ptr<vyx::http::HttpTransfer> transfer;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        transfer = std::move(m_transfer);
    }
}

int AVHttpsClientImpl::GetStatusCode() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_statusCode;
}

}  // namespace korvane::av
