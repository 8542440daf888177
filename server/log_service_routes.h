#pragma once
// Puts the log service on an HTTPS server: its service paths and its test paths, registered before any
// catch-all route of the server.
namespace httplib {
class Server;
}

namespace vyx::server {

class LogService;

void RegisterLogServiceRoutes(httplib::Server& server, LogService& service);

}  // namespace vyx::server
