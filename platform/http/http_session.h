#pragma once
// A keep-alive HTTP(S) session: exchanges performed one after another on one libcurl handle, so they
// share one connection while the server keeps it open. Dropping the session closes the connection.
// Certificates are verified exactly as for single exchanges.

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/http/http_transfer.h"

namespace vyx::http {

// A new libcurl easy handle (the library set up first); null when none can be had.
void* NewCurlHandle();
// Runs request on the libcurl easy handle `handle` (reusing its open connection when the server
// kept it alive).
HttpResponse PerformOn(void* handle, const HttpRequest& request, const std::atomic<bool>* cancel = nullptr);

class HttpSession {
public:
    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Performs request on the session's connection on the calling thread; exchanges from several
    // threads are run one at a time. cancel, when given, stops the exchange as soon as it is set.
    HttpResponse Perform(const HttpRequest& request, const std::atomic<bool>* cancel = nullptr);

private:
    std::mutex lock_;
    void* handle_ = nullptr;  // the libcurl easy handle
};

}  // namespace vyx::http
