// The room server's test switches for the room's own changes: an address redirect pushed to a
// member with a short-lived redirect ticket, and chosen results of room sharing.
#include <cinttypes>
#include <ctime>

#include "room/protocol/proto/group_video_access.pb.h"
#include "server/redirect_ticket.h"
#include "server/room_server.h"
#include "server/server_log.h"

namespace vyx::server {
namespace access = korvane::im::groupvideo::access;

void RoomServer::MaybePushRedirect(Room& room, Member& m, uint64_t nowMs) {
    ++m.hellos;
    if (m_config.redirectAfterHellos == 0 || m.hellos != m_config.redirectAfterHellos) return;
    RoomSignature::Claims claims;
    claims.uin = m.uin;
    claims.roomId = room.id;
    claims.expiry = static_cast<uint32_t>(std::time(nullptr)) + kRedirectTicketLifeS;
    access::GroupVideoBodyReq push;
    access::S2CIpRedirectReq* redirect = push.mutable_msg_s2c_ip_redirect_req();
    redirect->set_str_ip(EncodeRedirectTicket(m_signature.Issue(claims)));
    redirect->set_uint32_redirect_type(m_config.redirectType);
    PushPb(room, m, 0x31F, push.SerializeAsString(), true, nowMs);
    m.redirectPushed = true;
    // The ticket admits its holder to the room: it is never written down.
    ServerLog("member %" PRIu64 ": push 0x31F address redirect type %u", m.uin, m_config.redirectType);
}

int32_t RoomServer::SharingResult(uint64_t uin, uint32_t cmd) const {
    const int32_t result = m_config.sharingResult.value_or(0);
    ServerLog("member %" PRIu64 ": room sharing 0x%X answered with result %d", uin, cmd, result);
    return result;
}

}  // namespace vyx::server
