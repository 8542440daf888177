// Feeds arbitrary reply bodies to every client command's reply decoder: the binary member list and
// quit answers and the protobuf answers of enter room, hello, change ability, custom data and the
// smaller room commands.
#include <cstddef>
#include <cstdint>

#include "room/protocol/cs_0x0b_0x0c.h"
#include "room/protocol/cs_0x109_0x10a.h"
#include "room/protocol/cs_0x115_0x116.h"
#include "room/protocol/cs_0x11_0x12.h"
#include "room/protocol/cs_0x199_0x200.h"
#include "room/protocol/cs_0x1b9_0x1ba.h"
#include "room/protocol/pb_room_cmds.h"

using namespace korvane::av;

namespace {

template <class Codec>
void Decode(const uint8_t* data, uint32_t len) {
    Codec codec;
    auto send = MakeRecord<typename Codec::SendType>();
    korvane::av::tag_st_obj* reply = nullptr;
    static_cast<CBICmdCodec&>(codec).DecodeBuffer(data, len, &reply, send.get());
    if (reply) reply->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto len = static_cast<uint32_t>(size);
    Decode<Cs0x0B_0x0C::CCmdCodec>(data, len);
    Decode<Cs0x11_0x12::CCmdCodec>(data, len);
    Decode<Cs0x109_0x10A::CCmdCodec>(data, len);
    Decode<Cs0x115_0x116::CCmdCodec>(data, len);
    Decode<Cs0x1B9_0x1BA::CCmdCodec>(data, len);
    Decode<Cs0x199_0x200::CCmdCodec>(data, len);
    Decode<Cs0x7B9_0x7BA::CCmdCodec>(data, len);
    Decode<Cs0x387_0x388::CCmdCodec>(data, len);
    Decode<Cs0x12B_0x12C::CCmdCodec>(data, len);
    Decode<Cs0x209_0x20A::CCmdCodec>(data, len);
    Decode<Cs0x129_0x12A::CCmdCodec>(data, len);
    Decode<Cs0x20B_0x20C::CCmdCodec>(data, len);
    Decode<Cs0x187_0x188::CCmdCodec>(data, len);
    return 0;
}
