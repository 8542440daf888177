// A room on the local backend seen from inside the application: this process enters first and speaks,
// a second member (its own process, silent) joins later. The room facade's member queries, the
// member events and the member-volume reports must all follow that member in and out.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/av_context_proxy.h"
#include "api/public_api_client_process_test_util.h"
#include "api/recording_delegate_test_util.h"
#include "cloud/im_channel.h"
#include "platform/audio/audio_backend.h"
#include "platform/audio/virtual_backend.h"
#include "platform/settings/settings.h"
#include "runtime/sdk/log_writer.h"
#include "sdk/av_endpoint.h"
#include "sdk/room_stat_param.h"
#include "server/server_process_test_util.h"
#include "testing/build_tree.h"
#include "testing/spoken_text.h"
#include "testing/wav_file.h"
#include "vyx/vyx.h"

namespace {

using korvane::av::AVContextProxy;
using korvane::av::AVRoomProxy;
using korvane::av::testing::ClientProcess;

using korvane::av::testing::PollUntil;
using korvane::av::testing::RecordingDelegate;

// Whether a member event (4) with eventId named who.
bool Saw(const std::vector<Json::Value>& memberEvents, int eventId, const std::string& who) {
    for (const Json::Value& e : memberEvents) {
        if (e["event_id"].asInt() != eventId) continue;
        for (const Json::Value& id : e["user_list"])
            if (id.asString() == who) return true;
    }
    return false;
}

// The levels reported for who in member-volume reports, in order.
std::vector<int> LevelsOf(const std::vector<Json::Value>& reports, const std::string& who) {
    std::vector<int> out;
    for (const Json::Value& r : reports)
        if (r.isMember(who)) out.push_back(r[who].asInt());
    return out;
}

TEST(PublicRoomTest, ALateMemberIsListedFoundAndReadSilentUntilItSends) {
    vyx::server::testing::VyxServerProcess server(VYX_SERVER_BIN, {});
    ASSERT_TRUE(server.Ready());
    const std::string dir = server.Dir() + "/alice";
    std::filesystem::create_directories(dir);
    const std::string appHost = "127.0.0.1:" + std::to_string(server.appPort);
    setenv("VYX_DATA_DIR", dir.c_str(), 1);
    korvane::av::IMChannel::s_CustomHost = appHost;

    namespace audio = vyx::platform::audio;
    auto backend = audio::VirtualBackend::Create();
    // Speech, looped (a steady tone would be taken for noise and suppressed).
    const std::vector<int16_t> speech = vyx::testing::SpokenText("hello world", "en-us+f5", 16000, 100);
    ASSERT_TRUE(vyx::testing::WriteWav(dir + "/mic.wav", 16000, 1, speech));
    backend->AddDevice({.name = "Mic", .inputChannels = 1, .mic = audio::WavFileMic(dir + "/mic.wav")});
    backend->AddDevice({.name = "Speaker", .outputChannels = 1});
    audio::SetSharedAudioBackend(backend);

    IZRPContext* context = IZRPContext::GetInstance();
    RecordingDelegate app;
    context->setZRPDelegate(&app);
    std::unique_ptr<ClientProcess> bob;
    auto until = [&](auto done, int ms = 20000) {
        return PollUntil(context, done, ms, [&] {
            if (bob) bob->Read(5);
        });
    };
    ASSERT_EQ(context->InitEngine("1400000001", "1001"), 0);
    until([] { return false; }, 300);
    context->EnterRoom("late", 1,
                       KEVAuthBuffer::GenAuthBuffer(1400000001, "late", "1001", vyx::settings::AppKey()));
    ASSERT_TRUE(until([&] { return !app.Of(1).empty(); })) << server.Log();
    ASSERT_EQ(app.Of(1)[0]["result"].asInt(), 0) << app.Of(1)[0]["error_info"].asString();
    ASSERT_EQ(context->GetAudioCtrl()->EnableSpeaker(true), 0);
    ASSERT_EQ(context->GetAudioCtrl()->EnableMic(true), 0);
    ASSERT_EQ(context->GetAudioCtrl()->TrackingVolume(0.2f), 0);

    AVRoomProxy& room = *AVContextProxy::CreateInstance()->GetRoom();
    auto listed = [&] {
        std::list<std::string> ids;
        EXPECT_EQ(room.GetEndpointList(ids), 0);
        return std::vector<std::string>(ids.begin(), ids.end());
    };
    EXPECT_EQ(room.GetEndpointById("1002"), nullptr) << "nobody else is in the room yet";

    // Bob joins once alice is in: she learns of him through a member event, and the member table
    // holds him under his open id and tiny id.
    bob = std::make_unique<ClientProcess>(
        "1002", "late",
        std::vector<std::string>{"VYX_APP_HOST=" + appHost, "VYX_AUDIO_BACKEND=virtual",
                                 "VYX_DATA_DIR=" + server.Dir() + "/bob"});
    ASSERT_TRUE(until([&] { return !bob->Events(1).empty(); })) << server.Log();
    ASSERT_EQ(bob->Events(1)[0]["result"].asInt(), 0);
    bob->Command("speaker");
    bob->Command("track");
    ASSERT_TRUE(until([&] { return Saw(app.Of(4), 1, "1002"); })) << "no member event for a later member";
    const std::vector<std::string> ids = listed();
    EXPECT_NE(std::find(ids.begin(), ids.end(), "1002"), ids.end());
    const korvane::av::AVEndpoint* endpoint = room.GetEndpointById("1002");
    ASSERT_NE(endpoint, nullptr);
    EXPECT_EQ(endpoint->GetId(), "1002");
    EXPECT_EQ(endpoint->GetTinyId(), 1002u);
    EXPECT_EQ(room.GetEndpointById("1003"), nullptr);
    EXPECT_EQ(room.GetEndpointById(""), nullptr);
    // The room's quality figures come from the live room: the room logic keeps them at each hello it
    // sends (a two-second period in which alice sent speech to the server she is connected to).
    korvane::av::RoomStatParam quality;
    ASSERT_TRUE(until([&] {
        return room.GetQualityParam(&quality) && quality.tickCountEnd != 0 && quality.kbpsSend != 0;
    })) << "no hello kept its figures";
    EXPECT_EQ(std::string(quality.sdkVersion), context->GetSDKVersion());
    EXPECT_GE(quality.tickCountEnd - quality.tickCountBegin, 1500u) << "a hello period";
    EXPECT_LE(quality.tickCountEnd - quality.tickCountBegin, 4000u);
    EXPECT_GT(quality.sendPacketRate, 0u);
    EXPECT_EQ(quality.interfaceIp, htonl(0x7F000001)) << "network order";
    EXPECT_TRUE(quality.interfacePort == server.roomTcp || quality.interfacePort == server.roomUdp)
        << quality.interfacePort;
    EXPECT_EQ(quality.udtEnable, 0) << "this backend leaves the transport off";

    // Bob sends nothing: alice reads him at 0 in every report; bob, his speaker on, hears alice.
    ASSERT_TRUE(until([&] { return LevelsOf(app.Of(1020), "1002").size() >= 5; }));
    for (int level : LevelsOf(app.Of(1020), "1002")) EXPECT_EQ(level, 0);
    ASSERT_TRUE(until([&] {
        for (int level : LevelsOf(bob->Events(1020), "1001"))
            if (level > 0) return true;
        return false;
    })) << "bob never heard alice";
    for (int level : LevelsOf(bob->Events(1020), "1001")) {
        EXPECT_GE(level, 0);
        EXPECT_LE(level, 100);
    }

    // Bob leaves: the member event, and the table no longer has him.
    bob->Leave();
    ASSERT_TRUE(until([&] { return Saw(app.Of(4), 2, "1002"); }));
    EXPECT_EQ(room.GetEndpointById("1002"), nullptr);
    const std::vector<std::string> after = listed();
    EXPECT_EQ(std::find(after.begin(), after.end(), "1002"), after.end());
    EXPECT_EQ(bob->Wait(), 0);

    context->GetAudioCtrl()->StopTrackingVolume();
    const std::string logFile = LogWriter::GetInstance()->GetLogFilePath();
    const size_t logBefore = std::filesystem::file_size(logFile);
    context->ExitRoom();
    ASSERT_TRUE(until([&] { return !app.Of(2).empty(); }));
    // The exit stops the audio side's speech feed, closes the speech channel, then stops the effects
    // and the accompaniment; that nothing played is no fault.
    {
        std::ifstream in(logFile, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        text.erase(0, std::min(logBefore, text.size()));
        const size_t feed = text.find("room exit: speech feed stop");
        const size_t channel = text.find("ASR Close");
        const size_t effects = text.find("room exit: sound effects stop");
        ASSERT_NE(feed, std::string::npos) << text;
        ASSERT_NE(channel, std::string::npos) << text;
        ASSERT_NE(effects, std::string::npos) << text;
        EXPECT_LT(feed, channel);
        EXPECT_LT(channel, effects);
        EXPECT_NE(text.find("accompaniment stop ret=", effects), std::string::npos) << text;
        EXPECT_EQ(text.find("|E|"), std::string::npos) << text;
    }
    std::list<std::string> none;
    EXPECT_EQ(room.GetEndpointList(none), 1201) << "no room any more";
    EXPECT_EQ(room.GetEndpointById("1001"), nullptr);
    context->Uninit();
    until([] { return false; }, 200);
    audio::SetSharedAudioBackend(nullptr);
    context->setZRPDelegate(nullptr);
}

}  // namespace
