/*
 * Lets room logic run with neither a server nor a real listener, at almost no cost per call.
 * NullRoomSink drops the events it gets, apart from counting streams and member positions, while
 * CountingCs accepts each media packet and adds up its length. EnterWithoutConnection wires a sink
 * into a logic and forces the entered state. The counters are plain longs without a lock, so read
 * them on the thread that raises the calls or after it has finished.
 */
#pragma once
// A room sink that ignores every event (benchmarks and fuzzers), a room connection double that
// only counts the media packets it is given, and a room logic entered with no connection behind it.
#include "room/protocol/room_cmd_test_util.h"
#include "room/session/avg_room_logic.h"
#include "room/session/avg_room_sink.h"
#include "room/transport/core_cs_processor.h"

namespace korvane::av::testing {

class NullRoomSink : public IAVGRoomSink {
public:
    void OnStateChanged(IAVGRoomLogic*, uint32_t, uint32_t) override {}
    void OnUserDelete(IAVGRoomLogic*, bi_array*) override {}
    void OnUserInfoUpdate(IAVGRoomLogic*, bi_array*) override {}
    void OnUserJoin(IAVGRoomLogic*, bi_array*) override {}
    void OnUserPosChanged(IAVGRoomLogic*, bi_array*) override {}
    void OnChangeAbilityOption(IAVGRoomLogic*, tagAVGAbilityOption*) override {}
    void OnHelloBegin(IAVGRoomLogic*, Cs0x115_0x116::tagDataSend*) override {}
    void OnHelloEnd(IAVGRoomLogic*, uint32_t, uint16_t) override {}
    void OnRecvQosPush(IAVGRoomLogic*, tagAudioControl*, tagVideoControl*, tagNetControl*) override {}
    void OnUserNetStateNotify(IAVGRoomLogic*, bi_array*) override {}
    void OnSelfAudioBeSelected(IAVGRoomLogic*, bool) override {}
    void OnRecvOtherScPush(IAVGRoomLogic*, tagScPushPacketRecv*) override {}
    // Counts the call and leaves the int* argument unwritten, so a caller must not expect a result
    // there.
    void OnRecvStream(IAVGRoomLogic*, tagStreamPacket*, int*, uint32_t) override { ++streams; }
    void OnServerRefused(IAVGRoomLogic*, uint16_t, int) override {}
    void OnConnectBreakup(IAVGRoomLogic*) override {}
    void OnConnectResume(IAVGRoomLogic*) override {}
    void OnServerKickOut(IAVGRoomLogic*, uint8_t) override {}
    void OnRecvIpRedirectScPush(IAVGRoomLogic*, const xp::strutf8&, uint32_t, uint32_t) override {}
    void OnIpRedirectStatus(IAVGRoomLogic*, int, int) override {}
    void OnRoomSwitchStart(IAVGRoomLogic*) override {}
    void OnRoomSwitchStatus(IAVGRoomLogic*, int, uint32_t, int) override {}
    void OnNeedSyncAudioBanRequest(IAVGRoomLogic*) override {}
    void OnRoomEvent(IAVGRoomLogic*, int, int, void*) override {}
    void OnRoomTypeChanged(IAVGRoomLogic*, int, int) override {}
    void OnRoomUserUpdate(IAVGRoomLogic*, uint32_t, uint32_t, uint32_t) override {}
    void OnAudioStreamsNumUpdate(IAVGRoomLogic*) override {}
    void OnUinPositionChanged(IAVGRoomLogic*, uint64_t, int, int, int) override { ++positions; }
    void OnSelfPositionChanged(IAVGRoomLogic*, int*, float*, float*, float*, int) override {}

    long streams = 0;
    long positions = 0;
};

// Starts out connected, so code that checks the connection state can send at once. Connect reports
// success without changing that state.
class CountingCs : public CsCmdDouble<ICoreCsProcessor> {
public:
    CountingCs() : CsCmdDouble(EAVGCS_STATE_CONNECTED) {}
    bool Connect() override { return true; }
    bool ReplyScPush(tagScPushPacketRecv*, tagScPushDataReply*, CBICmdCodec*) override { return true; }
    bool ReplyScPBPush(tagPBCmdPacket*, tagScPushDataReply*, CBICmdCodec*) override { return true; }
    // Accepts every packet without reading its data or extension. Two packets of 100 and 60 bytes
    // leave packets at 2 and bytes at 160.
    bool SendStream(const uint8_t*, uint32_t len, CTLVCodec*, uint32_t, uint8_t) override {
        ++packets;
        bytes += len;
        return true;
    }
    bool CanStartUDT(bool) override { return true; }
    void EnableUDTSend(bool) override {}
    void SetRTT(uint32_t) override {}
    void SetUDTParams(tagUDTSendParams*, tagUDTRecvParams*) override {}
    // The UDT queries agree with each other: neither direction is on, there is no receive info,
    // and the channel list below is empty with the caller's array left untouched.
    bool IsUDTSend() override { return false; }
    bool IsUDTRecv() override { return false; }
    void CalcUDTSendLoss(tagUDTLossRate&) override {}
    void CalcUDTRecvLoss(tagUDTLossRate&, bool) override {}
    void EnableUDT_V2(bool) override {}
    void ClearUDTRecvChn(uint64_t, uint32_t) override {}
    void SetUDTRoomState(EAVGROOM_STATE) override {}
    void GetUDTRecvDownLossInfo(uint32_t&, uint32_t&, uint32_t&, uint32_t&) override {}
    bool GetUdtRecvInfo(tagRecvInfo&) override { return false; }
    uint32_t GetUdtRecvChnInfo(tagRecvChnStatInfo*, uint32_t) override { return 0; }

    long packets = 0;
    long bytes = 0;
};

// Creates logic as room 5 on a placeholder server (127.0.0.1:1) reporting to sink, without connecting,
// and marks it entered.
inline void EnterWithoutConnection(CAVGRoomLogic& logic, IAVGRoomSink* sink) {
    tagRoomSvrInfo server;
    // On a little-endian host this lies in memory as 7F 00 00 01, the loopback address in network
    // byte order.
    server.dwIP = 0x0100007F;
    server.wPort = 1;
    const uint8_t sig[] = {1};
    // One server and a one-byte signature are passed. Both are locals of this function, so the
    // logic may not keep pointers to them after Create returns.
    logic.Create(5, &server, 1, sig, 1, nullptr, sink);
    // Set by hand because no enter answer will arrive to move the logic into this state.
    logic.SetRoomState(EAVGROOM_STATE_ENTERED);
}

}  // namespace korvane::av::testing
