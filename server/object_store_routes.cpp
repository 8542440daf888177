/*
 * Connects httplib routes to ObjectStore::Handle and VoiceService::Handle: FromHttp turns a
 * request into a StoreRequest, and Answer copies the StoreReply back. For store paths
 * PrepareStoreRequest renames the Content-Type header and FromHttp restores the name, so that
 * httplib does not parse a multipart body itself. The renaming has to happen before httplib reads
 * the body.
 */
#include "server/object_store_routes.h"

#include <httplib.h>

#include <cctype>

#include "server/https_workers.h"
#include "server/object_store.h"
#include "server/voice_service.h"

namespace vyx::server {
namespace {

constexpr const char* kRoutes = R"(/(store|store-faults)/.+)";
// FromHttp compares against this name in lower case, so the two spellings must change together.
constexpr const char* kMovedContentType = "X-Store-Content-Type";

StoreRequest FromHttp(const httplib::Request& req, std::string body) {
    StoreRequest request;
    request.method = req.method;
    request.path = req.path;
    // httplib allows repeated parameters and headers; emplace keeps the first one met and ignores
    // the rest.
    for (const auto& [name, value] : req.params) request.params.emplace(name, value);
    for (const auto& [name, value] : req.headers) {
        std::string lower = name;
        // The store looks headers up by lower-case name. The cast to unsigned char is needed
        // because tolower is undefined for negative char values.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        request.headers.emplace(lower == "x-store-content-type" ? "content-type" : lower, value);
    }
    request.body = std::move(body);
    request.peerPort = req.remote_port;
    return request;
}

void Answer(const StoreReply& reply, httplib::Response& res) {
    res.status = reply.status;
    res.set_content(reply.body, reply.contentType.c_str());
}

}  // namespace

void PrepareStoreRequest(const httplib::Request& req) {
    if (req.path.rfind("/store/", 0) == 0 && req.has_header("Content-Type")) {
        // The cast is valid only if the request object itself was not created const.
        auto& mutableRequest = const_cast<httplib::Request&>(req);
        // Copied out before the erase, so the value survives for the new header.
        const std::string type = req.get_header_value("Content-Type");
        mutableRequest.headers.erase("Content-Type");
        mutableRequest.headers.emplace(kMovedContentType, type);
    }
}

// The handlers capture store by reference, so it must outlive the server's use of these routes.
void RegisterObjectStoreRoutes(httplib::Server& server, ObjectStore& store) {
    // The body is moved over, not copied: the store keeps it as it came, at its own size.
    const auto upload = [&store](const httplib::Request& req, httplib::Response& res, std::string body) {
        Answer(store.Handle(FromHttp(req, std::move(body))), res);
    };
    server.Post(kRoutes, HttpsWorkers::ServingWithBody(upload));
    server.Put(kRoutes, HttpsWorkers::ServingWithBody(upload));
    server.Get(kRoutes, HttpsWorkers::Serving([&store](const httplib::Request& req, httplib::Response& res) {
                   Answer(store.Handle(FromHttp(req, std::string())), res);
               }));
    server.Delete(kRoutes,
                  HttpsWorkers::Serving([&store](const httplib::Request& req, httplib::Response& res) {
                      Answer(store.Handle(FromHttp(req, std::string())), res);
                  }));
}

void RegisterVoiceServiceRoutes(httplib::Server& server, VoiceService& service) {
    constexpr const char* kCommands = R"(/v4/group_open_http_svc/[A-Za-z0-9_]+)";
    constexpr const char* kFaults = R"(/voice-faults/[A-Za-z0-9_]+)";
    server.Post(kCommands,
                HttpsWorkers::Serving([&service](const httplib::Request& req, httplib::Response& res) {
                    const StoreReply reply = service.Handle(FromHttp(req, req.body));
                    // An empty answer stands for a service that gives no reply.
                    if (reply.status == 200 && reply.body.empty()) {
                        res.status = 200;
                        return;
                    }
                    Answer(reply, res);
                }));
    server.Put(kFaults,
               HttpsWorkers::Serving([&service](const httplib::Request& req, httplib::Response& res) {
                   // Unlike the commands above, an empty 200 goes through Answer here and carries
                   // its content type.
                   Answer(service.Handle(FromHttp(req, req.body)), res);
               }));
    server.Delete(kFaults,
                  HttpsWorkers::Serving([&service](const httplib::Request& req, httplib::Response& res) {
                      Answer(service.Handle(FromHttp(req, std::string())), res);
                  }));
}

}  // namespace vyx::server
