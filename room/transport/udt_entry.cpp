#include "room/transport/udt_entry.h"

#include "room/transport/avg_udt_send.h"
#include "room/transport/udt_runtime.h"

namespace {
constexpr const char* kTag = "AVGUDT";
}  // namespace

extern "C" bool CreateUDTSend(IUDTSend** out, IUDTSendEventCallBack* callback) {
    if (!out) return false;
    *out = nullptr;
    auto* send = new CAVGUdtSend(callback);  // owned by the host until DestroyUDTSend
    UDT_LOG(2, kTag, "CreateUDTSend, pUdtSend 0x%x",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(send)));
    *out = send;
    return true;
}

extern "C" bool CreateUDTRecv(IUDTRecv** out, IUDTRecvEventCallBack* /*callback*/) {
    if (!out) return false;
    *out = nullptr;
    UDT_LOG(1, kTag, "CreateUDTRecv, no receiver in this build");
    return false;
}

extern "C" bool DestroyUDTSend(IUDTSend* send) {
    if (!send) return false;
    delete static_cast<CAVGUdtSend*>(send);
    return true;
}

extern "C" bool DestroyUDTRecv(IUDTRecv* /*recv*/) {
    return false;
}
