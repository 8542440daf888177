/*
 * Drives the voice-message engine through a device double and compares its answers, the sink's
 * reports and the files on disk. A test sets the double's answers in devices.shared, hands over
 * frames with Feed, and finds the engine's device with devices.Of to read its counters or send an
 * end through its channel. Unless endOnStop is cleared, the double reports the capture end during
 * StopRecord, so the sink can be checked right after it. One captured frame is 20 ms and 32 bytes,
 * after a 9-byte file header.
 */
#include "ptt/av_ptt_audio_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "ptt/ptt_device_double.h"
#include "ptt/ptt_test_util.h"

namespace vyx::ptt {
namespace {

using testing::Bytes;
using testing::CapturedFrame;
using testing::DeviceFactoryScope;
using testing::EngineSink;
using testing::ReadBytes;
using testing::ScratchDir;
using testing::VoiceFile;
using testing::WriteBytes;

// Members are destroyed in reverse order, so engine must stay last: its destructor closes an open
// recording file and destroys the devices while the sink, the directory and the device factory
// still exist.
class AudioEngineTest : public ::testing::Test {
protected:
    void SetUp() override { engine.Init(&sink); }
    // Hands count frames to the engine as the capture device would.
    void Feed(int count, uint8_t fill = 0x11) {
        // A captured frame is a 2-byte length and 30 payload bytes equal to fill, so a distinct
        // fill shows which frames got through.
        const Bytes frame = CapturedFrame(fill);
        for (int i = 0; i < count; ++i)
            engine.OnCaptureData(kAudioDataEncodedFrame, frame.data(), frame.size());
    }
    DeviceFactoryScope devices;
    ScratchDir dir;
    EngineSink sink;
    AVPTTAudioEngine engine;
};

TEST_F(AudioEngineTest, RefusalsLeaveTheEngineIdleAndTheRunningRecordingAlone) {
    EXPECT_EQ(engine.StopRecord(false), kPttErrNotRecording);
    EXPECT_EQ(engine.StopRecord(true), kPttErrNotRecording);
    EXPECT_EQ(engine.PauseRecording(), kPttErrNotRecording);
    EXPECT_EQ(engine.ResumeRecording(), kPttErrNotRecording);

    EXPECT_EQ(engine.RecordToFile("", 58000), kPttErrEmptyRecordPath);
    EXPECT_FALSE(engine.IsRecording());
    EXPECT_EQ(devices.Made(), 0u);  // refused before any device is made
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("")));

    const std::string path = dir.File("a.silk");
    ASSERT_EQ(engine.RecordToFile(path, 58000), 0);
    EXPECT_EQ(devices.Of(kStreamModeCapture)->inGain, 100);
    EXPECT_EQ(engine.RecordToFile(dir.File("b.silk"), 58000), kPttErrRecording);
    EXPECT_FALSE(std::filesystem::exists(dir.File("b.silk")));
    EXPECT_EQ(engine.PauseRecording(), 0);
    EXPECT_EQ(engine.PauseRecording(), kPttErrAlreadyInState);
    EXPECT_EQ(engine.ResumeRecording(), 0);
    EXPECT_EQ(engine.ResumeRecording(), kPttErrAlreadyInState);
    // 50 frames of 20 ms make 1000 ms, exactly the default minimum. The resume has to come first:
    // paused frames are not counted, and the end would then be 4103.
    Feed(50);
    EXPECT_EQ(engine.StopRecord(false), 0);
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].code, 0);
    EXPECT_EQ(sink.records[0].path, path);
    EXPECT_FALSE(engine.IsRecording());
    EXPECT_EQ(devices.Of(kStreamModeCapture)->uninits, 1);
}

TEST_F(AudioEngineTest, DeviceFailuresAnswer4098AndLeaveNoFile) {
    const std::string path = dir.File("a.silk");
    devices.shared.startRecordingResult = 4100;
    EXPECT_EQ(engine.RecordToFile(path, 58000), kPttErrNoDevice);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(engine.IsRecording());
    EXPECT_EQ(devices.Of(kStreamModeCapture)->uninits, 1);

    // A device error after the start arrives as the end: under the minimum it becomes 4103.
    devices.shared.startRecordingResult = 0;
    ASSERT_EQ(engine.RecordToFile(path, 58000), 0);
    Feed(3);
    devices.Of(kStreamModeCapture)->channel->OnCaptureDataOK(4100, false);
    // The one report belongs to the second recording: the failed start answered through its return
    // code and sent nothing to the sink.
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].code, kPttErrTooShort);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(AudioEngineNoDeviceTest, AFailingInitGivesNoDevice) {
    DeviceFactoryScope devices;
    devices.shared.initResult = 1;
    ScratchDir dir;
    AVPTTAudioEngine engine;
    EXPECT_EQ(engine.RecordToFile(dir.File("a.silk"), 58000), kPttErrNoDevice);
    EXPECT_FALSE(std::filesystem::exists(dir.File("a.silk")));
    WriteBytes(dir.File("p.silk"), VoiceFile({}));
    EXPECT_EQ(engine.StartPlayback(dir.File("p.silk"), 0, 0), kPttErrNoDevice);
}

// No DeviceFactoryScope is created here, so Create gives the base device. The engine turns its
// refusal into 4098.
TEST(AudioEngineNoDeviceTest, TheBaseDeviceAnswersNotImplemented) {
    IPTTAudioDevice* device = IPTTAudioDevice::Create();
    int32_t peak = 7;
    EXPECT_EQ(device->Init(kStreamModeCapture, nullptr), kPttErrNotImplemented);
    EXPECT_EQ(device->StartRecording(), kPttErrNotImplemented);
    EXPECT_EQ(device->StartPlayback("x", 0, 0), kPttErrNotImplemented);
    EXPECT_EQ(device->GetDynamicOutVol(&peak), kPttErrNotImplemented);
    IPTTAudioDevice::Destroy(device);
    IPTTAudioDevice::Destroy(nullptr);
    // Without a platform device the engine cannot record.
    ScratchDir dir;
    AVPTTAudioEngine engine;
    EXPECT_EQ(engine.RecordToFile(dir.File("a.silk"), 58000), kPttErrNoDevice);
}

TEST_F(AudioEngineTest, MaximumTimeIsReportedFromItsFrameOn) {
    struct Case {
        int32_t maxMs;
        int framesBefore;  // frames that do not reach it
        int32_t firstMs;
    };
    // The limit counts whole seconds: 58000 ms is 58 s, first reached by frame 2900 (2899 * 20 =
    // 57980). 999 ms gives 0 s, so the first frame already reports, at 20 ms. 1999 ms gives 1 s,
    // reached by frame 50 at 1000 ms.
    for (const Case c : {Case{58000, 2899, 58000}, Case{999, 0, 20}, Case{1999, 49, 1000}}) {
        SCOPED_TRACE(c.maxMs);
        sink.maxTimes.clear();
        const std::string path = dir.File("max.silk");
        ASSERT_EQ(engine.RecordToFile(path, c.maxMs), 0);
        Feed(c.framesBefore);
        EXPECT_TRUE(sink.maxTimes.empty());
        // The engine does not stop by itself at the limit: the second frame is reported again, 20
        // ms later.
        Feed(2);
        ASSERT_EQ(sink.maxTimes.size(), 2u);
        EXPECT_EQ(sink.maxTimes[0].path, path);
        EXPECT_EQ(sink.maxTimes[0].ms, c.firstMs);
        EXPECT_EQ(sink.maxTimes[1].ms, c.firstMs + 20);
        engine.StopRecord(true);
    }
}

TEST_F(AudioEngineTest, MinimumLengthDecidesBetweenTheFileAnd4103) {
    struct Case {
        int frames;
        int pausedFrames;  // fed while paused: neither written nor counted
        int32_t code;
    };
    // The minimum is 1000 ms: 49 frames (980 ms) fail and 50 frames (1000 ms) pass, so equal is
    // enough. In the third case 55 frames are fed but only 45 count, which makes 900 ms.
    for (const Case c :
         {Case{49, 0, kPttErrTooShort}, Case{50, 0, 0}, Case{45, 10, kPttErrTooShort}, Case{50, 7, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.frames << " frames, " << c.pausedFrames << " paused");
        sink.records.clear();
        const std::string path = dir.File("min.silk");
        ASSERT_EQ(engine.RecordToFile(path, 58000), 0);
        Feed(c.frames / 2, 0x21);
        engine.PauseRecording();
        // The fill differs from the recorded 0x21, so a paused frame that reached the file would
        // break the byte comparison.
        Feed(c.pausedFrames, 0x99);
        engine.ResumeRecording();
        Feed(c.frames - c.frames / 2, 0x21);
        ASSERT_EQ(engine.StopRecord(false), 0);
        ASSERT_EQ(sink.records.size(), 1u);
        EXPECT_EQ(sink.records[0].code, c.code);
        if (c.code != 0) {
            EXPECT_FALSE(std::filesystem::exists(path));
            continue;
        }
        std::vector<Bytes> frames(static_cast<size_t>(c.frames), Bytes(30, 0x21));
        EXPECT_EQ(ReadBytes(path), VoiceFile(frames));
        EXPECT_EQ(engine.GetVoiceFileDuration(path), c.frames * 20);
        // Nine header bytes, then 2 + 30 bytes a frame: 50 frames give 1609.
        EXPECT_EQ(engine.GetVoiceFileSize(path), 9u + 32u * static_cast<uint32_t>(c.frames));
    }
    // The too-short mark is only cleared by a frame: with no minimum, one frame is enough and none
    // is still too short.
    engine.SetMinRecordTime(0);
    for (int frames : {0, 1}) {
        ASSERT_EQ(engine.RecordToFile(dir.File("zero.silk"), 58000), 0);
        Feed(frames, 0x21);
        engine.StopRecord(false);
        EXPECT_EQ(sink.records.back().code, frames == 0 ? kPttErrTooShort : 0);
    }
    EXPECT_EQ(ReadBytes(dir.File("zero.silk")), VoiceFile({Bytes(30, 0x21)}));
}

TEST_F(AudioEngineTest, StreamingModelForwardsWrittenFramesUntilACancel) {
    devices.shared.endOnStop = false;  // the device ends a little after the stop
    const std::string path = dir.File("s.silk");
    ASSERT_EQ(engine.RecordToFile(path, 58000, kRecordModelFile), 0);
    Feed(3);
    EXPECT_TRUE(sink.forwarded.empty());
    engine.StopRecord(false);
    // The end is sent by hand because the double holds it back. Until it arrives the engine counts
    // as recording, and the next RecordToFile would answer 4099.
    devices.Of(kStreamModeCapture)->channel->OnCaptureDataOK(0, false);

    sink.records.clear();
    ASSERT_EQ(engine.RecordToFile(path, 58000, kRecordModelStreaming), 0);
    Feed(2, 0x31);
    engine.PauseRecording();
    Feed(1, 0x32);
    engine.ResumeRecording();
    Feed(1, 0x33);
    // Two frames before the pause and one after it: the 0x32 frame fed while paused is missing, so
    // index 2 holds 0x33.
    ASSERT_EQ(sink.forwarded.size(), 3u);
    EXPECT_EQ(sink.forwarded[0], CapturedFrame(0x31));  // the frame alone, no file header
    EXPECT_EQ(sink.forwarded[2], CapturedFrame(0x33));
    ASSERT_EQ(engine.StopRecord(true), 0);
    Feed(2, 0x34);  // still written until the device ends, never forwarded
    EXPECT_EQ(sink.forwarded.size(), 3u);
    EXPECT_TRUE(engine.IsRecording());
    devices.Of(kStreamModeCapture)->channel->OnCaptureDataOK(0, false);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(sink.records.empty());
}

TEST_F(AudioEngineTest, FramesRacingTheEndOfTheRecordingLeaveWholeFrames) {
    // The voice thread writes frames while the caller's thread stops the recording and the device's
    // end closes the file: the file holds the header and whole frames only, and one end per recording.
    engine.SetMinRecordTime(0);
    const std::string path = dir.File("race.silk");
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        sink.records.clear();
        ASSERT_EQ(engine.RecordToFile(path, 58000), 0);
        // One frame before the thread starts clears the too-short mark, so even an immediate stop
        // ends with code 0 and at least 41 bytes.
        Feed(1);
        std::thread voice([&] { Feed(300); });
        // The delay runs through 0, 200, 400, 600 and 800 microseconds, so the stop meets the
        // voice thread at different points.
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
        EXPECT_EQ(engine.StopRecord(false), 0);
        // Joined before the checks so that no late frame arrives while the file is read, or strays
        // into the next round's recording.
        voice.join();
        ASSERT_EQ(sink.records.size(), 1u);
        EXPECT_EQ(sink.records[0].code, 0);
        const Bytes bytes = ReadBytes(path);
        ASSERT_GE(bytes.size(), 9u + 32u);
        EXPECT_EQ((bytes.size() - 9) % 32, 0u);
        EXPECT_EQ(engine.GetVoiceFileDuration(path), static_cast<int32_t>((bytes.size() - 9) / 32 * 20));
    }
}

TEST_F(AudioEngineTest, LevelsScaleThePeakTo100) {
    EXPECT_EQ(engine.GetRecordingLevel(), 0);  // no device yet
    EXPECT_EQ(engine.GetPlayingLevel(), 0);
    ASSERT_EQ(engine.RecordToFile(dir.File("l.silk"), 58000), 0);
    struct Case {
        int32_t peak, level;
    };
    // The expected levels are peak * 100 / 32767 rounded down: 32766 gives 99.99 and so 99, 327
    // gives 0.998 and so 0, 328 gives 1.001 and so 1. A peak of 32768, the magnitude of the lowest
    // 16-bit sample, must still give 100.
    for (const Case c : {Case{32768, 100}, Case{32767, 100}, Case{32766, 99}, Case{16384, 50}, Case{327, 0},
                         Case{328, 1}, Case{0, 0}}) {
        devices.shared.peak = c.peak;
        EXPECT_EQ(engine.GetRecordingLevel(), c.level) << c.peak;
    }
    engine.StopRecord(true);
}

TEST_F(AudioEngineTest, PlaybackChecksThePathThenDrivesTheDevice) {
    EXPECT_EQ(engine.StartPlayback("", 0, 0), kPttErrEmptyPlayPath);
    EXPECT_EQ(engine.StartPlayback(dir.File("missing.silk"), 0, 0), kPttErrPlayFileMissing);
    EXPECT_EQ(devices.Made(), 0u);

    const std::string path = dir.File("p.silk");
    WriteBytes(path, VoiceFile({Bytes(30, 1)}));
    engine.SetPlayingGain(150);
    ASSERT_EQ(engine.StartPlayback(path, 1, 7), 0);
    auto* device = devices.Of(kStreamModePlayback);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->playedPath, path);
    EXPECT_EQ(device->lastVoiceType, 7);
    EXPECT_EQ(device->outGain, 150);
    engine.SetPlayingGain(80);
    EXPECT_EQ(device->outGain, 80);
    EXPECT_EQ(engine.GetPlayingGain(), 80);
    EXPECT_EQ(engine.StopPlayback(), 0);
    EXPECT_EQ(device->playbackStops, 1);
    // StopPlayback only asks the device to stop. The sink hears of it when the device sends this
    // end, which also makes the next StopPlayback a no-op.
    device->channel->OnPlayDataOK(false, true, 0);
    ASSERT_EQ(sink.plays.size(), 1u);
    EXPECT_EQ(sink.plays[0], path);
    EXPECT_EQ(engine.StopPlayback(), 0);  // not playing: the device is left alone
    EXPECT_EQ(device->playbackStops, 1);

    devices.shared.startPlaybackResult = -1;
    // Device answers are not treated alike: -1 becomes 20481 and the device is stopped without a
    // StopPlayback call, while 1101 below comes back unchanged.
    EXPECT_EQ(engine.StartPlayback(path, 0, 0), kPttErrPlayRefused);
    EXPECT_EQ(device->playbackStops, 2);
    devices.shared.startPlaybackResult = 1101;
    EXPECT_EQ(engine.StartPlayback(path, 0, 0), 1101);
}

TEST_F(AudioEngineTest, DurationAndSizeOfFiles) {
    struct Case {
        Bytes bytes;
        int32_t ms;
    };
    // Five bytes are shorter than the 9-byte header, so the duration is 0 while the size is still
    // 5. Payloads need not be 30 bytes: two of 40 make 9 + 2 * 42 = 93 bytes and 40 ms.
    const std::vector<Case> cases = {
        {Bytes{'#', '!', 'S', 'I', 'L'}, 0},
        {VoiceFile({Bytes(40, 1), Bytes(40, 2)}), 40},
        {Bytes{}, 0},
    };
    for (const Case& c : cases) {
        WriteBytes(dir.File("d.silk"), c.bytes);
        EXPECT_EQ(engine.GetVoiceFileDuration(dir.File("d.silk")), c.ms);
        EXPECT_EQ(engine.GetVoiceFileSize(dir.File("d.silk")), c.bytes.size());
    }
    EXPECT_EQ(engine.GetVoiceFileDuration(dir.File("none")), 0);
    EXPECT_EQ(engine.GetVoiceFileSize(dir.File("none")), 0u);
}

}  // namespace
}  // namespace vyx::ptt
