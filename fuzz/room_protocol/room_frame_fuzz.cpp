// Feeds arbitrary bytes to every frame decoder of the packet coder: binary responses, pushes and
// stream packets, protobuf frames and the replies they carry.
#include <cstddef>
#include <cstdint>

#include "room/protocol/cs_generic_cmd_codec.h"
#include "room/protocol/packet_coder.h"
#include "room/session/avg_env_param.h"
#include "room/session/room_info.h"

using namespace korvane::av;

namespace {

struct Fixture {
    Fixture() {
        AVGAPI_SetSDKEnv(1, 0x0102030405060708ull, 2, 3);
        room = new tagRoomInfo;
        room->SetRoomID(0x11223344);
        IPacketCoder::CreateInstance(room, &coder);
        send = MakeRecord<tagCsCmdDataSend>();
        send->wSendCmd = 0x0B;
        send->wReplyCmd = 0x0C;
    }
    tagRoomInfo* room = nullptr;
    IPacketCoder* coder = nullptr;
    CScopePtr<tagCsCmdDataSend> send;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture f;
    auto len = static_cast<uint32_t>(size);
    Cs0xXX_0xXX::CCmdCodec codec;

    uint16_t cmd = 0;
    uint32_t seq = 0;
    f.coder->DecodeCmdPacketSubCmd(data, len, cmd, seq);

    tagCsCmdDataReply* reply = nullptr;
    f.coder->DecodeCsCmdPacket(data, len, &codec, f.send.get(), &reply);
    if (reply) reply->Release();

    tagScPushPacketRecv* push = nullptr;
    if (f.coder->DecodeScPushPacket(data, len, &push)) push->Release();

    tagStreamPacket* stream = nullptr;
    if (f.coder->DecodeStreamPacket(data, len, &stream)) stream->Release();

    reply = nullptr;
    f.coder->DecodeUDTCsCmdPacket(data, len, &codec, f.send.get(), &reply);
    if (reply) reply->Release();
    reply = nullptr;
    f.coder->DecodeUDTCsCmdPacket_V2(data, len, &codec, f.send.get(), &reply);
    if (reply) reply->Release();

    // Protobuf frames are checked against the own id and room; try both a known and an unknown room.
    for (uint32_t roomId : {0x11223344u, 0u}) {
        f.room->SetRoomID(roomId);
        tagPBCmdPacket* frame = nullptr;
        if (f.coder->DecodePBCmdPacket(data, len, &frame)) {
            reply = nullptr;
            f.coder->DecodePBCsCmdPacket(frame, &codec, f.send.get(), &reply);
            if (reply) reply->Release();
            frame->Release();
        }
    }
    f.room->SetRoomID(0x11223344);
    return 0;
}
