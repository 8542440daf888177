#include "server/room_server.h"

#include <algorithm>
#include <cinttypes>
#include <ctime>

#include "room/protocol/proto/group_video_access.pb.h"
#include "server/byte_io.h"
#include "server/role_audio_control.h"
#include "server/select_ability_push.h"
#include "server/server_log.h"
#include "server/voice_net_control.h"

namespace vyx::server {
namespace access = korvane::im::groupvideo::access;
namespace {

// Member change kinds of push 0x19.
constexpr uint16_t kJoin = 1;
// The largest jump of a sender's stream sequence still taken for lost packets (a larger one is a
// restart of the sequence).
constexpr int32_t kMaxSkippedStreamPackets = 500;
constexpr uint16_t kLeave = 2;
constexpr uint16_t kUpdate = 3;
// State byte of a member in the room with its audio on, in the room with its audio off (the member
// list reads neither audio nor departure in it), and of one that left.
constexpr uint8_t kStateAudioOn = 2;
constexpr uint8_t kStateAudioOff = 4;
constexpr uint8_t kStateLeft = 5;
// The hello's flag bit a member sets while its microphone stream is off.
constexpr uint32_t kHelloMicOff = 4;
// The stream keys of a member's media: stream packets by command, transport packets by head
// version and (version 2) sub type.
constexpr uint32_t kStreamMedia = 1u << 16;
constexpr uint32_t kUdtV1Media = 2u << 16;
constexpr uint32_t kUdtV2Media = 3u << 16;
// The media head of an audio packet: its send time (ms, 32 bits, little-endian) and, at byte 4, its
// kind (1: audio).
constexpr size_t kMediaHeadBytes = 7;
constexpr uint8_t kMediaAudio = 1;
// The other kinds a voice member sends: audio with its position in the game's scene, and the position
// alone.
constexpr uint8_t kMediaAudioWithPosition = 10;
constexpr uint8_t kMediaPosition = 200;

// The send time of the audio packet data carries, or nothing for other media.
std::optional<uint32_t> AudioSendMs(std::span<const uint8_t> data) {
    if (data.size() < kMediaHeadBytes || data[4] != kMediaAudio) return std::nullopt;
    return uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24;
}

// Whether data is media a voice member sends. Receivers number what they count of it (the audio) by
// the sequence of what the server relays to them, so anything else relayed between would read as lost
// audio; and no role's voice needs it.
bool IsVoiceMedia(std::span<const uint8_t> data) {
    if (data.size() < kMediaHeadBytes) return false;
    return data[4] == kMediaAudio || data[4] == kMediaAudioWithPosition || data[4] == kMediaPosition;
}

uint32_t WallSeconds() {
    return static_cast<uint32_t>(std::time(nullptr));
}

uint64_t WallMs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

uint32_t ReplyCmdOf(uint32_t cmd) {
    return cmd == 0x199 ? 0x200 : cmd + 1;
}

// An answer container with the field of the request's command present and empty, for the commands
// whose answers carry nothing the server needs to fill.
access::GroupVideoBodyRes EmptyAnswer(uint32_t cmd) {
    access::GroupVideoBodyRes res;
    switch (cmd) {
        case 0x109:
            res.mutable_msg_create_room_and_in_res();
            break;
        case 0x115:
            res.mutable_msg_lost_data_upload_res();
            break;
        case 0x1B9:
            res.mutable_msg_change_ability_res();
            break;
        case 0x7B9:
            res.mutable_msg_change_room_type_res();
            break;
        case 0x387:
            res.mutable_msg_c2s_audio_mod_team_res();
            break;
        case 0x12B:
            res.mutable_msg_game_report_res();
            break;
        case 0x209:
            res.mutable_msg_conn_room_res();
            break;
        case 0x129:
            res.mutable_msg_game_audio_mode_res();
            break;
        case 0x20B:
            res.mutable_msg_cancel_conn_room_res();
            break;
        case 0x187:
            res.mutable_msg_c2s_audio_ban_or_on_res();
            break;
        case 0x199:
            res.mutable_msg_c2c_signal_transfer_res();
            break;
        default:
            break;
    }
    return res;
}

// The body of a binary command's answer with every value 0 (no members in a member list): a refusal
// carries it, so that the member reads the refusal's code with the command's own answer layout.
Bytes EmptyBinaryAnswer(uint16_t cmd) {
    Bytes body;
    ByteWriter w(body);
    if (cmd == 0x0B) {
        w.U32(0);
        w.U32(0);
        w.U16(0);
        w.U32(0);
    } else if (cmd == 0x11) {
        w.U32(0);
    }
    return body;
}

bool IsPbPushAck(uint32_t cmd) {
    return cmd == 0x11C || cmd == 0x150 || cmd == 0x320;
}

}  // namespace

RoomServer::RoomServer(const RoomSignature& signature, RoomDirectory& directory, Config config, SendFn send)
    : m_signature(signature), m_directory(directory), m_config(config), m_send(std::move(send)) {}

void RoomServer::OnFrame(ConnId conn, std::span<const uint8_t> frame, uint64_t nowMs) {
    switch (ClassifyFrame(frame)) {
        case FrameKind::kProtobuf:
            return HandlePb(conn, frame, nowMs);
        case FrameKind::kBinaryRequest:
            return HandleBinary(conn, frame, nowMs);
        case FrameKind::kPushAck:
            return HandleAck(conn, frame);
        case FrameKind::kStream:
            return HandleStream(conn, frame, nowMs);
        case FrameKind::kUdt:
            return HandleUdt(conn, frame, nowMs);
        case FrameKind::kUnknown:
            break;
    }
    ServerLog("conn %" PRIu64 ": dropped %zu bytes that start no room frame", conn, frame.size());
}

std::optional<RoomSignature::Claims> RoomServer::CheckSignature(std::span<const uint8_t> auth,
                                                                uint64_t uin) const {
    auto claims = m_signature.Verify(auth, WallSeconds());
    if (!claims || claims->uin != uin) return std::nullopt;
    return claims;
}

RoomServer::Member* RoomServer::MemberOf(ConnId conn, Room** room) {
    auto it = m_conns.find(conn);
    if (it == m_conns.end()) return nullptr;
    auto r = m_rooms.find(it->second.first);
    if (r == m_rooms.end()) return nullptr;
    auto m = r->second.members.find(it->second.second);
    if (m == r->second.members.end()) return nullptr;
    if (room) *room = &r->second;
    return &m->second;
}

void RoomServer::ReplyPb(ConnId conn, const PbFrame& request, uint64_t uin, uint32_t roomId, int32_t result,
                         const std::string& text, const std::string& body) {
    PbFrame reply;
    reply.seq = request.seq;
    reply.cmd = ReplyCmdOf(request.cmd);
    reply.uin = uin;
    if (roomId) reply.roomId = roomId;
    reply.result = result;
    reply.errText = text;
    reply.body.assign(body.begin(), body.end());
    if (auto bytes = BuildPbFrame(reply)) m_send(conn, std::move(*bytes), SendKind::kSignal);
}

void RoomServer::HandlePb(ConnId conn, std::span<const uint8_t> frame, uint64_t nowMs) {
    auto f = ParsePbFrame(frame);
    if (!f || !f->uin) {
        ServerLog("conn %" PRIu64 ": dropped a protobuf frame of %zu bytes without a readable head", conn,
                  frame.size());
        return;
    }
    const uint64_t uin = *f->uin;
    if (IsPbPushAck(f->cmd)) {
        Room* room = nullptr;
        Member* m = MemberOf(conn, &room);
        // An acknowledgement carries no signature: anyone can send one under the member's address,
        // so it frees the push but does not count as hearing from the member.
        if (m && m->uin == uin) {
            auto it = m->pending.find(f->seq);
            // A push answered after its first sending tells the round trip to the member.
            if (it != m->pending.end() && it->second.tries == 1)
                room->rate.OnPushRoundTrip(uin, static_cast<uint32_t>(nowMs - it->second.lastSentMs), nowMs);
            if (it != m->pending.end()) m->pending.erase(it);
        }
        ServerLog("member %" PRIu64 ": acknowledgement 0x%X of push %u", uin, f->cmd, f->seq);
        return;
    }
    const std::string empty = EmptyAnswer(f->cmd).SerializeAsString();
    auto claims = CheckSignature(f->auth, uin);
    if (!claims) {
        ServerLog("member %" PRIu64 ": command 0x%X refused: room signature of %zu bytes does not hold", uin,
                  f->cmd, f->auth.size());
        ReplyPb(conn, *f, uin, f->roomId.value_or(0), kResultBadSignature, "room signature refused", empty);
        return;
    }
    if (f->cmd == 0x109) return Enter(conn, *f, *claims, nowMs);

    Room* room = nullptr;
    Member* m = MemberOf(conn, &room);
    if (!m || m->uin != uin || room->id != claims->roomId) {
        ServerLog("member %" PRIu64 ": command 0x%X refused: not in the room on this connection", uin,
                  f->cmd);
        ReplyPb(conn, *f, uin, claims->roomId, kResultNotInRoom, "not in the room", empty);
        return;
    }
    m->lastHeardMs = nowMs;
    access::GroupVideoBodyReq req;
    if (!req.ParseFromArray(f->body.data(), static_cast<int>(f->body.size()))) {
        ServerLog("member %" PRIu64 ": command 0x%X refused: body does not parse", uin, f->cmd);
        ReplyPb(conn, *f, uin, room->id, kResultBadRequest, "request body unreadable", empty);
        return;
    }
    access::GroupVideoBodyRes res = EmptyAnswer(f->cmd);
    switch (f->cmd) {
        case 0x115: {
            // The member's upstream loss since its previous hello, in 1/10000 of the packets it sent.
            const uint32_t expected = m->upHighest - m->upBase;
            const uint32_t received = std::min(m->upReceived, expected);
            const uint32_t loss =
                expected == 0 ? 0 : static_cast<uint32_t>(uint64_t{expected - received} * 10000 / expected);
            m->upBase = m->upHighest;
            m->upReceived = 0;
            res.mutable_msg_lost_data_upload_res()->set_uint32_value1(loss);
            res.mutable_msg_lost_data_upload_res()->set_uint32_room_type(m->roomType);
            ServerLog("member %" PRIu64 ": hello 0x115 seq %u", uin, f->seq);
            NoteHello(*m, nowMs);
            ReplyPb(conn, *f, uin, room->id, 0, "", res.SerializeAsString());
            TakeAudioState(*room, *m, (req.msg_lost_data_upload_req().uint32_flag() & kHelloMicOff) == 0,
                           nowMs);
            const access::LostDataUploadReq& hello = req.msg_lost_data_upload_req();
            room->rate.OnHello(uin,
                               {hello.uint32_rtt(), hello.uint32_expect_pkg(), hello.uint32_recv_pkg(),
                                hello.uint32_audio_bandwidth(), hello.uint32_audio_bandwidth_status()},
                               nowMs);
            PushRates(*room, nowMs);
            MaybePushRedirect(*room, *m, nowMs);
            return;
        }
        case 0x7B9:
            if (req.has_msg_change_room_type_req())
                m->roomType = req.msg_change_room_type_req().uint32_room_type();
            TakeMediaBudget(*m, false);
            TakeRole(*room, *m, nowMs);
            ServerLog("member %" PRIu64 ": change room type 0x7B9 to %u", uin, m->roomType);
            break;
        case 0x387:
            res.mutable_msg_c2s_audio_mod_team_res()->set_uint64_team_id(
                req.msg_c2s_audio_mod_team_req().uint64_team_id());
            ServerLog("member %" PRIu64 ": change team id 0x387", uin);
            break;
        case 0x199: {
            if (!req.has_msg_c2c_signal_transfer_req()) {
                ServerLog("member %" PRIu64 ": custom data 0x199 refused: no transfer request", uin);
                ReplyPb(conn, *f, uin, room->id, kResultBadRequest, "custom data missing", empty);
                return;
            }
            if (RoomAdministration::IsAdministrationRequest(req.msg_c2c_signal_transfer_req().bytes_data()) &&
                !m_config.admins.IsAdministrator(m_directory.NameOf(room->id), uin)) {
                ServerLog("member %" PRIu64 ": administration data 0x199 refused: not an administrator", uin);
                ReplyPb(conn, *f, uin, room->id, kResultNotAdministrator, "not an administrator", empty);
                return;
            }
            access::C2CSignalTransferRes* out = res.mutable_msg_c2c_signal_transfer_res();
            out->set_int32_ret(0);
            out->set_uint32_next_timestamp(0);
            out->set_uint64_random(req.msg_c2c_signal_transfer_req().uint64_random());
            out->set_uint64_value4(0);
            RelayCustomData(*room, *m, *f, nowMs);
            break;
        }
        case 0x209:
        case 0x20B: {
            const int32_t result = SharingResult(uin, f->cmd);
            ReplyPb(conn, *f, uin, room->id, result, result ? "room sharing refused" : "",
                    res.SerializeAsString());
            return;
        }
        default:
            ServerLog("member %" PRIu64 ": command 0x%X answered with result 0", uin, f->cmd);
            break;
    }
    ReplyPb(conn, *f, uin, room->id, 0, "", res.SerializeAsString());
}

void RoomServer::Enter(ConnId conn, const PbFrame& f, const RoomSignature::Claims& claims, uint64_t nowMs) {
    const uint64_t uin = claims.uin;
    access::GroupVideoBodyReq req;
    if (!req.ParseFromArray(f.body.data(), static_cast<int>(f.body.size())) ||
        !req.has_msg_create_room_and_in_req()) {
        ServerLog("member %" PRIu64 ": enter 0x109 refused: no enter request in the body", uin);
        ReplyPb(conn, f, uin, 0, kResultBadRequest, "enter request unreadable",
                EmptyAnswer(0x109).SerializeAsString());
        return;
    }
    // A connection enters one room as one member; entering again first leaves the earlier membership.
    auto bound = m_conns.find(conn);
    if (bound != m_conns.end() && bound->second != std::make_pair(claims.roomId, uin))
        Leave(conn, "entered again", nowMs);

    const bool existed = m_rooms.count(claims.roomId) != 0;
    Room& room = m_rooms[claims.roomId];
    room.id = claims.roomId;
    auto [it, joined] = room.members.try_emplace(uin);
    Member& m = it->second;
    if (!joined && m.conn != conn && HoldTakeOver(room, m, conn, f, claims, nowMs)) return;
    // A member has one live connection: one that comes back on a new connection (a redirect, a
    // reconnection) moves over to it, and the old one no longer stands for the member. Closing the
    // old one leaves the member in the room; the listener ends it once it stays unentered.
    if (!joined && m.conn != conn) {
        auto old = m_conns.find(m.conn);
        if (old != m_conns.end() && old->second == std::make_pair(room.id, uin)) {
            m_conns.erase(old);
            m_replaced[m.conn] = {room.id, uin};
            ServerLog("member %" PRIu64 ": conn %" PRIu64 " replaced by conn %" PRIu64, uin, m.conn, conn);
        }
        // A client on a new connection numbers its media anew.
        m.mediaCheck.StartOver();
    }
    m_replaced.erase(conn);
    m.uin = uin;
    m.conn = conn;
    m.roomType = req.msg_create_room_and_in_req().uint32_room_type();
    TakeMediaBudget(m, joined);
    m.lastHeardMs = nowMs;
    m.hellos = 0;
    m.lastHelloMs = 0;
    m_conns[conn] = {room.id, uin};
    ServerLog("member %" PRIu64 ": enter 0x109 room %u \"%s\" type %u (%s, %zu members)", uin, room.id,
              m_directory.NameOf(room.id).c_str(), m.roomType, joined ? "joined" : "again",
              room.members.size());

    access::GroupVideoBodyRes res;
    access::CreateRoomAndInRes* out = res.mutable_msg_create_room_and_in_res();
    out->set_uint32_room_id(room.id);
    out->set_uint32_room_ext_id(0);
    out->set_uint32_room_sub_id(0);
    out->set_uint32_room_existed(existed ? 1 : 0);
    out->set_uint32_room_type(m.roomType);
    // An enter that names its room (a redirect's new connection) is answered addressed to that room.
    ReplyPb(conn, f, uin, f.roomId.value_or(0) != 0 ? room.id : 0, 0, "", res.SerializeAsString());

    if (joined) PushMemberChange(room, kJoin, uin, nowMs);
    if (m_config.udtEnabled) {
        const access::NetControl net = VoiceNetControl();
        PushPb(room, m, 0x11B, SelectAbilityPush(nullptr, &net), true, nowMs);
        ServerLog("member %" PRIu64 ": push 0x11B transport on", uin);
    }
    m.takesAudioControl = req.msg_create_room_and_in_req()
                              .msg_ability_option()
                              .msg_speci_param()
                              .has_msg_speci_aud_param();
    TakeRole(room, m, nowMs);
}

void RoomServer::TakeRole(Room& room, Member& m, uint64_t nowMs) {
    if (!m.takesAudioControl) {
        // It hears the others all the same.
        room.rate.Listen(m.uin);
        PushRates(room, nowMs);
        return;
    }
    const RoleAudio role = ServedRoleAudio(m.roomType, m.audioOn);
    if (m.role == role) return;
    m.role = role;
    room.rate.Join(m.uin, {role.bitRate, role.frameMs}, nowMs);
    PushRates(room, nowMs);
}

void RoomServer::PushRates(Room& room, uint64_t nowMs) {
    for (const AudioRateController::Push& decided : room.rate.Decide(nowMs)) {
        auto it = room.members.find(decided.member);
        if (it == room.members.end() || !it->second.role) continue;
        Member& m = it->second;
        // An older audio control still waiting for its acknowledgement would undo this one if sent again.
        std::erase_if(m.pending, [](const auto& entry) { return entry.second.audioControl; });
        const access::AudioControl audio = RoleAudioControl(*m.role, decided.step.bitRate, decided.step.spanMs);
        PushPb(room, m, 0x11B, SelectAbilityPush(&audio, nullptr), true, nowMs);
        m.pending[m.pushSeq].audioControl = true;
        ServerLog("member %" PRIu64 ": push 0x11B audio %u bit/s in %u ms packets (queue %d ms)", m.uin,
                  decided.step.bitRate, decided.step.spanMs, decided.queueMs);
    }
}

void RoomServer::PushPb(Room& room, Member& to, uint32_t cmd, const std::string& body, bool awaitAck,
                        uint64_t nowMs) {
    PbFrame push;
    push.seq = ++to.pushSeq;
    push.cmd = cmd;
    push.uin = to.uin;
    push.roomId = room.id;
    push.body.assign(body.begin(), body.end());
    auto bytes = BuildPbFrame(push);
    if (!bytes) return;
    if (awaitAck) to.pending[push.seq] = {*bytes, static_cast<uint16_t>(cmd + 1), nowMs, 1};
    m_send(to.conn, std::move(*bytes), SendKind::kSignal);
}

void RoomServer::TakeAudioState(Room& room, Member& m, bool audioOn, uint64_t nowMs) {
    if (audioOn != m.audioOn) {
        m.audioOn = audioOn;
        ServerLog("member %" PRIu64 ": audio %s", m.uin, audioOn ? "on" : "off");
        PushMemberChange(room, kUpdate, m.uin, nowMs);
        TakeRole(room, m, nowMs);
    }
    // The member's own audio state: while its audio is on the room takes it, and each hello period
    // that hears of it tells the member so (the push has no acknowledgement).
    if (!audioOn) return;
    const uint32_t seq = ++m.pushSeq;
    m_send(m.conn, BuildBinaryPush(seq, 0x7F, m.uin, room.id, {}), SendKind::kSignal);
}

uint8_t RoomServer::StateOf(const Member& m) {
    return m.audioOn ? kStateAudioOn : kStateAudioOff;
}

void RoomServer::PushMemberChange(Room& room, uint16_t kind, uint64_t uin, uint64_t nowMs) {
    ++room.updateSeq;
    uint8_t state = kStateLeft;
    if (kind != kLeave) {
        auto it = room.members.find(uin);
        state = it == room.members.end() ? kStateAudioOn : StateOf(it->second);
    }
    Bytes body;
    ByteWriter w(body);
    w.U16(1);
    w.U32(room.updateSeq);
    w.U16(kind);
    w.U64(uin);
    w.U8(state);
    w.U8(0);
    w.U32(0);  // departed members are removed, not kept
    for (auto& [otherUin, other] : room.members) {
        if (otherUin == uin) continue;
        const uint32_t seq = ++other.pushSeq;
        Bytes frame = BuildBinaryPush(seq, 0x19, otherUin, room.id, body);
        other.pending[seq] = {frame, 0x1A, nowMs, 1};
        m_send(other.conn, std::move(frame), SendKind::kSignal);
        ServerLog("member %" PRIu64 ": push 0x19 %s of %" PRIu64 " update %u", otherUin,
                  kind == kJoin    ? "join"
                  : kind == kLeave ? "leave"
                                   : "state",
                  uin, room.updateSeq);
    }
}

void RoomServer::RelayCustomData(Room& room, Member& from, const PbFrame& f, uint64_t nowMs) {
    access::GroupVideoBodyReq req;
    req.ParseFromArray(f.body.data(), static_cast<int>(f.body.size()));
    access::C2CSignalTransferReq* data = req.mutable_msg_c2c_signal_transfer_req();
    // The sender is who the connection entered as, whatever the client wrote.
    data->set_uint64_src_uin(from.uin);
    data->set_uint64_svr_timestamp(WallMs());
    std::vector<uint64_t> targets(data->rpt_uint64_dst_uin().begin(), data->rpt_uint64_dst_uin().end());
    if (targets.empty()) {
        for (auto& [uin, m] : room.members)
            if (uin != from.uin) targets.push_back(uin);
    }
    const std::string body = req.SerializeAsString();
    size_t sent = 0;
    for (uint64_t target : targets) {
        auto it = room.members.find(target);
        if (it == room.members.end() || target == from.uin) continue;
        PushPb(room, it->second, 0x199, body, false, nowMs);
        ++sent;
    }
    ServerLog("member %" PRIu64 ": custom data 0x199 of %zu bytes to %zu members", from.uin,
              data->bytes_data().size(), sent);
}

void RoomServer::HandleBinary(ConnId conn, std::span<const uint8_t> frame, uint64_t nowMs) {
    auto q = ParseBinaryRequest(frame);
    if (!q) {
        ServerLog("conn %" PRIu64 ": dropped a binary request of %zu bytes that does not parse", conn,
                  frame.size());
        return;
    }
    const uint16_t replyCmd = static_cast<uint16_t>(q->cmd + 1);
    auto claims = CheckSignature(q->auth, q->uin);
    if (!claims || (q->roomId != 0 && q->roomId != claims->roomId)) {
        ServerLog("member %" PRIu64 ": command 0x%X refused: room signature of %zu bytes does not hold",
                  q->uin, q->cmd, q->auth.size());
        m_send(conn,
               BuildBinaryResponse(q->seq, replyCmd, q->uin, static_cast<uint32_t>(kResultBadSignature),
                                   "room signature refused", EmptyBinaryAnswer(q->cmd)),
               SendKind::kSignal);
        return;
    }
    Room* room = nullptr;
    Member* m = MemberOf(conn, &room);
    if (auto left = m_replaced.find(conn); !m && q->cmd == 0x11 && left != m_replaced.end() &&
                                           left->second == std::make_pair(claims->roomId, q->uin)) {
        // The quit of a connection the member already moved away from, or a copy of a quit already
        // done (its answer lost on the way): the member is out of the room on this connection.
        ServerLog("member %" PRIu64 ": quit 0x11 of a connection the member left", q->uin);
        m_send(conn, BuildBinaryResponse(q->seq, replyCmd, q->uin, 0, "", EmptyBinaryAnswer(q->cmd)),
               SendKind::kSignal);
        return;
    }
    if (!m || m->uin != q->uin || room->id != claims->roomId) {
        ServerLog("member %" PRIu64 ": command 0x%X refused: not in the room on this connection", q->uin,
                  q->cmd);
        m_send(conn,
               BuildBinaryResponse(q->seq, replyCmd, q->uin, static_cast<uint32_t>(kResultNotInRoom),
                                   "not in the room", EmptyBinaryAnswer(q->cmd)),
               SendKind::kSignal);
        return;
    }
    m->lastHeardMs = nowMs;
    Bytes body;
    ByteWriter w(body);
    switch (q->cmd) {
        case 0x0B:
            w.U32(0);
            w.U32(room->updateSeq);
            w.U16(static_cast<uint16_t>(room->members.size()));
            for (const auto& [uin, member] : room->members) {
                w.U64(uin);
                w.U8(StateOf(member));
                w.U8(0);
            }
            w.U32(0);
            ServerLog("member %" PRIu64 ": member list 0x0B: %zu members, update %u", q->uin,
                      room->members.size(), room->updateSeq);
            m_send(conn, BuildBinaryResponse(q->seq, replyCmd, q->uin, 0, "", body), SendKind::kSignal);
            return;
        case 0x11:
            w.U32(0);
            ServerLog("member %" PRIu64 ": quit 0x11", q->uin);
            m_send(conn, BuildBinaryResponse(q->seq, replyCmd, q->uin, 0, "", body), SendKind::kSignal);
            Leave(conn, "quit", nowMs);
            m_replaced[conn] = {claims->roomId, q->uin};
            return;
        default:
            ServerLog("member %" PRIu64 ": command 0x%X answered with result 0", q->uin, q->cmd);
            m_send(conn, BuildBinaryResponse(q->seq, replyCmd, q->uin, 0, "", body), SendKind::kSignal);
            return;
    }
}

void RoomServer::HandleAck(ConnId conn, std::span<const uint8_t> frame) {
    auto a = ParsePushAck(frame);
    Member* m = MemberOf(conn);
    if (!a || !m || m->uin != a->uin) {
        ServerLog("conn %" PRIu64 ": dropped an acknowledgement of %zu bytes from no member", conn,
                  frame.size());
        return;
    }
    // (Unsigned: it does not count as hearing from the member.)
    auto it = m->pending.find(a->seq);
    const bool matched = it != m->pending.end() && it->second.ackCmd == a->cmd;
    if (matched) m->pending.erase(it);
    ServerLog("member %" PRIu64 ": acknowledgement 0x%X of push %u%s", a->uin, a->cmd, a->seq,
              matched ? "" : " (none outstanding)");
}

void RoomServer::HandleStream(ConnId conn, std::span<const uint8_t> frame, uint64_t nowMs) {
    auto p = ParseStreamPacket(frame);
    Room* room = nullptr;
    Member* from = MemberOf(conn, &room);
    if (!p || !from || from->uin != p->uin || p->roomId != room->id) {
        ServerLog("conn %" PRIu64 ": dropped a stream packet of %zu bytes from no member of its room", conn,
                  frame.size());
        return;
    }
    if (!IsVoiceMedia(p->data)) return NoteForeignMedia(*from);
    const auto check = from->mediaCheck.Check(kStreamMedia | p->cmd, p->seq, p->timestamp, nowMs);
    if (check != MediaStreamCheck::Verdict::kNew) {
        if (check == MediaStreamCheck::Verdict::kForeign) NoteForeignMedia(*from);
        return;
    }
    from->lastHeardMs = nowMs;
    if (!from->upStarted) {
        from->upStarted = true;
        from->upBase = p->seq - 1;
        from->upHighest = p->seq - 1;
    }
    // Packets the sender's sequence skipped never reached the server: each receiver's sequence skips
    // as many, so that receivers count the sender's up-link losses as their own (a late packet skips
    // nothing), as far as the time since its previous packet could have carried them: a voice packet
    // is 20 ms long at the shortest, so a flood's sequence claims no loss however it jumps.
    const auto ahead = static_cast<int32_t>(p->seq - from->upHighest);
    uint32_t skipped = 0;
    if (ahead > 1 && ahead <= kMaxSkippedStreamPackets)
        skipped = static_cast<uint32_t>(std::min<uint64_t>(
            static_cast<uint32_t>(ahead - 1), (nowMs - from->upAdvancedMs) / MediaBudget::kShortestPacketMs));
    if (ahead > 0) {
        from->upHighest = p->seq;
        from->upAdvancedMs = nowMs;
    }
    ++from->upReceived;
    if (auto sendMs = AudioSendMs(p->data)) room->rate.OnMedia(from->uin, p->seq, *sendMs, frame.size(), nowMs);
    // What the budget drops leaves no gap: the receivers' gaps are the sender's own losses.
    if (!WithinMediaBudget(*from, frame.size(), nowMs)) return;
    for (auto& [uin, to] : room->members) {
        if (uin == from->uin) continue;
        StreamPacket down = *p;
        to.streamSeq += skipped;
        down.seq = ++to.streamSeq;
        down.cmd = 0x18;
        down.uin = from->uin;
        down.roomId = room->id;
        Bytes bytes = BuildStreamPacket(down);
        if (!bytes.empty()) m_send(to.conn, std::move(bytes), SendKind::kMedia);
    }
}

void RoomServer::HandleUdt(ConnId conn, std::span<const uint8_t> frame, uint64_t nowMs) {
    auto p = ParseUdtPacket(frame);
    Room* room = nullptr;
    Member* from = MemberOf(conn, &room);
    const uint64_t uinMask = p && p->version == 1 ? 0xFFFFFFFFull : ~0ull;
    if (!p || !from || (from->uin & uinMask) != p->uin || p->roomId != room->id) {
        ServerLog("conn %" PRIu64 ": dropped a transport packet of %zu bytes from no member of its room",
                  conn, frame.size());
        return;
    }
    const bool lossRequest = p->type == 0xA5 || p->type == 0x1A5;
    if (!lossRequest && !IsVoiceMedia(p->data)) return NoteForeignMedia(*from);
    // A version-1 head counts its packets in its own sequence, a version-2 one per sub type.
    const auto check = lossRequest ? MediaStreamCheck::Verdict::kNew
                       : p->version == 1
                           ? from->mediaCheck.Check(kUdtV1Media, p->seq, static_cast<uint32_t>(p->tick), nowMs)
                           : from->mediaCheck.Check(kUdtV2Media | p->subType, p->streamSeq,
                                                    static_cast<uint32_t>(p->tick), nowMs);
    if (check == MediaStreamCheck::Verdict::kForeign) return NoteForeignMedia(*from);
    if (from->udtIn++ == 0)
        ServerLog("member %" PRIu64 ": transport packets arriving (version %d)", from->uin, p->version);
    // A loss request passes no stream check (anyone can send one under the member's address): it is
    // answered, but does not count as hearing from the member.
    if (lossRequest) return AnswerLossRequest(*room, *from, *p);
    from->lastHeardMs = nowMs;
    // Over its budget a packet is neither acknowledged nor relayed; one sent again is acknowledged
    // again (its first acknowledgement may have been lost) but not relayed twice.
    const bool repeat = check == MediaStreamCheck::Verdict::kRepeat;
    // The rate controller sees what the path up carried, as of a datagram stream: each packet once,
    // whether or not the budget then drops it (a repeat would count as received twice and read its
    // late second arrival as delay on the path).
    if (auto sendMs = AudioSendMs(p->data); sendMs && !repeat)
        room->rate.OnMedia(from->uin, p->seq, *sendMs, frame.size(), nowMs);
    if (!repeat && !WithinMediaBudget(*from, frame.size(), nowMs)) return;
    if (p->seq < from->udtTopSeq) {
        ++from->udtLate;
    } else {
        from->udtTopSeq = p->seq;
    }

    UdtPacket ack;
    ack.version = p->version;
    ack.seq = ++from->udtCtrlSeq;
    ack.type = p->version == 1 ? 0xA2 : 0x1A2;
    ack.streamSeq = ack.seq;
    ack.uin = from->uin;
    ack.roomId = room->id;
    ack.shortStamp = static_cast<uint16_t>(nowMs);
    ack.tick = nowMs;
    const uint32_t seqs[] = {p->seq};
    ack.data = BuildDataOutAck(seqs);
    // The media goes on first: the receivers wait for it, while the sender's acknowledgement only
    // frees its store (a late one at worst sends the packet again, which the receivers drop).
    if (!repeat) RelayUdt(*room, *from, *p);
    if (auto bytes = BuildUdtPacket(ack)) m_send(conn, std::move(*bytes), SendKind::kSignal);
}

void RoomServer::RelayUdt(Room& room, Member& from, const UdtPacket& p) {
    for (auto& [uin, to] : room.members) {
        if (uin == from.uin) continue;
        UdtPacket down = p;
        down.seq = ++to.udtSeq;
        down.type = p.version == 1 ? 0xA4 : 0x1A4;
        down.uin = from.uin;
        down.roomId = room.id;
        // A version-1 head has no counter of its own: its stream sequence is the head's sequence.
        if (p.version == 1) down.streamSeq = down.seq;
        auto bytes = BuildUdtPacket(down);
        if (!bytes) continue;
        m_send(to.conn, std::move(*bytes), SendKind::kMedia);
        const RelayKey key{from.uin, down.subType, down.streamSeq};
        if (to.relayed.insert_or_assign(key, std::move(down)).second) to.relayedOrder.push_back(key);
        while (to.relayedOrder.size() > m_config.relayedKept) {
            to.relayed.erase(to.relayedOrder.front());
            to.relayedOrder.pop_front();
        }
    }
}

void RoomServer::AnswerLossRequest(Room& room, Member& m, const UdtPacket& p) {
    const int version = p.type == 0xA5 ? 1 : 2;
    auto items = ParseLossRequest(p.data, version);
    if (!items) {
        ServerLog("member %" PRIu64 ": loss request 0x%X that does not parse", m.uin, p.type);
        return;
    }
    size_t resent = 0;
    for (const LossItem& item : *items) {
        auto found = m.relayed.end();
        if (version == 2) {
            found = m.relayed.find({item.uin, item.subType, item.streamSeq});
        } else {
            for (auto it = m.relayed.begin(); it != m.relayed.end(); ++it) {
                const auto& [uin, subType, streamSeq] = it->first;
                if ((uin & 0xFFFFFFFFull) == item.uin && streamSeq == item.streamSeq) {
                    found = it;
                    break;
                }
            }
        }
        if (found == m.relayed.end()) continue;
        UdtPacket again = found->second;
        again.type = again.version == 1 ? 0xA8 : 0x1A8;
        if (auto bytes = BuildUdtPacket(again)) {
            m_send(m.conn, std::move(*bytes), SendKind::kMedia);
            ++resent;
        }
    }
    m.lossAsked += items->size();
    m.lossResent += resent;
    ServerLog("member %" PRIu64 ": loss request 0x%X for %zu packets in room %u, %zu re-sent", m.uin, p.type,
              items->size(), room.id, resent);
}

void RoomServer::Leave(ConnId conn, const char* why, uint64_t nowMs) {
    auto bound = m_conns.find(conn);
    if (bound == m_conns.end()) return;
    const auto [roomId, uin] = bound->second;
    m_conns.erase(bound);
    auto r = m_rooms.find(roomId);
    if (r == m_rooms.end()) return;
    Room& room = r->second;
    auto m = room.members.find(uin);
    if (m == room.members.end() || m->second.conn != conn) return;
    if (m->second.udtIn != 0)
        ServerLog("member %" PRIu64 ": transport packets %" PRIu64 ", late %" PRIu64 ", asked again %" PRIu64
                  ", re-sent %" PRIu64,
                  uin, m->second.udtIn, m->second.udtLate, m->second.lossAsked, m->second.lossResent);
    room.members.erase(m);
    room.rate.Leave(uin);
    ServerLog("member %" PRIu64 ": left room %u (%s, %zu members)", uin, roomId, why, room.members.size());
    PushMemberChange(room, kLeave, uin, nowMs);
    // The room and its id stay: the same name keeps its id for the life of the process.
}

void RoomServer::TakeMediaBudget(Member& m, bool fresh) {
    // Whether or not its microphone is on now (a hello tells it late), a member may send what its
    // room type's speaking role sends.
    const MediaBudget::Rate rate = MediaBudget::ForVoice(ServedRoleAudio(m.roomType, true).bitRate);
    if (fresh) {
        m.media = MediaBudget(rate);
    } else {
        m.media.SetRate(rate);
    }
}

bool RoomServer::WithinMediaBudget(Member& m, size_t bytes, uint64_t nowMs) {
    if (m.media.Take(bytes, nowMs)) return true;
    if (m.mediaDropped++ % 1000 == 0)
        ServerLog("member %" PRIu64 ": media over its budget dropped (%" PRIu64 " packets so far)", m.uin,
                  m.mediaDropped);
    return false;
}

void RoomServer::NoteForeignMedia(Member& m) {
    if (m.mediaForeign++ % 1000 == 0)
        ServerLog("member %" PRIu64 ": media that cannot be its own voice dropped (%" PRIu64 " packets so far)", m.uin,
                  m.mediaForeign);
}

void RoomServer::OnClose(ConnId conn, uint64_t nowMs) {
    m_replaced.erase(conn);
    const std::vector<Member::WaitingEnter> seat = DropWaitingEnters(conn);
    Leave(conn, "connection closed", nowMs);
    for (const Member::WaitingEnter& w : seat) Enter(w.conn, w.frame, w.claims, nowMs);
}

void RoomServer::OnTick(uint64_t nowMs) {
    std::vector<ConnId> idle;
    for (auto& [roomId, room] : m_rooms) {
        PushRates(room, nowMs);
        for (auto& [uin, m] : room.members) {
            if (nowMs - m.lastHeardMs >= m_config.memberIdleMs) {
                idle.push_back(m.conn);
                continue;
            }
            for (auto it = m.pending.begin(); it != m.pending.end();) {
                PendingPush& push = it->second;
                if (nowMs - push.lastSentMs < m_config.pushRetryMs) {
                    ++it;
                } else if (push.tries >= m_config.pushTries) {
                    ServerLog("member %" PRIu64 ": push %u never acknowledged", uin, it->first);
                    if (push.audioControl) room.rate.PushLost(uin);
                    it = m.pending.erase(it);
                } else {
                    ++push.tries;
                    push.lastSentMs = nowMs;
                    m_send(m.conn, push.frame, SendKind::kSignal);
                    ++it;
                }
            }
        }
    }
    for (ConnId conn : idle) Leave(conn, "silent", nowMs);
    SettleWaitingEnters(nowMs);
}

size_t RoomServer::MemberCount(uint32_t roomId) const {
    auto it = m_rooms.find(roomId);
    return it == m_rooms.end() ? 0 : it->second.members.size();
}

}  // namespace vyx::server
