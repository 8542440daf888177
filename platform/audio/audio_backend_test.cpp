#include "platform/audio/audio_backend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testing/pulse_daemon.h"

namespace vyx::platform::audio {
namespace {

// The name of the backend chosen with the setting at `setting` (null: unset).
std::string Chosen(const char* setting) {
    if (setting)
        setenv("VYX_AUDIO_BACKEND", setting, 1);
    else
        unsetenv("VYX_AUDIO_BACKEND");
    SetSharedAudioBackend(nullptr);
    const std::string name = SharedAudioBackend()->Name();
    SetSharedAudioBackend(nullptr);
    unsetenv("VYX_AUDIO_BACKEND");
    return name;
}

TEST(AudioBackendTest, SettingAndServerDecideTheBackend) {
    {
        vyx::testing::PulseDaemon daemon;
        if (!daemon.Started()) GTEST_SKIP() << "no private sound server: " << daemon.Error();
        EXPECT_EQ(Chosen(nullptr), "pulse");
        EXPECT_EQ(Chosen("pulse"), "pulse");
        EXPECT_EQ(Chosen("virtual"), "virtual");
    }
    // No server answers at this address: virtual devices, whatever was asked.
    setenv("PULSE_SERVER", ("unix:" + ::testing::TempDir() + "/no-such-server").c_str(), 1);
    EXPECT_EQ(Chosen(nullptr), "virtual");
    EXPECT_EQ(Chosen("pulse"), "virtual");
    unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace vyx::platform::audio
