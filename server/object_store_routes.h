#pragma once
// Puts the object store on an HTTPS server: "/store/..." and "/store-faults/..." for GET, POST, PUT
// and DELETE. Registered before any catch-all route of the server.
namespace httplib {
class Server;
}

namespace vyx::server {

class ObjectStore;

void RegisterObjectStoreRoutes(httplib::Server& server, ObjectStore& store);

}  // namespace vyx::server
