// A chorus member on the SDK context: enters a room on the local backend and sings with another
// member through the room's chorus. As requester it waits for the peer, asks it to sing along, waits
// for the acceptance and stops after a while; as accompanier it accepts the first invitation and
// waits for the end. It prints the chorus events (room event 406) it is told.
// Usage: sdk-room-chorus <app port> <open id> <room> requester <peer open id> | accompanier
#include <json/value.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "app/cli/room_entry.h"
#include "cloud/im_channel.h"
#include "cloud/kev_http_channel.h"
#include "platform/settings/settings.h"
#include "runtime/base/xp_time.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_util.h"
#include "sdk/av_context_impl.h"
#include "sdk/av_room_multi_impl.h"
#include "sdk/i_av_core_room_multi_delegate.h"
#include "sdk/room_util.h"

using namespace korvane::av;

namespace {

constexpr uint32_t kAppId = 1400000001;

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
        // Only event 1 adds ids, and nothing takes them out again: a peer that joined and left
        // still satisfies the requester's wait.
        if (eventId == 1)
            for (auto& id : ids) joined.push_back(id);
    }
    void OnDeviceStateChangedEvent(int32_t, std::string, bool) override {}
    void OnRoomEvent(int32_t event, int32_t sub, void* data) override {
        // The filter has to come before the cast below, since data is read as a Json::Value only
        // for event 406.
        if (event != 406 || !data) return;
        const Json::Value& json = *static_cast<Json::Value*>(data);
        std::printf("chorus: event %d code %d with %s\n", sub, json["ErrorCode"].asInt(),
                    json["Accompanier_Openid"].asString().c_str());
        events.push_back(sub);
        // The id field names the other party whichever side reads it, so for the accompanier it
        // holds the requester. A later invitation replaces the earlier id.
        if (sub == 7) inviter = json["Accompanier_Openid"].asString();
    }
    void OnDisableAudioIssue() override {}
    // Events are kept for the whole run, so a wait that begins after its event has arrived still
    // ends at once.
    bool Saw(int sub) const {
        for (int e : events)
            if (e == sub) return true;
        return false;
    }

    // Stays -1 until the enter result comes; main waits for a value of 0 or more.
    int entered = -1;
    bool exited = false;
    std::vector<std::string> joined;
    std::vector<int> events;
    std::string inviter;
};

// Drives the context from the calling thread, since the delegate's news is awaited by polling. It
// returns nothing, so a caller must test its condition again to tell success from a timeout.
// PollFor(2) has no condition and runs for the full 2000 ticks; with a condition, the test follows
// each Poll and ends the loop early.
void PollFor(double seconds, const std::function<bool()>& done = {}) {
    const uint64_t end = util::GetCurTimeTick() + static_cast<uint64_t>(seconds * 1000);
    while (util::GetCurTimeTick() < end) {
        AVContextImpl::GetInstance()->Poll();
        std::fflush(stdout);
        if (done && done()) return;
        vyx_xp_msleep(10);
    }
}

// Null when there is no room or it is of another class. The room is looked up at each call, so no
// pointer is kept past its exit.
AVRoomMultiImpl* Room() {
    return dynamic_cast<AVRoomMultiImpl*>(util::GetAVCoreRoomMulti());
}

}  // namespace

int main(int argc, char** argv) {
    // The count is compared first, so argv[4] is read only when it exists.
    const bool requester = argc == 6 && std::string(argv[4]) == "requester";
    if (!requester && !(argc == 5 && std::string(argv[4]) == "accompanier")) {
        std::fprintf(stderr,
                     "usage: sdk-room-chorus <app port> <open id> <room> requester <peer> | accompanier\n");
        return 2;
    }
    // Line buffering writes out each finished line even when stdout is a file, so output survives
    // an early end of the process.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string openId = argv[2];
    const std::string roomName = argv[3];
    IMChannel::s_CustomHost = std::string("127.0.0.1:") + argv[1];

    AVContextImpl* context = AVContextImpl::GetInstance();
    LogWriter::GetInstance()->SetLogLevel(LOG_LEVEL_INFO, LOG_LEVEL_INFO);
    AVContext::StartParam start;
    start.sdk_app_id = kAppId;
    start.account_type = "0";
    start.app_id_at3rd = std::to_string(kAppId);
    start.identifier = openId;
    if (context->Start(start, nullptr) != 0) return 3;
    // A zero from Start is not yet a started context; the state changes while polling, so it is
    // checked again after the wait.
    PollFor(10, [&] { return context->GetState() == AVContext::STATE_STARTED; });
    if (context->GetState() != AVContext::STATE_STARTED) return 4;

    AVScopePtr<ChorusDelegate> delegate(ScopePtrNew);
    AVCoreRoomMulti::EnterParam param;
    param.relation_id = roomName;
    // The ticket is made for this open id and room, with a time 600 seconds from now, so it must
    // be built afresh in each run.
    const auto ticket = vyx::cli::MakeTicket(
        openId, roomName, static_cast<uint32_t>(std::time(nullptr)) + 600, vyx::settings::AppKey(), kAppId);
    param.auth_buffer.assign(ticket.begin(), ticket.end());
    context->EnterRoom(delegate.get(), param);
    PollFor(15, [&] { return delegate->entered >= 0; });
    if (delegate->entered != 0 || !Room()) return 5;

    // From here on a missed event only sets the exit code: 7 for no acceptance, 8 for no proper
    // stop, 9 for no end seen by the accompanier. The run still goes on to leave the room and stop
    // the context.
    int result = 0;
    if (requester) {
        const std::string peer = argv[5];
        PollFor(15, [&] {
            for (auto& id : delegate->joined)
                if (id == peer) return true;
            return false;
        });
        // Reached even if the peer never showed up within 15 seconds; the failure then surfaces as
        // a missing event 3.
        std::printf("chorus: start %d\n", Room()->StartChorus(peer));
        PollFor(15, [&] { return delegate->Saw(3); });
        if (!delegate->Saw(3)) result = 7;
        PollFor(2);
        std::printf("chorus: stop %d\n", Room()->StopChorus());
        // Any of the three events ends the wait, so an outcome other than 6 does not cost the full
        // 15 seconds. Only 6 counts as success below, and its code 8 replaces an earlier 7.
        PollFor(15, [&] { return delegate->Saw(6) || delegate->Saw(9) || delegate->Saw(12); });
        int send = 0, recv = 0;
        std::vector<std::string> sendList, recvList;
        // Read after the stop has been reported, so the printed pair shows the route left behind
        // by the chorus.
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
    // The exit is reported through the delegate, so polling must go on before Stop. A disconnect
    // sets the same flag and ends the wait too.
    PollFor(10, [&] { return delegate->exited; });
    context->Stop();
    PollFor(5, [] { return KEVHttpChannel::LiveCount() == 0; });
    std::printf("chorus: done %d\n", result);
    return result;
}
