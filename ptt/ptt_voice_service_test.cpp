// The voice-service flows through the real HTTP clients against vyx-server's voice service, object
// store and recogniser.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "app/cli/room_entry.h"
#include "cloud/im_channel.h"
#include "platform/audio/audio_backend.h"
#include "platform/audio/virtual_backend.h"
#include "platform/http/http_transfer.h"
#include "platform/settings/settings.h"
#include "ptt/ptt_manager.h"
#include "ptt/ptt_manager_request_sender.h"
#include "ptt/ptt_test_util.h"
#include "ptt/ptt_voice_requests.h"
#include "ptt/silk_recorder.h"
#include "runtime/sdk/main_thread_help.h"
#include "server/object_store.h"
#include "server/server_process_test_util.h"
#include "server/voice_service.h"
#include "testing/build_tree.h"
#include "testing/spoken_text.h"
#include "testing/wav_file.h"

namespace vyx::ptt {
namespace {

using korvane::av::MainThreadHelp;
// The server is started with this same key, so the requests the tests sign with it are accepted.
constexpr const char* kStoreKey = "voice-service-test-store-key";
constexpr uint32_t kAppId = 1400000001;

// "hello world" spoken by espeak-ng into the virtual microphone and recorded as a voice file: the
// header and about 2.5 s of frames as the recorder hands them over.
testing::Bytes RecordedVoiceFile(const std::string& dir) {
    namespace audio = platform::audio;
    // espeak-ng's "f5" variant at a slow rate is the voice the general English model hears best.
    const std::vector<int16_t> speech = vyx::testing::SpokenText("hello world", "en-us+f5", 16000, 100);
    // At 16000 Hz the 8000 zeros are half a second of silence before the words, and the 16000
    // zeros below are one second after them.
    std::vector<int16_t> padded(8000, 0);
    padded.insert(padded.end(), speech.begin(), speech.end());
    padded.insert(padded.end(), 16000, 0);
    std::filesystem::create_directories(dir);
    // An empty result stands for failed speech synthesis or a failed write; the caller's size
    // check then ends the test instead of recording nothing.
    if (speech.empty() || !vyx::testing::WriteWav(dir + "/mic.wav", 16000, 1, padded)) return {};
    auto backend = audio::VirtualBackend::Create();
    backend->AddDevice({.name = "Mic", .inputChannels = 1, .mic = audio::WavFileMic(dir + "/mic.wav")});
    // The backend is shared by the whole process, so it has to be in place before the recorder
    // opens its input, and it is taken out again once the recorder is gone.
    audio::SetSharedAudioBackend(backend);

    // Gathers what the recorder reports. The callbacks run on the voice thread while the test
    // thread waits, so the bytes are under a lock and the two progress values are atomic.
    class Collect : public SilkRecorderDelegate {
    public:
        void onRecordError(int32_t) override {}
        void onRecorderFinishi(signed char) override { finished = true; }
        void onRecordTimeUpdate(float) override { ++frames; }
        void onReceiveRecordData(const uint8_t* data, int32_t length) override {
            std::lock_guard<std::mutex> guard(lock);
            file.insert(file.end(), data, data + length);
        }
        size_t Size() {
            std::lock_guard<std::mutex> guard(lock);
            return file.size();
        }
        std::mutex lock;
        // The recorder hands over frames without a file header, so the nine header bytes are put
        // in first and the frames are appended behind them.
        testing::Bytes file = {'#', '!', 'S', 'I', 'L', 'K', '_', 'V', '3'};
        std::atomic<bool> finished{false};
        std::atomic<int> frames{0};
    } collect;
    testing::VoiceThread voice;
    {
        // The recorder lives in its own block, so its destructor has ended the capture before the
        // backend is removed and the collected bytes are returned.
        SilkRecorder4Linux recorder(&collect, voice.Poster());
        recorder.startRecord();
        // Five half-second buffers (125 frames): the words and the silence around them.
        for (int i = 0; i < 600 && collect.frames < 125; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Stopping is just queued on the voice thread. The loop below waits up to 5 s (500 times
        // 10 ms) for the end to be reported, so the last frames are in the file.
        recorder.stop();
        for (int i = 0; i < 500 && !collect.finished; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    audio::SetSharedAudioBackend(nullptr);
    return collect.file;
}

class VoiceServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The queue is tied to the thread that runs the test, the same one that later calls Poll
        // in PollUntil.
        MainThreadHelp::GetInstance()->InitTreadId();
        ASSERT_TRUE(server_.Ready());
        // The loop takes the array's pointers by reference, so the new clients land in clients_.
        // The fixture destroys them itself in TearDown.
        for (auto*& client : clients_) client = IPTTHttpClient::Create();
        requests_ = std::make_unique<PttVoiceRequests>(
            PttVoiceClients{clients_[0], clients_[1], clients_[2], clients_[3], clients_[4], clients_[5]});
        // The ticket is made for user 1001 with a time one hour ahead, far longer than a test
        // waits, and with the app key and app id that go with the application info below.
        const auto ticket = vyx::cli::MakeTicket("1001", "", static_cast<uint32_t>(std::time(nullptr)) + 3600,
                                                 vyx::settings::AppKey(), kAppId);
        requests_->SetAppInfo({std::to_string(kAppId), "", std::string(ticket.begin(), ticket.end()), "1001",
                               std::to_string(kAppId)});
        const std::string host = "127.0.0.1:" + std::to_string(server_.appPort) + "/";
        requests_->SetHosts(host, host);
        requests_->SetVersion("2.8.3.1@1212");
    }
    void TearDown() override {
        // The requests object was given the raw client pointers, so it goes first, then the
        // clients, and the server last, when nothing here talks to it any more. The server's log
        // is printed if it does not exit with 0.
        requests_.reset();
        for (IPTTHttpClient* client : clients_) IPTTHttpClient::Destroy(client);
        EXPECT_EQ(server_.Stop(), 0) << server_.Log();
    }
    // Runs the main-thread queue until done() or 30 s.
    bool PollUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The condition is tested before the deadline and before polling, so one that already
        // holds returns true at once. Completions queued for the main thread run inside Poll, so a
        // plain sleep here would leave them waiting.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            MainThreadHelp::GetInstance()->Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Makes every request of command answer body (empty: no reply body).
    void SetFault(const std::string& command, const std::string& body) {
        http::HttpRequest request;
        request.method = "PUT";
        request.url = server_.BaseUrl() + "/voice-faults/" + command;
        request.body.assign(body.begin(), body.end());
        // The signature covers the path of the request, so the path given here must be the one in
        // the URL above.
        request.headers.emplace_back("Authorization", vyx::server::ObjectStore::SignWith(
                                                          kStoreKey, "fault", "/voice-faults/" + command));
        // A failed assertion leaves this helper but not the test that called it; the test then
        // carries on with the failure recorded.
        ASSERT_EQ(http::Perform(request).status, 200);
    }
    // A flow's outcome; completions may come on a transfer thread, so it is written under a lock
    // and read once count has moved.
    struct Transfer {
        // Starts at -1, which no test expects, so a result that was not written cannot pass for
        // success.
        int code = -1;
        std::string path, fileId;
        std::atomic<int> count{0};
    };
    PttVoiceTransferFn Into(Transfer& t) {
        // The outcome is captured by reference, so the Transfer must stay alive until its
        // completion has run; the tests wait for count before it goes out of scope.
        return [&t](int code, const std::string& path, const std::string& id, int, int) {
            t.code = code;
            t.path = path;
            t.fileId = id;
            // The count moves last and with release order. A waiting thread that sees 1 therefore
            // also sees the code, path and file id written before it.
            t.count.fetch_add(1, std::memory_order_release);
        };
    }

    vyx::server::testing::VyxServerProcess server_{VYX_SERVER_BIN, {"--store-key", kStoreKey}};
    testing::ScratchDir dir_;
    IPTTHttpClient* clients_[6] = {};
    std::unique_ptr<PttVoiceRequests> requests_;
};

// Follows one recording through the whole service: upload, download under the returned id,
// conversion by that id, then the same bytes streamed in chunks. Each step uses the result of an
// earlier one, so the assertions stop the test where going on would be pointless.
TEST_F(VoiceServiceTest, SpokenMessageIsUploadedDownloadedAndTurnedIntoText) {
    const testing::Bytes file = RecordedVoiceFile(dir_.File("mic"));
    // A header alone is 9 bytes; more than 1000 shows that real frames were recorded, and it also
    // leaves enough for the chunked part below.
    ASSERT_GT(file.size(), 1000u);
    testing::WriteBytes(dir_.File("hello.silk"), file);

    Transfer upload;
    requests_->RequestUpload(dir_.File("hello.silk"), "0B9A7E2C-1111-4222-8333-444455556666", Into(upload));
    ASSERT_TRUE(PollUntil([&] { return upload.count == 1; }));
    ASSERT_EQ(upload.code, 0);
    // The file id is the store path, built from the id the caller passed in.
    EXPECT_EQ(upload.fileId, "/store/0B9A7E2C-1111-4222-8333-444455556666");

    Transfer download;
    requests_->RequestDownload(dir_.File("back.silk"), upload.fileId, Into(download));
    ASSERT_TRUE(PollUntil([&] { return download.count == 1; }));
    ASSERT_EQ(download.code, 0);
    // The voice file must come back byte for byte, header included.
    EXPECT_EQ(testing::ReadBytes(dir_.File("back.silk")), file);

    // The callback writes these by reference and raises replies last, so code and text are
    // complete when the wait below ends.
    int code = -1;
    std::string text;
    std::atomic<int> replies{0};
    // The model is English whatever language is asked for.
    requests_->RequestSpeechToText(upload.fileId, "fr-FR", "fr-FR",
                                   [&](int c, const std::string&, const std::string& t, int) {
                                       code = c;
                                       text = t;
                                       ++replies;
                                   });
    ASSERT_TRUE(PollUntil([&] { return replies == 1; }));
    EXPECT_EQ(code, 0);
    // Recognition of synthetic speech may miss a word, so one of the two is enough. The text is
    // printed when neither is found.
    EXPECT_TRUE(text.find("hello") != std::string::npos || text.find("world") != std::string::npos) << text;

    // Streaming: chunks of just over 2000 bytes, then the rest with the end flag.
    struct Part {
        int code;
        std::string text;
        bool last;
    };
    std::vector<Part> parts;
    std::mutex lock;
    requests_->SetStreamingCallback(
        [&](int c, const std::string&, const std::string&, const std::string& t, int, bool last) {
            std::lock_guard<std::mutex> guard(lock);
            parts.push_back({c, t, last});
        });
    size_t chunks = 0;
    // Cuts the file into pieces of 2001 bytes with the rest in the last one. A file of 5000 bytes
    // gives 2001, 2001 and 998 bytes, numbered 0, 1 and 2, and the end flag is true for the third,
    // where 4002 + 998 reaches the size.
    for (size_t at = 0; at < file.size(); at += 2001, ++chunks) {
        const size_t n = std::min<size_t>(2001, file.size() - at);
        requests_->PostStreamChunk(dir_.File("hello.silk"), "5C0FFEE0-AAAA-4BBB-8CCC-DDDDEEEEFFFF",
                                   static_cast<int>(chunks), at + n == file.size(), "en-US", "en-US",
                                   reinterpret_cast<const char*>(file.data() + at), static_cast<int>(n));
    }
    // With fewer than two chunks there would be no reply without the end flag to check.
    ASSERT_GE(chunks, 2u);
    // One reply is expected per chunk. The vector is filled by the callback, so its size is read
    // under the same lock.
    ASSERT_TRUE(PollUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        return parts.size() == chunks;
    }));
    for (size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i].code, 0);
        // The replies must arrive in order, with the end flag on the final one and on none before
        // it.
        EXPECT_EQ(parts[i].last, i + 1 == parts.size());
    }
    EXPECT_EQ(parts.back().text, text) << "the whole file streamed is the file converted";
}

// Sets up one refusal after another and checks the code that reaches the callback. The faults stay
// in force on the server, so the cases with working credentials come before the credential request
// itself is made to fail.
TEST_F(VoiceServiceTest, TheServiceReplyCasesReachTheCallbacks) {
    testing::WriteBytes(dir_.File("a.silk"), testing::VoiceFile({{1, 2, 3}}));
    // The credentials point at a store path whose upload the store refuses.
    http::HttpRequest storeFault;
    storeFault.method = "PUT";
    // The store answers with HTTP status 200 and an error in the body, so the failure has to be
    // found by reading the reply. The callback gets 8195, not the store's own code 5.
    storeFault.url = server_.BaseUrl() + "/store-faults/AB-2?status=200";
    const std::string refused = R"({"code":5,"message":"refused"})";
    storeFault.body.assign(refused.begin(), refused.end());
    // Here the signed path is that of the object, /store/AB-2, and not the /store-faults/ path of
    // the URL.
    storeFault.headers.emplace_back("Authorization",
                                    vyx::server::ObjectStore::SignWith(kStoreKey, "fault", "/store/AB-2"));
    ASSERT_EQ(http::Perform(storeFault).status, 200);
    Transfer upload;
    requests_->RequestUpload(dir_.File("a.silk"), "AB-2", Into(upload));
    ASSERT_TRUE(PollUntil([&] { return upload.count == 1; }));
    EXPECT_EQ(upload.code, 8195);

    // A wrong auth buffer is refused by the service.
    const auto ticket = vyx::cli::MakeTicket("1001", "", static_cast<uint32_t>(std::time(nullptr)) + 3600,
                                             vyx::settings::AppKey(), kAppId);
    requests_->SetAppInfo({std::to_string(kAppId), "", "not a ticket", "1001", std::to_string(kAppId)});
    Transfer refusedUpload;
    requests_->RequestUpload(dir_.File("a.silk"), "AB-3", Into(refusedUpload));
    ASSERT_TRUE(PollUntil([&] { return refusedUpload.count == 1; }));
    EXPECT_EQ(refusedUpload.code, vyx::server::VoiceService::kAuthRefused);

    // The ticket is the valid one for user 1001 but is sent with user 1002, so it shows that the
    // service compares the two.
    requests_->SetAppInfo({std::to_string(kAppId), "", std::string(ticket.begin(), ticket.end()), "1002",
                           std::to_string(kAppId)});
    Transfer otherUser;
    requests_->RequestUpload(dir_.File("a.silk"), "AB-4", Into(otherUser));
    ASSERT_TRUE(PollUntil([&] { return otherUser.count == 1; }));
    EXPECT_EQ(otherUser.code, vyx::server::VoiceService::kAuthRefused);
    // The matching user is put back, so the failures below come from the replies and not from the
    // credentials.
    requests_->SetAppInfo({std::to_string(kAppId), "", std::string(ticket.begin(), ticket.end()), "1001",
                           std::to_string(kAppId)});

    struct Case {
        const char* name;
        std::string reply;
        int code;
    };
    // An empty body gives 8196. Text that is not JSON and JSON that is not an object both give
    // 8198, while an error code in a proper reply is passed on unchanged, here 7.
    for (const Case& c : {Case{"no reply", "", 8196}, Case{"not JSON", "<html>", 8198},
                          Case{"error code", R"({"ErrorCode":7})", 7}, Case{"JSON array", "[1]", 8198}}) {
        SCOPED_TRACE(c.name);
        // Setting the fault again replaces the reply of the case before it.
        SetFault("get_voice_upload_url", c.reply);
        Transfer upload;
        requests_->RequestUpload(dir_.File("a.silk"), "AB-1", Into(upload));
        ASSERT_TRUE(PollUntil([&] { return upload.count == 1; }));
        EXPECT_EQ(upload.code, c.code);
        EXPECT_EQ(upload.fileId, "");
    }
    // Speech to text answered without "text".
    SetFault("convert_voice_to_text", R"({"ErrorCode":0})");
    int code = -1;
    std::atomic<int> replies{0};
    // The starting value tells a callback that delivers an empty text from one whose text was not
    // written.
    std::string text = "untouched";
    requests_->RequestSpeechToText("/store/AB-1", "en", "en",
                                   [&](int c, const std::string&, const std::string& t, int) {
                                       code = c;
                                       text = t;
                                       ++replies;
                                   });
    ASSERT_TRUE(PollUntil([&] { return replies == 1; }));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace vyx::ptt

namespace vyx::ptt {
namespace {

// What the manager's C callbacks last reported (they come on transfer threads or in Poll).
struct ManagerOutcome {
    // Guards code, fileId and text; count is atomic so that a wait can watch it without the lock.
    std::mutex lock;
    int code = -1;
    std::string fileId, text;
    std::atomic<int> count{0};
} g_outcome;

void OnTransfer(int32_t code, const char*, const char* fileId, int32_t, int32_t) {
    {
        std::lock_guard<std::mutex> guard(g_outcome.lock);
        g_outcome.code = code;
        // A null id is stored as an empty string, since a std::string must not be assigned from a
        // null pointer.
        g_outcome.fileId = fileId ? fileId : "";
    }
    // Raised after the fields are written, so a test that sees the new count finds this result in
    // place.
    ++g_outcome.count;
}

void OnText(int32_t code, const char*, const char* text, int32_t) {
    {
        std::lock_guard<std::mutex> guard(g_outcome.lock);
        g_outcome.code = code;
        g_outcome.text = text ? text : "";
    }
    ++g_outcome.count;
}

// Runs upload, download and conversion through the process-wide manager. Both callbacks share one
// outcome, so the expected count climbs from 1 to 3, and each step is waited for before the next
// one overwrites it.
TEST_F(VoiceServiceTest, TheManagersOperationsGoThroughItsSender) {
    // The outcome is process-wide (the callbacks are plain functions): start from nothing reported.
    {
        std::lock_guard<std::mutex> guard(g_outcome.lock);
        g_outcome.code = -1;
        g_outcome.fileId.clear();
        g_outcome.text.clear();
        g_outcome.count = 0;
    }
    PTTManager& manager = PTTManager::GetInstance();
    PttManagerRequestSender sender(manager);
    // The custom host is static and outlives the test, so it is kept here and put back at the end.
    const std::string savedHost = korvane::av::IMChannel::s_CustomHost;
    korvane::av::IMChannel::s_CustomHost = "127.0.0.1:" + std::to_string(server_.appPort);
    manager.SetAppInfo(std::to_string(kAppId), "1001");
    manager.SetRequestSender(&sender);
    const auto ticket = vyx::cli::MakeTicket("1001", "", static_cast<uint32_t>(std::time(nullptr)) + 3600,
                                             vyx::settings::AppKey(), kAppId);
    manager.SetAuthBuffer(ticket.data(), static_cast<uint32_t>(ticket.size()));
    testing::WriteBytes(dir_.File("m.silk"), testing::VoiceFile({{1, 2, 3}, {4, 5}}));

    // The 0 returned here just means the upload was taken on; its result comes later through
    // OnTransfer.
    ASSERT_EQ(manager.UploadRecordedFile(dir_.File("m.silk"), &OnTransfer), 0);
    ASSERT_TRUE(PollUntil([&] { return g_outcome.count == 1; }));
    std::string fileId;
    {
        std::lock_guard<std::mutex> guard(g_outcome.lock);
        EXPECT_EQ(g_outcome.code, 0);
        // Copied out under the lock because the download's completion writes the same field.
        fileId = g_outcome.fileId;
    }
    // Searching backwards from position 0 can match at the very start alone, so this is a prefix
    // check. The rest of the id is not known here because the test did not choose it.
    EXPECT_EQ(fileId.rfind("/store/", 0), 0u) << fileId;
    manager.DownloadVltFile(dir_.File("m2.silk"), fileId, &OnTransfer);
    ASSERT_TRUE(PollUntil([&] { return g_outcome.count == 2; }));
    {
        std::lock_guard<std::mutex> guard(g_outcome.lock);
        EXPECT_EQ(g_outcome.code, 0);
    }
    EXPECT_EQ(testing::ReadBytes(dir_.File("m2.silk")), testing::ReadBytes(dir_.File("m.silk")));
    // The uploaded frames are 3 and 2 made-up bytes and hold no speech, so a fixed reply stands in
    // for recognition and shows that the text reaches OnText.
    SetFault("convert_voice_to_text", R"({"ErrorCode":0,"text":"switched"})");
    manager.SpeechToText(fileId, "en-US", "en-US", &OnText);
    ASSERT_TRUE(PollUntil([&] { return g_outcome.count == 3; }));
    {
        std::lock_guard<std::mutex> guard(g_outcome.lock);
        EXPECT_EQ(g_outcome.code, 0);
        EXPECT_EQ(g_outcome.text, "switched");
    }
    // The sender is a local object, so the manager has to let go of it before the test returns.
    manager.SetRequestSender(nullptr);
    manager.SetAuthBuffer(nullptr, 0);
    korvane::av::IMChannel::s_CustomHost = savedHost;
    // Runs after the saved host is back, so it no longer sees the test server's address.
    manager.ChooseHosts();
}

}  // namespace
}  // namespace vyx::ptt
