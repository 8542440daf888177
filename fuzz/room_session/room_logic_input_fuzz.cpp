// Feeds an entered room logic (without a connection) with what the network and the callers hand it:
// protobuf pushes (the control push 0x11B above all), binary pushes, custom-data items of audio
// packets from arbitrary senders and counters, custom messages to send, and C2C texts. The first
// byte of each step picks the input, the second its length.
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "room/protocol/pb_cmd_packet_codec.h"
#include "room/protocol/sc_push_packet_codec.h"
#include "room/session/avg_env_param.h"
#include "room/session/avg_room_logic.h"
#include "runtime/sdk/main_thread_help.h"
#include "runtime/sdk/xp_task_manager.h"

using namespace korvane::av;

namespace {

class NullSink : public IAVGRoomSink {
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
    void OnRecvStream(IAVGRoomLogic*, tagStreamPacket*, int*, uint32_t) override {}
    void OnServerRefused(IAVGRoomLogic*, uint16_t, int) override {}
    void OnConnectBreakup(IAVGRoomLogic*) override {}
    void OnConnectResume(IAVGRoomLogic*) override {}
    void OnServerKickOut(IAVGRoomLogic*, uint8_t) override {}
    void OnRecvIpRedirectScPush(IAVGRoomLogic*, const xp::strutf8&, uint32_t, uint32_t) override {}
    void OnIpRedirectStatus(IAVGRoomLogic*, int, int) override {}
    void OnRoomSwitchStart(IAVGRoomLogic*) override {}
    void OnRoomSwitchStatus(IAVGRoomLogic*, int, uint32_t, int) override {}
    void OnNeedSyncAudioBanRequest(IAVGRoomLogic*) override {}
    void OnRoomEvent(IAVGRoomLogic*, int, int, void* data) override {
        if (data == nullptr) abort();
    }
    void OnRoomTypeChanged(IAVGRoomLogic*, int, int) override {}
    void OnRoomUserUpdate(IAVGRoomLogic*, uint32_t, uint32_t, uint32_t) override {}
    void OnAudioStreamsNumUpdate(IAVGRoomLogic*) override {}
    void OnUinPositionChanged(IAVGRoomLogic*, uint64_t, int, int, int) override {}
    void OnSelfPositionChanged(IAVGRoomLogic*, int*, float*, float*, float*, int) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One use of the shared task for the whole run, as the SDK context holds it while rooms live: the
    // last use given back off the task's thread races the task's own stop.
    static CXPTaskShared keepTask(XPTaskManager::kDefaultTask);
    MainThreadHelp::GetInstance()->InitTreadId();
    AVGAPI_SetSDKEnv(1, 1, 0, 0);
    AVScopePtr<CAVGRoomLogic> logic(ScopePtrNew);
    AVScopePtr<NullSink> sink(ScopePtrNew);
    tagRoomSvrInfo server;
    server.dwIP = 0x0100007F;
    server.wPort = 1;
    const uint8_t sig[] = {1};
    logic->Create(5, &server, 1, sig, 1, nullptr, sink.get());
    logic->SetRoomState(EAVGROOM_STATE_ENTERED);
    size_t at = 0;
    uint32_t counter = 0;
    while (at + 2 <= size) {
        const uint8_t kind = data[at++];
        const size_t len = std::min<size_t>(data[at++], size - at);
        const uint8_t* body = data + at;
        at += len;
        switch (kind % 6) {
            case 0: {  // the control push
                auto push = MakeRecord<tagPBCmdPacket>();
                push->dwCmd = (kind & 0x80) ? 0x11B : 0x14F;
                push->body.assign(body, static_cast<int>(len));
                logic->CsSink_OnRecvScPBPush(push.get());
                break;
            }
            case 1: {
                static const uint16_t cmds[] = {0x19, 0x23, 0x2D, 0x62, 0x7F, 0x55};
                auto push = MakeRecord<tagScPushPacketRecv>();
                push->wCmd = cmds[(kind >> 3) % 6];
                push->body.assign(body, static_cast<int>(len));
                logic->CsSink_OnRecvScPush(push.get());
                break;
            }
            case 2:
                counter = (kind & 0x80) ? counter + 1 : counter - (kind >> 3);
                logic->RecvCustomData((kind >> 4) & 3, counter, {{body, static_cast<uint32_t>(len)}});
                break;
            case 3:
                logic->SendCustomData(body, static_cast<uint32_t>(len), static_cast<int8_t>(kind) >> 3);
                break;
            case 4: {
                std::list<uint64_t> none;
                logic->SendC2Cdata(kind, 0, none, std::string(reinterpret_cast<const char*>(body), len),
                                   nullptr);
                break;
            }
            default: {
                CBIBuffer out;
                logic->TakeCustomDataForPacket(out);
                if (out.GetSize() > 6 + 256) abort();
                break;
            }
        }
    }
    MainThreadHelp::GetInstance()->Poll();
    logic->Destroy();
    return 0;
}
