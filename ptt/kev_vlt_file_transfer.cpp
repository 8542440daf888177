/*
 * Turns each upload, download or POST into an HTTP request, performs it on a worker thread and
 * hands the outcome to one sink. The request methods build the request on the caller's thread and
 * give it to Run. The worker job then maps the reply to a code and ends in OnFinishiWithUserData,
 * directly or through the main-thread queue. When no worker can start, the request method reports
 * the failure itself, so the caller still gets an answer. Streaming chunks also share a session,
 * whose tickets keep them in order. Jobs hold a shared reference to the object, so it has to be
 * made through Create.
 */
#include "ptt/kev_vlt_file_transfer.h"

#include <fcntl.h>
#include <json/json.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/http/http_form.h"
#include "platform/http/http_session.h"
#include "platform/http/http_transfer.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/json_text.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/main_thread_help.h"

namespace vyx::ptt {
namespace {

using korvane::av::MainThreadHelp;
using korvane::av::MakeClosure;

// In seconds, for all requests except streaming chunks, which take their time-out from
// m_streamRecTimeOut.
constexpr long kPostTimeoutS = 60;

// The host of the main-thread hops: lives for the process, so a queued hop always finds it.
korvane::av::CAsynCall& HopHost() {
    // Allocated and never deleted, so destruction of statics at exit cannot pull it from under a
    // queued hop. Workers may make the first call, which is fine because a local static is
    // initialised once even under concurrent calls.
    static auto* host = new korvane::av::CAsynCall();
    return *host;
}

// Returns nullopt when the file cannot be opened. An empty file is a success with an empty vector,
// so callers must test the optional and not the size.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::string Sha1Hex(std::span<const uint8_t> bytes) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(bytes.data(), bytes.size(), digest);
    std::string text;
    // Two hex digits and the terminator. The byte 0x0a becomes "0a", so the 20 digest bytes give
    // 40 lower-case characters.
    char hex[3];
    for (unsigned char b : digest) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        text += hex;
    }
    return text;
}

// The map supplies the values under the keys "signature" and "date", and a missing key just leaves
// its header out. The payload header is sent in either case: it tells S3 that the body's hash is
// not part of the signature, so the signature has to be computed with that same literal.
void AddS3Headers(http::HttpRequest& request, const std::map<std::string, std::string>& map) {
    if (auto it = map.find("signature"); it != map.end())
        request.headers.emplace_back("Authorization", it->second);
    if (auto it = map.find("date"); it != map.end()) request.headers.emplace_back("x-amz-date", it->second);
    request.headers.emplace_back("x-amz-content-sha256", "UNSIGNED-PAYLOAD");
}

std::string Text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// Tells file bytes from an error reply by the body alone. The code stays 0 unless the body is
// empty (12292) or parses as a JSON object (12291). For example, a body of
// {"errorcode":7,"errormsg":"x"} gives 12291 with errorCode 7 and errorMsg "x".
VltDownloadReply ClassifyVltDownload(std::span<const uint8_t> body) {
    VltDownloadReply reply;
    if (body.empty()) {
        reply.code = kPttHttpDownloadMissing;
        return reply;
    }
    // Only a body that starts like an object can be the store's error reply; voice files start with
    // their header, so they are never handed to the JSON reader.
    size_t first = 0;
    while (first < body.size() &&
           (body[first] == ' ' || body[first] == '\t' || body[first] == '\r' || body[first] == '\n'))
        ++first;
    // The reply still has code 0 here, so a body of blanks only, or one starting with another
    // character, counts as file bytes.
    if (first == body.size() || body[first] != '{') return reply;
    Json::Value value;
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    // An opening brace alone proves nothing: if the text does not parse as an object, it is kept
    // as file bytes too.
    if (!korvane::av::util::ParseJsonText(text, value, true) || !value.isObject()) return reply;
    reply.code = kPttHttpDownloadRefused;
    // The types are checked first, so a missing or differently typed member leaves the defaults, 0
    // and an empty message, while the code still says refused.
    if (value["errorcode"].isIntegral()) reply.errorCode = value["errorcode"].asInt();
    if (value["errormsg"].isString()) reply.errorMsg = value["errormsg"].asString();
    return reply;
}

// Cuts at whichever of the two marks comes first: "host/a?sign=x#y" becomes "host/a". A URL with
// neither is returned whole.
std::string UrlForLog(const std::string& url) {
    const size_t cut = url.find_first_of("?#");
    return cut == std::string::npos ? url : url.substr(0, cut);
}

std::string URLEncodedString(const std::string& text) {
    return http::EscapeQueryValue(text);
}

// The target path sees either its old content or the complete new one, because the bytes go to a
// temporary file first and rename swaps it in as one step. That step needs both names on the same
// file system, hence the temporary name built from the path itself.
bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes) {
    std::string temp = path + ".XXXXXX";
    // mkstemp replaces the six X characters in place, so from here on temp holds the real name
    // that rename and unlink need.
    const int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    size_t written = 0;
    // write may accept fewer bytes than asked: of 1000 bytes it may take 600, and the next round
    // offers the remaining 400. An empty span skips the loop and produces an empty file.
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    // The data is flushed to disk before the rename, otherwise a crash could leave the new name
    // pointing at incomplete content.
    const bool ok = written == bytes.size() && fsync(fd) == 0;
    close(fd);
    // On failure only the temporary file is removed; whatever was at path before stays as it was.
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// One kept-alive connection and the queue discipline for its chunks. A chunk takes the value of
// issued as its ticket and may use http only while running equals that ticket. With tickets 0, 1
// and 2 handed out and running at 1, chunk 0 is done, chunk 1 is sending and chunk 2 waits. The
// lock guards the two counters and is not held during the exchange, so http relies on the turn
// alone.
struct KEVVLTFileTransfer::StreamSession {
    http::HttpSession http;
    std::mutex lock;
    std::condition_variable turn;
    uint64_t issued = 0;   // chunks handed to the session
    uint64_t running = 0;  // the chunk whose turn it is
};

// The constructor is private, which rules out make_shared. Shared ownership is required, since the
// request methods call shared_from_this.
std::shared_ptr<KEVVLTFileTransfer> KEVVLTFileTransfer::Create() {
    return std::shared_ptr<KEVVLTFileTransfer>(new KEVVLTFileTransfer());
}

KEVVLTFileTransfer::~KEVVLTFileTransfer() = default;

// Blocks while another thread is inside the sink. The lock is recursive, so a sink may replace or
// clear itself from within its own OnFinish without deadlocking.
void KEVVLTFileTransfer::setCallBack(IPTTHttpClientEvent* callback) {
    std::lock_guard<std::recursive_mutex> guard(m_callbackLock);
    m_callBack = callback;
}

// Reports from different workers are serialised by the lock, so a slow sink delays the others. A
// sink may start a new request from OnFinish: if that request fails at once, the report re-enters
// here on the same thread, which the recursive lock permits.
void KEVVLTFileTransfer::OnFinishiWithUserData(const std::string& userData, int code, const std::string& url,
                                               const std::string& response) {
    // The sink is called under the lock, so clearing it waits for a report in progress.
    std::lock_guard<std::recursive_mutex> guard(m_callbackLock);
    if (!m_callBack) {
        VYX_LOGI("VYX", "OnFinishiWithUserData callBack is NULL");
        return;
    }
    m_callBack->OnFinish(userData, code, url, response);
}

void KEVVLTFileTransfer::ReportOnMainThread(const std::string& userData, int code, const std::string& url,
                                            const std::string& response) {
    // The queued closure owns this reference and copies of the strings, so the object outlives the
    // wait for the main thread. The sink is looked up only when the closure runs, so one cleared
    // in the meantime is not called.
    auto self = shared_from_this();
    MainThreadHelp::GetInstance()->PushTask(HopHost().BindClosure(
        MakeClosure("tag_ac_KEVVLTFileTransferOnFinish", [self, userData, code, url, response] {
            self->OnFinishiWithUserData(userData, code, url, response);
        })));
}

// The captured reference keeps the object alive until the job is finished and discarded. On false
// the job has not run, and the caller has to report the failure itself.
bool KEVVLTFileTransfer::Run(TransferWorkers::Job job) {
    return m_workers.Post([self = shared_from_this(), job = std::move(job)](const std::atomic<bool>& cancel) {
        job(cancel);
    });
}

// Blocks until the workers are joined, and jobs may call the sink from those workers. The caller
// must therefore not hold a lock that the sink needs.
void KEVVLTFileTransfer::Shutdown() {
    m_workers.Shutdown();
}

namespace {

// The common completion of the POSTs: a transport error or an empty body is 65536, anything else 0 with
// the body (the HTTP status is not examined).
void PostOutcome(const http::HttpResponse& response, const std::string& url, int& code, std::string& text) {
    // The transport error is tested first, so bytes received before a broken connection are not
    // passed on as a reply.
    if (response.error != 0) {
        VYX_LOGE("VYX", "[KEVPTT] NSURLSession PostTextToURL didComplete ERROR...url:%s error:%s",
                 UrlForLog(url).c_str(), response.error_text.c_str());
        code = kPttHttpPostFailed;
        text = response.error_text;
    } else if (response.body.empty()) {
        VYX_LOGE("VYX", "[KEVPTT] NSURLSession PostTextToURL didComplete but data nil...url:%s",
                 UrlForLog(url).c_str());
        code = kPttHttpPostFailed;
        text.clear();
    } else {
        // An error page with status 500 also ends here as code 0 with the page as text, so the
        // sink has to judge the text itself.
        code = kPttHttpOk;
        text = Text(response.body);
    }
}

}  // namespace

void KEVVLTFileTransfer::PostAndReport(http::HttpRequest request, const std::string& url,
                                       const std::string& userData, bool onMainThread) {
    // The same report closure serves the worker and the case without a worker, so both take the
    // route chosen by onMainThread. With false and no worker, the sink is called on the caller's
    // thread before this method returns.
    auto self = shared_from_this();
    auto report = [self, url, userData, onMainThread](int code, const std::string& text) {
        if (onMainThread)
            self->ReportOnMainThread(userData, code, url, text);
        else
            self->OnFinishiWithUserData(userData, code, url, text);
    };
    // The request is moved into the job, but report is copied, because it is still needed below if
    // Run fails.
    if (!Run([request = std::move(request), url, report](const std::atomic<bool>& cancel) {
            int code = 0;
            std::string text;
            PostOutcome(http::Perform(request, &cancel), url, code, text);
            report(code, text);
        }))
        report(kPttHttpPostFailed, "no thread");
}

void KEVVLTFileTransfer::PostTextToURL(const std::string& url, const std::string& postData,
                                       const std::string& userData) {
    VYX_LOGI("VYX", "[KEVPTT] PostTextToURL Url:%s  strRequestUserData:%s   postData = %s ",
             UrlForLog(url).c_str(), userData.c_str(), postData.c_str());
    http::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.body.assign(postData.begin(), postData.end());
    request.timeout_s = kPostTimeoutS;
    PostAndReport(std::move(request), url, userData, false);
}

void KEVVLTFileTransfer::PostFileToURL(const std::string& url, const std::string& path,
                                       const std::string& token, const std::string& userData) {
    VYX_LOGI("VYX", "[KEVPTT] PostFileToURL Url:%s  FilePath:%s  strRequestID:%s", UrlForLog(url).c_str(),
             path.c_str(), userData.c_str());
    // The whole file is read on the caller's thread before anything is queued, so it may be
    // changed or deleted once this method returns.
    const std::optional<std::vector<uint8_t>> file = ReadWholeFile(path);
    if (!file) {
        // Nothing is sent for a file that cannot be read: an empty upload would only fail at the store.
        VYX_LOGE("VYX", "[KEVPTT] PostFileToURL cannot read %s", path.c_str());
        ReportOnMainThread(userData, kPttHttpPostFailed, url, "cannot read the file");
        return;
    }
    http::HttpForm form;
    form.AddParam("op", "upload");
    form.AddParam("biz_attr", "customAttribute");
    form.AddParam("insertOnly", "1");
    // The hash is taken from the same buffer that is added as the file part, so the two cannot
    // disagree even if the file changes on disk.
    form.AddParam("sha", Sha1Hex(*file));
    form.AddFile(*file, "filecontent", "ceshi");
    http::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.body = form.Body();
    request.headers.emplace_back("Authorization", token);
    // The type must come from the same form object as the body, so that the receiver splits the
    // parts the way they were joined.
    request.headers.emplace_back("Content-Type", form.ContentType());
    request.timeout_s = kPostTimeoutS;
    PostAndReport(std::move(request), url, userData, true);
}

void KEVVLTFileTransfer::DownloadFileFromVlt(const std::string& url, const std::string& path,
                                             const std::string& token, const std::string& userData) {
    VYX_LOGI("VYX", "[KEVPTT] DownloadFileFromVlt strURL:%s strFilePath=%s strRequestUserData = %s",
             UrlForLog(url).c_str(), path.c_str(), userData.c_str());
    http::HttpRequest request;
    // The token is escaped because characters such as "+" and "=" have a meaning of their own in a
    // query: "a+b=" is sent as "a%2Bb%3D". The URL must arrive without a query, since the question
    // mark is added unconditionally.
    request.url = url + "?sign=" + URLEncodedString(token);
    request.timeout_s = kPostTimeoutS;
    auto self = shared_from_this();
    if (!Run([self, request = std::move(request), url, path, userData](const std::atomic<bool>& cancel) {
            const http::HttpResponse response = http::Perform(request, &cancel);
            if (response.error != 0)
                VYX_LOGE("VYX", "DownloadFileFromVlt error = %s", response.error_text.c_str());
            // This value stands when the exchange fails in transport, so a broken connection and
            // an empty body are both reported as 12292.
            int code = kPttHttpDownloadMissing;
            if (response.error == 0) {
                // The body decides the outcome and the HTTP status is not consulted. Nothing is
                // written to path unless the body counts as file bytes.
                const VltDownloadReply reply = ClassifyVltDownload(response.body);
                code = reply.code;
                if (code == kPttHttpDownloadRefused)
                    VYX_LOGE("VYX", "download file:%s code:%d msg:%s", UrlForLog(url).c_str(),
                             reply.errorCode, reply.errorMsg.c_str());
                else if (code == kPttHttpOk && !WriteFileAtomically(path, response.body))
                    code = kPttHttpWriteFailed;
            }
            // The sink receives the path as its response text for failures too, so it must check
            // the code before opening the file.
            self->OnFinishiWithUserData(userData, code, url, path);
        }))
        OnFinishiWithUserData(userData, kPttHttpDownloadMissing, url, path);
}

void KEVVLTFileTransfer::PostStreamAudioData(const std::string& url, const char* data, int size, bool end,
                                             const std::string& userData) {
    VYX_LOGI("VYX",
             "[KEVPTT] PostStreamAudioDataWithURL Url:%s  postDataSize=%d end=%d  strRequestUserData = %s",
             UrlForLog(url).c_str(), size, end ? 1 : 0, userData.c_str());
    http::HttpRequest request;
    request.method = "POST";
    request.url = url;
    // Null data or a size of zero or less sends an empty body, which lets a caller send the end
    // flag without audio.
    if (data && size > 0) request.body.assign(data, data + size);
    request.headers.emplace_back("Connection", "keep-alive");
    request.timeout_s = m_streamRecTimeOut.load();
    auto self = shared_from_this();
    std::shared_ptr<StreamSession> session;
    uint64_t ticket = 0;
    bool posted = false;
    {
        // The ticket is taken and the chunk queued under one lock: the workers' queue then holds the
        // chunks in ticket order, so a worker never waits for a chunk queued behind its own.
        std::lock_guard<std::mutex> guard(m_streamLock);
        // The first chunk, or the first after an ended session was dropped, opens a new session
        // with tickets from 0. The local copy keeps the session alive for this chunk even after
        // the member is reset.
        if (!m_streamSession) m_streamSession = std::make_shared<StreamSession>();
        session = m_streamSession;
        {
            std::lock_guard<std::mutex> order(session->lock);
            ticket = session->issued++;
        }
        posted = Run([self, session, ticket, end, request = std::move(request), url,
                      userData](const std::atomic<bool>& cancel) {
            // Chunks of one session go out in the order they were given, one at a time.
            {
                std::unique_lock<std::mutex> order(session->lock);
                // Several workers may hold chunks of one session at once; the predicate lets
                // through only the one whose ticket is up.
                session->turn.wait(order, [&] { return session->running == ticket; });
            }
            int code = 0;
            std::string text;
            PostOutcome(session->http.Perform(request, &cancel), url, code, text);
            if (end) {
                // The session is compared before it is dropped. If two end chunks share session A,
                // the first clears the member and a new chunk may open session B; the second must
                // then leave B alone. This lock is released before the session's own lock is
                // taken, so the worker does not nest them in the opposite order to the posting
                // code.
                std::lock_guard<std::mutex> guard(self->m_streamLock);
                if (self->m_streamSession == session) self->m_streamSession.reset();
            }
            {
                std::lock_guard<std::mutex> order(session->lock);
                // The turn moves on whatever the outcome, since a failed chunk that kept it would
                // block all later ones. It also moves before the sink is called, so a slow sink
                // does not hold up sending, but reports of neighbouring chunks may arrive out of
                // order.
                ++session->running;
            }
            session->turn.notify_all();
            self->OnFinishiWithUserData(userData, code, url, text);
        });
    }
    // This runs after m_streamLock is released. The wait below depends on earlier chunks
    // finishing, and an end chunk needs that lock to finish, so waiting under it could deadlock.
    // The calling thread blocks here until those chunks are through.
    if (!posted) {
        // The chunk's turn passes so later chunks are not held up.
        {
            std::unique_lock<std::mutex> order(session->lock);
            session->turn.wait(order, [&] { return session->running == ticket; });
            ++session->running;
        }
        session->turn.notify_all();
        OnFinishiWithUserData(userData, kPttHttpPostFailed, url, "no thread");
    }
}

void KEVVLTFileTransfer::DownloadFileFromS3(const std::string& url, const std::string& path,
                                            const std::map<std::string, std::string>& headers,
                                            const std::string& userData) {
    VYX_LOGI("VYX", "[KEVPTT] DownloadFileFromS3 strURL:%s strFilePath=%s strRequestUserData = %s",
             UrlForLog(url).c_str(), path.c_str(), userData.c_str());
    http::HttpRequest request;
    request.url = url;
    request.timeout_s = kPostTimeoutS;
    AddS3Headers(request, headers);
    auto self = shared_from_this();
    if (!Run([self, request = std::move(request), url, path, userData](const std::atomic<bool>& cancel) {
            const http::HttpResponse response = http::Perform(request, &cancel);
            VYX_LOGI("VYX", "DownloadFileFromS3 statusCode = %d", response.status);
            if (response.error != 0)
                VYX_LOGE("VYX", "DownloadFileFromS3 error = %s", response.error_text.c_str());
            int code;
            // Unlike DownloadFileFromVlt, the HTTP status counts here: only a 200 with a body is
            // written to path.
            if (response.error == 0 && response.status == 200 && !response.body.empty()) {
                code = WriteFileAtomically(path, response.body) ? kPttHttpOk : kPttHttpWriteFailed;
            } else {
                if (!response.body.empty())
                    VYX_LOGE("VYX", "DownloadFileFromS3 errorInfo : %s", Text(response.body).c_str());
                // A 404 means the object is missing. Other failures count as refused, for instance
                // a 403 or a 200 with an empty body.
                code = response.status == 404 ? kPttHttpDownloadMissing : kPttHttpDownloadRefused;
            }
            self->OnFinishiWithUserData(userData, code, url, path);
        }))
        OnFinishiWithUserData(userData, kPttHttpDownloadRefused, url, path);
}

void KEVVLTFileTransfer::PutFileToS3(const std::string& url, const std::string& path,
                                     const std::map<std::string, std::string>& headers,
                                     const std::string& userData) {
    VYX_LOGI("VYX", "[KEVPTT] PostFileToURL Url:%s  FilePath:%s  strRequestID:%s", UrlForLog(url).c_str(),
             path.c_str(), userData.c_str());
    // Read before queuing, as in PostFileToURL, but the bytes are sent as the raw body without a
    // form around them.
    const std::optional<std::vector<uint8_t>> file = ReadWholeFile(path);
    if (!file) {
        VYX_LOGE("VYX", "[KEVPTT] PutFileToS3 cannot read %s", path.c_str());
        ReportOnMainThread(userData, kPttHttpS3UploadFailed, url, "cannot read the file");
        return;
    }
    http::HttpRequest request;
    request.method = "PUT";
    request.url = url;
    request.body = *file;
    request.timeout_s = kPostTimeoutS;
    AddS3Headers(request, headers);
    auto self = shared_from_this();
    if (!Run([self, request = std::move(request), url, userData](const std::atomic<bool>& cancel) {
            const http::HttpResponse response = http::Perform(request, &cancel);
            // Only status 200 counts as success. A 403, for instance, has its body logged and is
            // reported as kPttHttpS3UploadFailed. Each outcome of this method goes through the
            // main-thread queue, including an unreadable file and a missing worker.
            if (response.error == 0 && response.status == 200) {
                self->ReportOnMainThread(userData, kPttHttpOk, url, "");
                return;
            }
            if (!response.body.empty()) VYX_LOGE("VYX", "upload errorInfo : %s", Text(response.body).c_str());
            self->ReportOnMainThread(userData, kPttHttpS3UploadFailed, url, response.error_text);
        }))
        ReportOnMainThread(userData, kPttHttpS3UploadFailed, url, "no thread");
}

}  // namespace vyx::ptt
