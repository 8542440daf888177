#pragma once
// UDTTickCount: the host's tick source for the transport, the SDK's monotonic millisecond clock.
#include "room/transport/udt_interfaces.h"

class UDTTickCount : public ITickCount {
public:
    // The process-wide source the room connections install.
    static UDTTickCount* GetInstance();
    // Low 32 bits of the monotonic ms clock.
    uint32_t GetTickCount() override;
};
