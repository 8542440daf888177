#pragma once
// The room server's sockets on one poll loop: a TCP listener with its connections (frames cut by
// their length fields) and one UDP socket (one frame per datagram, each peer address a connection of
// its own, answered only at that address). Frames go to the RoomServer; its answers come back through
// Send. Runs on the thread that calls Run until Stop.
// Bounded (Limits): TCP connections in all and those that have not entered (a new one beyond either
// ends the oldest that has not entered, whatever its address; only members beyond the first refuse
// it), the time a connection may stay without entering, the partial frame a
// connection that has not entered may hold, the bytes waiting to be sent to a connection (a member
// that does not read is dropped once they exceed the cap) and the UDP peer addresses known, in all and
// per source address (those that are no member are forgotten after a while, and the oldest of them
// make room for a new peer beyond the bounds, so a member entering always finds a place).
// Over TCP, signalling goes out ahead of media, and media is handed to the kernel only while little
// of what was handed before is still unsent: on a link narrower than the room's audio, or one that
// loses packets and retransmits, the rest waits here and is dropped once too old to be played, so a
// member's audio never queues up seconds behind the talk and its commands never wait behind audio.
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "server/room_server.h"

namespace vyx::server {

class RoomListener {
public:
    struct Limits {
        size_t connections = 4608;               // TCP connections at once
        size_t unentered = 4096;                 // TCP connections that have not entered, at once
        uint64_t unenteredMs = 10000;            // a connection not (or no longer) entered ends after (ms)
        size_t unenteredFrameBytes = 64u << 10;  // largest frame of a connection not entered
        size_t sendCapBytes = 1u << 20;          // unsent bytes a connection may hold before it is dropped
        size_t readPerRound = 256u << 10;        // bytes read from one connection per loop round
        size_t udpPeers = 1024;                  // UDP peer addresses known at once
        size_t udpPeersPerHost = 256;            // of them from one source address (IPv4) at once
        uint64_t udpIdleMs = 30000;              // a UDP peer that is no member is forgotten after (ms)
        size_t udpReceiveBytes = 4u << 20;       // the UDP socket's receive queue asked for (bytes)
        size_t mediaUnsentBytes = 2048;          // media goes to the kernel while less is unsent there
        uint64_t mediaMaxAgeMs = 200;            // media waiting longer than this is dropped (ms)
        size_t mediaFrames = 256;                // media frames waiting at most (the oldest go first)
    };

    RoomListener();
    explicit RoomListener(Limits limits) : m_limits(limits) {}
    RoomListener(const RoomListener&) = delete;
    RoomListener& operator=(const RoomListener&) = delete;
    ~RoomListener();

    // Binds the TCP listener and the UDP socket on host (dotted IPv4); port 0 picks a free one, and
    // neither port is shared with another socket. False, with why in error, when either cannot be had.
    bool Open(const std::string& host, uint16_t tcpPort, uint16_t udpPort, std::string* error = nullptr);
    uint16_t TcpPort() const { return m_tcpPort; }
    uint16_t UdpPort() const { return m_udpPort; }

    // Serves until Stop (from any thread); server must outlive the call.
    void Run(RoomServer& server);
    void Stop();

    // Sends a whole frame to conn; frames to connections that are gone are dropped. Over TCP, media
    // waits behind signalling and may be dropped when it cannot go out in time.
    void Send(ConnId conn, Bytes frame, RoomServer::SendKind kind = RoomServer::SendKind::kSignal);

private:
    struct TcpConn {
        int fd = -1;
        Bytes in;
        Bytes out;
        size_t outAt = 0;            // bytes of out already sent
        uint64_t enteredSeenMs = 0;  // accepted, or last seen entered (monotonic ms)
        bool dropped = false;        // to be closed by the loop (it would not take what is sent)
        std::deque<std::pair<uint64_t, Bytes>> media;  // queued at (monotonic ms), frame
        uint64_t mediaDropped = 0;                     // media frames dropped as too old or beyond the count
        size_t mediaDroppedSinceSent = 0;  // media bytes dropped since the kernel last took one (a member
                                           // that does not read is dropped past the send cap)
    };
    struct UdpPeer {
        sockaddr_in addr{};
        uint64_t lastMs = 0;
    };
    void Accept(RoomServer& server);
    // Reads what conn has; false when it closed or sent something that is no frame.
    bool ReadTcp(ConnId id, TcpConn& conn, RoomServer& server);
    // Sends what conn holds, signalling first, then media while the kernel has room for it; false when
    // the connection failed or holds more than the send cap.
    bool FlushTcp(TcpConn& conn);
    // Moves the next media frame still young enough into conn's outgoing bytes when the kernel holds
    // little unsent; whether one was moved.
    bool TakeMedia(TcpConn& conn, uint64_t nowMs);
    void ReadUdp(RoomServer& server);
    // Makes room for a new UDP peer from host (network order): beyond the table's bounds, in all or
    // for that source address, the oldest peer that is no member goes. False when only members are
    // left to make room with.
    bool MakeRoomForUdpPeer(uint32_t host, RoomServer& server, uint64_t nowMs);
    void ForgetUdpPeer(ConnId id, RoomServer& server, uint64_t nowMs);
    void CloseTcp(ConnId id, RoomServer& server, const char* why);
    // Ends connections that stay unentered and forgets idle UDP peers.
    void Housekeep(RoomServer& server, uint64_t nowMs);

    Limits m_limits;
    int m_listenFd = -1;
    int m_udpFd = -1;
    int m_wakeFd = -1;
    uint16_t m_tcpPort = 0;
    uint16_t m_udpPort = 0;
    std::atomic<bool> m_stop{false};
    ConnId m_nextId = 1;
    std::map<ConnId, TcpConn> m_tcp;
    std::map<std::pair<uint32_t, uint16_t>, ConnId> m_udpIds;  // peer address, port -> conn
    std::map<ConnId, UdpPeer> m_udpPeers;                      // oldest first
    std::map<uint32_t, size_t> m_udpPeersPerHost;              // source address -> peers known
    Bytes m_udpBuffer;
};

}  // namespace vyx::server
