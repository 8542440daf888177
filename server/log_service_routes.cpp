/*
 * Connects HTTP routes to the log service by unpacking each request into plain strings and copying
 * the StoreReply back into the response. One handler serves the reporters' paths and the other the
 * test paths. Both hold the service by reference, so it must outlive the server's use of them.
 */
#include "server/log_service_routes.h"

#include <httplib.h>

#include "server/https_workers.h"
#include "server/log_service.h"

namespace vyx::server {
namespace {

// The query text exactly as sent: the signature covers it byte for byte.
std::string RawQuery(const httplib::Request& req) {
    const size_t mark = req.target.find('?');
    return mark == std::string::npos ? std::string() : req.target.substr(mark + 1);
}

void Answer(const StoreReply& reply, httplib::Response& res) {
    res.status = reply.status;
    res.set_content(reply.body, reply.contentType.c_str());
}

}  // namespace

void RegisterLogServiceRoutes(httplib::Server& server, LogService& service) {
    const auto serve = HttpsWorkers::Serving([&service](const httplib::Request& req, httplib::Response& res) {
        Answer(service.Handle(req.method, req.path, RawQuery(req), req.get_header_value("Host"), req.body),
               res);
    });
    const auto script =
        HttpsWorkers::Serving([&service](const httplib::Request& req, httplib::Response& res) {
            // atoi gives 0 for text that is no number, and values of 0 or less fall back to 200
            // below: "502" stays 502, "abc" becomes 200.
            const int status =
                req.has_param("status") ? std::atoi(req.get_param_value("status").c_str()) : 200;
            Answer(service.HandleScript(req.method, req.path, req.get_header_value("Authorization"),
                                        status > 0 ? status : 200, req.body),
                   res);
        });
    server.Post(R"(/(vyx/vlt/token|vyx/vlt/vlt-token|log|log_token))", serve);
    server.Get("/log", serve);
    // The pattern lets unknown kinds through; HandleScript answers those with 404 once their
    // signature has passed.
    server.Put(R"(/log-script/[a-z0-9-]+)", script);
    server.Get("/log-requests", script);
}

}  // namespace vyx::server
