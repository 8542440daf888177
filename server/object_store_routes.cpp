#include "server/object_store_routes.h"

#include <httplib.h>

#include <cctype>

#include "server/object_store.h"

namespace vyx::server {
namespace {

constexpr const char* kRoutes = R"(/(store|store-faults)/.+)";

StoreRequest FromHttp(const httplib::Request& req, std::string body) {
    StoreRequest request;
    request.method = req.method;
    request.path = req.path;
    for (const auto& [name, value] : req.params) request.params.emplace(name, value);
    for (const auto& [name, value] : req.headers) {
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        request.headers.emplace(lower, value);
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

void RegisterObjectStoreRoutes(httplib::Server& server, ObjectStore& store) {
    // POST bodies are read raw: the multipart form has no closing boundary, which a form parser refuses.
    server.Post(kRoutes, [&store](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
        std::string body;
        reader([&body](const char* data, size_t length) {
            body.append(data, length);
            return true;
        });
        Answer(store.Handle(FromHttp(req, std::move(body))), res);
    });
    server.Put(kRoutes, [&store](const httplib::Request& req, httplib::Response& res) {
        Answer(store.Handle(FromHttp(req, req.body)), res);
    });
    server.Get(kRoutes, [&store](const httplib::Request& req, httplib::Response& res) {
        Answer(store.Handle(FromHttp(req, std::string())), res);
    });
    server.Delete(kRoutes, [&store](const httplib::Request& req, httplib::Response& res) {
        Answer(store.Handle(FromHttp(req, std::string())), res);
    });
}

}  // namespace vyx::server
