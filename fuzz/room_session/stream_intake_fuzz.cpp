// Feeds an entered room logic (without a connection) with received media packets as the network hands
// them over: each step is a flags byte (sender, 3D switches, team), an extension length and that many
// bytes of transport extension, a payload length and the payload (media head, position extension,
// audio). Packets may only shrink, never grow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "room/protocol/stream_packet_codec.h"
#include "room/session/avg_audio_logic.h"
#include "room/session/avg_audio_logic_test_util.h"
#include "room/session/avg_env_param.h"
#include "room/session/avg_room_logic.h"
#include "room/session/null_room_sink_test_util.h"
#include "runtime/sdk/main_thread_help.h"
#include "runtime/sdk/sdk_util.h"
#include "runtime/sdk/xp_task_manager.h"

using namespace korvane::av;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CXPTaskShared keepTask(XPTaskManager::kDefaultTask);
    static auto* context = new testing::AudioLogicContext(AVScopePtr<CAVGAudioLogic>(ScopePtrNew).get());
    (void)context;
    MainThreadHelp::GetInstance()->InitTreadId();
    AVGAPI_SetSDKEnv(1, 1, 0, 0);
    AVScopePtr<CAVGRoomLogic> logic(ScopePtrNew);
    AVScopePtr<testing::NullRoomSink> sink(ScopePtrNew);
    testing::EnterWithoutConnection(*logic, sink.get());
    size_t at = 0;
    uint32_t seq = 0;
    while (at + 3 <= size) {
        const uint8_t flags = data[at++];
        const size_t extLenAsked = data[at++];
        const size_t extLen = std::min<size_t>(extLenAsked, size - at);
        const uint8_t* ext = data + at;
        at += extLen;
        if (at >= size) break;
        const size_t lenAsked = data[at++];
        const size_t len = std::min<size_t>(lenAsked, size - at);
        const uint8_t* payload = data + at;
        at += len;
        logic->Enable3DVoice(flags & 0x10);
        logic->EnableTeam3DVoice(flags & 0x20);
        logic->SetTeamId(flags & 0x40 ? 3 : 0);
        auto packet = MakeRecord<tagStreamPacket>();
        packet->u64Uin = flags & 0x07;
        packet->dwSeq = (flags & 0x80) ? seq - 3 : seq++;
        packet->data.assign(payload, static_cast<int>(len));
        packet->ext.assign(ext, static_cast<int>(extLen));
        int result = 0;
        logic->CsSink_OnRecvStream(packet.get(), false, &result, seq);
        if (packet->data.size > len) abort();
    }
    MainThreadHelp::GetInstance()->Poll();
    logic->Destroy();
    return 0;
}
