// Feeds an entered room logic (without a connection) with what the network and the callers hand it:
// protobuf pushes (the control push 0x11B above all), binary pushes, custom-data items of audio
// packets from arbitrary senders and counters, custom messages to send, and C2C texts. The first
// byte of each step picks the input, the second its length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <string>
#include <vector>

#include "room/protocol/pb_cmd_packet_codec.h"
#include "room/protocol/sc_push_packet_codec.h"
#include "room/session/avg_env_param.h"
#include "room/session/avg_room_logic.h"
#include "room/session/null_room_sink_test_util.h"
#include "runtime/sdk/main_thread_help.h"
#include "runtime/sdk/xp_task_manager.h"

using namespace korvane::av;

namespace {

// Ignores every event but insists that room events carry their data.
class NullSink : public testing::NullRoomSink {
public:
    void OnRoomEvent(IAVGRoomLogic*, int, int, void* data) override {
        if (data == nullptr) abort();
    }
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
    testing::EnterWithoutConnection(*logic, sink.get());
    size_t at = 0;
    uint32_t counter = 0;
    while (at + 2 <= size) {
        const uint8_t kind = data[at++];
        const size_t lenAsked = data[at++];
        const size_t len = std::min<size_t>(lenAsked, size - at);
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
