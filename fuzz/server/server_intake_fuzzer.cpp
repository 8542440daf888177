// Feeds the backend's intake with arbitrary bytes: raw room frames from entered members, bodies
// wrapped in well-signed protobuf and binary requests (so the command handlers past the signature
// check are reached), SSO packets to the application server, raw or wrapped in a valid envelope, and
// ticket records enciphered under the application key.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "cloud/sso_coder.h"
#include "platform/settings/settings.h"
#include "room/protocol/proto/group_video_access.pb.h"
#include "runtime/bin/tea.h"
#include "server/app_server.h"
#include "server/auth_ticket.h"
#include "server/byte_io.h"
#include "server/room_frames.h"
#include "server/room_server.h"
#include "server/server_log.h"

namespace {

using namespace vyx::server;
namespace access = korvane::im::groupvideo::access;

// Sends each input either to a room server that two members have just asked to enter, or to the
// application server or the ticket check. The first byte's low three bits choose the route and its
// top bit sets udtEnabled; the next two bytes form a number used mostly as the command, and the
// rest is the payload. Signatures, directory and application server live in one World shared by
// all inputs, while the room server is new each time. SignedPb and SignedBinary add a signature
// from that World, so the payload gets past the signature check.
AppServer::Config IntakeConfig() {
    AppServer::Config config;
    config.ssoKey = vyx::settings::SsoKey();
    config.appKey = vyx::settings::AppKey();
    config.servers = {{0x7F000001, 1, true}};
    return config;
}

struct World {
    RoomSignature signature;
    RoomDirectory directory;
    // Members are initialised in the order they are declared, so signature and directory must stay
    // above app, which is built from them.
    AppServer app{IntakeConfig(), signature, directory};
    std::vector<Bytes> sigs;
};

World& TheWorld() {
    static World world = [] {
        SetServerLogEnabled(false);
        // Returned as a temporary, the World is built directly in the static, so the references
        // given to app refer to members that never move.
        return World();
    }();
    return world;
}

Bytes SignedPb(const Bytes& sig, uint64_t uin, uint32_t cmd, std::span<const uint8_t> body) {
    PbFrame f;
    f.seq = 1;
    f.cmd = cmd;
    f.uin = uin;
    f.auth = sig;
    f.body.assign(body.begin(), body.end());
    // A frame that cannot be built becomes an empty one, which the caller still delivers.
    return BuildPbFrame(f).value_or(Bytes{});
}

Bytes SignedBinary(const Bytes& sig, uint64_t uin, uint16_t cmd, std::span<const uint8_t> body) {
    Bytes out;
    ByteWriter w(out);
    w.U8(0x02);
    // The length covers the whole frame: 1+2+4+2+8+4+4+1 = 26 bytes of header and the closing byte
    // make 27, so a 16-byte signature and a 5-byte body give 48. Adding or dropping a field means
    // changing the 27.
    w.U16(static_cast<uint16_t>(27 + sig.size() + body.size()));
    w.U32(1);
    w.U16(cmd);
    w.U64(uin);
    w.U32(0);
    w.U32(0);
    w.U8(static_cast<uint8_t>(sig.size()));
    w.Bytes(sig);
    w.Bytes(body);
    w.U8(0x03);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    World& world = TheWorld();
    RoomServer::Config config;
    config.udtEnabled = (data[0] & 0x80) != 0;
    RoomServer server(world.signature, world.directory, config, [](ConnId, Bytes, RoomServer::SendKind) {});
    const uint32_t room = world.directory.IdOf("fuzz");
    // The first value matches the uin that later goes with this signature: 1 for sigA, 2 for sigB.
    const Bytes sigA = world.signature.Issue({1, room, 0xFFFFFFF0u});
    const Bytes sigB = world.signature.Issue({2, room, 0xFFFFFFF0u});
    access::GroupVideoBodyReq enter;
    enter.mutable_msg_create_room_and_in_req()->set_uint32_room_type(1);
    const std::string enterBody = enter.SerializeAsString();
    const std::span<const uint8_t> enterBytes(reinterpret_cast<const uint8_t*>(enterBody.data()),
                                              enterBody.size());
    // Both enter at time 0, before the input's frame at 10, so handlers meant for members in a
    // room can be reached.
    server.OnFrame(1, SignedPb(sigA, 1, 0x109, enterBytes), 0);
    server.OnFrame(2, SignedPb(sigB, 2, 0x109, enterBytes), 0);

    const std::span<const uint8_t> rest(data + 3, size - 3);
    const uint16_t cmd = static_cast<uint16_t>((data[1] << 8) | data[2]);
    switch (data[0] & 0x07) {
        case 0:
        case 1:
            server.OnFrame(1 + (data[0] & 1), rest, 10);
            break;
        case 2:
            server.OnFrame(1, SignedPb(sigA, 1, cmd, rest), 10);
            break;
        case 3:
            server.OnFrame(1, SignedBinary(sigA, 1, cmd, rest), 10);
            break;
        case 4:
            world.app.HandleSso(rest);
            break;
        case 5: {
            korvane::av::SSoCoder coder;
            korvane::av::SSOCmdInfo info;
            info.cmdIndex = cmd % 4;
            info.account = "fuzz";
            korvane::av::CBIBuffer packet;
            if (coder.EncodeSSoPacket(info, rest.data(), static_cast<uint32_t>(rest.size()), packet))
                world.app.HandleSso(std::span<const uint8_t>(packet.GetNativeBuf(), packet.GetSize()));
            break;
        }
        case 6: {
            // A ticket record of any shape, enciphered under the right key, so its reader is reached.
            const std::string key = vyx::settings::AppKey();
            std::vector<uint8_t> sealed(
                static_cast<size_t>(korvane::av::oi_symmetry_encrypt2_len(static_cast<int>(rest.size()))));
            // Passed in as the buffer's size and read back as the sealed length, which is why the
            // check below uses len and not sealed.size().
            int len = static_cast<int>(sealed.size());
            korvane::av::oi_symmetry_encrypt(rest.data(), static_cast<int>(rest.size()),
                                             reinterpret_cast<const uint8_t*>(key.data()), sealed.data(),
                                             &len);
            AuthTicket::Check(std::span<const uint8_t>(sealed.data(), static_cast<size_t>(len)), key, cmd,
                              "1", 0, "fuzz", 100);
            break;
        }
        default:
            server.OnFrame(3, rest, 10);  // a connection that never entered
            break;
    }
    // The times only go forward (0, 10, 5000, 6000), and connection 2 is left open when the server
    // is destroyed.
    server.OnTick(5000);
    server.OnClose(1, 6000);
    return 0;
}
