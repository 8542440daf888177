#include "platform/http/http_transfer.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/http/connection_pool.h"
#include "platform/http/http_session.h"
#include "platform/http/retransmit_floor.h"
#include "platform/settings/settings.h"

namespace vyx::http {
namespace {

// The system's certificate folder, kept beside an added CA file.
constexpr const char* kSystemCertDir = "/etc/ssl/certs";

// What every handle of the process shares: the TLS sessions (so that a new connection to a server
// resumes an earlier one's session instead of a full handshake) and the resolved names. Connections
// themselves stay with their handles: libcurl does not support sharing them between threads.
struct Shared {
    CURLSH* share = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];
};
Shared g_shared;

void LockShared(CURL*, curl_lock_data data, curl_lock_access, void*) {
    g_shared.locks[data].lock();
}
void UnlockShared(CURL*, curl_lock_data data, void*) {
    g_shared.locks[data].unlock();
}

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        g_shared.share = curl_share_init();
        if (!g_shared.share) return;
        curl_share_setopt(g_shared.share, CURLSHOPT_LOCKFUNC, &LockShared);
        curl_share_setopt(g_shared.share, CURLSHOPT_UNLOCKFUNC, &UnlockShared);
        curl_share_setopt(g_shared.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(g_shared.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    });
}

// The kernel's figures for TCP socket fd (bytes, round trip); false when they cannot be read.
bool ReadTcpInfo(int fd, tcp_info& info) {
    socklen_t size = sizeof info;
    return fd >= 0 && getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0;
}

// Runs request on handle's libcurl handle within timeoutMs, ended early by cancel or by a cancel of
// every exchange begun under generation; counts what it cost on handle's connection.
HttpResponse PerformWith(ConnectionPool::Handle* handle, const HttpRequest& request,
                         const std::atomic<bool>* cancel, long timeoutMs, uint64_t generation);

int MsSince(std::chrono::steady_clock::time_point start) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count());
}

// Bumped by CancelAllExchanges: every exchange begun under an older generation ends.
std::atomic<uint64_t> g_generation{0};

// The transfer threads of the process (until joined) and the number of Perform calls running.
struct Exchanges {
    std::mutex lock;
    std::condition_variable idle;
    std::vector<std::shared_ptr<HttpTransfer::Job>> jobs;
    int performing = 0;
};
// Never destroyed: threads may still look at it while the process ends.
Exchanges& Live() {
    static auto* exchanges = new Exchanges;
    return *exchanges;
}

// The answer body with its cap (bytes); over is set when the answer would pass the cap.
struct BodySink {
    std::vector<uint8_t>* body;
    uint64_t cap;
    bool over = false;
};

size_t OnData(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const size_t n = size * count;
    if (sink->body->size() + n > sink->cap) {
        sink->over = true;
        return 0;  // ends the exchange with a write error
    }
    sink->body->insert(sink->body->end(), data, data + n);
    return n;
}

struct ProgressState {
    const std::atomic<bool>* cancel;
    uint64_t generation;
};

// The round trips this process's connections met lately: a segment lost on the way is sent again its
// round trip plus 40 ms after it left rather than plus the kernel's 200 ms (and that doubled at each
// further loss of it), so that an exchange the enter waits for loses fractions of a second, not
// seconds, on a lossy link; while a queue holds the path, the floor follows the round trips the
// connections met, so that segments still waiting in the queue do not go twice (RetransmitFloor).
RetransmitFloor& ProcessFloor() {
    static RetransmitFloor floor;
    return floor;
}

uint64_t SteadyMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

int OnSocket(void*, curl_socket_t fd, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) RetransmitFloor::Apply(fd, ProcessFloor().FloorUs(SteadyMs()));
    return CURL_SOCKOPT_OK;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* state = static_cast<const ProgressState*>(user);
    if (state->cancel && state->cancel->load()) return 1;
    return g_generation.load() != state->generation ? 1 : 0;
}

// Counts a running Perform for CancelAllExchanges.
class Performing {
public:
    Performing() {
        std::lock_guard<std::mutex> guard(Live().lock);
        ++Live().performing;
    }
    ~Performing() {
        std::lock_guard<std::mutex> guard(Live().lock);
        if (--Live().performing == 0) Live().idle.notify_all();
    }
    Performing(const Performing&) = delete;
    Performing& operator=(const Performing&) = delete;
};

// The host and port of url ("https://host:port/..."), port defaulted from the scheme.
bool HostAndPort(const std::string& url, std::string& host, std::string& port) {
    CURLU* u = curl_url();
    if (!u) return false;
    bool ok = false;
    char* h = nullptr;
    char* p = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &p, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        host = h;
        port = p;
        ok = true;
    }
    curl_free(h);
    curl_free(p);
    curl_url_cleanup(u);
    return ok;
}

}  // namespace

std::string UrlHost(const std::string& url) {
    std::string host, port;
    return HostAndPort(url, host, port) ? host : std::string();
}

std::string WithUrlHost(const std::string& url, const std::string& host) {
    CURLU* u = curl_url();
    if (!u) return url;
    std::string result = url;
    char* text = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_HOST, host.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK)
        result = text;
    curl_free(text);
    curl_url_cleanup(u);
    return result;
}

bool IsIpv4Literal(const std::string& text) {
    in_addr addr{};
    return inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

std::string EscapeUrl(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
            c == '{' || c == '|' || c == '}') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string EscapeQueryValue(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

HttpResponse Perform(const HttpRequest& request, const std::atomic<bool>* cancel) {
    GlobalInit();
    Performing performing;
    const auto start = std::chrono::steady_clock::now();
    const uint64_t generation = g_generation.load();
    const long timeoutMs = 1000 * (request.timeout_s > 0 ? request.timeout_s : 60L);
    ConnectionPool& pool = ConnectionPool::Get();
    const std::string origin = ConnectionPool::OriginOf(EscapeUrl(request.url), request.connect_address) +
                               " " + vyx::settings::CaFile();
    HttpResponse response;
    std::unique_ptr<ConnectionPool::Handle> handle;
    if (cancel && cancel->load()) {
        response.error = CURLE_ABORTED_BY_CALLBACK;
        response.error_text = "cancelled";
    } else if (!(handle = pool.Take(origin))) {
        response.error = CURLE_FAILED_INIT;
        response.error_text = "no transfer handle";
    } else {
        response = PerformWith(handle.get(), request, cancel, timeoutMs, generation);
    }
    response.stats.total_ms = MsSince(start);
    pool.Give(std::move(handle));
    return response;
}

void* NewCurlHandle() {
    GlobalInit();
    CURL* c = curl_easy_init();
    if (!c) return nullptr;
    if (g_shared.share) curl_easy_setopt(c, CURLOPT_SHARE, g_shared.share);
    // One connection per handle, closed by the handle once idle for the pool's idle limit.
    curl_easy_setopt(c, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(c, CURLOPT_MAXAGE_CONN, static_cast<long>(ConnectionPool::kIdleLimitMs / 1000));
    return c;
}

HttpResponse PerformOn(void* handle, const HttpRequest& request, const std::atomic<bool>* cancel) {
    GlobalInit();
    Performing performing;
    ConnectionPool::Handle pooled;
    pooled.curl = handle;
    HttpResponse response =
        PerformWith(&pooled, request, cancel, 1000 * (request.timeout_s > 0 ? request.timeout_s : 60L),
                    g_generation.load());
    pooled.curl = nullptr;  // the caller's handle
    return response;
}

namespace {

HttpResponse PerformWith(ConnectionPool::Handle* handle, const HttpRequest& request,
                         const std::atomic<bool>* cancel, long timeoutMs, uint64_t generation) {
    ProgressState progress{cancel, generation};
    HttpResponse response;
    BodySink sink{&response.body, vyx::settings::HttpMaxAnswerBytes()};
    CURL* c = static_cast<CURL*>(handle->curl);
    char error_buf[CURL_ERROR_SIZE] = {};
    const std::string url = EscapeUrl(request.url);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buf);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Every encoding this libcurl decodes is offered; the answer reaches the caller decoded (the
    // answer cap counts the decoded bytes).
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    // Set for every exchange: a handle that served an exchange under another CA setting must not
    // keep that setting's trust.
    const std::string ca_file = vyx::settings::CaFile();
    if (!ca_file.empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
        curl_easy_setopt(c, CURLOPT_CAPATH, kSystemCertDir);
    } else {
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        curl_easy_setopt(c, CURLOPT_CAINFO, info->cainfo);
        curl_easy_setopt(c, CURLOPT_CAPATH, info->capath);
    }
    if (request.method == "POST" || request.method == "PUT") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS,
                         request.body.empty() ? "" : reinterpret_cast<const char*>(request.body.data()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method == "PUT" ? "PUT" : nullptr);
    curl_slist* headers = nullptr;
    // No default content type, expectation or accepted types: the request carries only the headers the caller
    // names.
    headers = curl_slist_append(headers, "Content-Type:");
    headers = curl_slist_append(headers, "Expect:");
    headers = curl_slist_append(headers, "Accept:");
    for (const auto& [name, value] : request.headers)
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_slist* connect_to = nullptr;
    if (!request.connect_address.empty()) {
        std::string host, port;
        if (HostAndPort(url, host, port))
            connect_to = curl_slist_append(
                connect_to, (host + ":" + port + ":" + request.connect_address + ":" + port).c_str());
        curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to);
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    // An announced length over the cap is refused before any of the body arrives.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.cap));
    curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, &OnSocket);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &progress);

    // A kept-alive connection takes the floor the latest round trips ask for before it carries the
    // request (a new one takes it as its socket opens).
    if (handle->socket >= 0) RetransmitFloor::Apply(handle->socket, ProcessFloor().FloorUs(SteadyMs()));
    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    if (sink.over || rc == CURLE_FILESIZE_EXCEEDED) {
        response.body = {};
        response.error = static_cast<int>(CURLE_FILESIZE_EXCEEDED);
        response.error_text = "answer larger than " + std::to_string(sink.cap) + " bytes";
    } else if (rc != CURLE_OK) {
        response.error = static_cast<int>(rc);
        response.error_text = error_buf[0] ? error_buf : curl_easy_strerror(rc);
    }
    long connects = 0;
    curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &connects);
    curl_socket_t fd = CURL_SOCKET_BAD;
    curl_easy_getinfo(c, CURLINFO_ACTIVESOCKET, &fd);
    response.stats.new_connection = connects > 0;
    curl_off_t connectUs = 0;
    if (connects > 0 && curl_easy_getinfo(c, CURLINFO_APPCONNECT_TIME_T, &connectUs) == CURLE_OK)
        response.stats.connect_ms = static_cast<int>(connectUs / 1000);
    if (connects > 0 || fd != handle->socket) handle->sentBytes = handle->receivedBytes = 0;
    tcp_info info{};
    if (fd != CURL_SOCKET_BAD && ReadTcpInfo(fd, info)) {
        const uint64_t now = SteadyMs();
        ProcessFloor().Add(RetransmitFloor::ForRoundTrip(info.tcpi_rtt, info.tcpi_rttvar), now);
        const uint64_t sent = info.tcpi_bytes_acked, received = info.tcpi_bytes_received;
        response.stats.sent_bytes = sent - std::min(sent, handle->sentBytes);
        response.stats.received_bytes = received - std::min(received, handle->receivedBytes);
        handle->socket = fd;
        handle->sentBytes = sent;
        handle->receivedBytes = received;
    } else {
        handle->socket = -1;
    }
    // The handle may serve another exchange: it must keep no pointer into this one.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, nullptr);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, nullptr);
    curl_slist_free_all(headers);
    curl_slist_free_all(connect_to);
    return response;
}

}  // namespace

struct HttpTransfer::Job {
    std::atomic<bool> cancel{false};
    std::mutex lock;
    std::condition_variable cv;
    std::thread thread;
    std::thread::id id;     // the thread's id, set before it can report
    bool taken = false;     // a caller took the thread to join it, or it was detached
    bool detached = false;  // dropped from its own thread: it runs out by itself
    bool joined = false;
    bool finished = false;  // the thread function returned
};

namespace {

// Whether the exchange got no answer at all: it timed out, or its connection failed or ended before
// an HTTP status arrived (a lost handshake, a dropped connection). A refused or unresolvable
// connection, a certificate the check refuses, a cancel and every HTTP status are answers.
bool GotNoAnswer(const HttpResponse& response) {
    if (response.status != 0) return false;
    switch (response.error) {
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            return true;
        default:
            return false;
    }
}

}  // namespace

HttpTransfer::~HttpTransfer() {
    Cancel();
}

bool HttpTransfer::Start(HttpRequest request, Completion done) {
    std::lock_guard<std::mutex> guard(lock_);
    if (job_) {
        std::lock_guard<std::mutex> job_guard(job_->lock);
        if (!job_->joined && !job_->detached) return false;
    }
    auto job = std::make_shared<Job>();
    {
        std::lock_guard<std::mutex> job_guard(job->lock);
        try {
            job->thread = std::thread([job, request = std::move(request), done = std::move(done)]() mutable {
                HttpResponse response = Perform(request, &job->cancel);
                // A download asks nothing of the server, so one that got no answer is made once more, as
                // a browser makes an idempotent request again. Both tries stay on this thread: a cancel
                // or a join of the transfer covers them.
                if (request.method == "GET" && !job->cancel.load() && GotNoAnswer(response)) {
                    response = Perform(request, &job->cancel);
                    response.stats.tries = 2;
                }
                if (!job->cancel.load() && done) done(std::move(response));
                // What the completion holds is released here, while the thread still counts as running.
                done = nullptr;
                std::lock_guard<std::mutex> finished_guard(job->lock);
                job->finished = true;
                job->cv.notify_all();
            });
        } catch (const std::system_error&) {
            return false;
        }
        job->id = job->thread.get_id();
    }
    {
        std::lock_guard<std::mutex> live_guard(Live().lock);
        std::erase_if(Live().jobs, [](const std::shared_ptr<Job>& j) {
            std::lock_guard<std::mutex> job_guard(j->lock);
            return j->joined || (j->detached && j->finished);
        });
        Live().jobs.push_back(job);
    }
    job_ = std::move(job);
    ++s_unjoined;
    return true;
}

int HttpTransfer::Unjoined() {
    return s_unjoined.load();
}

void HttpTransfer::JoinJob(const std::shared_ptr<Job>& job) {
    std::thread running;
    {
        std::unique_lock<std::mutex> guard(job->lock);
        job->cancel = true;
        if (job->id == std::this_thread::get_id()) {
            // From its own completion: the thread cannot join itself; it ends by itself.
            if (job->thread.joinable()) {
                job->thread.detach();
                job->taken = job->detached = true;
                --s_unjoined;
            }
            return;
        }
        if (job->taken) {
            if (!job->detached) job->cv.wait(guard, [&] { return job->joined; });
            return;
        }
        if (!job->thread.joinable()) return;
        job->taken = true;
        running = std::move(job->thread);
    }
    running.join();
    --s_unjoined;
    {
        std::lock_guard<std::mutex> guard(job->lock);
        job->joined = true;
    }
    job->cv.notify_all();
}

void HttpTransfer::Cancel() {
    std::shared_ptr<Job> job;
    {
        std::lock_guard<std::mutex> guard(lock_);
        job = job_;
    }
    if (job) JoinJob(job);
}

void CancelAllExchanges(int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    ++g_generation;
    std::vector<std::shared_ptr<HttpTransfer::Job>> jobs;
    {
        std::lock_guard<std::mutex> guard(Live().lock);
        jobs = Live().jobs;
    }
    for (const auto& job : jobs) job->cancel = true;
    for (const auto& job : jobs) {
        HttpTransfer::JoinJob(job);
        std::unique_lock<std::mutex> guard(job->lock);
        job->cv.wait_until(guard, deadline, [&] { return job->finished; });
    }
    std::unique_lock<std::mutex> guard(Live().lock);
    Live().idle.wait_until(guard, deadline, [] { return Live().performing == 0; });
    ConnectionPool::Get().CloseIdle();
    std::erase_if(Live().jobs, [](const std::shared_ptr<HttpTransfer::Job>& j) {
        std::lock_guard<std::mutex> job_guard(j->lock);
        return j->joined || (j->detached && j->finished);
    });
}

}  // namespace vyx::http
