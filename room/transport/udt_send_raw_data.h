#pragma once
// UDTSendRawData: one encoded outgoing transport packet as the sender keeps it.
#include <cstdint>

#include "room/transport/udt_interfaces.h"
#include "runtime/bin/bi_buffer.h"

namespace korvane::av {

class UDTSendRawData : public IUDTRawData {
public:
    // The whole encoded packet, bytes.
    uint32_t GetSize() override { return m_buffer.GetSize(); }
    uint8_t* GetNativeBuf() override { return m_buffer.GetNativeBuf(); }
    CBIBuffer& Buffer() { return m_buffer; }

private:
    CBIBuffer m_buffer;
};

}  // namespace korvane::av
