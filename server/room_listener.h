#pragma once
// The room server's sockets on one poll loop: a TCP listener with its connections (frames cut by
// their length fields) and one UDP socket (one frame per datagram, each peer address a connection of
// its own, answered only at that address). Frames go to the RoomServer; its answers come back through
// Send. Runs on the thread that calls Run until Stop.
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "server/room_server.h"

namespace vyx::server {

class RoomListener {
public:
    RoomListener() = default;
    RoomListener(const RoomListener&) = delete;
    RoomListener& operator=(const RoomListener&) = delete;
    ~RoomListener();

    // Binds the TCP listener and the UDP socket on host (dotted IPv4); port 0 picks a free one.
    bool Open(const std::string& host, uint16_t tcpPort, uint16_t udpPort);
    uint16_t TcpPort() const { return m_tcpPort; }
    uint16_t UdpPort() const { return m_udpPort; }

    // Serves until Stop (from any thread); server must outlive the call.
    void Run(RoomServer& server);
    void Stop();

    // Sends a whole frame to conn; frames to connections that are gone are dropped.
    void Send(ConnId conn, Bytes frame);

private:
    struct TcpConn {
        int fd = -1;
        Bytes in;
        Bytes out;
    };
    void Accept();
    // Reads what conn has; false when it closed or sent something that is no frame.
    bool ReadTcp(ConnId id, TcpConn& conn, RoomServer& server);
    bool FlushTcp(TcpConn& conn);
    void ReadUdp(RoomServer& server);
    void CloseTcp(ConnId id, RoomServer& server);

    int m_listenFd = -1;
    int m_udpFd = -1;
    int m_wakeFd = -1;
    uint16_t m_tcpPort = 0;
    uint16_t m_udpPort = 0;
    std::atomic<bool> m_stop{false};
    ConnId m_nextId = 1;
    std::map<ConnId, TcpConn> m_tcp;
    std::map<std::pair<uint32_t, uint16_t>, ConnId> m_udpIds;  // peer address, port -> conn
    std::map<ConnId, sockaddr_in> m_udpPeers;
};

}  // namespace vyx::server
