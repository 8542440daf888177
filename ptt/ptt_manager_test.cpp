/*
 * Drives the voice-message manager from start to stop without a real audio device or network, and
 * checks its helpers for UUIDs, hosts and room-audio interruption. A device double takes frames
 * through Capture, a sender double stores the requests, and plain C callbacks append what they get
 * to global vectors that the tests then read. The manager, the interruption handler and the custom
 * hosts are shared by the whole process, so tests must put back or set again what they change. The
 * length checks count 20 ms per captured frame.
 */
#include "ptt/ptt_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "cloud/im_channel.h"
#include "ptt/ptt_device_double.h"
#include "ptt/ptt_interruption_handler.h"
#include "ptt/ptt_test_util.h"
#include "ptt/ptt_util.h"
#include "runtime/sdk/main_thread_help.h"

namespace vyx::ptt {
namespace {

using korvane::av::IMChannel;
using testing::Bytes;
using testing::CapturedFrame;
using testing::DeviceFactoryScope;
using testing::ScratchDir;
using testing::WriteBytes;

// What the C callbacks received.
struct Call {
    // A callback fills only the fields it has arguments for and leaves the others empty; the
    // streaming one puts its URL into id.
    int32_t code;
    std::string path, id, text;
    bool last = false;
};
// Guards the vectors below while they are filled or cleared. They are global because a plain
// function pointer cannot capture the fixture.
std::mutex g_callLock;
std::vector<Call> g_records, g_plays, g_uploads, g_downloads, g_speech, g_streaming;

void Push(std::vector<Call>& to, Call call) {
    std::lock_guard<std::mutex> guard(g_callLock);
    to.push_back(std::move(call));
}
// Building a Call copies the C string, so the entry stays readable after the manager's own string
// is gone.
void OnRecord(int32_t code, const char* path) {
    Push(g_records, {code, path, "", ""});
}
void OnPlay(int32_t code, const char* path) {
    Push(g_plays, {code, path, "", ""});
}
// The two trailing numbers are dropped, because no test compares them.
void OnUpload(int32_t code, const char* path, const char* id, int32_t, int32_t) {
    Push(g_uploads, {code, path, id, ""});
}
void OnDownload(int32_t code, const char* path, const char* id, int32_t, int32_t) {
    Push(g_downloads, {code, path, id, ""});
}
void OnSpeech(int32_t code, const char* id, const char* text, int32_t) {
    Push(g_speech, {code, "", id, text});
}
void OnStreaming(int32_t code, const char* path, const char* url, const char* text, int32_t, bool last) {
    Push(g_streaming, {code, path, url, text, last});
}

// The voice-service sender double: keeps what it was asked to send.
class SenderDouble : public IPTTRequestSender {
public:
    // Owns a copy of the bytes, so that a chunk can still be checked after the manager has reused
    // or freed its buffer.
    struct Chunk {
        Bytes bytes;
        std::string fileName;
        int32_t sequence;
        bool last;
        std::string userData;
    };
    // Answers 0, which the manager takes as sent. No reply follows, so a request that passes the
    // checks leaves the callback vectors untouched.
    int32_t SendUploadCredentials(const std::string& path, const std::string& fileName) override {
        uploads.push_back({path, fileName});
        return 0;
    }
    int32_t SendDownloadCredentials(const std::string& path, const std::string& fileId) override {
        downloads.push_back({path, fileId});
        return 0;
    }
    int32_t SendSpeechToText(const std::string& fileId, const std::string&, const std::string&) override {
        speech.push_back(fileId);
        return 0;
    }
    void PostStreamChunk(const uint8_t* data, uint32_t size, const std::string& fileName, int32_t sequence,
                         bool last, const std::string& userData) override {
        std::lock_guard<std::mutex> guard(lock);
        chunks.push_back({Bytes(data, data + size), fileName, sequence, last, userData});
    }
    // Does nothing: these tests look at what goes out, not at how replies are handled.
    void OnFinish(const std::string&, int, const std::string&, const std::string&) override {}
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> uploads, downloads;
    std::vector<std::string> speech;
    std::vector<Chunk> chunks;
};

class PttManagerTest : public ::testing::Test {
protected:
    // Sets the manager's identity and limits again for each test, because the manager is one
    // shared instance and keeps what an earlier test gave it.
    void SetUp() override {
        // Must run on the test's thread, which plays the main thread when the maximum-length test
        // calls Poll.
        korvane::av::MainThreadHelp::GetInstance()->InitTreadId();
        manager.SetAppInfo("1400000001", "user");
        manager.SetRequestSender(&sender);
        const uint8_t auth[] = {1, 2, 3};
        manager.SetAuthBuffer(auth, sizeof auth);
        manager.SetMaxMessageLength(PTTManager::kDefaultMaxMessageMs);
        // At 20 ms a frame, a recording needs 50 frames to reach this minimum.
        manager.SetRecordMintimeOut(1000);
        std::lock_guard<std::mutex> guard(g_callLock);
        for (auto* calls : {&g_records, &g_plays, &g_uploads, &g_downloads, &g_speech, &g_streaming})
            calls->clear();
    }
    void TearDown() override {
        // Ends a recording that a failed assertion may have left running, while the sender double
        // is still attached.
        manager.CancelRecord();
        // The sender dies with the fixture but the manager lives on, so it must not keep this
        // pointer.
        manager.SetRequestSender(nullptr);
        // Leave the pause count where every test starts.
        while (PTTInterruptionHandler::getInstance().PauseCount() > 0)
            PTTInterruptionHandler::getInstance().ResumeAudio();
    }
    // Captured bytes as the engine hands them on, in pieces of frameBytes.
    void Capture(int frames, uint16_t payloadBytes = 30, uint8_t fill = 0x11) {
        // Exists only once a recording has started. A failed ASSERT here leaves Capture alone, not
        // the test that called it.
        auto* device = devices.Of(kStreamModeCapture);
        ASSERT_NE(device, nullptr);
        // The frame is two bytes longer than its payload: the default 30 gives the 32 bytes that
        // the chunk sizes below are built from.
        const Bytes frame = CapturedFrame(fill, payloadBytes);
        for (int i = 0; i < frames; ++i)
            device->channel->OnCaptureData(kAudioDataEncodedFrame, frame.data(),
                                           static_cast<uint32_t>(frame.size()));
    }
    DeviceFactoryScope devices;
    ScratchDir dir;
    SenderDouble sender;
    PTTManager& manager = PTTManager::GetInstance();
};

// Recording and playback exclude each other: the refused playback must report its error without
// disturbing the recording, and the same file must play once the recording has stopped.
TEST_F(PttManagerTest, PlaybackWhileRecordingIsRefusedAndTheRecordingGoesOn) {
    const std::string path = dir.File("r.silk");
    ASSERT_EQ(manager.StartRecord(path, &OnRecord), 0);
    // A playable file is put in place, so that the refusal can only come from the running
    // recording.
    WriteBytes(dir.File("p.silk"), testing::VoiceFile({Bytes(30, 1)}));
    EXPECT_EQ(manager.StartPlay(dir.File("p.silk"), 0, 0, &OnPlay), kPttErrPlayRefused);
    ASSERT_EQ(g_plays.size(), 1u);
    EXPECT_EQ(g_plays[0].code, kPttErrPlayRefused);
    EXPECT_EQ(g_plays[0].path, dir.File("p.silk"));
    EXPECT_TRUE(manager.IsRecording());
    // 50 frames of 20 ms make 1000 ms, exactly the minimum from SetUp, which is still long enough.
    Capture(50);
    EXPECT_EQ(manager.StopRecord(), 0);
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].code, 0);
    EXPECT_EQ(manager.GetVoiceFileDuration(path), 1000);

    // Now it plays, and its end reaches the play callback with 0.
    ASSERT_EQ(manager.StartPlay(path, 1, 3, &OnPlay), 0);
    // The playback device reports its end through its channel, as the engine would; the play
    // callback has already run by the next line.
    devices.Of(kStreamModePlayback)->channel->OnPlayDataOK(false, true, 20484);
    ASSERT_EQ(g_plays.size(), 2u);
    EXPECT_EQ(g_plays[1].code, 0);
    EXPECT_EQ(g_plays[1].path, path);

    // A refused start is given to the callback too.
    EXPECT_EQ(manager.StartPlay("", 0, 0, &OnPlay), kPttErrEmptyPlayPath);
    EXPECT_EQ(g_plays.back().code, kPttErrEmptyPlayPath);
    EXPECT_EQ(manager.StartRecord("", &OnRecord), kPttErrEmptyRecordPath);
    EXPECT_EQ(g_records.back().code, kPttErrEmptyRecordPath);
    // The refused starts must not leave a pause behind either, or the room's audio would stay
    // paused.
    EXPECT_EQ(PTTInterruptionHandler::getInstance().PauseCount(), 0);
}

// Follows one streaming recording through its chunks: captured bytes gather in a buffer that goes
// out when it passes 2000 bytes, and the rest goes out as the last chunk on stop.
TEST_F(PttManagerTest, StreamingRecognitionChunksTheFile) {
    const std::string path = dir.File("s.silk");
    ASSERT_EQ(manager.StartRecordWithStreamingRecognition(path, "en-US", "", &OnStreaming), 0);
    // A second start is refused with two different codes: the caller gets kPttErrAlreadyInState,
    // the callback kPttErrStreamingAgain with the refused path. The first recording goes on.
    EXPECT_EQ(manager.StartRecordWithStreamingRecognition(dir.File("t.silk"), "en-US", "", &OnStreaming),
              kPttErrAlreadyInState);
    ASSERT_EQ(g_streaming.size(), 1u);
    EXPECT_EQ(g_streaming[0].code, kPttErrStreamingAgain);
    EXPECT_EQ(g_streaming[0].path, dir.File("t.silk"));
    EXPECT_EQ(g_streaming[0].id, "");
    EXPECT_EQ(g_streaming[0].text, "");
    EXPECT_TRUE(g_streaming[0].last);
    // A streaming recording can be neither paused nor resumed, and the attempt must not end it.
    EXPECT_EQ(manager.PauseRecording(), kPttErrStreamingRuns);
    EXPECT_EQ(manager.ResumeRecording(), kPttErrStreamingRuns);
    EXPECT_TRUE(manager.IsRecording());

    // 9 header bytes + 62 frames of 32 bytes = 1993; the 63rd passes 2000 and goes out at once.
    Capture(62);
    EXPECT_TRUE(sender.chunks.empty());
    Capture(1);
    ASSERT_EQ(sender.chunks.size(), 1u);
    const Bytes& first = sender.chunks[0].bytes;
    ASSERT_EQ(first.size(), 9u + 63u * 32u);
    // The file header travels in the first chunk only, which is why later sizes are sums of frames
    // alone.
    EXPECT_EQ(std::string(first.begin(), first.begin() + 9), "#!SILK_V3");
    EXPECT_EQ(sender.chunks[0].sequence, 0);
    EXPECT_FALSE(sender.chunks[0].last);
    // Chunks sent while the recording runs carry this tag and the last one carries another. The
    // text is compared letter by letter.
    EXPECT_EQ(sender.chunks[0].userData, "convert_voice_to_text_stream_is_runnign");
    // The length of a UUID in text form: the chunks go out under a generated name, not under the
    // path.
    EXPECT_EQ(sender.chunks[0].fileName.size(), 36u);

    // A piece that would pass 3999 bytes is dropped; the fill then goes out at once.
    Capture(1, 1990);  // 1992 bytes: fill 1992, not above 2000
    Capture(1, 2006);  // 2008 more would make 4000: dropped, the fill still 1992
    EXPECT_EQ(sender.chunks.size(), 1u);
    // Shows that the dropped piece left the buffer as it was: the chunk holds 1992 + 12 bytes and
    // nothing of the 2008.
    Capture(1, 10);  // 1992 + 12 = 2004 > 2000
    ASSERT_EQ(sender.chunks.size(), 2u);
    EXPECT_EQ(sender.chunks[1].bytes.size(), 2004u);
    EXPECT_EQ(sender.chunks[1].sequence, 1);

    // These 96 bytes are far below the limit, so only the stop can send them. With the earlier
    // frames the recording is also well past the 1000 ms minimum.
    Capture(3);
    EXPECT_EQ(manager.StopRecord(), 0);
    ASSERT_EQ(sender.chunks.size(), 3u);
    EXPECT_EQ(sender.chunks[2].bytes.size(), 3u * 32u);
    EXPECT_EQ(sender.chunks[2].sequence, 2);
    EXPECT_TRUE(sender.chunks[2].last);
    EXPECT_EQ(sender.chunks[2].userData, "convert_voice_to_text_stream");
    EXPECT_EQ(g_streaming.size(), 1u);  // the outcome comes with the replies
    EXPECT_FALSE(manager.IsStreamingRunning());
    EXPECT_EQ(manager.LastStreamRecordResult(), 0);
}

// Both ways of giving up a streaming recording remove its file and send nothing more, but only the
// short one reports to the callback.
TEST_F(PttManagerTest, ShortOrCancelledStreamingSendsNoFinalChunk) {
    const std::string path = dir.File("s.silk");
    ASSERT_EQ(manager.StartRecordWithStreamingRecognition(path, "en-US", "", &OnStreaming), 0);
    // 200 ms, below the minimum, with 9 + 10 * 32 = 329 bytes waiting that must not go out on
    // stop.
    Capture(10);
    manager.StopRecord();
    EXPECT_TRUE(sender.chunks.empty());
    ASSERT_EQ(g_streaming.size(), 1u);
    EXPECT_EQ(g_streaming[0].code, kPttErrTooShort);
    EXPECT_EQ(g_streaming[0].path, path);
    EXPECT_TRUE(g_streaming[0].last);
    EXPECT_EQ(manager.LastStreamRecordResult(), kPttErrTooShort);
    EXPECT_FALSE(std::filesystem::exists(path));

    ASSERT_EQ(manager.StartRecordWithStreamingRecognition(path, "en-US", "", &OnStreaming), 0);
    // Leaves 9 + 60 * 32 = 1929 bytes waiting, just under the limit.
    Capture(60);
    EXPECT_EQ(manager.CancelRecord(), 0);
    EXPECT_FALSE(manager.IsStreamingRunning());
    // Three of these frames would lift 1929 to 2025 bytes and send a chunk if the cancelled
    // recording still gathered them.
    Capture(20);  // frames until the device ends are neither chunked nor forwarded
    EXPECT_TRUE(sender.chunks.empty());
    EXPECT_EQ(g_streaming.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(path));
    // The cancelled recording no longer counts as streaming, or the code would be
    // kPttErrStreamingRuns.
    EXPECT_EQ(manager.PauseRecording(), kPttErrNotRecording);
}

TEST_F(PttManagerTest, StreamingStartRefusals) {
    // With no callback there is nowhere to report to, so the return value is the only sign of the
    // refusal.
    EXPECT_EQ(manager.StartRecordWithStreamingRecognition(dir.File("a"), "en", "", nullptr), kPttErrGeneral);
    EXPECT_EQ(manager.StartRecordWithStreamingRecognition("", "en", "fr", &OnStreaming),
              kPttErrEmptyRecordPath);
    ASSERT_EQ(g_streaming.size(), 1u);
    EXPECT_EQ(g_streaming[0].code, kPttErrEmptyRecordPath);
    // This refusal hands the two languages back in the places of URL and text, unlike the refusal
    // of a second start, which leaves both empty.
    EXPECT_EQ(g_streaming[0].id, "en");
    EXPECT_EQ(g_streaming[0].text, "fr");
    manager.SetAuthBuffer(nullptr, 0);
    // The caller sees only the general code; the callback gets the precise one.
    EXPECT_EQ(manager.StartRecordWithStreamingRecognition(dir.File("a"), "en", "", &OnStreaming),
              kPttErrGeneral);
    EXPECT_EQ(g_streaming.back().code, kPttErrSpeechNoAuth);
    EXPECT_FALSE(manager.IsRecording());
    EXPECT_FALSE(manager.IsStreamingRunning());
}

// Each case but the last fails, and where a case fails two checks its code shows which comes
// first: a missing file without an auth buffer reports the file, so file checks precede the auth
// check.
TEST_F(PttManagerTest, UploadChecksInOrder) {
    WriteBytes(dir.File("empty.silk"), {});
    WriteBytes(dir.File("v.silk"), testing::VoiceFile({Bytes(30, 1)}));
    std::filesystem::create_directory(dir.File("folder"));
    struct Case {
        std::string path;
        bool auth;
        int32_t code;
    };
    const std::vector<Case> cases = {
        {"", false, kPttErrInvalidArgument},
        {dir.File("missing"), false, kPttErrUploadFileAccess},
        {dir.File("folder"), true, kPttErrUploadFileAccess},
        {dir.File("empty.silk"), true, kPttErrUploadFileAccess},
        {dir.File("v.silk"), false, kPttErrUploadNoAuth},
        {dir.File("v.silk"), true, 0},
    };
    const uint8_t auth[] = {9};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        manager.SetAuthBuffer(c.auth ? auth : nullptr, c.auth ? 1 : 0);
        // Cleared for each case, so that a count of one means this upload reported exactly once.
        g_uploads.clear();
        EXPECT_EQ(manager.UploadRecordedFile(c.path, &OnUpload), c.code);
        if (c.code == 0) {
            // The request is with the sender now, and the callback has to wait for a reply.
            EXPECT_TRUE(g_uploads.empty());
            continue;
        }
        ASSERT_EQ(g_uploads.size(), 1u);
        EXPECT_EQ(g_uploads[0].code, c.code);
        EXPECT_EQ(g_uploads[0].path, c.path);
        EXPECT_EQ(g_uploads[0].id, "");
    }
    // One entry for six cases: the five refused uploads never reached the sender.
    ASSERT_EQ(sender.uploads.size(), 1u);
    EXPECT_EQ(sender.uploads[0].first, dir.File("v.silk"));
    EXPECT_EQ(sender.uploads[0].second.size(), 36u);

    // Without a sender the credentials request cannot go out.
    manager.SetRequestSender(nullptr);
    // The last case left an auth buffer set, so this upload passes the earlier checks and fails
    // only at sending.
    EXPECT_EQ(manager.UploadRecordedFile(dir.File("v.silk"), &OnUpload), kPttErrUploadCredentials);
    EXPECT_EQ(g_uploads.back().code, kPttErrUploadCredentials);
}

// Without an auth buffer both calls report through their callbacks, giving back the file id, and
// send nothing; with one they reach the sender.
TEST_F(PttManagerTest, SpeechToTextAndDownloadNeedTheAuthBuffer) {
    manager.SetAuthBuffer(nullptr, 0);
    manager.SpeechToText("file-1", "en", "", &OnSpeech);
    manager.DownloadVltFile(dir.File("d.silk"), "file-2", &OnDownload);
    ASSERT_EQ(g_speech.size(), 1u);
    EXPECT_EQ(g_speech[0].code, kPttErrSpeechNoAuth);
    EXPECT_EQ(g_speech[0].id, "file-1");
    EXPECT_EQ(g_speech[0].text, "");
    ASSERT_EQ(g_downloads.size(), 1u);
    EXPECT_EQ(g_downloads[0].code, kPttErrDownloadNoAuth);
    EXPECT_EQ(g_downloads[0].path, dir.File("d.silk"));
    EXPECT_EQ(g_downloads[0].id, "file-2");
    EXPECT_TRUE(sender.speech.empty());
    EXPECT_TRUE(sender.downloads.empty());

    const uint8_t auth[] = {9};
    manager.SetAuthBuffer(auth, 1);
    manager.SpeechToText("file-1", "en", "", &OnSpeech);
    manager.DownloadVltFile(dir.File("d.silk"), "file-2", &OnDownload);
    EXPECT_EQ(sender.speech, std::vector<std::string>{"file-1"});
    ASSERT_EQ(sender.downloads.size(), 1u);
    EXPECT_EQ(sender.downloads[0].second, "file-2");
    // Still one each, from the refused round: a request that was sent reports nothing yet.
    EXPECT_EQ(g_speech.size(), 1u);
    EXPECT_EQ(g_downloads.size(), 1u);
}

// The limit is noticed on the capturing thread, but the stop itself is left to the main thread's
// next Poll.
TEST_F(PttManagerTest, MaximumLengthStopsTheRecordingOnTheMainThread) {
    manager.SetMaxMessageLength(1999);
    // Takes the minimum length out of play, so that the result depends on the maximum alone.
    manager.SetRecordMintimeOut(0);
    const std::string path = dir.File("m.silk");
    ASSERT_EQ(manager.StartRecord(path, &OnRecord), 0);
    manager.SetMaxMessageLength(500);  // takes effect at the next recording
    // Frames come from a thread of their own, as captured audio would. Joining it first means that
    // only the Poll below can carry out the stop.
    std::thread voice([&] { Capture(52); });
    voice.join();
    EXPECT_TRUE(manager.IsRecording());  // the stop waits for the main thread
    korvane::av::MainThreadHelp::GetInstance()->Poll();
    EXPECT_FALSE(manager.IsRecording());
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].code, 0);
    // All 52 frames, 1040 ms, are in the file: those that arrive before the main thread gets to
    // the stop are still written.
    EXPECT_EQ(manager.GetVoiceFileDuration(path), 52 * 20);
}

TEST(PttUtilTest, UuidsAreUpperCaseInGroupsOf8_4_4_4_12) {
    char first[256];
    char second[256];
    ASSERT_TRUE(PTTUtil::GenerateUUID(first, sizeof first));
    ASSERT_TRUE(PTTUtil::GenerateUUID(second, sizeof second));
    EXPECT_STRNE(first, second);
    const std::string text = first;
    ASSERT_EQ(text.size(), 36u);
    for (size_t i = 0; i < text.size(); ++i) {
        // Dashes follow groups of 8, 4, 4 and 4 digits: 8, then 8 + 1 + 4 = 13, then 18 and 23.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(text[i], '-');
        } else {
            EXPECT_TRUE((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'F')) << text;
        }
    }
    // A buffer too small for the whole text gets a shortened one: 8 characters and the terminating
    // zero, still counted as success.
    char small[9];
    ASSERT_TRUE(PTTUtil::GenerateUUID(small, sizeof small));
    EXPECT_EQ(std::strlen(small), 8u);
    EXPECT_FALSE(PTTUtil::GenerateUUID(nullptr, 10));
}

// Each case sets the four custom hosts and checks the pair chosen from them. A slash is appended
// to each host, and the separate speech and lorn hosts win over the general one.
TEST(PttHostTest, CustomHostsChooseBothHosts) {
    struct Case {
        std::string custom, acc, speech, lorn;
        std::string host, streamHost;
    };
    const std::vector<Case> cases = {
        {AV_AWS_DOMAIN_NAME, "", "", "", std::string(AV_AWS_PTT_DOMAIN_NAME) + "/",
         std::string(AV_AWS_PTT_DOMAIN_NAME) + "/"},
        {AV_AWS_DOMAIN_NAME_TEST, "", "", "", std::string(AV_AWS_DOMAIN_NAME_TEST) + "/",
         std::string(AV_AWS_DOMAIN_NAME_TEST) + "/"},
        {"voice.example:8443", "", "", "", "voice.example:8443/", "voice.example:8443/"},
        {"voice.example", "acc.example", "speech.example", "lorn.example", "lorn.example/",
         "speech.example/"},
        {"", "acc.example", "speech.example", "lorn.example", "lorn.example/", "speech.example/"},
    };
    // The hosts are static and shared with other tests, so the general one is saved here and the
    // others are cleared at the end.
    const std::string savedHost = IMChannel::s_CustomHost;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.custom + " / " + c.acc);
        IMChannel::s_CustomHost = c.custom;
        IMChannel::s_CustomACCHost = c.acc;
        IMChannel::s_CustomDomainSpeechHost = c.speech;
        IMChannel::s_CustomAccDomainLornHost = c.lorn;
        PTTManager::GetInstance().ChooseHosts();
        EXPECT_EQ(PTTManager::UrlHost(), c.host);
        EXPECT_EQ(PTTManager::UrlStreamHost(), c.streamHost);
    }
    // With no custom host the last choice stays.
    IMChannel::s_CustomHost.clear();
    IMChannel::s_CustomACCHost.clear();
    PTTManager::GetInstance().ChooseHosts();
    // The value left by the last case of the table.
    EXPECT_EQ(PTTManager::UrlHost(), "lorn.example/");
    EXPECT_EQ(std::string(URI_PREFIX), "v4/group_open_http_svc/");
    IMChannel::s_CustomHost = savedHost;
    IMChannel::s_CustomDomainSpeechHost.clear();
    IMChannel::s_CustomAccDomainLornHost.clear();
}

// Pauses nest: the bridge hears of the first one only, and of a resume only when the count ends at
// 0.
TEST(PttInterruptionTest, ThePauseCountNeverGoesBelowZero) {
    class Bridge : public IPttMediaBridge {
    public:
        // The comma operator counts the call and then returns 0 for success.
        int32_t InterruptPauseForPtt() override { return ++pauses, 0; }
        int32_t InterruptResumeForPtt() override { return ++resumes, 0; }
        int pauses = 0, resumes = 0;
    } bridge;
    auto& handler = PTTInterruptionHandler::getInstance();
    // Resumes without a pause must not drive the count negative, or the next pause would not bring
    // it to 1.
    handler.ResumeAudio();
    handler.ResumeAudio();
    EXPECT_EQ(handler.PauseCount(), 0);
    addPTTInterruptionObserver(&bridge);
    handler.PauseZOFT();
    handler.PauseZOFT();
    EXPECT_EQ(handler.PauseCount(), 2);
    EXPECT_EQ(bridge.pauses, 1);
    handler.ResumeAudio();
    EXPECT_EQ(bridge.resumes, 0);
    handler.ResumeAudio();
    handler.ResumeAudio();
    EXPECT_EQ(handler.PauseCount(), 0);
    EXPECT_EQ(bridge.resumes, 2);  // each resume that leaves the count at 0
    // The bridge is a local object and the handler outlives it, so it must be taken out before the
    // test ends. The pause that follows no longer reaches it.
    removePTTInterruptionObserver();
    handler.PauseZOFT();
    handler.ResumeAudio();
    EXPECT_EQ(bridge.pauses, 1);
}

}  // namespace
}  // namespace vyx::ptt
