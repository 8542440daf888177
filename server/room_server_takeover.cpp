// The room server's rule for a member entering again on a new connection while its seat is held by
// another: whoever holds a member's room signature can enter as that member, and the wire carries no
// secret per connection, so the seat follows liveness. A connection that has sent nothing for a short
// while (a member that moved to a new path stops sending its hellos and media on the old one) hands
// the seat to the newcomer; one that is sending keeps it, however many enters come. An enter that
// meets a live connection waits, unanswered, for it to go quiet, and is refused once the live
// connection is heard again; a member moving to a new path is thus seated as soon as its old one has
// been quiet for that while, or closed.
#include <cinttypes>
#include <string>
#include <utility>
#include <vector>

#include "room/protocol/proto/group_video_access.pb.h"
#include "server/room_server.h"
#include "server/server_log.h"

namespace vyx::server {
namespace {
namespace access = korvane::im::groupvideo::access;

// A member's connection quiet for this long no longer holds its seat against an enter on another
// one. Members send a hello every 2 s even with their microphone off, and media every 20 ms or so
// while it is on.
constexpr uint64_t kQuietMs = 2500;

std::string EmptyEnterAnswer() {
    access::GroupVideoBodyRes res;
    res.mutable_msg_create_room_and_in_res();
    return res.SerializeAsString();
}

}  // namespace

bool RoomServer::HoldTakeOver(Room& room, Member& m, ConnId conn, const PbFrame& f,
                              const RoomSignature::Claims& claims, uint64_t nowMs) {
    const auto live = m_conns.find(m.conn);
    const bool bound = live != m_conns.end() && live->second == std::make_pair(room.id, m.uin);
    // The server itself asked the member to move (an address redirect).
    const bool asked = std::exchange(m.redirectPushed, false);
    if (!bound || nowMs - m.lastHeardMs >= kQuietMs || asked) {
        if (m.waitingEnter.conn == conn) m.waitingEnter = {};
        return false;
    }
    if (m.waitingEnter.conn != 0 && m.waitingEnter.conn != conn) {
        ServerLog("member %" PRIu64 ": enter on conn %" PRIu64 " refused: a later one came on conn %" PRIu64,
                  m.uin, m.waitingEnter.conn, conn);
        ReplyPb(m.waitingEnter.conn, m.waitingEnter.frame, m.uin, 0, kResultConnectionInUse,
                "the member's connection is in use", EmptyEnterAnswer());
    }
    m.waitingEnter = {conn, f, claims, nowMs};
    ServerLog("member %" PRIu64 ": enter on conn %" PRIu64 " waits: its conn %" PRIu64 " was heard %" PRIu64
              " ms ago",
              m.uin, conn, m.conn, nowMs - m.lastHeardMs);
    return true;
}

std::vector<RoomServer::Member::WaitingEnter> RoomServer::DropWaitingEnters(ConnId conn) {
    std::vector<Member::WaitingEnter> seat;
    for (auto& [roomId, room] : m_rooms) {
        for (auto& [uin, m] : room.members) {
            Member::WaitingEnter& w = m.waitingEnter;
            if (w.conn == conn) w = {};
            if (w.conn != 0 && m.conn == conn) seat.push_back(std::exchange(w, {}));
        }
    }
    return seat;
}

void RoomServer::SettleWaitingEnters(uint64_t nowMs) {
    std::vector<Member::WaitingEnter> seat;
    for (auto& [roomId, room] : m_rooms) {
        for (auto& [uin, m] : room.members) {
            Member::WaitingEnter& w = m.waitingEnter;
            if (w.conn == 0) continue;
            if (m.lastHeardMs > w.sinceMs) {
                ServerLog("member %" PRIu64 ": enter on conn %" PRIu64 " refused: its conn %" PRIu64
                          " is live",
                          uin, w.conn, m.conn);
                ReplyPb(w.conn, w.frame, uin, 0, kResultConnectionInUse, "the member's connection is in use",
                        EmptyEnterAnswer());
                w = {};
            } else if (nowMs - m.lastHeardMs >= kQuietMs) {
                seat.push_back(std::move(w));
                w = {};
            }
        }
    }
    // (Entering changes the rooms: it runs once they are no longer walked.)
    for (const Member::WaitingEnter& w : seat) Enter(w.conn, w.frame, w.claims, nowMs);
}

}  // namespace vyx::server
