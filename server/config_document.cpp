#include "server/config_document.h"

#include <json/json.h>

#include "server/audio_rate_controller.h"

namespace vyx::server {
namespace {

constexpr int kOpus = 4129;

struct RoleRow {
    const char* name;
    int type, isDefault, agc, ans, auScheme, channel, kbps, frameMs, maxMax, maxMin, min, sampleRate, silence,
        rcLoss, rcDelay;
};

// The roles in the order of the client's built-in document, each with its own bit rate and packet
// length: the top step the room's rate controller lets a member of the role climb to. The two roles
// of a game room (type 1 speaking, type 4 listening) share the interactive setting: 20 ms packets
// and the smallest jitter minimum the engine takes (80 ms), so that a member hears the others about
// 0.1 s after they speak. The others keep the client's built-in figures; only the codec differs from
// them.
constexpr RoleRow kRoles[] = {
    {"esports", 1, 1, 1, 1, 8, 1, 30, 20, 1000, 400, 80, 16000, 1, 0, 0},
    {"Rhost", 3, 0, 0, 0, 6, 1, 64, 40, 2000, 1200, 1000, 48000, 1, 1, 200},
    {"Raudience", 4, 0, 1, 1, 8, 1, 30, 20, 1000, 400, 80, 16000, 1, 0, 0},
    {"Werewolf", 2, 0, 0, 0, 6, 1, 64, 40, 1000, 600, 400, 48000, 1, 1, 200},
    {"host", 5, 0, 0, 0, 5, 2, 64, 40, 1000, 600, 400, 48000, 0, 1, 200},
    {"audience", 6, 0, 0, 0, 5, 2, 64, 40, 2000, 1200, 1000, 48000, 0, 1, 200},
};

Json::Value Role(const RoleRow& r) {
    Json::Value role;
    role["role"] = r.name;
    role["type"] = r.type;
    role["is_default"] = r.isDefault;
    Json::Value& audio = role["audio"];
    audio["aec"] = 1;
    audio["agc"] = r.agc;
    audio["ans"] = r.ans;
    audio["anti_dropout"] = 1;
    audio["au_scheme"] = r.auScheme;
    audio["channel"] = r.channel;
    audio["codec_prof"] = kOpus;
    // A member sends what the document gives from its first packet until the room's rate controller
    // pushes its step, and the controller starts every member at its floor: the document gives the
    // floor, so that nobody sends above what the controller allows. Going out at the role's own rate
    // instead, two members on a shared 64 kbit/s path filled its queue before the second one entered.
    constexpr AudioRateController::Step kStart = AudioRateController::kLadder.back();
    audio["frame"] = static_cast<int>(kStart.spanMs);
    audio["kbps"] = static_cast<int>(kStart.bitRate / 1000);
    audio["max_antishake_max"] = r.maxMax;
    audio["max_antishake_min"] = r.maxMin;
    audio["min_antishake"] = r.min;
    audio["sample_rate"] = r.sampleRate;
    audio["silence_detect"] = r.silence;
    Json::Value& video = role["video"];
    for (const char* unset : {"anti_dropout", "codec_prof", "format", "format_max_width", "format_max_height",
                              "fqueue_time", "live_adapt", "maxqp", "minqp", "qclear", "small_video_upload"})
        video[unset] = -1;
    video["format_fix_width"] = 640;
    video["format_fix_height"] = 368;
    video["fps"] = 25;
    video["maxkbps"] = 800;
    video["minkbps"] = 400;
    Json::Value& net = role["net"];
    net["rc_anti_dropout"] = r.rcLoss;
    net["rc_init_delay"] = r.rcDelay;
    net["rc_max_delay"] = r.rcDelay;
    return role;
}

}  // namespace

RoleAudio ServedRoleAudio(uint32_t roomType, bool sending) {
    int type = 1;
    switch (roomType) {
        case 1:
            type = sending ? 1 : 4;
            break;
        case 2:
            type = sending ? 2 : 3;
            break;
        case 3:
            type = sending ? 5 : 6;
            break;
        default:
            break;
    }
    for (const RoleRow& r : kRoles) {
        if (r.type != type) continue;
        RoleAudio a;
        a.codec = kOpus;
        a.sampleRate = static_cast<uint32_t>(r.sampleRate);
        a.channels = static_cast<uint32_t>(r.channel);
        a.frameMs = static_cast<uint32_t>(r.frameMs);
        a.bitRate = static_cast<uint32_t>(r.kbps) * 1000;
        a.aec = 1;
        a.agc = static_cast<uint32_t>(r.agc);
        a.ans = static_cast<uint32_t>(r.ans);
        a.vad = static_cast<uint32_t>(r.silence);
        a.minDelayMs = static_cast<uint32_t>(r.min);
        a.minMaxDelayMs = static_cast<uint32_t>(r.maxMin);
        a.maxMaxDelayMs = static_cast<uint32_t>(r.maxMax);
        return a;
    }
    return {};
}

std::string ConfigDocument(int sequence, const std::string& remoteIp) {
    Json::Value root;
    Json::Value& data = root["data"];
    data["biz_id"] = 1000000001;
    data["anycastIP"] = "127.0.0.1";
    data["im_switch"] = "1";
    data["flags"] = "0x1";
    data["scheme"] = 3;
    data["sequence"] = sequence;
    Json::Value& conf = data["conf"];
    conf = Json::Value(Json::arrayValue);
    for (const RoleRow& r : kRoles) conf.append(Role(r));
    if (!remoteIp.empty()) root["remote_ip"] = remoteIp;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, root);
}

}  // namespace vyx::server
