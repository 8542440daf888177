#pragma once
// The backend's own ports. A port is never shared with another socket: a UDP port is bound without
// address reuse, so neither a port the system picks nor one asked for can be one that another socket
// (another server's, reusing addresses or not) already holds; a TCP port is listened on alone (the
// address reuse asked for on a given port only lets it be bound again while the connections of an
// earlier run linger, and no port reuse lets a second listener share it). A port asked for that is
// taken fails with an error that names it.
#include <cstdint>
#include <string>

namespace vyx::server {

struct BoundSocket {
    int fd = -1;         // non-blocking, close-on-exec; -1 when it could not be bound
    uint16_t port = 0;   // the port bound (the one picked when 0 was asked for)
    std::string error;   // why it could not be bound, naming the address and port, when fd is -1
};

// A TCP socket listening on host:port (dotted IPv4; port 0 picks a free one) with the deepest backlog
// the system allows.
BoundSocket ListenTcp(const std::string& host, uint16_t port);
// A UDP socket bound to host:port (dotted IPv4; port 0 picks a free one).
BoundSocket BindUdp(const std::string& host, uint16_t port);

}  // namespace vyx::server
