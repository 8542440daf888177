#pragma once
// Shared by the room member tools (sdk-room-member, sdk-room-ops): polling the SDK context, starting it
// for a member against the local backend on an application port, and the room ticket a member enters with.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "app/cli/room_entry.h"
#include "cloud/im_channel.h"
#include "platform/settings/settings.h"
#include "runtime/base/xp_time.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_util.h"
#include "sdk/av_context_impl.h"
#include "sdk/av_core_room_multi.h"

namespace korvane::av::room_tool {

constexpr uint32_t kAppId = 1400000001;  // the application the local backend serves

// Polls the context every 10 ms for up to seconds, flushing stdout, until done (if given) holds.
inline void PollFor(double seconds, const std::function<bool()>& done = {}) {
    const uint64_t end = util::GetCurTimeTick() + static_cast<uint64_t>(seconds * 1000);
    while (util::GetCurTimeTick() < end) {
        AVContextImpl::GetInstance()->Poll();
        std::fflush(stdout);
        if (done && done()) return;
        vyx_xp_msleep(10);
    }
}

// Points the context at the application server on 127.0.0.1:appPort (a decimal port string) and starts
// it as openId; 0 once started, 3 when Start refuses, 4 when it has not started within 10 s.
inline int StartContext(const std::string& appPort, const std::string& openId) {
    IMChannel::s_CustomHost = "127.0.0.1:" + appPort;
    AVContextImpl* context = AVContextImpl::GetInstance();
    LogWriter::GetInstance()->SetLogLevel(LOG_LEVEL_INFO, LOG_LEVEL_INFO);
    AVContext::StartParam start;
    start.sdk_app_id = kAppId;
    start.account_type = "0";
    start.app_id_at3rd = std::to_string(kAppId);
    start.identifier = openId;
    if (context->Start(start, nullptr) != 0) return 3;
    PollFor(10, [&] { return context->GetState() == AVContext::STATE_STARTED; });
    return context->GetState() == AVContext::STATE_STARTED ? 0 : 4;
}

// The ticket for openId to enter room, good for ten minutes.
inline vyx::cli::Bytes Ticket(const std::string& openId, const std::string& room) {
    return vyx::cli::MakeTicket(openId, room, static_cast<uint32_t>(std::time(nullptr)) + 600,
                                vyx::settings::AppKey(), kAppId);
}

// The parameters for openId to enter room with its ticket.
inline AVCoreRoomMulti::EnterParam EnterParamFor(const std::string& openId, const std::string& room) {
    AVCoreRoomMulti::EnterParam param;
    param.relation_id = room;
    const auto ticket = Ticket(openId, room);
    param.auth_buffer.assign(ticket.begin(), ticket.end());
    return param;
}

}  // namespace korvane::av::room_tool
