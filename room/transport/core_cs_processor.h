#pragma once
// ICoreCsProcessor: one room logic's connection to one room server, and IAVGCsSink, through which the
// room logic receives the connection's state changes and the server's pushes.
#include <cstdint>

#include "room/protocol/avg_cs_processor.h"
#include "room/transport/room_svr_info.h"
#include "runtime/sdk/av_object.h"

namespace korvane::av {

struct tagRoomInfo;
struct tagScPushPacketRecv;
struct tagPBCmdPacket;
struct tagStreamPacket;

class IAVGCsSink : public AVObject {
public:
    // The connection state went from oldState to newState (EAVGCS_STATE values); on the connection's task.
    virtual void OnCsStateChanged(uint32_t oldState, uint32_t newState) = 0;
    // A binary push that matched no pending command.
    virtual void OnRecvScPush(tagScPushPacketRecv* push) = 0;
    // A protobuf frame that matched no pending command.
    virtual void OnRecvScPBPush(tagPBCmdPacket* push) = 0;
    // A received media packet (media glue).
    virtual void OnRecvStream(tagStreamPacket* packet, bool udt, int* result, uint32_t value) = 0;
    // Room events; the connection raises none.
    virtual void OnRoomEvent(int event, int value, void* data) = 0;
};

class ICoreCsProcessor : public IAVGCsProcessor {
public:
    // A new connection to server for room with sink as its receiver, in *out with its creation
    // reference. False (nothing created) for a missing room, server or out, or an address or port of 0.
    static bool CreateInstance(tagRoomInfo* room, const tagRoomSvrInfo* server, IAVGCsSink* sink,
                               ICoreCsProcessor** out);
};

}  // namespace korvane::av
