// A member in a room on the local backend whose default speaker changes while it plays: each new
// default speaker is followed, also after the room's session has chosen the device in use again on
// the engine's report of the first change.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "api/recording_delegate_test_util.h"
#include "cloud/im_channel.h"
#include "platform/audio/audio_backend.h"
#include "platform/audio/virtual_backend.h"
#include "platform/settings/settings.h"
#include "server/server_process_test_util.h"
#include "testing/build_tree.h"
#include "vyx/vyx.h"

namespace {

using korvane::av::testing::PollUntil;
using korvane::av::testing::RecordingDelegate;
namespace audio = vyx::platform::audio;

TEST(PublicDeviceTest, EachNewDefaultSpeakerIsFollowed) {
    vyx::server::testing::VyxServerProcess server(VYX_SERVER_BIN, {});
    ASSERT_TRUE(server.Ready());
    const std::string dir = server.Dir() + "/alice";
    std::filesystem::create_directories(dir);
    setenv("VYX_DATA_DIR", dir.c_str(), 1);
    korvane::av::IMChannel::s_CustomHost = "127.0.0.1:" + std::to_string(server.appPort);

    auto backend = audio::VirtualBackend::Create();
    backend->AddDevice({.name = "Mic", .inputChannels = 1});
    const uint32_t first = backend->AddDevice({.name = "Speaker", .outputChannels = 1});
    audio::SetSharedAudioBackend(backend);

    IZRPContext* context = IZRPContext::GetInstance();
    RecordingDelegate app;
    context->setZRPDelegate(&app);
    auto until = [&](auto done, int ms = 20000) { return PollUntil(context, done, ms); };
    // Whether speaker plays now: it takes frames over the next half second.
    auto plays = [&](uint32_t speaker) {
        backend->TakePlayed(speaker);
        until([] { return false; }, 500);
        return !backend->TakePlayed(speaker).empty();
    };
    ASSERT_EQ(context->InitEngine("1400000001", "1001"), 0);
    until([] { return false; }, 300);
    context->EnterRoom("devices", 1,
                       KEVAuthBuffer::GenAuthBuffer(1400000001, "devices", "1001", vyx::settings::AppKey()));
    ASSERT_TRUE(until([&] { return !app.Of(1).empty(); })) << server.Log();
    ASSERT_EQ(app.Of(1)[0]["result"].asInt(), 0) << app.Of(1)[0]["error_info"].asString();
    ASSERT_EQ(context->GetAudioCtrl()->EnableSpeaker(true), 0);
    ASSERT_TRUE(until([&] { return plays(first); }));

    // Two speakers come one after the other, each made the default; the first stays plugged in.
    uint32_t previous = first;
    for (const char* name : {"Headphones", "Desk speaker"}) {
        SCOPED_TRACE(name);
        const uint32_t speaker = backend->AddDevice({.name = name, .outputChannels = 1});
        ASSERT_EQ(backend->SetDefaultDevice(audio::Direction::kOutput, speaker), 0);
        EXPECT_TRUE(until([&] { return plays(speaker); }, 3000));
        EXPECT_FALSE(plays(previous));
        // The room's session hears of the change and chooses the device again meanwhile.
        until([] { return false; }, 1000);
        EXPECT_TRUE(plays(speaker));
        previous = speaker;
    }

    context->ExitRoom();
    ASSERT_TRUE(until([&] { return !app.Of(2).empty(); }));
    context->Uninit();
    audio::SetSharedAudioBackend(nullptr);
}

}  // namespace
