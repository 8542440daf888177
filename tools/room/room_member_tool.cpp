// A room member on the SDK context: starts the context against the local backend, enters a room,
// prints what its room delegate is told, leaves after a while and stops. The two-process room test
// runs two of them. Usage: sdk-room-member <app port> <open id> <room> <seconds in the room>.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cloud/kev_http_channel.h"
#include "runtime/sdk/xp_task_manager.h"
#include "sdk/av_context_impl.h"
#include "sdk/av_room_event_data.h"
#include "sdk/i_av_core_room_multi_delegate.h"
#include "tools/room/room_tool_util.h"

using namespace korvane::av;
using room_tool::PollFor;

namespace {

class PrintingDelegate : public IAVCoreRoomMultiDelegate {
public:
    void OnEnterRoomComplete(int32_t code, const std::string& text) override {
        entered = code;
        std::printf("member: enter %d %s\n", code, text.c_str());
    }
    void OnExitRoomComplete() override {
        exited = true;
        std::printf("member: exit\n");
    }
    void OnRoomDisconnect(int32_t code, const std::string& text) override {
        exited = true;
        std::printf("member: disconnect %d %s\n", code, text.c_str());
    }
    void OnEndpointsUpdateInfo(int32_t eventId, std::vector<std::string> ids) override {
        std::printf("member: endpoints %d", eventId);
        for (auto& id : ids) std::printf(" %s", id.c_str());
        std::printf("\n");
    }
    void OnDeviceStateChangedEvent(int32_t kind, std::string device, bool started) override {
        std::printf("member: device %d %s %s\n", kind, device.c_str(), started ? "on" : "off");
    }
    void OnRoomEvent(int32_t event, int32_t sub, void* data) override {
        if (event == kRoomEventQuality && data) {
            const auto* q = static_cast<const AVRoomQualityRecord*>(data);
            std::printf("member: event 500 loss %.1f delay %d\n", q->loss, q->delay);
        } else {
            std::printf("member: event %d %d\n", event, sub);
        }
    }
    void OnDisableAudioIssue() override { std::printf("member: audio issue\n"); }

    int entered = -1;
    bool exited = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: sdk-room-member <app port> <open id> <room> <seconds>\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string openId = argv[2];
    const std::string room = argv[3];
    const double seconds = std::atof(argv[4]);
    if (const int failed = room_tool::StartContext(argv[1], openId); failed != 0) return failed;
    AVContextImpl* context = AVContextImpl::GetInstance();
    std::printf("member: started\n");

    AVScopePtr<PrintingDelegate> delegate(ScopePtrNew);
    const AVCoreRoomMulti::EnterParam param = room_tool::EnterParamFor(openId, room);
    context->EnterRoom(delegate.get(), param);
    PollFor(15, [&] { return delegate->entered >= 0; });
    if (delegate->entered != 0) return 5;
    PollFor(seconds);
    std::printf("member: leaving %d\n", context->ExitRoom());
    PollFor(10, [&] { return delegate->exited; });
    context->Stop();
    std::printf("member: stopped\n");
    // Reports sent at the exit free their requests on the main thread once answered.
    PollFor(5, [] { return KEVHttpChannel::LiveCount() == 0; });
    return delegate->exited ? 0 : 6;
}
