#pragma once
// AVGQualityStatistics: the process-wide collector of one room's quality figures (slot 8 of the
// singleton table). Declared here with what the room stack writes into it; the collector itself is
// built with the reporting services.
#include <cstdint>

#include "runtime/sdk/av_object.h"

namespace korvane::av {

class AVGQualityStatistics : public AVObject {
public:
    // The collector with an added reference in *out; false (out untouched) when it does not exist.
    static bool GetInstance(AVGQualityStatistics** out);

    // The room server the connection connects to: IPv4 address (network order) and port (host order).
    virtual void SetInterfaceAddr(uint32_t ip, uint16_t port) = 0;
    // Connection kind: 1 plain, 3 with the transport sender.
    virtual void SetConnectKind(uint32_t kind) = 0;
    // The client's own address as the server reported it (network order, host-order port).
    virtual void SetClientConnInfo(uint32_t ip, uint16_t port) = 0;
    // The last non-zero result code of a command reply.
    virtual void SetLastCmdResult(uint32_t result) = 0;
    // The room id and the 64-bit room key of the manager report.
    virtual void SetManagerRoomID(uint64_t roomId, uint64_t roomIdEx) = 0;
    // The basic information's server value written as report field 18.
    virtual void SetBasicServerValue(uint32_t value) = 0;
    // Adds a server value to the set written as report field 19.
    virtual void AddClientIP(uint32_t value) = 0;
    // The step the room's enter has reached (10200: the enter job starts). Collectors that do not
    // follow the enter ignore it.
    virtual void SetEnterRoomStep(uint32_t /*step*/) {}
};

}  // namespace korvane::av
