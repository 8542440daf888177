/*
 * Owns one libcurl easy handle for the session's lifetime and lends it to PerformOn for each
 * exchange.
 */
#include "platform/http/http_session.h"

#include <curl/curl.h>

namespace vyx::http {

HttpSession::HttpSession() {
    handle_ = NewCurlHandle();
}

HttpSession::~HttpSession() {
    if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

HttpResponse HttpSession::Perform(const HttpRequest& request, const std::atomic<bool>* cancel) {
    // Held for the whole exchange, because libcurl forbids using one easy handle from two threads
    // at once.
    std::lock_guard<std::mutex> guard(lock_);
    if (!handle_) {
        HttpResponse response;
        response.error = CURLE_FAILED_INIT;
        response.error_text = "no transfer handle";
        return response;
    }
    return PerformOn(handle_, request, cancel);
}

}  // namespace vyx::http
