// A room member on the SDK context: starts the context against the local backend, enters a room,
// prints what its room delegate is told, leaves after a while and stops. The two-process room test
// runs two of them. Usage: sdk-room-member <app port> <open id> <room> <seconds in the room>.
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
#include "runtime/sdk/xp_task_manager.h"
#include "sdk/av_context_impl.h"
#include "sdk/av_room_event_data.h"
#include "sdk/i_av_core_room_multi_delegate.h"

using namespace korvane::av;

namespace {

constexpr uint32_t kAppId = 1400000001;

// Besides printing, it keeps the two flags that main polls: entered ends the wait for the enter
// result, exited the wait for leaving.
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
        // A disconnect counts as having left, so the final wait ends at once and the exit code can
        // still be 0.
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
        // Data is cast to the quality record for this event only. A quality event without data
        // takes the general line below, which prints its number and sub code.
        if (event == kRoomEventQuality && data) {
            const auto* q = static_cast<const AVRoomQualityRecord*>(data);
            std::printf("member: event 500 loss %.1f delay %d\n", q->loss, q->delay);
        } else {
            std::printf("member: event %d %d\n", event, sub);
        }
    }
    void OnDisableAudioIssue() override { std::printf("member: audio issue\n"); }

    // Below zero means that no enter result has come yet; zero is success.
    int entered = -1;
    bool exited = false;
};

// Keeps the context running for up to the given time, with a 10 ms sleep between rounds. The
// condition is tested after each Poll, so it sees what that round delivered. Running out of time
// looks the same to the caller as success, which is why main looks at the state or flags
// afterwards.
void PollFor(double seconds, const std::function<bool()>& done = {}) {
    const uint64_t end = util::GetCurTimeTick() + static_cast<uint64_t>(seconds * 1000);
    while (util::GetCurTimeTick() < end) {
        AVContextImpl::GetInstance()->Poll();
        std::fflush(stdout);
        if (done && done()) return;
        vyx_xp_msleep(10);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: sdk-room-member <app port> <open id> <room> <seconds>\n");
        return 2;
    }
    // Each line is written out when complete, so whoever collects the output in a file gets it in
    // order with what happened.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string openId = argv[2];
    const std::string room = argv[3];
    // Text that is not a number gives 0, and the stay then ends without a single poll; "6" gives
    // 6000 ticks.
    const double seconds = std::atof(argv[4]);
    // Set before the context starts, so the host is in place by the time Start is called.
    IMChannel::s_CustomHost = std::string("127.0.0.1:") + argv[1];

    AVContextImpl* context = AVContextImpl::GetInstance();
    LogWriter::GetInstance()->SetLogLevel(LOG_LEVEL_INFO, LOG_LEVEL_INFO);
    AVContext::StartParam start;
    start.sdk_app_id = kAppId;
    start.account_type = "0";
    start.app_id_at3rd = std::to_string(kAppId);
    start.identifier = openId;
    if (context->Start(start, nullptr) != 0) return 3;
    // Start only begins the work; the started state is reached while polling, within 10 seconds or
    // not at all for this run.
    PollFor(10, [&] { return context->GetState() == AVContext::STATE_STARTED; });
    if (context->GetState() != AVContext::STATE_STARTED) return 4;
    std::printf("member: started\n");

    AVScopePtr<PrintingDelegate> delegate(ScopePtrNew);
    AVCoreRoomMulti::EnterParam param;
    param.relation_id = room;
    const auto ticket = vyx::cli::MakeTicket(openId, room, static_cast<uint32_t>(std::time(nullptr)) + 600,
                                             vyx::settings::AppKey(), kAppId);
    // Copied by its full length, so the ticket's bytes arrive unchanged whatever their values.
    param.auth_buffer.assign(ticket.begin(), ticket.end());
    context->EnterRoom(delegate.get(), param);
    PollFor(15, [&] { return delegate->entered >= 0; });
    if (delegate->entered != 0) return 5;
    // No condition is passed, so the stay lasts its full time even after a disconnect.
    PollFor(seconds);
    // ExitRoom runs before the line is printed, since its result is one of the values printed. The
    // exit itself is reported later through the delegate.
    std::printf("member: leaving %d\n", context->ExitRoom());
    PollFor(10, [&] { return delegate->exited; });
    // Stopped only after the exit was reported or 10 seconds have passed, so the delegate can
    // still hear of it.
    context->Stop();
    std::printf("member: stopped\n");
    // Reports sent at the exit free their requests on the main thread once answered.
    PollFor(5, [] { return KEVHttpChannel::LiveCount() == 0; });
    // 6 means that neither an exit nor a disconnect was reported; 2 to 5 stand for the earlier
    // steps, from wrong usage to a failed entry.
    return delegate->exited ? 0 : 6;
}
