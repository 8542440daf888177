/*
 * Runs device listing and change reporting against a virtual backend with three made-up devices.
 * The listing test compares returned names, ids and error codes with what was added. The other two
 * change the backend's devices, defaults or data sources and watch what arrives at a notification
 * sink or a signal slot. The listener manager and the statistics object are shared instances that
 * outlast a test, so those tests unregister and disconnect their local receivers before returning.
 */
#include "engine/device/zoft_audio_object.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "engine/device/audio_object_property_listener_manager.h"
#include "engine/device/audio_unit_generic_impl.h"
#include "engine/device/device_test_util.h"
#include "engine/os/zoft_log.h"
#include "engine/stat/engine_stat.h"
#include "platform/audio/virtual_backend.h"

namespace audio = vyx::platform::audio;

namespace {

// Stores the events in arrival order, so one comparison checks order, flow and id together. Device
// names are dropped; in the expected lists flow 0 is output and 1 is input.
struct Recorder : TE::IDeviceNotification {
    std::vector<std::tuple<std::string, int, std::string>> calls;  // (kind, flow, id)
    void OnNewDeviceAdded(int flow, const char*, const char* id) override {
        calls.emplace_back("new", flow, id);
    }
    void OnCurrentDeviceUnuseable(int flow, const char*, const char* id) override {
        calls.emplace_back("gone", flow, id);
    }
    void OnDefaultDeviceChanged(int flow, const char*, const char* id) override {
        calls.emplace_back("default", flow, id);
    }
    // Left out of the record, so the exact comparisons see only the three kinds above.
    void OnPropertyValueChanged(int, const char*, const char*, TE::DeviceNotify) override {}
};

// Gives each test its own backend, installed as the shared one before any device call is made.
class DeviceEnumerationTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pBackend = audio::VirtualBackend::Create();
        audio::SetSharedAudioBackend(m_pBackend);
        // The order of adding fixes the indexes: input lists Mic as 0 and Headset as 1, output
        // lists Speaker as 0 and Headset as 1.
        m_nMic = m_pBackend->AddDevice({.name = "Mic", .inputChannels = 1});
        m_nSpeaker = m_pBackend->AddDevice({.name = "Speaker", .outputChannels = 2});
        m_nHeadset = m_pBackend->AddDevice({.name = "Headset", .inputChannels = 1, .outputChannels = 2});
    }
    void TearDown() override { audio::SetSharedAudioBackend(nullptr); }
    device_test::LogCollector m_log;
    std::shared_ptr<audio::VirtualBackend> m_pBackend;
    uint32_t m_nMic = 0, m_nSpeaker = 0, m_nHeadset = 0;
};

TEST_F(DeviceEnumerationTest, OutputOnlyDevicesAreNotListedForInputAndIdsAreDecimal) {
    EXPECT_EQ(ZoftAudioObjectDevicesNumber(kZoftScopeInput), 2);
    EXPECT_EQ(ZoftAudioObjectDevicesNumber(kZoftScopeOutput), 2);
    char name[64], id[16];
    ASSERT_EQ(ZoftAudioObjectOutputDeviceDescription(0, name, sizeof(name), id, sizeof(id)), 0);
    EXPECT_STREQ(name, "Speaker");
    EXPECT_EQ(std::string(id), std::to_string(m_nSpeaker));
    // Headset is the third device added but has input index 1, because Speaker has no input
    // channels and is not counted.
    ASSERT_EQ(ZoftAudioObjectInputDeviceDescription(1, name, sizeof(name), id, sizeof(id)), 0);
    EXPECT_STREQ(name, "Headset");
    EXPECT_EQ(std::string(id), std::to_string(m_nHeadset));

    // Two outputs make 0 and 1 the valid indexes, so 2 is the first one refused.
    EXPECT_EQ(ZoftAudioObjectOutputDeviceDescription(2, name, sizeof(name), id, sizeof(id)), -1);
    EXPECT_EQ(m_log.Count("ZoftAudioObjectOutputDeviceDescription -- index(2) is out of range(2)\n"), 1);
    EXPECT_EQ(ZoftAudioObjectInputDeviceDescription(0, nullptr, 10, id, sizeof(id)), -1);
    EXPECT_EQ(ZoftAudioObjectInputDeviceDescription(0, name, sizeof(name), id, 0), -1);

    uint32_t ids[4] = {};
    EXPECT_EQ(ZoftAudioObjectDeviceIDs(kZoftScopeInput, ids, 1), 0);
    EXPECT_EQ(ids[0], m_nMic);
    EXPECT_EQ(ids[1], 0u);  // stops at the count asked for
    EXPECT_EQ(ZoftAudioObjectDeviceIDs(kZoftScopeInput, nullptr, 1), -1);
    uint32_t def = 0;
    EXPECT_EQ(ZoftAudioObjectDefaultDevice(kZoftDefaultOutputDevice, &def), 0);
    // No default has been set by the test; the first output device added is expected.
    EXPECT_EQ(def, m_nSpeaker);
    EXPECT_EQ(ZoftAudioObjectDefaultDevice(kZoftDefaultInputDevice, nullptr), -1);
    // No device has the id 999, so the lookup itself fails, not the argument check.
    EXPECT_EQ(ZoftAudioObjectDeviceName(kZoftScopeOutput, 999, name, sizeof(name)), kZoftErrBadDevice);
}

TEST_F(DeviceEnumerationTest, DeviceChangesReachTheSinkWithTheRightFlow) {
    Recorder sink;
    auto* manager = AudioObjectPropertyListenerManager::SharedInstance();
    manager->SetNotification(&sink);
    AudioUnitGenericImpl* unit = GetSharedAudioUnitGenericInstance();
    // Headset is made current in both directions, so that its removal must be reported once for
    // each.
    unit->SetPlaybackAudioDeviceID(m_nHeadset);
    unit->SetRecordingAudioDeviceID(m_nHeadset);
    ASSERT_EQ(manager->RegisterAudioObjectPropertyListener(true, m_nHeadset), 0);

    m_pBackend->SetDefaultDevice(audio::Direction::kOutput, m_nHeadset);
    const uint32_t usb = m_pBackend->AddDevice({.name = "USB", .inputChannels = 1, .outputChannels = 2});
    m_pBackend->RemoveDevice(m_nHeadset);
    using Call = std::tuple<std::string, int, std::string>;
    const std::string h = std::to_string(m_nHeadset), u = std::to_string(usb), s = std::to_string(m_nSpeaker);
    // The whole list is compared, so an extra or missing event fails too. Headset was made the
    // default for output only, which is why its removal moves just that default, back to Speaker.
    EXPECT_EQ(sink.calls,
              (std::vector<Call>{{"default", 0, h},
                                 // a new device with both current devices alive: once per direction
                                 {"new", 0, u},
                                 {"new", 1, u},
                                 // the device in use goes: both directions unusable, defaults move
                                 {"gone", 0, h},
                                 {"gone", 1, h},
                                 {"default", 0, s}}));

    // After the sink is cleared nothing reaches it.
    manager->SetNotification(nullptr);
    // The recorded calls are not cleared, so the checks below compare against this size.
    const size_t before = sink.calls.size();
    m_pBackend->SetDefaultDevice(audio::Direction::kOutput, usb);
    EXPECT_EQ(sink.calls.size(), before);

    // Listeners are off between an uninitialisation and the next initialisation, and a second
    // registration does not report twice.
    manager->SetNotification(&sink);
    manager->RegisterAudioObjectPropertyListener(false, 0);
    m_pBackend->SetDefaultDevice(audio::Direction::kOutput, m_nSpeaker);
    EXPECT_EQ(sink.calls.size(), before);
    manager->RegisterAudioObjectPropertyListener(true, usb);
    manager->RegisterAudioObjectPropertyListener(true, usb);
    m_pBackend->SetDefaultDevice(audio::Direction::kOutput, usb);
    // Two registrations and one change of default must add exactly one event.
    EXPECT_EQ(sink.calls.size(), before + 1);
    // The sink is a local object, so the shared manager has to let go of it before the test
    // returns.
    manager->RegisterAudioObjectPropertyListener(false, 0);
    manager->SetNotification(nullptr);
}

TEST_F(DeviceEnumerationTest, HeadphonesOnTheCurrentOutputSwitchTheRouteAndAskForAJitterReset) {
    // Counts how often the signal fires; has_slots is the base that lets a member function be
    // connected to it.
    struct Counter : TE::has_slots {
        int n = 0;
        void On() { ++n; }
    } ready;
    TE::CZOFTEngineStat* stat = TE::CZOFTEngineStat::GetEngineStatInstance();
    stat->m_sigSwitchDeviceReady.connect(&ready, &Counter::On);
    // Starts from the internal speaker's route, so that the move to 3 is visible.
    stat->m_nOutRoute = 2;
    auto* manager = AudioObjectPropertyListenerManager::SharedInstance();
    // Headset becomes the watched output, so the same data source change on Speaker must not fire
    // the signal.
    ASSERT_EQ(manager->RegisterAudioObjectPropertyListener(true, m_nHeadset), 0);

    m_pBackend->SetDataSource(m_nSpeaker, audio::DataSource::kHeadphones);  // not the current device
    EXPECT_EQ(ready.n, 0);
    m_pBackend->SetDataSource(m_nHeadset, audio::DataSource::kHeadphones);
    EXPECT_EQ(ready.n, 1);
    EXPECT_EQ(stat->m_nOutRoute, 3);
    EXPECT_EQ(m_log.Count("sigSwitchDeviceReady need reset jitter data\n"), 1);
    // Going back is a switch as well: the signal fires a second time and the route returns to 2.
    m_pBackend->SetDataSource(m_nHeadset, audio::DataSource::kInternalSpeaker);
    EXPECT_EQ(ready.n, 2);
    EXPECT_EQ(stat->m_nOutRoute, 2);
    manager->RegisterAudioObjectPropertyListener(false, 0);
    // The counter is local while the statistics object lives on, so the slot must not stay
    // connected.
    stat->m_sigSwitchDeviceReady.disconnect(&ready);
}

}  // namespace
