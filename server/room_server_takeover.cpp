// The room server's rule for a member entering again on a new connection while its seat is held by
// another: whoever holds a member's room signature can enter as that member, and the wire carries no
// secret per connection, so the seat follows liveness. Only what proves the member counts as hearing
// from it: its signed hellos and commands, and media that passed its stream checks (never an
// acknowledgement, which anyone can send under its address). A connection that has been quiet for
// longer than its hold (a member whose client restarted, or that moved to a new path, sends nothing
// more on the old one) hands the seat to the newcomer; one that is heard keeps it, however many
// enters come. An enter that meets a live connection waits, unanswered, for it to go quiet, and is
// refused once the live connection is heard again; a member coming back on a new connection is thus
// seated as soon as its old one has been quiet for the hold, or closed.
//
// The hold: a quiet member (its microphone off) proves itself only by its hellos, one every 2 s, and a
// lossy path loses some of them. The seat passes once k hellos in a row are missing, k the fewest
// whose loss in a row has a chance of at most one in a million at the share of the member's hellos
// found missing so far (at least 2 %): 4 on a clean path (9 s), 6 at 10 % (13 s), at most 14. A member
// back on a new connection (its client restarted) is thus seated within 9 s on a clean path, and at
// 10 % loss an enter kept waiting takes a quiet member's seat in about 1 of 600 ten-minute calls,
// mostly early, before its losses show.
#include <algorithm>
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

// Members send a hello every 2 s even with their microphone off (and media every 20 ms or so while
// it is on).
constexpr uint64_t kHelloMs = 2000;
// The hold is k hello periods and this margin (a hello late by up to this much is no missing one).
constexpr uint64_t kHoldMarginMs = 1000;
// The chance of k hellos in a row being lost that the seat risks; the least share of missing hellos
// assumed, and the most hellos in a row waited for (the hold stays below a member's idle time).
constexpr double kRisk = 1e-6;
constexpr double kLeastLoss = 0.02;
constexpr uint32_t kMostMissing = 14;

std::string EmptyEnterAnswer() {
    access::GroupVideoBodyRes res;
    res.mutable_msg_create_room_and_in_res();
    return res.SerializeAsString();
}

}  // namespace

void RoomServer::NoteHello(Member& m, uint64_t nowMs) {
    // Hellos that did not come between this one and the previous one (each kHelloMs apart).
    if (m.lastHelloMs != 0 && nowMs > m.lastHelloMs)
        m.hellosMissed += static_cast<uint32_t>((nowMs - m.lastHelloMs + kHelloMs / 2) / kHelloMs) - 1;
    m.lastHelloMs = nowMs;
    ++m.hellosHeard;
}

uint64_t RoomServer::SeatHoldMs(const Member& m) {
    const uint32_t sent = m.hellosHeard + m.hellosMissed;
    const double loss = std::max(kLeastLoss, sent == 0 ? 0.0 : static_cast<double>(m.hellosMissed) / sent);
    uint32_t k = 1;
    for (double chance = loss; chance > kRisk * (1 + 1e-9) && k < kMostMissing; chance *= loss) ++k;
    return k * kHelloMs + kHoldMarginMs;
}

bool RoomServer::HoldTakeOver(Room& room, Member& m, ConnId conn, const PbFrame& f,
                              const RoomSignature::Claims& claims, uint64_t nowMs) {
    const auto live = m_conns.find(m.conn);
    const bool bound = live != m_conns.end() && live->second == std::make_pair(room.id, m.uin);
    // The server itself asked the member to move (an address redirect).
    const bool asked = std::exchange(m.redirectPushed, false);
    if (!bound || nowMs - m.lastHeardMs >= SeatHoldMs(m) || asked) {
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
              " ms ago and holds the seat for %" PRIu64 " ms",
              m.uin, conn, m.conn, nowMs - m.lastHeardMs, SeatHoldMs(m));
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
            } else if (nowMs - m.lastHeardMs >= SeatHoldMs(m)) {
                seat.push_back(std::move(w));
                w = {};
            }
        }
    }
    // (Entering changes the rooms: it runs once they are no longer walked.)
    for (const Member::WaitingEnter& w : seat) Enter(w.conn, w.frame, w.claims, nowMs);
}

}  // namespace vyx::server
