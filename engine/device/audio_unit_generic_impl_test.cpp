#include "engine/device/audio_unit_generic_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/device/audio_object_property_listener_manager.h"
#include "engine/device/dev_error.h"
#include "engine/device/device_test_util.h"
#include "engine/os/zoft_log.h"
#include "engine/stat/engine_stat.h"
#include "platform/audio/virtual_backend.h"
#include "testing/tone_level.h"

namespace audio = vyx::platform::audio;

namespace {

// Waits up to 5 s for done(); whether it came.
template <class Done>
bool WaitFor(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A node that counts its callbacks and keeps what the capture side delivered.
struct Node : AudioUnitCallbackDelegate {
    std::mutex lock;
    std::vector<int16_t> captured;
    std::atomic<int> playCalls{0};
    int32_t AUCallbackHandler(uint32_t*, const void*, uint32_t bus, uint32_t frames,
                              ZoftAudioBufferList* data, bool) override {
        EXPECT_EQ(data->mBuffers[0].mDataByteSize, frames * 2);
        if (bus == 1) {
            std::lock_guard guard(lock);
            const auto* pcm = static_cast<const int16_t*>(data->mBuffers[0].mData);
            captured.insert(captured.end(), pcm, pcm + frames);
        } else {
            auto* pcm = static_cast<int16_t*>(data->mBuffers[0].mData);
            for (uint32_t i = 0; i < frames; ++i) pcm[i] = 1000;
            ++playCalls;
        }
        return 0;
    }
};

// The virtual devices, except that a unit that only plays refuses to start while refuseOutput is
// set, as a speaker held by another program does; everything else is the virtual backend's.
class OutputStartRefusingBackend : public audio::AudioBackend {
public:
    explicit OutputStartRefusingBackend(std::shared_ptr<audio::VirtualBackend> inner)
        : m_inner(std::move(inner)) {}
    const char* Name() const override { return m_inner->Name(); }
    std::vector<audio::DeviceInfo> Devices() override { return m_inner->Devices(); }
    int GetDevice(uint32_t id, audio::DeviceInfo* out) override { return m_inner->GetDevice(id, out); }
    int DefaultDevice(audio::Direction dir, uint32_t* id) override { return m_inner->DefaultDevice(dir, id); }
    int AddListener(audio::DeviceListener listener) override {
        return m_inner->AddListener(std::move(listener));
    }
    int RemoveListener(int token) override { return m_inner->RemoveListener(token); }
    bool HasSystemEchoControl() const override { return m_inner->HasSystemEchoControl(); }
    std::unique_ptr<audio::AudioUnit> CreateUnit(audio::UnitKind kind) override {
        std::unique_ptr<audio::AudioUnit> unit = m_inner->CreateUnit(kind);
        return unit ? std::make_unique<Unit>(std::move(unit), *this) : nullptr;
    }
    // How many of the units made here run now.
    int RunningUnits() {
        std::lock_guard guard(m_lock);
        int running = 0;
        for (const audio::AudioUnit* unit : m_units) running += unit->IsRunning() ? 1 : 0;
        return running;
    }
    std::atomic<bool> refuseOutput{false};

private:
    class Unit : public audio::AudioUnit {
    public:
        Unit(std::unique_ptr<audio::AudioUnit> inner, OutputStartRefusingBackend& backend)
            : m_unit(std::move(inner)), m_refuse(backend.refuseOutput), m_backend(backend) {
            std::lock_guard guard(m_backend.m_lock);
            m_backend.m_units.push_back(this);
        }
        ~Unit() override {
            std::lock_guard guard(m_backend.m_lock);
            std::erase(m_backend.m_units, this);
        }
        audio::UnitKind Kind() const override { return m_unit->Kind(); }
        int EnableIO(audio::Direction dir, bool on) override { return m_unit->EnableIO(dir, on); }
        bool IsIOEnabled(audio::Direction dir) const override { return m_unit->IsIOEnabled(dir); }
        int SetCurrentDevice(audio::Direction dir, uint32_t id) override {
            return m_unit->SetCurrentDevice(dir, id);
        }
        uint32_t CurrentDevice(audio::Direction dir) const override { return m_unit->CurrentDevice(dir); }
        uint32_t DeviceChanges(audio::Direction dir) const override { return m_unit->DeviceChanges(dir); }
        int SetStreamFormat(audio::Direction dir, const audio::StreamFormat& f) override {
            return m_unit->SetStreamFormat(dir, f);
        }
        int SetInputCallback(audio::InputCallback cb) override {
            return m_unit->SetInputCallback(std::move(cb));
        }
        int SetRenderCallback(audio::RenderCallback cb) override {
            return m_unit->SetRenderCallback(std::move(cb));
        }
        int SetDeviceChangeCallback(audio::DeviceChangeCallback cb) override {
            return m_unit->SetDeviceChangeCallback(std::move(cb));
        }
        int Initialize() override { return m_unit->Initialize(); }
        int Uninitialize() override { return m_unit->Uninitialize(); }
        int Start() override {
            const bool playsOnly = m_unit->IsIOEnabled(audio::Direction::kOutput) &&
                                   !m_unit->IsIOEnabled(audio::Direction::kInput);
            return playsOnly && m_refuse.load() ? audio::kErrServer : m_unit->Start();
        }
        int Stop() override { return m_unit->Stop(); }
        bool IsRunning() const override { return m_unit->IsRunning(); }
        int Render(float* out, uint32_t frames) override { return m_unit->Render(out, frames); }
        std::chrono::microseconds Latency(audio::Direction dir) const override {
            return m_unit->Latency(dir);
        }

    private:
        std::unique_ptr<audio::AudioUnit> m_unit;
        const std::atomic<bool>& m_refuse;
        OutputStartRefusingBackend& m_backend;
    };
    std::shared_ptr<audio::VirtualBackend> m_inner;
    std::mutex m_lock;
    std::vector<audio::AudioUnit*> m_units;
};

class AudioUnitGenericImplTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pBackend = audio::VirtualBackend::Create();
        audio::SetSharedAudioBackend(m_pBackend);
        m_nMic =
            m_pBackend->AddDevice({.name = "Mic", .inputChannels = 1, .mic = audio::ToneMic(1000.0, 0.25)});
        m_nSpeaker = m_pBackend->AddDevice({.name = "Speaker", .outputChannels = 1});
        m_pStat = TE::CZOFTEngineStat::GetEngineStatInstance();
        m_pStat->m_nOutRoute = 2;
        m_pUnit = GetSharedAudioUnitGenericInstance();
        m_pUnit->ClearAllState();
    }
    void TearDown() override {
        m_pUnit->StopRecording();
        m_pUnit->StopPlayout();
        m_pUnit->UninitAudioUnit();
        m_pUnit->RegisterCallbackContext(eZoftAudioUnitCapture, nullptr);
        m_pUnit->RegisterCallbackContext(eZoftAudioUnitPlayout, nullptr);
        audio::SetSharedAudioBackend(nullptr);
    }
    // Registers the fixture's node for both directions and hands it to the test.
    Node& RegisterNode() {
        m_pUnit->RegisterCallbackContext(eZoftAudioUnitCapture, &m_node);
        m_pUnit->RegisterCallbackContext(eZoftAudioUnitPlayout, &m_node);
        return m_node;
    }
    device_test::LogCollector m_log;
    // The node the tests register: a member, so it outlives the running units until TearDown has
    // stopped them (a test that ends early leaves its callbacks running until then).
    Node m_node;
    std::shared_ptr<audio::VirtualBackend> m_pBackend;
    uint32_t m_nMic = 0, m_nSpeaker = 0;
    TE::CZOFTEngineStat* m_pStat = nullptr;
    AudioUnitGenericImpl* m_pUnit = nullptr;
};

TEST_F(AudioUnitGenericImplTest, SceneZeroPicksTheStateByHeadset) {
    EXPECT_EQ(m_pUnit->CaluDevState(eZoftVoiceChat, 0, false, false), 0);
    m_pStat->m_nOutRoute = 3;  // headphones
    EXPECT_EQ(m_pUnit->CaluDevState(eZoftVoiceChat, 0, false, false), 8);
    EXPECT_EQ(m_pUnit->CaluDevState(eZoftMediaPlayAndRecord, 0, false, false), 3);
    EXPECT_EQ(m_pUnit->CaluDevState(eZoftMediaPlayAndRecord, 0, true, false), 7);
    EXPECT_EQ(m_pUnit->CaluDevState(eZoftVoiceChat, 11, false, false), 11);  // idle states pass
    m_pStat->m_nOutRoute = 2;

    // State 8 is the two-unit state, state 0 the voice-processing one.
    ASSERT_EQ(m_pUnit->InitAudioUnit(), 0);
    EXPECT_EQ(m_pUnit->GetIOsubtype(), AudioUnitGenericImpl::kSubtypeVoiceProcessing);
    ASSERT_EQ(m_pUnit->SwitchToDevState(8, eZoftVoiceChat, false), 0);
    EXPECT_EQ(m_pUnit->GetIOsubtype(), AudioUnitGenericImpl::kSubtypeOutput);
    EXPECT_TRUE(m_pUnit->IsHighQuanlityState());
    // Any other state becomes state 0.
    ASSERT_EQ(m_pUnit->SwitchToDevState(3, eZoftVoiceChat, false), 0);
    EXPECT_EQ(m_pUnit->GetCurrentDevState(), 0);
    EXPECT_GE(m_log.Count("SwitchToDevStat state = MediaHighQuality ,"), 1);
}

TEST_F(AudioUnitGenericImplTest, SwitchToTheRunningStateDoesNothing) {
    int switched = 0;
    struct Counter : TE::has_slots {
        int* n;
        void On() { ++*n; }
    } counter;
    counter.n = &switched;
    m_pUnit->m_sigStateSwitched.connect(&counter, &Counter::On);
    ASSERT_EQ(m_pUnit->InitAudioUnit(), 0);
    ASSERT_EQ(m_pUnit->StartRecording(), 0);
    ASSERT_EQ(m_pUnit->StartPlayout(), 0);
    EXPECT_EQ(m_pUnit->SwitchToDevState(0, eZoftVoiceChat, false), 0);
    EXPECT_EQ(m_log.Count("Same State,Do nothing\n"), 1);
    EXPECT_EQ(switched, 0);
    // With one direction not started yet (a graph starting its devices) nothing is restarted either.
    m_pUnit->StopPlayout();
    const int stops = m_log.Count("[Target - StopRecording]");
    EXPECT_EQ(m_pUnit->SwitchToDevState(0, eZoftVoiceChat, false), 0);
    EXPECT_EQ(m_log.Count("Same State,Do nothing\n"), 2);
    EXPECT_EQ(m_log.Count("[Target - StopRecording]"), stops) << "the running capture was restarted";
    EXPECT_EQ(switched, 0);
    // Another state is switched to.
    EXPECT_EQ(m_pUnit->SwitchToDevState(8, eZoftVoiceChat, false), 0);
    EXPECT_EQ(switched, 1);
    m_pUnit->m_sigStateSwitched.disconnect(&counter);
}

TEST_F(AudioUnitGenericImplTest, APreferredMicrophoneGoneWithNoDefaultStillOpensTheUnitOnce) {
    // A preferred microphone that no longer exists, and no default one: the unit opens on the
    // default all the same (one unit, the one reference it holds), and uninitialising disposes of it.
    m_pUnit->SetRecordingAudioDeviceID(m_nMic);
    m_pBackend->RemoveDevice(m_nMic);
    const long references = m_pBackend.use_count();  // every live unit holds one more
    EXPECT_EQ(m_pUnit->InitAudioUnit(), 0);
    EXPECT_TRUE(m_pUnit->IsInited());
    EXPECT_EQ(m_pBackend.use_count(), references + 1);
    EXPECT_EQ(m_log.Count("[AUGeneric] Getting id of input device failed"), 1);
    EXPECT_EQ(m_pUnit->UninitAudioUnit(), 0);
    EXPECT_EQ(m_pBackend.use_count(), references);
}

TEST_F(AudioUnitGenericImplTest, ToneArrivesAsPcmAndPlayoutConvertsTheNodesBlocks) {
    Node& node = RegisterNode();
    ASSERT_EQ(m_pUnit->InitAudioUnit(), 0);
    ASSERT_EQ(m_pUnit->StartPlayout(), 0);
    ASSERT_EQ(m_pUnit->StartRecording(), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        {
            std::lock_guard guard(node.lock);
            if (node.captured.size() >= 9600) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), end);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_pUnit->StopRecording();
    m_pUnit->StopPlayout();
    std::lock_guard guard(node.lock);
    EXPECT_NEAR(vyx::testing::ToneAmplitude(node.captured, 48000, 1000.0), 0.25 * 32768, 200);
    const std::vector<float> played = m_pBackend->TakePlayed(m_nSpeaker);
    ASSERT_FALSE(played.empty());
    EXPECT_FLOAT_EQ(played.back(), 1000.0f / 32768);
    EXPECT_GE(m_log.Count("xxx Recv First 5 Playout callback"), 1);
}

TEST_F(AudioUnitGenericImplTest, PreferredDevicesThatAreGoneFallBackToTheDefaults) {
    m_pUnit->SetPlaybackAudioDeviceID(999);
    m_pUnit->SetRecordingAudioDeviceID(m_nMic);
    ASSERT_EQ(m_pUnit->InitAudioUnit(), 0);
    EXPECT_EQ(m_pUnit->GetPlaybackAudioDeviceID(), m_nSpeaker);
    EXPECT_EQ(m_pUnit->GetRecordingAudioDeviceID(), m_nMic);
    EXPECT_EQ(m_pUnit->InitAudioUnit(), 0);  // a second init while inited creates nothing
    EXPECT_EQ(m_log.Count("[AUGeneric] AudioUnitInitialize Succeeded.\n"), 1);
}

// A selected device is stored for the next initialisation; running units stay where they run.
TEST_F(AudioUnitGenericImplTest, ASelectedDeviceIsOpenedAtTheNextInitialisation) {
    Node& node = RegisterNode();
    const uint32_t speaker2 = m_pBackend->AddDevice({.name = "Speaker2", .outputChannels = 1});
    ASSERT_EQ(m_pUnit->InitAudioUnit(), 0);
    ASSERT_EQ(m_pUnit->StartPlayout(), 0);
    EXPECT_EQ(m_pUnit->SetPlaybackAudioDeviceID(speaker2), 0);
    EXPECT_EQ(m_pUnit->GetPlaybackAudioDeviceID(), speaker2);
    auto plays = [this](uint32_t speaker) {
        return [this, speaker] {
            const std::vector<float> played = m_pBackend->TakePlayed(speaker);
            return !played.empty() && played.back() == 1000.0f / 32768;
        };
    };
    ASSERT_TRUE(WaitFor(plays(m_nSpeaker)));
    EXPECT_TRUE(m_pBackend->TakePlayed(speaker2).empty());
    ASSERT_EQ(m_pUnit->StopPlayout(), 0);
    ASSERT_EQ(m_pUnit->UninitAudioUnit(), 0);
    ASSERT_EQ(m_pUnit->InitAudioUnit(), 0);
    ASSERT_EQ(m_pUnit->StartPlayout(), 0);
    EXPECT_TRUE(WaitFor(plays(speaker2)));
    EXPECT_EQ(m_pUnit->GetPlaybackAudioDeviceID(), speaker2);
    EXPECT_EQ(m_pUnit->GetRecordingAudioDeviceID(), m_nMic);
    EXPECT_GT(node.playCalls.load(), 0);
}

TEST_F(AudioUnitGenericImplTest, BothDirectionsShareTheVoiceUnitUntilBothStop) {
    Node& node = m_node;
    m_pUnit->RegisterCallbackContext(eZoftAudioUnitCapture, &node);
    ASSERT_EQ(m_pUnit->InitAudioUnit(), 0);
    ASSERT_EQ(m_pUnit->StartPlayout(), 0);
    ASSERT_EQ(m_pUnit->StartRecording(), 0);  // the unit already runs: only the flag
    EXPECT_EQ(m_pUnit->StopPlayout(), 0);
    EXPECT_EQ(m_pUnit->UninitAudioUnit(), 0);  // recording still runs: nothing changes
    EXPECT_TRUE(m_pUnit->IsInited());
    auto captured = [&] {
        std::lock_guard guard(node.lock);
        return node.captured.size();
    };
    const size_t before = captured();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (captured() < before + 960 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(captured(), before + 960);  // the unit kept running for the capture side
    EXPECT_EQ(m_pUnit->StopRecording(), 0);
    EXPECT_EQ(m_pUnit->UninitAudioUnit(), 0);
    EXPECT_FALSE(m_pUnit->IsInited());
}

// Devices that come and go under running units opened on the defaults: the unit keeps the devices it
// opened, the audio layer keeps each direction on the system's default (a speaker that goes leaves
// the microphone running alone, the next speaker plays within a second, a new default microphone is
// heard, and with every device gone a new headset carries both directions), and the engine's device
// sink hears of each change.
TEST_F(AudioUnitGenericImplTest, DevicesThatComeAndGoAreReportedAndTheDefaultsCarryTheCall) {
    struct Sink : TE::IDeviceNotification {
        std::mutex lock;
        std::vector<std::string> calls;  // kind, flow, id
        void Add(const char* kind, int flow, const char* id) {
            std::lock_guard guard(lock);
            calls.push_back(std::string(kind) + " " + std::to_string(flow) + " " + (id ? id : ""));
        }
        void OnNewDeviceAdded(int flow, const char*, const char* id) override { Add("new", flow, id); }
        void OnCurrentDeviceUnuseable(int flow, const char*, const char* id) override { Add("gone", flow, id); }
        void OnDefaultDeviceChanged(int flow, const char*, const char* id) override { Add("default", flow, id); }
        void OnPropertyValueChanged(int, const char*, const char*, TE::DeviceNotify) override {}
    } sink;
    AudioObjectPropertyListenerManager::SharedInstance()->SetNotification(&sink);
    struct Unlisten {
        ~Unlisten() { AudioObjectPropertyListenerManager::SharedInstance()->SetNotification(nullptr); }
    } unlisten;  // also when an assertion ends the test early: the sink goes with it
    Node& node = RegisterNode();
    ASSERT_EQ(m_pUnit->InitAudioUnit(), 0);
    ASSERT_EQ(m_pUnit->StartPlayout(), 0);
    ASSERT_EQ(m_pUnit->StartRecording(), 0);
    auto captured = [&] {
        std::lock_guard guard(node.lock);
        return node.captured.size();
    };
    auto capturedTail = [&] {
        std::lock_guard guard(node.lock);
        return std::vector<int16_t>(node.captured.end() - std::min<size_t>(node.captured.size(), 4800),
                                    node.captured.end());
    };
    auto plays = [&](uint32_t speaker) {
        return [this, speaker] {
            const std::vector<float> played = m_pBackend->TakePlayed(speaker);
            return !played.empty() && played.back() == 1000.0f / 32768;
        };
    };
    ASSERT_TRUE(WaitFor(plays(m_nSpeaker)));
    EXPECT_FALSE(m_pUnit->HasNoOutputDevice());

    // The only speaker goes: the microphone goes on alone.
    m_pBackend->RemoveDevice(m_nSpeaker);
    EXPECT_TRUE(m_pUnit->HasNoOutputDevice());
    const size_t before = captured();
    EXPECT_TRUE(WaitFor([&] { return captured() >= before + 9600; }));

    // A new speaker plays within a second of coming.
    const auto plugged = std::chrono::steady_clock::now();
    const uint32_t speaker2 = m_pBackend->AddDevice({.name = "Speaker2", .outputChannels = 1});
    ASSERT_TRUE(WaitFor(plays(speaker2)));
    EXPECT_LT(std::chrono::steady_clock::now() - plugged, std::chrono::seconds(1));
    EXPECT_FALSE(m_pUnit->HasNoOutputDevice());

    // A microphone plugged in beside the old one is used once it is made the default.
    const uint32_t changes = m_pUnit->GetInputDeviceChanges();
    const uint32_t mic2 =
        m_pBackend->AddDevice({.name = "Mic2", .inputChannels = 1, .mic = audio::ToneMic(440.0, 0.25)});
    EXPECT_EQ(m_pUnit->GetInputDeviceChanges(), changes);
    m_pBackend->SetDefaultDevice(audio::Direction::kInput, mic2);
    EXPECT_EQ(m_pUnit->GetInputDeviceChanges(), changes + 1);
    const size_t switched = captured();
    ASSERT_TRUE(WaitFor([&] { return captured() >= switched + 9600; }));
    EXPECT_NEAR(vyx::testing::ToneAmplitude(capturedTail(), 48000, 440.0), 0.25 * 32768, 400);
    EXPECT_LT(vyx::testing::ToneAmplitude(capturedTail(), 48000, 1000.0), 100);

    // Every device goes: nothing is heard, and a headset then carries both directions.
    for (uint32_t id : {speaker2, mic2, m_nMic}) m_pBackend->RemoveDevice(id);
    EXPECT_TRUE(m_pUnit->HasNoOutputDevice());
    EXPECT_TRUE(m_pUnit->HasNoInputDevice());
    EXPECT_TRUE(m_pUnit->IsInited());
    const size_t silent = captured();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(captured(), silent);
    const uint32_t headset = m_pBackend->AddDevice(
        {.name = "Headset", .inputChannels = 1, .outputChannels = 1, .mic = audio::ToneMic(300.0, 0.25)});
    ASSERT_TRUE(WaitFor(plays(headset)));
    const size_t reopened = captured();
    ASSERT_TRUE(WaitFor([&] { return captured() >= reopened + 9600; }));
    EXPECT_NEAR(vyx::testing::ToneAmplitude(capturedTail(), 48000, 300.0), 0.25 * 32768, 400);

    AudioObjectPropertyListenerManager::SharedInstance()->SetNotification(nullptr);
    // The unit itself never moved: it keeps the devices it opened.
    EXPECT_EQ(m_log.Count("[AUGeneric] AudioUnitInitialize Succeeded.\n"), 1);
    EXPECT_EQ(m_pUnit->GetPlaybackAudioDeviceID(), m_nSpeaker);
    EXPECT_EQ(m_pUnit->GetRecordingAudioDeviceID(), m_nMic);
    const std::string sp = std::to_string(m_nSpeaker), s2 = std::to_string(speaker2),
                      m = std::to_string(m_nMic), m2 = std::to_string(mic2), h = std::to_string(headset);
    std::lock_guard guard(sink.lock);
    // The devices the unit opened are the ones whose loss is reported, and a device that comes is
    // reported as new against the devices known before the change.
    // While the speaker it opened is gone, each list change reports it again and looks for no new
    // device; a default that cannot be read (none left) is not reported.
    EXPECT_EQ(sink.calls, (std::vector<std::string>{
                              "gone 0 " + sp,                      // the speaker went
                              "gone 0 " + sp, "default 0 " + s2,   // a new speaker
                              "gone 0 " + sp, "default 1 " + m2,   // a microphone beside the old one
                              "gone 0 " + sp,                      // every device goes, one by one
                              "gone 0 " + sp, "default 1 " + m,    //
                              "gone 0 " + sp, "gone 1 " + m,       //
                              "gone 0 " + sp, "gone 1 " + m,       // the headset comes
                              "default 0 " + h, "default 1 " + h}))
        << ::testing::PrintToString(sink.calls);
}

// A direction opened on a device chosen beside the default stays on it when the default changes,
// and once that device goes it hears nothing: it is never moved to another device.
TEST_F(AudioUnitGenericImplTest, AChosenMicrophoneIsKeptAndNeverReplaced) {
    Node& node = RegisterNode();
    const uint32_t mic2 =
        m_pBackend->AddDevice({.name = "Mic2", .inputChannels = 1, .mic = audio::ToneMic(440.0, 0.25)});
    ASSERT_EQ(m_pUnit->SetRecordingAudioDeviceID(mic2), 0);
    ASSERT_EQ(m_pUnit->SetPlaybackAudioDeviceID(m_nSpeaker), 0);
    ASSERT_EQ(m_pUnit->InitAudioUnit(), 0);
    ASSERT_EQ(m_pUnit->StartRecording(), 0);
    auto captured = [&] {
        std::lock_guard guard(node.lock);
        return node.captured.size();
    };
    const uint32_t mic3 =
        m_pBackend->AddDevice({.name = "Mic3", .inputChannels = 1, .mic = audio::ToneMic(300.0, 0.25)});
    ASSERT_EQ(m_pBackend->SetDefaultDevice(audio::Direction::kInput, mic3), 0);
    ASSERT_TRUE(WaitFor([&] { return captured() >= 9600; }));
    {
        std::lock_guard guard(node.lock);
        const std::vector<int16_t> tail(node.captured.end() - 4800, node.captured.end());
        EXPECT_NEAR(vyx::testing::ToneAmplitude(tail, 48000, 440.0), 0.25 * 32768, 400);
    }
    const uint32_t changes = m_pUnit->GetInputDeviceChanges();
    m_pBackend->RemoveDevice(mic2);
    EXPECT_TRUE(m_pUnit->HasNoInputDevice());
    EXPECT_EQ(m_pUnit->GetInputDeviceChanges(), changes + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const size_t gone = captured();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(captured(), gone);
}

// With no microphone at all the unit opens all the same: the speaker plays, the capture hears
// nothing until a microphone comes, and then hears it.
TEST_F(AudioUnitGenericImplTest, WithoutAMicrophoneTheSpeakerPlaysAndAMicrophoneThatComesIsHeard) {
    m_pBackend->RemoveDevice(m_nMic);
    Node& node = RegisterNode();
    ASSERT_EQ(m_pUnit->InitAudioUnit(), 0);
    EXPECT_TRUE(m_pUnit->IsInited());
    ASSERT_EQ(m_pUnit->StartPlayout(), 0);
    ASSERT_EQ(m_pUnit->StartRecording(), 0);
    EXPECT_TRUE(m_pUnit->HasNoInputDevice());
    EXPECT_EQ(m_pUnit->GetRecordingAudioDeviceID(), 0u);
    EXPECT_TRUE(WaitFor([&] {
        const std::vector<float> played = m_pBackend->TakePlayed(m_nSpeaker);
        return !played.empty() && played.back() == 1000.0f / 32768;
    }));
    {
        std::lock_guard guard(node.lock);
        EXPECT_TRUE(node.captured.empty());
    }
    m_pBackend->AddDevice({.name = "Mic2", .inputChannels = 1, .mic = audio::ToneMic(440.0, 0.25)});
    EXPECT_FALSE(m_pUnit->HasNoInputDevice());
    EXPECT_TRUE(WaitFor([&] {
        std::lock_guard guard(node.lock);
        return node.captured.size() >= 9600;
    }));
}

TEST_F(AudioUnitGenericImplTest, TickMarksTheRouteChangeUntilStopped) {
    CVRTick* tick = m_pUnit->GetTickPointer();
    m_pStat->m_bRouteChangeRecvNetStream = false;
    ASSERT_EQ(tick->StartPlayout(), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!m_pStat->m_bRouteChangeRecvNetStream.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(m_pStat->m_bRouteChangeRecvNetStream.load());
    EXPECT_EQ(tick->StopPlayout(), 0);
    EXPECT_TRUE(tick->IsStopped());
    EXPECT_FALSE(tick->HasThread());
    EXPECT_EQ(tick->m_scratch2.size(), 96000u);
}

TEST_F(AudioUnitGenericImplTest, ExternalFeedsRunTheRegisteredDelegates) {
    TE::CObserverDevice* device = m_pUnit;
    std::vector<uint8_t> frame(1920, 0);
    EXPECT_EQ(device->RunCaptureCallback(frame.data(), 1920), -1);  // nobody registered
    Node& node = RegisterNode();
    frame[0] = 0x34;
    frame[1] = 0x12;
    EXPECT_EQ(device->RunCaptureCallback(frame.data(), 1920), 0);
    ASSERT_EQ(node.captured.size(), 960u);
    EXPECT_EQ(node.captured[0], 0x1234);
    EXPECT_EQ(device->RunRenderCallback(frame.data(), 1920), 0);
    EXPECT_EQ(reinterpret_cast<const int16_t*>(frame.data())[959], 1000);
    EXPECT_EQ(device->GetCapSr(), 48000);
    EXPECT_EQ(device->GetScene(), 0);
}

TEST_F(AudioUnitGenericImplTest, ReleaseStaysInStateZeroAndErrorRecordsReachTheStatistics) {
    ASSERT_EQ(m_pUnit->SwitchToDevState(0, eZoftVoiceChat, false), 0);
    // Release asks for an idle state, which this platform turns into state 0 again.
    EXPECT_EQ(m_pUnit->ReleaseAudioDevice(), 0);
    EXPECT_EQ(m_pUnit->GetCurrentDevState(), 0);
    EXPECT_EQ(m_pUnit->OnReportDevError(static_cast<EAudioDevErrorType>(3), 1, 2), -1);
    EXPECT_EQ(m_pUnit->OnReportDevError(eAudioDevErr0, 13, -5), 0);
    iOSDevStat_t dev{};
    EXPECT_EQ(m_pUnit->getDevState(&dev), 0);
    EXPECT_EQ(dev.nAudioUnitErrorCode, (13ull << 32) | 0xFFFFFFFBull);
    EXPECT_EQ(m_pUnit->getDevState(nullptr), -1);
}

// With a unit per direction, a recording start whose second unit (the speaker's) refuses to start
// fails with -1 and the error bit and leaves recording marked not started (no captured audio goes
// to the node), while the microphone's unit runs on as the start left it; the next start succeeds
// once the speaker may start.
TEST_F(AudioUnitGenericImplTest, ASecondUnitThatRefusesToStartFailsTheStartAndLeavesTheFirstRunning) {
    auto refusing = std::make_shared<OutputStartRefusingBackend>(m_pBackend);
    audio::SetSharedAudioBackend(refusing);
    SetForceHighQuanlityState(true);
    struct Restore {
        ~Restore() { SetForceHighQuanlityState(false); }
    } restore;
    Node& node = RegisterNode();
    ASSERT_EQ(m_pUnit->InitAudioUnit(), 0);
    ASSERT_EQ(refusing->RunningUnits(), 0);
    refusing->refuseOutput = true;
    _error_info = 0;
    EXPECT_EQ(m_pUnit->StartRecording(), -1);
    EXPECT_NE(_error_info.load() & TE::kDevErrOutputStart, 0u);
    EXPECT_EQ(m_log.Count("[AUGeneric] StartRecording -- AudioOutputUnitStart m_oPlaybackAU Failed"), 1);
    EXPECT_EQ(refusing->RunningUnits(), 1) << "the microphone's unit was stopped";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard guard(node.lock);
        EXPECT_TRUE(node.captured.empty()) << "recording is not started";
    }
    refusing->refuseOutput = false;
    EXPECT_EQ(m_pUnit->StartRecording(), 0);
    EXPECT_EQ(refusing->RunningUnits(), 2);
    EXPECT_TRUE(WaitFor([&] {
        std::lock_guard guard(node.lock);
        return !node.captured.empty();
    }));
}

}  // namespace
