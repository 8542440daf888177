// The room server's answer to a member's connection being taken over again and again: whoever holds
// a member's room signature can enter as that member, and each enter on a new connection moves the
// member there. A member that genuinely comes back (its connection gone, or silent for a while) gets
// in at once; a live connection taken over for the third time within a short while is kept, and the
// newcomer is refused, so that a replayed signature cannot keep the member out of its room. A
// newcomer that takes over twice in a row before the member notices would hold the place that way,
// so the connection the member held before the take-overs (still open: a replayer cannot have it)
// gets the place back when it enters again, without counting as a take-over; connections that came
// in by taking over never do.
#include <cinttypes>

#include "server/room_server.h"
#include "server/server_log.h"

namespace vyx::server {
namespace {

// A member connection not heard from for this long is taken for dead: a new one replaces it freely.
// Members send a hello every 2 s.
constexpr uint64_t kSilentConnectionMs = 5000;
// Take-overs of a live connection within this window...
constexpr uint64_t kTakeOverWindowMs = 30000;
// ...of which this many are allowed; the next is refused (refused ones count too, so the member
// keeps its connection while they keep coming).
constexpr size_t kTakeOversAllowed = 2;

}  // namespace

bool RoomServer::RefuseTakeOver(Room& room, Member& m, ConnId conn, uint64_t nowMs) {
    const auto replaced = m_replaced.find(conn);
    if (m.heldByTakeOver && conn == m.ownConn && replaced != m_replaced.end() &&
        replaced->second == std::make_pair(room.id, m.uin)) {
        ServerLog("member %" PRIu64 ": conn %" PRIu64
                  ", taken over while live, takes its place back from conn %" PRIu64,
                  m.uin, conn, m.conn);
        m.heldByTakeOver = false;
        m.ownConn = 0;
        return false;
    }
    const auto old = m_conns.find(m.conn);
    const bool oldLive = old != m_conns.end() && old->second == std::make_pair(room.id, m.uin) &&
                         nowMs - m.lastHeardMs < kSilentConnectionMs;
    if (!oldLive) {
        m.takeOvers.clear();
        m.heldByTakeOver = false;
        m.ownConn = 0;
        return false;
    }
    // The server itself asked the member to move (an address redirect).
    if (m.redirectPushed) {
        m.redirectPushed = false;
        return false;
    }
    while (!m.takeOvers.empty() && nowMs - m.takeOvers.front() >= kTakeOverWindowMs) m.takeOvers.pop_front();
    m.takeOvers.push_back(nowMs);
    if (m.takeOvers.size() <= kTakeOversAllowed) {
        if (!m.heldByTakeOver) m.ownConn = m.conn;
        m.heldByTakeOver = true;
        return false;
    }
    while (m.takeOvers.size() > kTakeOversAllowed + 1) m.takeOvers.pop_front();
    ServerLog("member %" PRIu64 ": enter on conn %" PRIu64 " refused: its live conn %" PRIu64
              " was taken over %zu times within %" PRIu64 " s",
              m.uin, conn, m.conn, kTakeOversAllowed + 1, kTakeOverWindowMs / 1000);
    return true;
}

}  // namespace vyx::server
