// Feeds arbitrary bytes to the transport-head decoders of both versions with every data codec, and to
// the TLV extension reader.
#include <cstddef>
#include <cstdint>

#include "room/protocol/tlv_codec.h"
#include "room/protocol/udt_data_codecs.h"

using namespace korvane::av;

namespace {

// Each call builds its own codec, so nothing one codec keeps can reach the next. DecodeBuffer is
// called on the concrete type, which lets head be the codec's own ReplyType pointer without a
// cast. It starts null and is released only if the decoder set it.
template <class Codec>
void Decode(const uint8_t* data, uint32_t len) {
    Codec codec;
    typename Codec::ReplyType* head = nullptr;
    codec.DecodeBuffer(data, len, &head, nullptr);
    if (head) head->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto len = static_cast<uint32_t>(size);
    Decode<UDTDataOutCodec>(data, len);
    Decode<UDTDataOutCodec_V2>(data, len);
    Decode<UDTDataInCodec>(data, len);
    Decode<UDTDataInCodec_V2>(data, len);
    Decode<UDTDataInRequestC2SCodec>(data, len);
    Decode<UDTDataInRequestC2SCodec_V2>(data, len);
    Decode<UDTDataOutEmptyCodec>(data, len);
    Decode<UDTDataOutEmptyCodec_V2>(data, len);

    CTLVCodec tlv;
    tlv.SetBufferIn(data, len);
    uint16_t type = 0;
    CBIPack value;
    // IsEnd is asked first, so GetTLV is not called on a used-up buffer, and the first record it
    // refuses ends the walk.
    while (!tlv.IsEnd() && tlv.GetTLV(type, value)) {
        uint32_t v = 0;
        value.Getuint32(&v, 1);
    }
    return 0;
}
