/*
 * Creates the concrete sender and receiver and hands them out as interface pointers, which the
 * host gives back to the matching destroy call.
 */
#include "room/transport/udt_entry.h"

#include "room/transport/avg_udt_recv.h"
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

extern "C" bool CreateUDTRecv(IUDTRecv** out, IUDTRecvEventCallBack* callback) {
    if (!out) return false;
    *out = nullptr;
    auto* recv = new CAVGUdtRecv(callback);  // owned by the host until DestroyUDTRecv
    UDT_LOG(2, kTag, "CreateUDTRecv, pUdtRecv 0x%x",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(recv)));
    *out = recv;
    return true;
}

extern "C" bool DestroyUDTSend(IUDTSend* send) {
    if (!send) return false;
    // The cast back to the concrete class is required: IUDTSend declares no virtual destructor, so
    // the pointer must be one that CreateUDTSend handed out.
    delete static_cast<CAVGUdtSend*>(send);
    return true;
}

extern "C" bool DestroyUDTRecv(IUDTRecv* recv) {
    if (!recv) return false;
    // As for the sender, IUDTRecv has no virtual destructor to delete through.
    delete static_cast<CAVGUdtRecv*>(recv);
    return true;
}
