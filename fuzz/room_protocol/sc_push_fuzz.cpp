// Feeds arbitrary push bodies to every server push decoder: the binary member-change, merged-packet,
// network-state and kick-out bodies and the protobuf control, member-list, redirect and custom-data
// bodies.
#include <cstddef>
#include <cstdint>

#include "room/protocol/sc_0x23_0x24.h"
#include "room/protocol/sc_binary_pushes.h"
#include "room/protocol/sc_pb_pushes.h"

using namespace korvane::av;

namespace {

template <class Codec>
void Decode(const uint8_t* data, uint32_t len) {
    Codec codec;
    tag_st_obj* recv = nullptr;
    static_cast<CBICmdCodec&>(codec).DecodeBuffer(data, len, &recv, nullptr);
    if (recv) recv->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto len = static_cast<uint32_t>(size);
    Decode<Sc0x19_0x1A::CCmdCodec>(data, len);
    Decode<Sc0x23_0x24::CCmdCodec>(data, len);
    Decode<Sc0x2D_0x2E::CCmdCodec>(data, len);
    Decode<Sc0x62_0x63::CCmdCodec>(data, len);
    Decode<Sc0x11B_0x11C::CCmdCodec>(data, len);
    Decode<Sc0x14F_0x150::CCmdCodec>(data, len);
    Decode<Sc0x31F_0x320::CCmdCodec>(data, len);
    Decode<Sc0x199_0x200::CCmdCodec>(data, len);
    return 0;
}
