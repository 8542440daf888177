#pragma once
// The transport library's entry points for creating and destroying a sender and a receiver.
#include "room/transport/udt_interfaces.h"

extern "C" {
// A new sender bound to callback in *out; false for a null out (nothing created).
bool CreateUDTSend(IUDTSend** out, IUDTSendEventCallBack* callback);
// A new receiver bound to callback in *out; false for a null out (nothing created).
bool CreateUDTRecv(IUDTRecv** out, IUDTRecvEventCallBack* callback);
// Deletes a sender made by CreateUDTSend; false for null.
bool DestroyUDTSend(IUDTSend* send);
// Deletes a receiver made by CreateUDTRecv; false for null.
bool DestroyUDTRecv(IUDTRecv* recv);
}
