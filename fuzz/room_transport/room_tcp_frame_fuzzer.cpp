// The room connection's TCP framing: frames measured from their first 9 bytes (protobuf 0x28 or
// binary 0x02) are cut from arbitrary streams arriving in arbitrary pieces; every cut frame lies
// within the smallest and largest frame lengths and goes through the connection's frame decoders.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

#include "fuzz/runtime_net/stream_feeder.h"
#include "room/protocol/packet_coder.h"
#include "room/session/avg_env_param.h"
#include "room/session/room_info.h"
#include "room/transport/tcp_packet_length.h"
#include "runtime/net/packet_combiner.h"

using namespace korvane::av;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static IPacketCoder* const coder = [] {
        AVGAPI_SetSDKEnv(1400, 0x0102030405060708ull, 14, 1);
        auto* room = new tagRoomInfo;
        room->SetRoomID(0x11223344);
        IPacketCoder* created = nullptr;
        vyx::fuzz::Check(IPacketCoder::CreateInstance(room, &created));
        room->Release();
        return created;
    }();
    FuzzedDataProvider input(data, size);
    CXPPacketCombiner combiner;
    vyx::fuzz::Check(combiner.Configure(kTcpRoomHeadLength, &TcpGetPacketLength1, kTcpRoomMaxFrameLength));
    vyx::fuzz::FeedStream(input, combiner, kTcpRoomHeadLength, &TcpGetPacketLength1,
                          [&](const uint8_t* frame, uint32_t length) {
                              vyx::fuzz::Check(length >= kTcpRoomMinFrameLength &&
                                               length <= kTcpRoomMaxFrameLength);
                              if (frame[0] == 0x28) {
                                  tagPBCmdPacket* packet = nullptr;
                                  coder->DecodePBCmdPacket(frame, length, &packet);
                                  if (packet) packet->Release();
                                  return;
                              }
                              uint16_t cmd = 0;
                              uint32_t seq = 0;
                              coder->DecodeCmdPacketSubCmd(frame, length, cmd, seq);
                              tagScPushPacketRecv* push = nullptr;
                              coder->DecodeScPushPacket(frame, length, &push);
                              if (push) push->Release();
                          });
    return 0;
}
