// One application on the local backend moves between rooms through the public API while it uses
// speech recognition and spatial audio: the speech channel follows the room it is in, and the team
// switch of the spatializer reaches the room.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/av_context_proxy.h"
#include "api/recording_delegate_test_util.h"
#include "cloud/im_channel.h"
#include "platform/audio/audio_backend.h"
#include "platform/audio/virtual_backend.h"
#include "platform/settings/settings.h"
#include "room/session/avg_room_logic.h"
#include "runtime/sdk/av_object.h"
#include "sdk/av_core_context.h"
#include "server/server_process_test_util.h"
#include "testing/build_tree.h"
#include "vyx/vyx.h"

namespace {

using korvane::av::testing::PollUntil;
using korvane::av::testing::RecordingDelegate;

// Whether the room's session has its team members placed by the spatializer (null: no room logic).
std::optional<bool> TeamVoiceOn() {
    korvane::av::IAVGRoomLogic* raw = nullptr;
    korvane::av::AVCoreContext* core = korvane::av::AVContextProxy::GetContext();
    if (!core || !core->GetRoomLogic(&raw) || !raw) return std::nullopt;
    AVScopePtr<korvane::av::IAVGRoomLogic> logic;
    logic.Attach(raw);
    auto* concrete = dynamic_cast<korvane::av::CAVGRoomLogic*>(raw);
    if (!concrete) return std::nullopt;
    return concrete->IsEnableTeam3DVoice();
}

// How often the server's log shows a speech stream of open id 1001 in room.
size_t SpeechStreamsIn(const std::string& log, const std::string& room) {
    const std::string needle = "speech: stream ";
    const std::string where = " of \"1001\" in room \"" + room + "\"";
    size_t count = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) {
        const size_t end = log.find('\n', at);
        if (log.substr(at, end - at).find(where) != std::string::npos) ++count;
    }
    return count;
}

// The lines of the SDK's log files under dir that hold text.
std::vector<std::string> SdkLogLines(const std::string& dir, const std::string& text) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".log") continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
}

TEST(PublicSwitchTest, SpeechChannelAndSpatializerFollowTheRoom) {
    vyx::server::testing::VyxServerProcess server(VYX_SERVER_BIN, {});
    ASSERT_TRUE(server.Ready());
    ASSERT_NE(server.asrPort, 0);
    const std::string dir = server.Dir() + "/alice";
    std::filesystem::create_directories(dir);
    setenv("VYX_DATA_DIR", dir.c_str(), 1);
    setenv("VYX_PTT_SPEECH_HOST", "127.0.0.1", 1);
    setenv("VYX_ASR_PORT", std::to_string(server.asrPort).c_str(), 1);
    korvane::av::IMChannel::s_CustomHost = "127.0.0.1:" + std::to_string(server.appPort);

    namespace audio = vyx::platform::audio;
    auto backend = audio::VirtualBackend::Create();
    backend->AddDevice({.name = "Mic", .inputChannels = 1});
    backend->AddDevice({.name = "Speaker", .outputChannels = 1});
    audio::SetSharedAudioBackend(backend);

    IZRPContext* context = IZRPContext::GetInstance();
    RecordingDelegate app;
    context->setZRPDelegate(&app);
    auto until = [&](auto done, int ms = 20000) { return PollUntil(context, done, ms); };
    auto ticketFor = [](const std::string& room) {
        return KEVAuthBuffer::GenAuthBuffer(1400000001, room, "1001", vyx::settings::AppKey());
    };
    ASSERT_EQ(context->InitEngine("1400000001", "1001"), 0);
    until([] { return false; }, 300);
    context->EnterRoom("one", 1, ticketFor("one"));
    ASSERT_TRUE(until([&] { return !app.Of(1).empty(); })) << server.Log();
    ASSERT_EQ(app.Of(1)[0]["result"].asInt(), 0) << app.Of(1)[0]["error_info"].asString();

    // The spatializer's team switch lands in the room's session, both ways.
    IZRPAudioCtrl* audioCtrl = context->GetAudioCtrl();
    for (const bool applyTeam : {true, false, true}) {
        audioCtrl->EnableSpatializer(true, applyTeam);
        EXPECT_EQ(TeamVoiceOn(), std::optional<bool>(applyTeam)) << "applyTeam " << applyTeam;
    }

    // Speech recognition runs in room "one".
    ASSERT_EQ(context->StartRealTimeASR("en-US"), 0);
    ASSERT_TRUE(until([&] { return !app.Of(1093).empty(); })) << server.Log();
    EXPECT_EQ(app.Of(1093)[0]["result"].asInt(), 0) << app.Of(1093)[0]["error_info"].asString();
    EXPECT_EQ(SpeechStreamsIn(server.Log(), "one"), 1u) << server.Log();

    // The member moves to room "two" with its ticket: the running recognition stops...
    const size_t repliesBefore = app.Of(1093).size();
    ASSERT_EQ(context->GetRoom()->SwitchRoom("two", ticketFor("two")), 0);
    ASSERT_TRUE(until([&] { return !app.Of(13).empty(); })) << server.Log();
    ASSERT_EQ(app.Of(13)[0]["result"].asInt(), 0) << app.Of(13)[0]["error_info"].asString();
    EXPECT_EQ(context->StopRealTimeASR(), 1003) << "the switch stopped recognition already";

    // ...and its next connection speaks for room "two", accepted with the new ticket.
    ASSERT_EQ(context->StartRealTimeASR("en-US"), 0);
    ASSERT_TRUE(until([&] { return SpeechStreamsIn(server.Log(), "two") == 1; })) << server.Log();
    ASSERT_TRUE(until([&] {
        for (size_t i = repliesBefore; i < app.Of(1093).size(); ++i)
            if (app.Of(1093)[i]["sub_type"].asInt() == 0) return true;
        return false;
    })) << server.Log();
    for (size_t i = repliesBefore; i < app.Of(1093).size(); ++i)
        if (app.Of(1093)[i]["sub_type"].asInt() == 0) EXPECT_EQ(app.Of(1093)[i]["result"].asInt(), 0);
    EXPECT_EQ(SpeechStreamsIn(server.Log(), "one"), 1u) << "no connection for the old room";

    // The microphone off and on again at once: the second change of the room's abilities waits for
    // the first one's answer, and both are answered in order, the last one with the microphone on.
    ASSERT_EQ(audioCtrl->EnableMic(false), 0);
    ASSERT_EQ(audioCtrl->EnableMic(true), 0);
    const auto answered = [&] { return SdkLogLines(dir, "ChangeAVAbility Callback(eResult=0"); };
    ASSERT_TRUE(until([&] { return answered().size() >= 2; }, 10000))
        << ::testing::PrintToString(SdkLogLines(dir, "ChangeAVAbility"));
    EXPECT_EQ(SdkLogLines(dir, "ChangeAVAbility Error"), std::vector<std::string>{});
    EXPECT_TRUE(audioCtrl->GetMicState() != 0) << "the last change holds";

    // The switch and the changes raised no assertion and logged no error, beyond the answers to the
    // calls above that fail as the application is told (the spatializer was never set up, and the
    // recognition the switch stopped cannot be stopped again) and the machine's own timing (a capture
    // callback that came late on a loaded machine).
    EXPECT_EQ(SdkLogLines(dir, "AV_ASSERT"), std::vector<std::string>{});
    std::vector<std::string> errors = SdkLogLines(dir, "|E|");
    std::erase_if(errors, [](const std::string& line) {
        return line.ends_with("[API]ret=7003") || line.ends_with("[API]ret=-1") ||
               line.find("NotifyBuffer interval") != std::string::npos;
    });
    EXPECT_EQ(errors, std::vector<std::string>{});
    // The member lists of both rooms name this member: it entered room "one" as its member, and
    // after the switch it is room "two"'s member, the application told of each change in order.
    std::set<std::string> members;
    std::string told;
    for (const Json::Value& event : app.Of(4)) {
        const int id = event["event_id"].asInt();
        if (id != 1 && id != 2) continue;
        for (const Json::Value& user : event["user_list"]) {
            told += (id == 1 ? " +" : " -") + user.asString();
            if (id == 1) members.insert(user.asString());
            if (id == 2) members.erase(user.asString());
        }
    }
    EXPECT_EQ(members, std::set<std::string>{"1001"}) << told;

    context->StopRealTimeASR();
    context->ExitRoom();
    ASSERT_TRUE(until([&] { return !app.Of(2).empty(); }));
    context->Uninit();
    until([] { return false; }, 200);
    audio::SetSharedAudioBackend(nullptr);
    context->setZRPDelegate(nullptr);
}

}  // namespace
