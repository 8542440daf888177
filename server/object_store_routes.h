#pragma once
// Puts the object store on an HTTPS server: "/store/..." and "/store-faults/..." for GET, POST, PUT
// and DELETE. Registered before any catch-all route of the server.
namespace httplib {
class Server;
struct Request;
}

namespace vyx::server {

class ObjectStore;
class VoiceService;

// The server's pre-routing handler must call PrepareStoreRequest for every request.
void RegisterObjectStoreRoutes(httplib::Server& server, ObjectStore& store);
// The store reads multipart bodies itself: they carry no closing boundary, which the HTTP library's
// own form reader refuses. Before the body is read, the Content-Type of a store request is moved
// aside, so the library hands the body over as it came.
void PrepareStoreRequest(const httplib::Request& req);
// Puts the voice service on the server: POST "/v4/group_open_http_svc/<command>" and PUT / DELETE
// "/voice-faults/<command>". Registered before any catch-all route of the server.
void RegisterVoiceServiceRoutes(httplib::Server& server, VoiceService& service);

}  // namespace vyx::server
