#include "platform/http/http_transfer.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/http/http_session.h"
#include "platform/settings/settings.h"

namespace vyx::http {
namespace {

// The system's certificate folder, kept beside an added CA file.
constexpr const char* kSystemCertDir = "/etc/ssl/certs";

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t OnData(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::vector<uint8_t>*>(user);
    body->insert(body->end(), data, data + size * count);
    return size * count;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    return cancel && cancel->load() ? 1 : 0;
}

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
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        HttpResponse response;
        response.error = CURLE_FAILED_INIT;
        response.error_text = "no transfer handle";
        return response;
    }
    return PerformOn(curl.get(), request, cancel);
}

void* NewCurlHandle() {
    GlobalInit();
    return curl_easy_init();
}

HttpResponse PerformOn(void* handle, const HttpRequest& request, const std::atomic<bool>* cancel) {
    GlobalInit();
    HttpResponse response;
    CURL* c = static_cast<CURL*>(handle);
    char error_buf[CURL_ERROR_SIZE] = {};
    const std::string url = EscapeUrl(request.url);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buf);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_TIMEOUT, request.timeout_s > 0 ? request.timeout_s : 60L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string ca_file = vyx::settings::CaFile();
    if (!ca_file.empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
        curl_easy_setopt(c, CURLOPT_CAPATH, kSystemCertDir);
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
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));

    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    if (rc != CURLE_OK) {
        response.error = static_cast<int>(rc);
        response.error_text = error_buf[0] ? error_buf : curl_easy_strerror(rc);
    }
    // The handle may serve another exchange: it must keep no pointer into this one.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, nullptr);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);
    curl_slist_free_all(connect_to);
    return response;
}

HttpTransfer::~HttpTransfer() {
    Cancel();
}

bool HttpTransfer::Start(HttpRequest request, Completion done) {
    std::lock_guard<std::mutex> guard(lock_);
    if (thread_.joinable()) return false;
    cancel_ = false;
    try {
        thread_ = std::thread([this, request = std::move(request), done = std::move(done)]() mutable {
            HttpResponse response = Perform(request, &cancel_);
            if (!cancel_.load() && done) done(std::move(response));
        });
    } catch (const std::system_error&) {
        return false;
    }
    ++s_unjoined;
    return true;
}

int HttpTransfer::Unjoined() {
    return s_unjoined.load();
}

void HttpTransfer::Cancel() {
    std::thread running;
    {
        std::lock_guard<std::mutex> guard(lock_);
        cancel_ = true;
        if (!thread_.joinable()) return;
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
            --s_unjoined;
            return;
        }
        running = std::move(thread_);
    }
    running.join();
    --s_unjoined;
}

}  // namespace vyx::http
