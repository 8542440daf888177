#pragma once
// Puts the object store on an HTTPS server: "/store/..." and "/store-faults/..." for GET, POST, PUT
// and DELETE. Registered before any catch-all route of the server.
namespace httplib {
class Server;
}

namespace vyx::server {

class ObjectStore;
class VoiceService;

void RegisterObjectStoreRoutes(httplib::Server& server, ObjectStore& store);
// Puts the voice service on the server: POST "/v4/group_open_http_svc/<command>" and PUT / DELETE
// "/voice-faults/<command>". Registered before any catch-all route of the server.
void RegisterVoiceServiceRoutes(httplib::Server& server, VoiceService& service);

}  // namespace vyx::server
