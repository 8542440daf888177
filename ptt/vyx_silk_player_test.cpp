/*
 * Runs the SILK file player against a virtual audio device and checks its reports, their order and
 * the number of samples in each buffer. The fixture installs a backend with one mono speaker and
 * makes the player on the voice thread, where requests reach it through OnVoice. Reports arrive on
 * the test thread while it polls the main-thread queue, so a test waits with PollUntil before it
 * reads them. Expected sizes follow from 20 ms frames: 320 samples each at the 16000 Hz output, so
 * five frames make a full buffer of 1600.
 */
#include "ptt/vyx_silk_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <type_traits>

#include "platform/audio/virtual_backend.h"
#include "ptt/ptt_test_util.h"
#include "runtime/sdk/main_thread_help.h"
#include "testing/spoken_text.h"

namespace vyx::ptt {
namespace {

namespace audio = vyx::platform::audio;
using testing::Bytes;
using testing::ReadBytes;
using testing::ScratchDir;
using testing::TonePackets;
using testing::VoiceFile;
using testing::WriteBytes;

// A frame that yields no samples: its length field is 0. (A payload of garbage bytes still decodes:
// the decoder conceals it.)
const Bytes kCorruptFrame = {};

// The reports as the main thread receives them.
class Reports : public VYXSilkPlayerDelegate {
public:
    void onPlayBegin(const std::string& path) override { begins.push_back(path); }
    void onPlayEnd(const std::string& path, int32_t code) override { ends.emplace_back(path, code); }
    std::vector<std::string> begins;
    std::vector<std::pair<std::string, int32_t>> ends;
};

// The player with a record of the buffers it handed to the output.
class RecordingPlayer : public VYXSilkPlayer {
public:
    // The base call runs before the lock is taken, so a test that reads the sizes does not wait
    // for decoding. An empty result fills no buffer and is left out.
    std::span<const int16_t> getAudioData(uint32_t byteCount) override {
        const auto samples = VYXSilkPlayer::getAudioData(byteCount);
        std::lock_guard<std::mutex> guard(lock);
        if (!samples.empty()) sizes.push_back(samples.size());
        return samples;
    }
    std::vector<size_t> Sizes() {
        std::lock_guard<std::mutex> guard(lock);
        return sizes;
    }
    std::mutex lock;
    std::vector<size_t> sizes;
};

class SilkPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        korvane::av::MainThreadHelp::GetInstance()->InitTreadId();
        backend = audio::VirtualBackend::Create();
        audio::VirtualDeviceSpec spec;
        spec.name = "speaker";
        spec.outputChannels = 1;
        spec.speakerWav = dir.File("played.wav");
        speaker = backend->AddDevice(spec);
        // The output looks up the shared backend when it creates its unit, so this must be in
        // place before the first play.
        audio::SetSharedAudioBackend(backend);
        OnVoice([&] {
            player = std::make_unique<RecordingPlayer>();
            player->setDelegate(&reports);
        });
    }
    void TearDown() override {
        // The player goes first, on its own thread; the Poll after it then delivers reports still
        // queued while the fixture that receives them exists.
        OnVoice([&] { player.reset(); });
        korvane::av::MainThreadHelp::GetInstance()->Poll();
        audio::SetSharedAudioBackend(nullptr);
    }
    // Runs work on the voice thread and waits for it.
    template <typename F>
    std::invoke_result_t<F> OnVoice(F work) {
        std::packaged_task<std::invoke_result_t<F>()> task(std::move(work));
        auto result = task.get_future();
        VoiceThreadHelper::thread()->Post([&task] { task(); });
        return result.get();
    }
    // Polls the main-thread queue until done() holds (at most 15 s).
    template <typename F>
    bool PollUntil(F done) {
        // On a timeout the result is false, so a lost report fails the test and does not hang it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            korvane::av::MainThreadHelp::GetInstance()->Poll();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    bool Play(const std::optional<std::string>& path, int type = 0) {
        return OnVoice([&] { return player->play({path, 1, type}); });
    }
    std::string ToneFile(const std::string& name, int packets, int framesPerPacket = 1, int rate = 16000) {
        const std::string path = dir.File(name);
        WriteBytes(path, VoiceFile(TonePackets(packets, framesPerPacket, rate)));
        return path;
    }

    ScratchDir dir;
    std::shared_ptr<audio::VirtualBackend> backend;
    uint32_t speaker = 0;
    // Declared before player and so destroyed after it: the player was given the address of this
    // object.
    Reports reports;
    std::unique_ptr<RecordingPlayer> player;
};

TEST_F(SilkPlayerTest, AWholeFilePlaysAsFullBuffersWithOneEnd) {
    // 250 frames of 320 samples are 80000 samples, or 50 full buffers with no short one at the
    // end. They last 5 s, well inside the 15 s that PollUntil allows.
    const std::string path = ToneFile("tone.silk", 250);
    ASSERT_TRUE(Play(path));
    ASSERT_TRUE(PollUntil([&] { return !reports.ends.empty(); }));
    EXPECT_EQ(reports.begins, std::vector<std::string>{path});
    ASSERT_EQ(reports.ends.size(), 1u);
    EXPECT_EQ(reports.ends[0], std::make_pair(path, 0));
    EXPECT_EQ(player->Sizes(), std::vector<size_t>(50, 1600));
    EXPECT_EQ(player->playLevel(), 0);

    // Gain 100 and no voice change: the speaker played exactly the decoded samples, in order.
    JXSilkFile file(path, JXSilkFile::kRead);
    ASSERT_TRUE(file.openFile() && file.readHeader());
    JXSilkCodec decoder;
    decoder.silkSampleRate = 16000;
    ASSERT_TRUE(decoder.setDecodeParam());
    std::vector<int16_t> expected;
    while (auto frame = file.readFrame(1)) {
        if (frame->empty()) break;
        auto pcm = decoder.decode(*frame, false);
        ASSERT_TRUE(pcm);
        expected.insert(expected.end(), pcm->begin(), pcm->end());
    }
    ASSERT_EQ(expected.size(), 80000u);
    int rate = 0;
    const auto played = vyx::testing::ParseWav(ReadBytes(dir.File("played.wav")), &rate);
    EXPECT_EQ(rate, 16000);
    // The recording may begin with silence of varying length, so both sides are lined up at their
    // first sample that is not 0.
    const auto first = std::find_if(played.begin(), played.end(), [](int16_t s) { return s != 0; });
    const auto expectedFirst =
        std::find_if(expected.begin(), expected.end(), [](int16_t s) { return s != 0; });
    // Trailing silence may make the recording longer, but it must not be shorter: the loop below
    // moves p without checking for the end.
    ASSERT_GE(played.end() - first, expected.end() - expectedFirst);
    int off = 0;
    auto p = first;
    // A difference of 1 is allowed for rounding, since samples go through float on their way to
    // the speaker. off counts the samples that differ by more.
    for (auto e = expectedFirst; e != expected.end(); ++e, ++p) off += std::abs(*e - *p) > 1;
    EXPECT_EQ(off, 0);
}

TEST_F(SilkPlayerTest, RefusedRequestsReportTheirCodeAndStartNothing) {
    // The file exists, but starts with the AMR mark instead of a SILK header; it ends in the same
    // code as a file that is missing.
    WriteBytes(dir.File("noheader.silk"), Bytes{'#', '!', 'A', 'M', 'R', 0, 0, 0, 0, 0, 0});
    struct Case {
        std::optional<std::string> path;
        std::string reported;
        int32_t code;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "", kSilkPlayerNoPath},
        {"", "", kSilkPlayerNoPath},
        {dir.File("noheader.silk"), dir.File("noheader.silk"), kSilkPlayerOpenFailed},
        {dir.File("missing.silk"), dir.File("missing.silk"), kSilkPlayerOpenFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        // Without this the wait below would be met at once by the report of the previous case.
        reports.ends.clear();
        EXPECT_FALSE(Play(c.path));
        ASSERT_TRUE(PollUntil([&] { return !reports.ends.empty(); }));
        EXPECT_EQ(reports.ends, (std::vector<std::pair<std::string, int32_t>>{{c.reported, c.code}}));
    }
    EXPECT_TRUE(reports.begins.empty());
    EXPECT_TRUE(backend->TakePlayed(speaker).empty());
}

TEST_F(SilkPlayerTest, PlayingAnotherFileEndsTheFirstAndKeepsTheOutput) {
    // 50 frames last 1 s, so the first file is still playing when its begin arrives and the second
    // is asked for. The second has 10 frames, which make exactly two full buffers.
    const std::string first = ToneFile("first.silk", 50);
    const std::string second = ToneFile("second.silk", 10);
    ASSERT_TRUE(Play(first));
    ASSERT_TRUE(PollUntil([&] { return !reports.begins.empty(); }));
    ASSERT_TRUE(Play(second));
    ASSERT_TRUE(PollUntil([&] { return reports.ends.size() >= 2; }));
    EXPECT_EQ(reports.ends, (std::vector<std::pair<std::string, int32_t>>{{first, 0}, {second, 0}}));
    // There is no begin for the second file, because the running output goes on and does not start
    // again.
    EXPECT_EQ(reports.begins, std::vector<std::string>{first});
    EXPECT_EQ(player->currentFilePath(), second);
    // The second file was read whole after the buffers of the first that were already filled.
    const auto sizes = player->Sizes();
    // At least five: the output fills three buffers before it starts, from the first file, and the
    // second file adds two.
    ASSERT_GE(sizes.size(), 5u);
    EXPECT_EQ(sizes[sizes.size() - 2], 1600u);
    EXPECT_EQ(sizes.back(), 1600u);

    // A switch to a file that cannot be opened: the playing file ends with 0, the new one reports
    // 20484, and the output goes without another end; the player is idle again.
    reports.begins.clear();
    reports.ends.clear();
    ASSERT_TRUE(Play(first));
    ASSERT_TRUE(PollUntil([&] { return !reports.begins.empty(); }));
    EXPECT_FALSE(Play(dir.File("missing.silk")));
    ASSERT_TRUE(PollUntil([&] { return reports.ends.size() >= 2; }));
    // Gives an unwanted third report time to arrive, so that the comparison below would catch it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    korvane::av::MainThreadHelp::GetInstance()->Poll();
    EXPECT_EQ(reports.ends, (std::vector<std::pair<std::string, int32_t>>{
                                {first, 0}, {dir.File("missing.silk"), kSilkPlayerOpenFailed}}));
    EXPECT_EQ(player->playLevel(), 0);
    OnVoice([&] { player->stop(); });  // idle: nothing more to report
    korvane::av::MainThreadHelp::GetInstance()->Poll();
    EXPECT_EQ(reports.ends.size(), 2u);
}

TEST_F(SilkPlayerTest, StopEndsAPlaybackOnceAndIdleStopReportsNothing) {
    // Its silence is checked only after the next begin has arrived: an end from this stop would
    // have been queued earlier and be in the list by then.
    OnVoice([&] { player->stop(); });
    // 100 frames last 2 s, so the playback is still going at the level check and the first stop
    // below.
    const std::string path = ToneFile("tone.silk", 100);
    ASSERT_TRUE(Play(path));
    ASSERT_TRUE(PollUntil([&] { return !reports.begins.empty(); }));
    EXPECT_TRUE(reports.ends.empty());  // the idle stop said nothing
    EXPECT_GT(player->playLevel(), 1000);
    OnVoice([&] { player->stop(); });
    OnVoice([&] { player->stop(); });
    ASSERT_TRUE(PollUntil([&] { return !reports.ends.empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    korvane::av::MainThreadHelp::GetInstance()->Poll();
    EXPECT_EQ(reports.ends, (std::vector<std::pair<std::string, int32_t>>{{path, 0}}));
    EXPECT_EQ(player->playLevel(), 0);
}

TEST_F(SilkPlayerTest, CorruptFramesShortenOrEndTheBuffer) {
    struct Case {
        std::vector<int> corrupt;  // frame indices among 25
        std::vector<size_t> sizes;
    };
    // Without a bad frame, 25 frames make five buffers. With 22 bad, frames 20 and 21 give 2 x 320
    // = 640 samples before the cut, and 23 and 24 give another 640. With 20 bad, the fifth fill
    // comes back empty at once, so 21 to 24 are not played.
    const std::vector<Case> cases = {
        // Mid-buffer: that buffer is shortened and the next goes on after the frame.
        {{22}, {1600, 1600, 1600, 1600, 640, 640}},
        // At the start of a buffer that comes back while playing: the playback ends there.
        {{20}, {1600, 1600, 1600, 1600}},
        // Nothing decodable at all: the output starts with nothing to play and ends at once.
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}, {}},
    };
    const auto tone = TonePackets(25, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.corrupt.front());
        auto frames = tone;
        for (int at : c.corrupt) frames[static_cast<size_t>(at)] = kCorruptFrame;
        const std::string path = dir.File("corrupt.silk");
        WriteBytes(path, VoiceFile(frames));
        reports.begins.clear();
        reports.ends.clear();
        {
            std::lock_guard<std::mutex> guard(player->lock);
            player->sizes.clear();
        }
        ASSERT_TRUE(Play(path));
        ASSERT_TRUE(PollUntil([&] { return !reports.ends.empty(); }));
        // This holds for the last case too: the output reports its begin before it notices that no
        // buffer was filled.
        EXPECT_EQ(reports.begins, std::vector<std::string>{path});
        EXPECT_EQ(reports.ends, (std::vector<std::pair<std::string, int32_t>>{{path, 0}}));
        EXPECT_EQ(player->Sizes(), c.sizes);
    }
}

TEST_F(SilkPlayerTest, PacketsOfOtherRatesOrSeveralFramesPlayWholeWithoutOverrun) {
    struct Case {
        int packets, framesPerPacket, rate;
        std::vector<size_t> sizes;
    };
    // Sizes count samples at 16000 Hz, whatever the file's rate: 25 x 320 = 5 x 1600, 36 x 320 = 7
    // x 1600 + 320, 22 x 320 = 4 x 1600 + 640, and 3 x 320 = 960.
    const std::vector<Case> cases = {
        {25, 1, 24000, {1600, 1600, 1600, 1600, 1600}},  // 480 decoded samples would not fit
        {12, 3, 16000, {1600, 1600, 1600, 1600, 1600, 1600, 1600, 320}},
        {11, 2, 24000, {1600, 1600, 1600, 1600, 640}},
        {3, 1, 8000, {960}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.framesPerPacket << " frames per packet");
        reports.ends.clear();
        {
            std::lock_guard<std::mutex> guard(player->lock);
            player->sizes.clear();
        }
        const std::string path = ToneFile("rate.silk", c.packets, c.framesPerPacket, c.rate);
        ASSERT_TRUE(Play(path));
        ASSERT_TRUE(PollUntil([&] { return !reports.ends.empty(); }));
        EXPECT_EQ(reports.ends.back(), std::make_pair(path, 0));
        // A packet of 3 frames holds 960 samples, so the first buffer ends 640 samples into the
        // second packet. The remaining 320 must open the next buffer, or the sizes would not come
        // out full.
        EXPECT_EQ(player->Sizes(), c.sizes);
    }
}

}  // namespace
}  // namespace vyx::ptt

namespace vyx::ptt {
namespace {

TEST_F(SilkPlayerTest, AnOutputThatCannotStartReportsOneEnd) {
    // A device world without a speaker: the output unit cannot be set up.
    audio::SetSharedAudioBackend(audio::VirtualBackend::Create());
    const std::string path = ToneFile("tone.silk", 10);
    EXPECT_FALSE(Play(path));
    ASSERT_TRUE(PollUntil([&] { return !reports.ends.empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    korvane::av::MainThreadHelp::GetInstance()->Poll();
    // Exactly one end, with the start code: a failing output must not add a second one with code
    // 0.
    EXPECT_EQ(reports.ends, (std::vector<std::pair<std::string, int32_t>>{{path, kSilkPlayerStartFailed}}));
    EXPECT_TRUE(reports.begins.empty());
    EXPECT_EQ(player->playLevel(), 0);

    // The player is idle again: the next request starts afresh on a world with a speaker.
    audio::SetSharedAudioBackend(backend);
    reports.ends.clear();
    ASSERT_TRUE(Play(path));
    ASSERT_TRUE(PollUntil([&] { return !reports.ends.empty(); }));
    EXPECT_EQ(reports.begins, std::vector<std::string>{path});
    EXPECT_EQ(reports.ends, (std::vector<std::pair<std::string, int32_t>>{{path, 0}}));
}

}  // namespace
}  // namespace vyx::ptt
