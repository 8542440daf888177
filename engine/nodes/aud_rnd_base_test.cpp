/*
 * Checks the render node against a fake device that is only a byte count and a list of samples. In
 * push mode ProcessInput queues buffers and the node's render thread carries them to
 * WriteToDevice; in pull mode the test calls Callback itself and the graph is a function set on a
 * notify object. Play stands for the hardware consuming bytes. Both threads touch the device's
 * count and samples, so m_lock guards them, and waits for the render thread are polls bounded at
 * 400 steps of 5 ms.
 */
#include "engine/nodes/aud_rnd_base.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "engine/graph/test_nodes.h"
#include "engine/nodes/node_test_util.h"
#include "engine/nodes/null_audio_devices_test_util.h"
#include "engine/observer/volume_table.h"
#include "engine/os/full_path.h"

namespace {

using namespace TE;
using namespace TE::testing;

// A render device that keeps what is written as a byte count plus the written samples; the test
// plays bytes out with Play.
class RndDouble : public NullRndDevice {
public:
    RndDouble() : NullRndDevice("rnd") {}
    ~RndDouble() override {
        // Both stop calls run here, push pair then pull pair, because the render thread calls the
        // device overrides and m_lock of this class, which are gone once the base destructors run.
        // A test that leaves early through ASSERT is covered too.
        StopParser();
        BeforeStopParser();
    }
    int StartDevice() override {
        std::lock_guard guard(m_lock);
        // Keeps the fill level at the moment of the start, which shows how much was written
        // beforehand; -1 means never started.
        m_nStartedWith = m_nBuffered;
        m_bStarted = true;
        return 0;
    }
    int WriteToDevice(uint8_t* data, int bytes, int* written) override {
        std::lock_guard guard(m_lock);
        const auto* s = reinterpret_cast<const int16_t*>(data);
        m_written.insert(m_written.end(), s, s + bytes / 2);
        m_nBuffered += bytes;
        *written = bytes;
        return 0;
    }
    bool CanWriteDevice() override {
        std::lock_guard guard(m_lock);
        // Room for five 20 ms frames of 48 kHz stereo: the fifth is let in at 15360 bytes, and at
        // 19200 the device counts as full.
        return m_nBuffered < 19200;
    }
    int GetBufferedSize() override {
        std::lock_guard guard(m_lock);
        return m_nBuffered;
    }
    void Play(int bytes) {
        std::lock_guard guard(m_lock);
        // Stops at 0, so a test may play far more than is buffered to empty the device.
        m_nBuffered = std::max(0, m_nBuffered - bytes);
    }
    // The subclass's render callback: one device buffer from the graph.
    int Callback(uint8_t* dst, int bytes) { return FillFromGraph(dst, bytes); }

    std::mutex m_lock;
    std::vector<int16_t> m_written;
    int m_nBuffered = 0;
    int m_nStartedWith = -1;
    // Atomic because the tests poll it without taking m_lock.
    std::atomic<bool> m_bStarted{false};
};

TEST(AudRndBase, VolumeFollowsTheTableAndUnityIsSkipped) {
    RndDouble rnd;
    ASSERT_EQ(rnd.SetInputType(0, Pcm16(48000, 2)), 0);
    // 250 lies past the top of the range and must give the same gain as 200.
    const struct {
        uint32_t volume;
        float gain;
    } cases[] = {{0, 0.0f},       {100, 1.0f},      {101, 1.013911f},
                 {99, 0.966051f}, {200, 3.981072f}, {250, 3.981072f}};
    for (const auto& c : cases) {
        rnd.SetDevVol(c.volume);
        EXPECT_FLOAT_EQ(rnd.GetGain(), c.gain) << c.volume;
    }
    for (uint32_t v = 0; v <= 200; ++v) {
        rnd.SetDevVol(v);
        // 999 is no valid volume, so a call that leaves the output untouched fails the comparison.
        uint32_t back = 999;
        ASSERT_EQ(rnd.GetDevVol(&back), 0);
        EXPECT_EQ(back, v);
    }
    // Gain 1.0 leaves samples alone, 99 and 0 scale them.
    const int16_t pcm[] = {10000, -10000};
    for (const auto& [volume, expect] : {std::pair{100u, 10000}, {99u, 9660}, {0u, 0}}) {
        // The gain works in place, so each volume needs a fresh buffer. At 99, 10000 * 0.966051 is
        // 9660.5, and the tolerance of 1 accepts either rounding.
        CRefPtr<CDatBuf> buf = SampleBuf(pcm);
        rnd.SetDevVol(volume);
        EXPECT_EQ(rnd.ApplyDigitalGain(buf), 0);
        EXPECT_NEAR(SamplesOf(buf)[0], expect, 1) << volume;
        EXPECT_NEAR(SamplesOf(buf)[1], -expect, 1) << volume;
    }
    EXPECT_EQ(rnd.ApplyDigitalGain(nullptr), static_cast<int>(0xFFFFFFFF));
    EXPECT_EQ(rnd.GetDevVol(nullptr), static_cast<int>(0xFFFFFFFF));
}

TEST(AudRndBase, TypesModesAndRequirements) {
    RndDouble rnd;
    CParStrmType* t = nullptr;
    // AUDR_TYPES has ten entries, so index 10 is the first one past the end.
    EXPECT_EQ(rnd.GetInputType(0, 10, &t), 3);
    EXPECT_EQ(rnd.GetInputType(1, 0, &t), static_cast<int>(0x80000002));
    EXPECT_EQ(rnd.SetInputType(0, Pcm16(22050, 2)), static_cast<int>(0xFFFFFFFF));
    EXPECT_EQ(rnd.SetInputType(0, PcmType(48000, 2)), 0);  // a plain PCM type is accepted
    int mode = 0;
    EXPECT_EQ(rnd.GetInputStreamMode(0, 0, &mode), 0);
    EXPECT_EQ(mode, STREAM_MODE_PULL);
    EXPECT_EQ(rnd.GetInputStreamMode(0, 1, &mode), 0);
    EXPECT_EQ(mode, STREAM_MODE_PUSH);
    EXPECT_EQ(rnd.GetInputStreamMode(0, 2, &mode), 3);
    ParBufReq_t req{};
    ASSERT_EQ(rnd.GetInputBufReq(0, &req), 0);
    // 48000 samples * 2 channels * 2 bytes * 0.02 s = 3840 bytes; 50 such frames make the full
    // second, so this device's own queue takes no frame off the count.
    EXPECT_EQ(req.nSize, 3840);
    EXPECT_EQ(req.nCount, 50);
    EXPECT_EQ(rnd.GetParserFlags(), 38u);
}

TEST(AudRndBase, ClockNeverGoesBack) {
    RndDouble rnd;
    ASSERT_EQ(rnd.SetInputType(0, Pcm16(48000, 2)), 0);
    ASSERT_EQ(rnd.SetInputStreamMode(0, STREAM_MODE_PUSH), 0);
    ASSERT_EQ(rnd.StartParser(), 0);
    std::vector<int16_t> pcm(1920, 5);
    for (int i = 0; i < 5; ++i) {
        CRefPtr<CDatBuf> buf = SampleBuf(pcm);
        // Time stamps count 100 ns units, so 200000 is the 20 ms that each buffer of 1920 stereo
        // samples lasts.
        buf->m_llTS = i * 200000;
        rnd.ProcessInput(0, buf);
    }
    // Started, and all five buffers written to the device (the render thread writes them after it
    // reports the start).
    const auto writtenSamples = [&] {
        std::lock_guard guard(rnd.m_lock);
        return rnd.m_written.size();
    };
    for (int i = 0; i < 400 && !(rnd.m_bStarted && writtenSamples() >= 5 * pcm.size()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(rnd.m_bStarted);
    ASSERT_GE(writtenSamples(), 5 * pcm.size());
    long long first = 0, second = 0;
    // The five buffers hold 100 ms. While all of it is still buffered no stream time has been
    // played; taking out 3840 bytes accounts for 20 ms.
    rnd.Play(3840);
    // The render thread moves the clock's base just after each write returns: the last one may
    // still be on its way. A read before it gives the earlier time, which the clock may keep.
    for (int i = 0; i < 400 && first <= 0; ++i) {
        rnd.GetClockTime(&first, nullptr);
        if (first <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(first, 0);
    // The device buffer grows without new stream time: the clock holds.
    std::vector<uint8_t> extra(3840);
    int written = 0;
    // Writing to the device directly bypasses WriteBuffer, so 20 ms are added to the fill level
    // while the base time stays put.
    rnd.WriteToDevice(extra.data(), 3840, &written);
    rnd.GetClockTime(&second, nullptr);
    EXPECT_EQ(second, first);
    // Two frames: the first cancels the extra write above, the second moves the clock past its
    // held value.
    rnd.Play(7680);
    rnd.GetClockTime(&second, nullptr);
    EXPECT_GT(second, first);
}

TEST(AudRndBase, PushEndOfStreamBeforeThresholdStillStartsAndPlaysTheQueuedAudio) {
    EngineLogCapture log;
    RndDouble rnd;
    ASSERT_EQ(rnd.SetInputType(0, Pcm16(16000, 1)), 0);
    ASSERT_EQ(rnd.SetInputStreamMode(0, STREAM_MODE_PUSH), 0);
    EXPECT_EQ(rnd.AfterStartParser(), 0);  // the pull pair does nothing in push mode
    EXPECT_FALSE(rnd.IsDevStarted());
    ASSERT_EQ(rnd.StartParser(), 0);
    // 320 mono samples are 640 bytes or 20 ms, well short of the 1920 byte threshold, so only the
    // end of stream can bring about the start.
    std::vector<int16_t> pcm(320, 1234);
    CRefPtr<CDatBuf> frame = SampleBuf(pcm);
    rnd.ProcessInput(0, frame);
    CRefPtr<CDatBuf> eos = SampleBuf({}, DBF_EOS);
    rnd.ProcessInput(0, eos);
    EXPECT_EQ(rnd.ProcessInput(0, frame), 0);  // ignored after the end of stream
    for (int i = 0; i < 400 && !rnd.m_bStarted; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(rnd.m_bStarted);
    {
        // The lock must end with this block: Play and the render thread's writes take the same
        // non-recursive mutex.
        std::lock_guard guard(rnd.m_lock);
        ASSERT_GE(rnd.m_written.size(), 320u);
        EXPECT_EQ(rnd.m_written[0], 1234);
        EXPECT_EQ(rnd.m_written[319], 1234);
        EXPECT_GT(rnd.m_nStartedWith, 1920);  // padded past the 60 ms threshold
    }
    rnd.Play(1 << 20);
    // Once the device has drained, the render thread reaches STOPPED by itself, with no StopParser
    // call.
    for (int i = 0; i < 400 && rnd.GetState() != CAudRndBase::STOPPED; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(rnd.GetState(), CAudRndBase::STOPPED);
    // Throws away what was logged so far, so the search below sees only the lines of
    // BeforeStopParser.
    EngineLogCapture::Take();
    EXPECT_EQ(rnd.BeforeStopParser(), 0);
    const auto lines = EngineLogCapture::Take();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("m_nARBStrmMode != PAR_STRM_MODE_PULL") != l.npos;
    }));
}

// Supplies 20 ms of 48 kHz mono per pull as a ramp that runs on across calls, so a lost or
// repeated sample shows up as a wrong value.
int PullFrames(int, CDatBuf* buf) {
    static int16_t next = 0;
    auto* s = reinterpret_cast<int16_t*>(buf->m_pBlk->GetData());
    for (int i = 0; i < 960; ++i) s[i] = static_cast<int16_t>(next + i);
    next = static_cast<int16_t>(next + 960);
    buf->m_nLength = 1920;
    return 0;
}

TEST(AudRndBase, PullFillKeepsTheRestOfABufferForTheNextCallback) {
    RndDouble rnd;
    ASSERT_EQ(rnd.SetInputType(0, Pcm16(48000, 1)), 0);
    RecordingNotify notify;
    notify.m_pull = &PullFrames;
    rnd.SetParserNotify(&notify);
    ASSERT_EQ(rnd.AfterStartParser(), 0);  // pull mode
    EXPECT_TRUE(rnd.IsDevStarted());
    std::vector<int16_t> out(700);
    std::vector<int16_t> all;
    // 1400 does not divide the 1920 bytes of a pull. The leftovers after the callbacks are 520,
    // 1040, 1560 and 160 bytes; the fourth is served without a pull.
    for (int cb = 0; cb < 4; ++cb) {
        ASSERT_EQ(rnd.Callback(reinterpret_cast<uint8_t*>(out.data()), 1400), 1400);
        all.insert(all.end(), out.begin(), out.end());
    }
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], static_cast<int16_t>(i)) << i;
    // A failed pull ends the fill of that callback; the leftover still plays.
    notify.m_pull = nullptr;
    // Three pulls gave 5760 bytes and four callbacks used 5600, so 160 remain to be returned.
    EXPECT_EQ(rnd.Callback(reinterpret_cast<uint8_t*>(out.data()), 1400), 3 * 1920 - 4 * 1400);
    // The test never calls UpdateMeter, so a value above 0 shows that filling feeds the meter.
    EXPECT_GT(rnd.GetDevMeter(), 0);
    EXPECT_EQ(rnd.BeforeStopParser(), 0);
    EXPECT_FALSE(rnd.IsDevStarted());
}

}  // namespace

namespace {

TEST(AudRndBase, VolumeDumpsWithTheSwitchFile) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("vyx_rnd_dump_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    ::setenv("VYX_DEBUG_DUMPS", "1", 1);
    char path[512];
    ASSERT_NE(GetFullPath(FULL_PATH_DOCUMENTS, "dumpvol.config", path, sizeof(path)), nullptr);
    // The temporary stream closes at the end of the statement, so the switch file exists before
    // StartParser looks for it.
    std::ofstream(path).put('x');
    {
        // The node lives in its own block so that it is destroyed, and its dump files closed,
        // before their sizes and contents are read.
        RndDouble rnd;
        ASSERT_EQ(rnd.SetInputType(0, Pcm16(16000, 1)), 0);
        rnd.SetDevVol(0);
        rnd.StartParser();  // pull mode: only the dump set-up
        const int16_t pcm[] = {1000, -1000};
        CRefPtr<CDatBuf> buf = SampleBuf(pcm);
        rnd.ApplyDigitalGain(buf);
    }
    ASSERT_NE(GetFullPath(FULL_PATH_DEBUG_DUMP, "beforeVolAdjust_16000_1.pcm", path, sizeof(path)), nullptr);
    // Two 16-bit samples make 4 bytes.
    EXPECT_EQ(fs::file_size(path), 4u);
    ASSERT_NE(GetFullPath(FULL_PATH_DEBUG_DUMP, "afterVolAdjust_16000_1.pcm", path, sizeof(path)), nullptr);
    std::ifstream after(path, std::ios::binary);
    // Starts at 1 so that a failed read cannot pass for silence.
    int16_t first = 1;
    after.read(reinterpret_cast<char*>(&first), 2);
    EXPECT_EQ(first, 0);  // volume 0 silences
    ::unsetenv("VYX_DEBUG_DUMPS");
    fs::remove_all(root);
}

}  // namespace
