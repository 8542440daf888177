#include "room/transport/udt_entry.h"

#include "room/transport/udt_runtime.h"

namespace {
constexpr const char* kTag = "AVGUDT";
}  // namespace

extern "C" bool CreateUDTSend(IUDTSend** out, IUDTSendEventCallBack* /*callback*/) {
    if (!out) return false;
    *out = nullptr;
    UDT_LOG(1, kTag, "CreateUDTSend, no sender in this build");
    return false;
}

extern "C" bool CreateUDTRecv(IUDTRecv** out, IUDTRecvEventCallBack* /*callback*/) {
    if (!out) return false;
    *out = nullptr;
    UDT_LOG(1, kTag, "CreateUDTRecv, no receiver in this build");
    return false;
}

// Nothing can have been created while the two sides are missing, so no pointer is one of ours.
extern "C" bool DestroyUDTSend(IUDTSend* /*send*/) {
    return false;
}

extern "C" bool DestroyUDTRecv(IUDTRecv* /*recv*/) {
    return false;
}
