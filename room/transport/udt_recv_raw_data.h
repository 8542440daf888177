#pragma once
// UDTRecvRawData: one received transport packet as an opaque handle for the receiver. It holds the
// decoded record (the version-2 form, also for version-1 heads) and exposes no bytes: the receiver asks
// the connection about the packet, and the connection reads the record when the packet comes back.
#include "runtime/sdk/scope_ptr.h"
#include "room/protocol/udt_codec_base_v2.h"
#include "room/transport/udt_interfaces.h"

namespace korvane::av {

class UDTRecvRawData : public IUDTRawData {
public:
    explicit UDTRecvRawData(UDTCodecBaseDecode_V2* record) : m_record(record) {}
    UDTCodecBaseDecode_V2* Record() const { return m_record.get(); }

private:
    CScopePtr<UDTCodecBaseDecode_V2> m_record;
};

}  // namespace korvane::av
