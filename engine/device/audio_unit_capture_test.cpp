#include "engine/device/audio_unit_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "engine/device/device_test_util.h"
#include "engine/graph/par_ctx.h"
#include "engine/nodes/node_test_util.h"
#include "engine/observer/data_observer.h"
#include "platform/audio/pulse_backend.h"
#include "testing/pulse_daemon.h"
#include "testing/tone_level.h"

namespace audio = vyx::platform::audio;
using device_test::DeviceWorld;
using device_test::LogCollector;

namespace {

constexpr int kFrameBytes = 1920;  // 20 ms of mono 16-bit audio at 48000 Hz

// Hands bytes to the node the way the device unit's input callback does.
void Deliver(TE::CAudioUnitCapture& node, std::vector<uint8_t> bytes) {
    ZoftAudioBufferList list{1, {{1, static_cast<uint32_t>(bytes.size()), bytes.data()}}};
    uint32_t flags = 0;
    node.AUCallbackHandler(&flags, nullptr, 1, static_cast<uint32_t>(bytes.size() / 2), &list, false);
}

// Runs the capture thread's rounds until `frames` frames arrived (or 5 s passed); returns the PCM.
std::vector<int16_t> CaptureFrames(TE::CAudioUnitCapture& node, int frames) {
    std::vector<int16_t> pcm;
    std::vector<uint8_t> frame(kFrameBytes);
    int got = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got < frames && std::chrono::steady_clock::now() < end) {
        node.GetCapEvent()->Wait(500);
        int delay = 0;
        uint32_t flags = 0;
        uint64_t ts = 0;
        while (got < frames &&
               node.FillBuffer(frame.data(), kFrameBytes, &flags, &delay, ts) == kFrameBytes) {
            const auto* s = reinterpret_cast<const int16_t*>(frame.data());
            pcm.insert(pcm.end(), s, s + kFrameBytes / 2);
            ++got;
        }
    }
    return pcm;
}

// The node with the capture base's stop request reachable.
struct StoppableCapture : TE::CAudioUnitCapture {
    void RequestStop() { m_bStop = true; }
};

TEST(AudioUnitCaptureTest, FirstDeliveryDropsTheBacklogAndOtherSizesAreRefused) {
    DeviceWorld world(audio::VirtualBackend::CreateWithDefaults());
    LogCollector log;
    auto node = std::make_unique<StoppableCapture>();
    ASSERT_EQ(node->InitCapture(), 0);
    std::vector<uint8_t> frame(kFrameBytes);
    int delay = 7;
    uint32_t flags = 0;
    uint64_t ts = 0;
    EXPECT_EQ(node->FillBuffer(frame.data(), kFrameBytes, &flags, &delay, ts), 0);  // nothing yet
    EXPECT_EQ(delay, 0);

    Deliver(*node, std::vector<uint8_t>(4000, 1));
    EXPECT_EQ(node->GetDeviceBufSize(), 4000);
    EXPECT_EQ(node->FillBuffer(frame.data(), kFrameBytes, &flags, &delay, ts), kFrameBytes);
    EXPECT_EQ(frame[0], 1);
    EXPECT_EQ(node->GetDeviceBufSize(), 0);  // the other 2080 bytes went

    // Later deliveries keep their backlog.
    Deliver(*node, std::vector<uint8_t>(4000, 2));
    EXPECT_EQ(node->FillBuffer(frame.data(), kFrameBytes, &flags, &delay, ts), kFrameBytes);
    EXPECT_EQ(node->GetDeviceBufSize(), 4000 - kFrameBytes);

    EXPECT_EQ(node->FillBuffer(frame.data(), 960, &flags, &delay, ts), 0);
    EXPECT_EQ(log.Count("nLen 960 is Not match 1920\n"), 1);

    // The capture base's stop request makes the callback store nothing.
    node->RequestStop();
    Deliver(*node, std::vector<uint8_t>(960, 3));
    EXPECT_EQ(node->GetDeviceBufSize(), 4000 - kFrameBytes);

    EXPECT_EQ(node->UninitCapture(), 0);
}

TEST(AudioUnitCaptureTest, WithATapOnBlocksAreStoredInTenMillisecondChunks) {
    DeviceWorld world(audio::VirtualBackend::CreateWithDefaults());
    TE::CZOFTDataObserver* observer = TE::CZOFTDataObserver::CreateInstance();
    std::unique_ptr<TE::CAudioUnitCapture> node(TE::CAudioUnitCapture::Create());
    ASSERT_EQ(node->InitCapture(), 0);
    Deliver(*node, std::vector<uint8_t>(2048, 1));  // 1024 frames in one piece
    EXPECT_EQ(node->GetDeviceBufSize(), 2048);
    ASSERT_EQ(observer->enable(6, true), 0);
    ASSERT_TRUE(observer->isenable(6));
    Deliver(*node, std::vector<uint8_t>(2048, 2));  // two chunks; 128 bytes wait
    EXPECT_EQ(node->GetDeviceBufSize(), 2048 + 1920);
    Deliver(*node, std::vector<uint8_t>(2048, 3));  // 128 + 2048 bytes: two more chunks, 256 wait
    EXPECT_EQ(node->GetDeviceBufSize(), 2048 + 3840);
    node->UninitCapture();
    TE::CZOFTDataObserver::DestroyInstance();
}

// Captured audio reaches the loopback point's ring in 20 ms frames while the point is on and the
// engine runs; the loopback figure the engine reports is that ring's fill.
TEST(AudioUnitCaptureTest, CapturedAudioFillsTheLoopbackRingWhileItIsOn) {
    DeviceWorld world(audio::VirtualBackend::CreateWithDefaults());
    TE::CZOFTDataObserver* observer = TE::CZOFTDataObserver::CreateInstance();
    observer->StartTickThread();
    std::unique_ptr<TE::CAudioUnitCapture> node(TE::CAudioUnitCapture::Create());
    ASSERT_EQ(node->InitCapture(), 0);
    AudioUnitGenericImpl* unit = GetSharedAudioUnitGenericInstance();
    ASSERT_EQ(unit->GetCapSr(), 48000);
    const int frame = 48000 * unit->GetCapCh() / 25;
    Deliver(*node, std::vector<uint8_t>(static_cast<size_t>(frame), 1));
    EXPECT_EQ(observer->GetRingbufBuffedSize(TE::eLoopback), 0) << "the point is off";

    ASSERT_EQ(observer->enable(TE::eLoopback, true), 0);
    Deliver(*node, std::vector<uint8_t>(static_cast<size_t>(frame / 2), 2));
    EXPECT_EQ(observer->GetRingbufBuffedSize(TE::eLoopback), 0) << "half a frame waits";
    Deliver(*node, std::vector<uint8_t>(static_cast<size_t>(frame), 3));
    const int one = observer->GetRingbufBuffedSize(TE::eLoopback);
    EXPECT_GT(one, 0) << "one whole frame";
    Deliver(*node, std::vector<uint8_t>(static_cast<size_t>(frame / 2), 4));
    EXPECT_EQ(observer->GetRingbufBuffedSize(TE::eLoopback), 2 * one);

    observer->SetEnginePause(true);
    Deliver(*node, std::vector<uint8_t>(static_cast<size_t>(frame) * 2, 5));
    EXPECT_EQ(observer->GetRingbufBuffedSize(TE::eLoopback), 2 * one) << "paused";
    observer->SetEnginePause(false);
    node->UninitCapture();
    observer->StopTickThread();
    TE::CZOFTDataObserver::DestroyInstance();
}

TEST(AudioUnitCaptureTest, TypesFollowTheUnitAndGainTruncatesTowardZero) {
    DeviceWorld world(audio::VirtualBackend::CreateWithDefaults());
    std::unique_ptr<TE::CAudioUnitCapture> node(TE::CAudioUnitCapture::Create());
    ASSERT_EQ(node->InitCapture(), 0);
    TE::CParStrmType* raw = nullptr;
    ASSERT_EQ(node->GetOutputType(0, 0, &raw), 0);
    TE::CRefPtr<TE::CPCMStrmType> type;
    type.Attach(static_cast<TE::CPCMStrmType*>(raw));
    EXPECT_EQ(type->GetFrameSize(), kFrameBytes);
    EXPECT_EQ(node->GetOutputType(1, 0, &raw), static_cast<int>(0x80000002));
    EXPECT_EQ(node->CheckType(nullptr), 0);
    EXPECT_EQ(node->CheckType(type.Get()), 0);
    TE::CRefPtr<TE::CPCMStrmType> stereo;
    TE::CPCMStrmType* s = nullptr;
    ASSERT_EQ(TE::CPCMStrmType::Create(&s, 48000, 2, 16, 200000), 0);
    stereo.Attach(s);
    EXPECT_EQ(node->CheckType(stereo.Get()), static_cast<int>(0xFFFFFFFF));

    // A format change takes the unit's capture type and marks the next frame.
    EXPECT_EQ(node->IOSHandleFormatChange(), 0);
    EXPECT_TRUE(node->IsTypeChangePending());
    ASSERT_NE(node->GetCurrentOutputType(), nullptr);
    EXPECT_EQ(node->CheckType(node->GetCurrentOutputType()), 0);

    // Gain 0.5 and the cap above: each sample scaled and truncated toward zero.
    const int16_t samples[] = {20000, -20001, 101, -101};
    TE::CRefPtr<TE::CDatBlk> blk = TE::MakeRefObj<TE::CDatBlk>();
    blk->Alloc(sizeof(samples));
    TE::CDatBuf buf;
    buf.m_pBlk = blk.Get();
    buf.m_nLength = sizeof(samples);
    std::memcpy(buf.Payload().data(), samples, sizeof(samples));
    node->OnVolLinear(32768);  // 0.500008
    EXPECT_EQ(node->ApplyDigitalGain(&buf), 0);
    int16_t out[4];
    std::memcpy(out, buf.Payload().data(), sizeof(out));
    EXPECT_EQ(out[0], 10000);
    EXPECT_EQ(out[1], -10000);
    EXPECT_EQ(out[2], 50);
    EXPECT_EQ(out[3], -50);
    node->UninitCapture();
}

TEST(AudioUnitCaptureTest, VolumeAndDeviceSelection) {
    auto backend = audio::VirtualBackend::Create();
    const uint32_t mic = backend->AddDevice({.name = "Mic", .inputChannels = 1});
    const uint32_t usb = backend->AddDevice({.name = "USB", .inputChannels = 1, .outputChannels = 2});
    DeviceWorld world(backend);
    std::unique_ptr<TE::CAudioUnitCapture> node(TE::CAudioUnitCapture::Create());
    uint32_t v = 0;
    EXPECT_EQ(node->OnVolLinear(70000), 0);
    EXPECT_EQ(node->GetVolLinear(&v), 0);
    EXPECT_EQ(v, 65535u);
    node->OnVolLinear(32768);
    node->GetVolLinear(&v);
    EXPECT_EQ(v, 32768u);
    EXPECT_EQ(node->GetVolLinear(nullptr), static_cast<int>(0x80000002));

    int n = 0;
    EXPECT_EQ(node->GetDevCnt(&n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(node->SelDev(2), -1);
    EXPECT_EQ(node->SelDev(1), 0);
    EXPECT_EQ(GetSharedAudioUnitGenericInstance()->GetRecordingAudioDeviceID(), usb);
    // A negative index (the room's "default device") selects the system default: id 0.
    EXPECT_EQ(node->SelDev(-2), 0);
    EXPECT_EQ(GetSharedAudioUnitGenericInstance()->GetRecordingAudioDeviceID(), 0u);
    char name[32], id[16];
    EXPECT_EQ(node->GetDevName(0, name, sizeof(name), id, sizeof(id)), 0);
    EXPECT_EQ(std::string(id), std::to_string(mic));
}

// One second of a 1 kHz tone from the microphone arrives as 50 frames of 20 ms at the tone's level.
void ExpectToneSecond(TE::CAudioUnitCapture& node, double amplitude) {
    ASSERT_EQ(node.BeforeStartParser(), 0);
    ASSERT_EQ(node.InitCapture(), 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(node.StartCapture(), 0);
    const std::vector<int16_t> pcm = CaptureFrames(node, 50);
    const auto spent = std::chrono::steady_clock::now() - start;
    node.StopCapture();
    node.UninitCapture();
    ASSERT_EQ(pcm.size(), 50u * kFrameBytes / 2);
    EXPECT_GE(spent, std::chrono::milliseconds(900));  // real time, not faster
    // The last half second, clear of any start-up.
    const std::span<const int16_t> tail(pcm.data() + pcm.size() / 2, pcm.size() / 2);
    // Per 20 ms frame, so that a frame lost to an underrun on a loaded machine does not count.
    EXPECT_NEAR(vyx::testing::MedianToneAmplitude(tail, 48000, 1000.0, 960), amplitude, amplitude * 0.05);
}

TEST(AudioUnitCaptureTest, ToneFromTheVirtualMicrophoneArrivesAsFiftyFrames) {
    auto backend = audio::VirtualBackend::Create();
    backend->AddDevice({.name = "Mic", .inputChannels = 1, .mic = audio::ToneMic(1000.0, 0.25)});
    backend->AddDevice({.name = "Speaker", .outputChannels = 1});
    DeviceWorld world(backend);
    std::unique_ptr<TE::CAudioUnitCapture> node(TE::CAudioUnitCapture::Create());
    ExpectToneSecond(*node, 0.25 * 32768);
}

TEST(AudioUnitCaptureTest, ToneThroughTheSoundServerArrivesAsFiftyFrames) {
    vyx::testing::PulseDaemon daemon;
    if (!daemon.Started()) GTEST_SKIP() << "no private sound server: " << daemon.Error();
    auto backend = audio::PulseBackend::Connect();
    ASSERT_NE(backend, nullptr) << "the private sound server did not answer";
    // A player puts the tone into the null sink; the device unit records the server's default
    // source, the daemon's loop source that hears the sink.
    auto player = backend->CreateUnit(audio::UnitKind::kOutput);
    double phase = 0;
    std::atomic<uint64_t> rendered{0};
    player->SetRenderCallback([&](float* out, uint32_t frames) {
        for (uint32_t i = 0; i < frames; ++i) {
            out[i] = static_cast<float>(0.3 * std::sin(phase));
            phase += 2 * std::numbers::pi * 1000.0 / 48000;
        }
        rendered += frames;
        return 0;
    });
    ASSERT_EQ(player->Initialize(), 0);
    ASSERT_EQ(player->Start(), 0);
    // The recording starts once the tone plays: a loaded machine can start the player's stream late
    // (once past the recording's second, which then held nothing but silence).
    const auto playing = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (rendered < 4800 && std::chrono::steady_clock::now() < playing)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(rendered.load(), 4800u) << "the player did not start";
    {
        DeviceWorld world(backend);
        std::unique_ptr<TE::CAudioUnitCapture> node(TE::CAudioUnitCapture::Create());
        ExpectToneSecond(*node, 0.3 * 32768);
    }
    player->Stop();
}

// A capture node started on a virtual backend with a microphone playing a tone and a speaker, its
// signal-check events recorded; Start waits until the tone passed the check made on the first 251
// frames. The capture thread ends before the node goes.
class CheckedCapture {
public:
    struct Events : TE::CEngineEventSink {
        void HandleEngineEvent(unsigned id, unsigned, unsigned) override {
            std::lock_guard guard(lock);
            if (id == TE::CAP_EVENT_NO_SIGNAL || id == TE::CAP_EVENT_WEAK_SIGNAL) ids.push_back(id);
        }
        std::vector<unsigned> Take() {
            std::lock_guard guard(lock);
            return ids;
        }
        std::mutex lock;
        std::vector<unsigned> ids;
    };

    CheckedCapture()
        : mic(backend->AddDevice({.name = "Mic", .inputChannels = 1, .mic = audio::ToneMic(1000.0, 0.25)})),
          speaker(backend->AddDevice({.name = "Speaker", .outputChannels = 1})) {}
    ~CheckedCapture() {
        if (!node) return;
        node->BeforeStopParser();
        node->SetCtx(nullptr);
    }
    void Start() {
        node.reset(TE::CAudioUnitCapture::Create());
        ctx.SetNotify(&events);
        node->SetCtx(&ctx);
        node->SetParserNotify(&out);
        ASSERT_EQ(node->BeforeStartParser(), 0);
        ASSERT_EQ(node->SetOutputType(0, TE::testing::Pcm16(48000, 1)), 0);
        ASSERT_EQ(node->AfterStartParser(), 0);
        const auto checked = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (out.Count() < 260 && std::chrono::steady_clock::now() < checked)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_GE(out.Count(), 260u);
        ASSERT_TRUE(events.Take().empty());
    }

    std::shared_ptr<audio::VirtualBackend> backend = audio::VirtualBackend::Create();
    const uint32_t mic, speaker;
    DeviceWorld world{backend};
    Events events;
    TE::CParCtx ctx;
    TE::testing::RecordingNotify out;
    std::unique_ptr<TE::CAudioUnitCapture> node;
};

// The capture node's signal check follows the microphone: one the node loses with nothing to replace it
// is reported as giving no signal within a second, and the one plugged in next is checked again (a
// silent one is reported once its first five seconds have passed).
TEST(AudioUnitCaptureTest, ALostMicrophoneAndASilentNewOneAreEachReportedAsGivingNoSignal) {
    CheckedCapture capture;
    ASSERT_NO_FATAL_FAILURE(capture.Start());
    auto& events = capture.events;
    auto& out = capture.out;
    const auto& backend = capture.backend;
    const uint32_t mic = capture.mic;
    auto waitFor = [&](size_t count, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (events.Take().size() < count && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return events.Take().size() >= count;
    };

    const auto unplugged = std::chrono::steady_clock::now();
    backend->RemoveDevice(mic);
    ASSERT_TRUE(waitFor(1, std::chrono::seconds(3)));
    // At the capture thread's next wait that times out (half a second), with room for a thread
    // sanitizer's pace on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - unplugged, std::chrono::seconds(2));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(events.Take(), std::vector<unsigned>{TE::CAP_EVENT_NO_SIGNAL});  // once per loss

    // A silent microphone comes: checked over its own first 251 frames.
    out.Take();
    backend->AddDevice({.name = "Mic2", .inputChannels = 1});
    ASSERT_TRUE(waitFor(2, std::chrono::seconds(10)));
    EXPECT_GE(out.Count(), 250u);
    EXPECT_EQ(events.Take(), (std::vector<unsigned>{TE::CAP_EVENT_NO_SIGNAL, TE::CAP_EVENT_NO_SIGNAL}));
}

}  // namespace

// A microphone lost as the graph restarts (the system's removal reaches the device unit and the room
// restarts the graph on it at once) is reported as giving no signal, exactly once, whether the
// capture thread ran after the loss or not: the restarted node keeps the count of device changes its
// check last saw, and the device unit counts a microphone that the new units find gone as a change.
TEST(AudioUnitCaptureTest, AMicrophoneLostAsTheGraphRestartsIsReportedAsGivingNoSignal) {
    enum class Loss { kWhileRunning, kWhileStopped };
    struct Case {
        const char* name;
        Loss loss;
    };
    for (const Case& c : {Case{"lost just before the restart", Loss::kWhileRunning},
                          Case{"lost between the stop and the start", Loss::kWhileStopped}}) {
        SCOPED_TRACE(c.name);
        CheckedCapture capture;
        ASSERT_NO_FATAL_FAILURE(capture.Start());
        auto& events = capture.events;
        auto& node = capture.node;
        if (c.loss == Loss::kWhileRunning) capture.backend->RemoveDevice(capture.mic);
        ASSERT_EQ(node->BeforeStopParser(), 0);
        if (c.loss == Loss::kWhileStopped) capture.backend->RemoveDevice(capture.mic);
        ASSERT_EQ(node->AfterStartParser(), 0);

        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (events.Take().empty() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Nothing more comes of the same loss over the next waits.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(events.Take(), std::vector<unsigned>{TE::CAP_EVENT_NO_SIGNAL});
    }
}
