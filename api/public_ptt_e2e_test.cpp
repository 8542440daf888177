// A voice message recorded with streaming recognition through the public voice-message class against
// vyx-server's voice service: the virtual microphone speaks, running results arrive as event 5007 and
// the final one as a single event 5006, all during Poll on the application's thread.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>
#include <vector>

#include "api/av_ptt_proxy.h"
#include "api/recording_delegate_test_util.h"
#include "app/cli/room_entry.h"
#include "cloud/im_channel.h"
#include "platform/audio/audio_backend.h"
#include "platform/audio/pulse_backend.h"
#include "platform/audio/virtual_backend.h"
#include "platform/settings/settings.h"
#include "server/server_process_test_util.h"
#include "testing/build_tree.h"
#include "testing/pipe_microphone.h"
#include "testing/pulse_daemon.h"
#include "testing/spoken_text.h"
#include "testing/wav_file.h"
#include "vyx/vyx.h"

namespace {

using korvane::av::testing::RecordingDelegate;

// Points the application's data folder and backend at server; the data folder.
std::string UseServer(const vyx::server::testing::VyxServerProcess& server) {
    const std::string dir = server.Dir() + "/app";
    std::filesystem::create_directories(dir);
    setenv("VYX_DATA_DIR", dir.c_str(), 1);
    korvane::av::IMChannel::s_CustomHost = "127.0.0.1:" + std::to_string(server.appPort);
    return dir;
}

// Polls the context every 10 ms for up to ms, or until done().
template <class Done>
void PollFor(IZRPContext* context, int ms, Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end && !done()) {
        context->Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A voice-message ticket for user 1001 of the test application, valid for an hour.
auto VoiceTicket() {
    return vyx::cli::MakeTicket("1001", "", static_cast<uint32_t>(std::time(nullptr)) + 3600,
                                vyx::settings::AppKey(), 1400000001);
}

TEST(PublicVoiceMessageTest, StreamingRecognitionGivesRunningResultsThenOneFinalResult) {
    vyx::server::testing::VyxServerProcess server(VYX_SERVER_BIN, {});
    ASSERT_TRUE(server.Ready());
    const std::string dir = UseServer(server);

    namespace audio = vyx::platform::audio;
    const std::vector<int16_t> speech = vyx::testing::SpokenText("hello world", "en-us+f5", 16000, 100);
    std::vector<int16_t> padded(8000, 0);
    padded.insert(padded.end(), speech.begin(), speech.end());
    padded.insert(padded.end(), 16000, 0);
    ASSERT_TRUE(vyx::testing::WriteWav(dir + "/mic.wav", 16000, 1, padded));
    auto backend = audio::VirtualBackend::Create();
    backend->AddDevice({.name = "Mic", .inputChannels = 1, .mic = audio::WavFileMic(dir + "/mic.wav")});
    audio::SetSharedAudioBackend(backend);

    IZRPContext* context = IZRPContext::GetInstance();
    RecordingDelegate app;
    context->setZRPDelegate(&app);
    auto pollFor = [&](int ms, auto done) { PollFor(context, ms, done); };
    IZRPPTT* ptt = context->GetPTT();
    EXPECT_EQ(ptt->StartRecordingWithStreamingRecognition(dir + "/early.silk"), 1101);
    ASSERT_EQ(context->InitEngine("1400000001", "1001"), 0);
    pollFor(300, [] { return false; });
    EXPECT_EQ(ptt->ApplyPTTAuthbuffer(VoiceTicket()), 0);
    EXPECT_EQ(ptt->SetMaxMessageLength(10000), 0);

    ASSERT_EQ(ptt->StartRecordingWithStreamingRecognition(dir + "/message.silk", "en-US"), 0);
    EXPECT_TRUE(korvane::av::AVPTTProxy::GetInstance().IsRecording());
    pollFor(3000, [] { return false; });
    EXPECT_EQ(ptt->StopRecording(), 0);
    auto finals = [&] {
        int count = 0;
        for (const auto& [type, data] : app.events) count += type == 5006;
        return count;
    };
    pollFor(20000, [&] { return finals() > 0; });
    pollFor(500, [] { return false; });  // nothing further arrives
    std::string fileId;
    for (const auto& [type, data] : app.events)
        if (type == 5006) fileId = data["file_id"].asString();
    std::vector<Json::Value> download;
    EXPECT_EQ(ptt->DownloadRecordedFile(fileId, dir + "/copy.silk"), 0);
    pollFor(10000, [&] {
        for (const auto& [type, data] : app.events)
            if (type == 5003) download.push_back(data);
        return !download.empty();
    });
    context->Uninit();
    audio::SetSharedAudioBackend(nullptr);
    context->setZRPDelegate(nullptr);

    std::vector<int> streaming;
    Json::Value last;
    for (size_t i = 0; i < app.events.size(); ++i) {
        const int type = app.events[i].first;
        if (type != 5006 && type != 5007) continue;
        streaming.push_back(type);
        last = app.events[i].second;
        EXPECT_EQ(app.threads[i], std::this_thread::get_id());
        for (const char* key : {"result", "file_path", "file_id", "text"})
            EXPECT_TRUE(app.events[i].second.isMember(key)) << key;
    }
    ASSERT_GE(streaming.size(), 2u) << "running results, then the final one";
    EXPECT_EQ(streaming.back(), 5006);
    EXPECT_EQ(finals(), 1);
    for (size_t i = 0; i + 1 < streaming.size(); ++i) EXPECT_EQ(streaming[i], 5007);
    EXPECT_EQ(last["result"].asInt(), 0) << last.toStyledString();
    const std::string text = last["text"].asString();
    EXPECT_TRUE(text.find("hello") != std::string::npos || text.find("world") != std::string::npos) << text;
    EXPECT_FALSE(korvane::av::AVPTTProxy::GetInstance().IsRecording()) << "the final result ends the count";
    // The file id has the form an upload's (event 5002) has, the store's path of the message, and
    // every result names the file the recording wrote.
    EXPECT_EQ(fileId.rfind("/store/", 0), 0u) << fileId;
    for (const auto& [type, data] : app.events)
        if (type == 5006 || type == 5007) EXPECT_EQ(data["file_path"].asString(), dir + "/message.silk");
    // The stored message comes back from the service's own storage.
    ASSERT_EQ(download.size(), 1u);
    EXPECT_EQ(download[0]["result"].asInt(), 0) << download[0].toStyledString();
    EXPECT_GT(std::filesystem::file_size(dir + "/copy.silk"), 100u);
}

// The demo's path: a message recorded from the sound server's microphone while espeak-ng speech is
// spoken into it, uploaded, and converted to text.
TEST(PublicVoiceMessageTest, MessageFromTheSoundServersMicrophoneIsConvertedToItsWords) {
    vyx::testing::PulseDaemon daemon;
    if (!daemon.Started()) GTEST_SKIP() << "no private sound server: " << daemon.Error();
    vyx::testing::PipeMicrophone microphone(daemon);
    ASSERT_TRUE(microphone.Started()) << microphone.Error();
    vyx::server::testing::VyxServerProcess server(VYX_SERVER_BIN, {});
    ASSERT_TRUE(server.Ready());
    const std::string dir = UseServer(server);
    namespace audio = vyx::platform::audio;
    auto backend = audio::PulseBackend::Connect();
    ASSERT_NE(backend, nullptr) << "the private sound server did not answer";
    audio::SetSharedAudioBackend(backend);
    // The words with a pause between them: run together, the recognizer's reading of them after the
    // voice codec depends on how long the recording ran before them (one start in five turned them
    // into "the low oil"), and that time grows with the load.
    const std::vector<int16_t> speech = vyx::testing::SpokenText("hello, world", "en-us+f5", 16000, 100);
    ASSERT_FALSE(speech.empty()) << "espeak-ng";

    IZRPContext* context = IZRPContext::GetInstance();
    RecordingDelegate app;
    context->setZRPDelegate(&app);
    auto pollFor = [&](int ms, auto done) { PollFor(context, ms, done); };
    auto eventOf = [&](int type) {
        for (const auto& [t, data] : app.events)
            if (t == type) return data;
        return Json::Value();
    };
    ASSERT_EQ(context->InitEngine("1400000001", "1001"), 0);
    pollFor(300, [] { return false; });
    IZRPPTT* ptt = context->GetPTT();
    EXPECT_EQ(ptt->ApplyPTTAuthbuffer(VoiceTicket()), 0);

    ASSERT_EQ(ptt->StartRecording(dir + "/message.silk"), 0);
    pollFor(300, [] { return false; });
    microphone.Say(speech);
    pollFor(8000, [&] { return microphone.Said(); });
    pollFor(700, [] { return false; });  // the end of the words reaches the recording
    EXPECT_EQ(ptt->StopRecording(), 0);
    pollFor(5000, [&] { return !eventOf(5001).isNull(); });
    const std::string recorded = eventOf(5001)["file_path"].asString();
    ASSERT_FALSE(recorded.empty()) << "no recording: " << eventOf(5001).toStyledString();
    EXPECT_EQ(ptt->UploadRecordedFile(recorded), 0);
    pollFor(10000, [&] { return !eventOf(5002).isNull(); });
    const std::string fileId = eventOf(5002)["file_id"].asString();
    ASSERT_FALSE(fileId.empty()) << "no upload: " << eventOf(5002).toStyledString();
    EXPECT_EQ(ptt->SpeechToText(fileId), 0);
    pollFor(20000, [&] { return !eventOf(5005).isNull(); });
    const Json::Value converted = eventOf(5005);
    context->Uninit();
    audio::SetSharedAudioBackend(nullptr);
    context->setZRPDelegate(nullptr);

    EXPECT_EQ(converted["result"].asInt(), 0) << converted.toStyledString();
    const std::string text = converted["text"].asString();
    EXPECT_TRUE(text.find("hello") != std::string::npos || text.find("world") != std::string::npos)
        << converted.toStyledString();
}

}  // namespace
