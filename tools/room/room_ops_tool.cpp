// A room member on the SDK context that drives the room's own operations: it enters a room on the
// local backend and either sings with another member through the room's chorus or moves to another
// room. As requester it waits for the peer, asks it to sing along, waits for the acceptance and stops
// after a while; as accompanier it accepts the first invitation and waits for the end; as switcher it
// switches to the target room with a ticket for it. It prints the chorus (406), switch (1002) and
// room-type (400) events it is told.
// Usage: sdk-room-ops <app port> <open id> <room> requester <peer open id> | accompanier |
//        switch <target room>
#include <json/value.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cloud/kev_http_channel.h"
#include "runtime/sdk/sdk_util.h"
#include "sdk/av_context_impl.h"
#include "sdk/av_room_multi_impl.h"
#include "sdk/i_av_core_room_multi_delegate.h"
#include "tools/room/room_tool_util.h"
#include "sdk/room_util.h"

using namespace korvane::av;
using room_tool::PollFor;

namespace {

class ChorusDelegate : public IAVCoreRoomMultiDelegate {
public:
    void OnEnterRoomComplete(int32_t code, const std::string& text) override {
        entered = code;
        std::printf("chorus: enter %d %s\n", code, text.c_str());
    }
    void OnExitRoomComplete() override { exited = true; }
    void OnRoomDisconnect(int32_t code, const std::string&) override {
        exited = true;
        std::printf("chorus: disconnect %d\n", code);
    }
    void OnEndpointsUpdateInfo(int32_t eventId, std::vector<std::string> ids) override {
        if (eventId == 1)
            for (auto& id : ids) joined.push_back(id);
    }
    void OnDeviceStateChangedEvent(int32_t, std::string, bool) override {}
    void OnRoomEvent(int32_t event, int32_t sub, void* data) override {
        if (event == 1002) {
            std::printf("chorus: switch %d %s\n", sub, data ? static_cast<const char*>(data) : "");
            switched = true;
            return;
        }
        if (event == 400 && data) std::printf("chorus: room type %d %d\n", sub, *static_cast<int*>(data));
        if (event != 406 || !data) return;
        const Json::Value& json = *static_cast<Json::Value*>(data);
        std::printf("chorus: event %d code %d with %s\n", sub, json["ErrorCode"].asInt(),
                    json["Accompanier_Openid"].asString().c_str());
        events.push_back(sub);
        if (sub == 7) inviter = json["Accompanier_Openid"].asString();
    }
    void OnDisableAudioIssue() override {}
    bool Saw(int sub) const {
        for (int e : events)
            if (e == sub) return true;
        return false;
    }

    int entered = -1;
    bool exited = false;
    bool switched = false;
    std::vector<std::string> joined;
    std::vector<int> events;
    std::string inviter;
};

AVRoomMultiImpl* Room() {
    return dynamic_cast<AVRoomMultiImpl*>(util::GetAVCoreRoomMulti());
}

}  // namespace

int main(int argc, char** argv) {
    const bool requester = argc == 6 && std::string(argv[4]) == "requester";
    const bool switcher = argc == 6 && std::string(argv[4]) == "switch";
    if (!requester && !switcher && !(argc == 5 && std::string(argv[4]) == "accompanier")) {
        std::fprintf(stderr,
                     "usage: sdk-room-ops <app port> <open id> <room> requester <peer> | accompanier | "
                     "switch <target room>\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string openId = argv[2];
    const std::string roomName = argv[3];
    if (const int failed = room_tool::StartContext(argv[1], openId); failed != 0) return failed;
    AVContextImpl* context = AVContextImpl::GetInstance();

    AVScopePtr<ChorusDelegate> delegate(ScopePtrNew);
    const AVCoreRoomMulti::EnterParam param = room_tool::EnterParamFor(openId, roomName);
    context->EnterRoom(delegate.get(), param);
    PollFor(15, [&] { return delegate->entered >= 0; });
    if (delegate->entered != 0 || !Room()) return 5;

    int result = 0;
    if (switcher) {
        const std::string target = argv[5];
        const auto targetTicket = room_tool::Ticket(openId, target);
        PollFor(1);
        std::printf("chorus: switching %d\n",
                    Room()->SwitchRoom(target.c_str(), reinterpret_cast<const char*>(targetTicket.data()),
                                       static_cast<int>(targetTicket.size()), true));
        PollFor(20, [&] { return delegate->switched; });
        PollFor(3);
        std::printf("chorus: now in room %u pending \"%s\"\n", Room()->GetRoomId(),
                    Room()->PendingSwitchRoomId().c_str());
        if (!delegate->switched) result = 10;
    } else if (requester) {
        const std::string peer = argv[5];
        PollFor(15, [&] {
            for (auto& id : delegate->joined)
                if (id == peer) return true;
            return false;
        });
        std::printf("chorus: start %d\n", Room()->StartChorus(peer));
        PollFor(15, [&] { return delegate->Saw(3); });
        if (!delegate->Saw(3)) result = 7;
        PollFor(2);
        std::printf("chorus: stop %d\n", Room()->StopChorus());
        PollFor(15, [&] { return delegate->Saw(6) || delegate->Saw(9) || delegate->Saw(12); });
        int send = 0, recv = 0;
        std::vector<std::string> sendList, recvList;
        Room()->GetServerAudioRoute(send, sendList, recv, recvList);
        std::printf("chorus: route %d %d\n", send, recv);
        if (!delegate->Saw(6)) result = 8;
    } else {
        PollFor(20, [&] { return !delegate->inviter.empty(); });
        std::printf("chorus: accept %d\n", Room()->StartChorusVocalAccompaniment(delegate->inviter));
        PollFor(20, [&] { return delegate->Saw(10); });
        if (!delegate->Saw(10)) result = 9;
        // The requester restores its route after its last status messages.
        PollFor(4);
    }
    context->ExitRoom();
    PollFor(10, [&] { return delegate->exited; });
    context->Stop();
    PollFor(5, [] { return KEVHttpChannel::LiveCount() == 0; });
    std::printf("chorus: done %d\n", result);
    return result;
}
