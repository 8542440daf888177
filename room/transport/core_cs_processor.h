#pragma once
// ICoreCsProcessor: one room logic's connection to one room server, and IAVGCsSink, through which the
// room logic receives the connection's state changes and the server's pushes.
#include <cstdint>

#include "room/protocol/avg_cs_processor.h"
#include "room/session/core_room_logic.h"
#include "room/transport/room_svr_info.h"
#include "room/transport/udt_interfaces.h"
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

// Loss figures of the transport's sender or receiver (rates in hundredths of a percent).
struct tagUDTLossRate {
    uint32_t dwLossRate = 0;
    uint32_t dwTotal = 0;
    uint32_t dwValue3 = 0;
    uint32_t dwFlag = 0;
};

class ICoreCsProcessor : public IAVGCsProcessor {
public:
    // Allows or forbids the media transport; true when unchanged. Forbidding destroys both sides.
    virtual bool CanStartUDT(bool allow) = 0;
    // Starts (creates) or stops (destroys) the transport sender.
    virtual void EnableUDTSend(bool on) = 0;
    // Folds a round-trip sample (ms) into the smoothed value given to both sides.
    virtual void SetRTT(uint32_t rtt) = 0;
    // Stores copies of the given parameters and applies them to the sides that exist (null: unchanged).
    virtual void SetUDTParams(tagUDTSendParams* send, tagUDTRecvParams* recv) = 0;
    virtual bool IsUDTSend() = 0;
    virtual bool IsUDTRecv() = 0;
    virtual void CalcUDTSendLoss(tagUDTLossRate& rate) = 0;
    virtual void CalcUDTRecvLoss(tagUDTLossRate& rate, bool unused) = 0;
    // Version-2 transport heads (64-bit ids) on or off.
    virtual void EnableUDT_V2(bool on) = 0;
    virtual void ClearUDTRecvChn(uint64_t uin, uint32_t type) = 0;
    virtual void SetUDTRoomState(EAVGROOM_STATE state) = 0;
    virtual void GetUDTRecvDownLossInfo(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) = 0;
    virtual bool GetUdtRecvInfo(tagRecvInfo& info) = 0;
    // Channel records filled (0 without a receiver or records).
    virtual uint32_t GetUdtRecvChnInfo(tagRecvChnStatInfo* infos, uint32_t count) = 0;

    // A new connection to server for room with sink as its receiver, in *out with its creation
    // reference. False (nothing created) for a missing room, server or out, or an address or port of 0.
    static bool CreateInstance(tagRoomInfo* room, const tagRoomSvrInfo* server, IAVGCsSink* sink,
                               ICoreCsProcessor** out);
};

}  // namespace korvane::av
