#include "room/transport/udt_tick_count.h"

#include "runtime/base/xp_time.h"

UDTTickCount* UDTTickCount::GetInstance() {
    static UDTTickCount* instance = new UDTTickCount;  // read by the transport until the process ends
    return instance;
}

uint32_t UDTTickCount::GetTickCount() {
    return static_cast<uint32_t>(xp_gettickcount());
}
