#include "engine/nodes/aud_dev_base.h"

#include <gtest/gtest.h>

namespace {

using namespace TE;

// The device base with the device operations answered trivially; records what reaches the
// device's linear volume.
class DevDouble : public CAudDevBase {
public:
    int GetDevCnt(int* n) override { return *n = 1, 0; }
    int GetDevName(int, char*, int, char*, int) override { return 0; }
    int SelDev(int) override { return 0; }
    int GetSelDev(int* i) override { return *i = 0, 0; }
    bool IsDevStarted() override { return true; }
    int GetCurrentDeviceInfo(char*, int, char*, int) override { return 0; }
    int OnVolLinear(uint32_t linear) override {
        m_nLinear = linear;
        return CAudDevBase::OnVolLinear(linear);
    }
    int OnVolDB(float dB) override {
        m_fDB = dB;
        return 0;
    }
    int GetVolDB(float* dB) override {
        *dB = m_fDB;
        return 0;
    }
    uint32_t m_nLinear = 0;
    float m_fDB = 0.0f;
};

TEST(AudDevBase, VolumeMapsOntoDeviceLinearAndDigitalGain) {
    const struct {
        uint32_t volume;
        uint32_t linear;
        float gain;
    } cases[] = {
        {65535, 65535, 1.0f},  // full scale
        {0, 99, 1.0f},         // truncate(65535 x 0.001511)
        {32768, 32867, 1.0f},  // the bias lifts the middle of the scale
        {70000, 65535, 1.0f},  // cut to the cap
    };
    for (const auto& c : cases) {
        DevDouble dev;
        EXPECT_EQ(dev.SetDevVol(c.volume), 0);
        EXPECT_EQ(dev.m_nLinear, c.linear) << c.volume;
        EXPECT_FLOAT_EQ(dev.GetDigitalGain(), c.gain) << c.volume;
    }
    // Reading back through the dB volume inverts the mapping up to the bias and rounding.
    DevDouble dev;
    dev.SetDevVol(32768);
    uint32_t v = 0;
    ASSERT_EQ(dev.GetDevVol(&v), 0);
    EXPECT_NEAR(static_cast<double>(v), 32867.0, 2.0);
    // With a digital gain above 1 the reported volume grows past the scale but stays capped.
    dev.OnDigitalGain(3.0f);
    dev.GetDevVol(&v);
    EXPECT_EQ(v, 65535u);
}

TEST(AudDevBase, SilentDeviceReportsFloorAndFullScaleWithoutDbVolume) {
    DevDouble dev;
    dev.OnVolLinear(0);
    EXPECT_FLOAT_EQ(dev.m_fDB, -100.0f);
    uint32_t linear = 1;
    dev.GetVolLinear(&linear);
    EXPECT_EQ(linear, 0u);
    // The base reports no dB volume: the device is read as being at full volume.
    struct Plain : DevDouble {
        int GetVolDB(float* dB) override { return CAudDevBase::GetVolDB(dB); }
    } plain;
    plain.GetVolLinear(&linear);
    EXPECT_EQ(linear, 65535u);
}

TEST(AudDevBase, LevelHoldsForFivePollsAfterTheLastMeasurement) {
    DevDouble dev;
    dev.MeasurePeak(32767);
    uint32_t level = 0;
    for (int poll = 1; poll <= 5; ++poll) {
        dev.GetDevLvl(&level);
        EXPECT_GE(level, 65530u) << poll;
    }
    dev.GetDevLvl(&level);
    EXPECT_EQ(level, 0u);
    dev.GetDevLvl(&level);
    EXPECT_EQ(level, 0u);
    // A new measurement brings the level back; the meter decays by 0.94 per frame.
    dev.MeasurePeak(1000);
    dev.GetDevLvl(&level);
    EXPECT_EQ(level, static_cast<uint32_t>(65535.0f * 1000.0f / 32768.0f));
    dev.MeasurePeak(0);
    EXPECT_EQ(dev.GetDevMeter(), 940);
}

TEST(AudDevBase, FrameIsMuteCountsQuietLowBytes) {
    DevDouble dev;
    bool mute = false;
    std::vector<uint8_t> frame(800, 0);
    dev.FrameIsMute(frame.data(), 800, &mute);
    EXPECT_TRUE(mute);
    frame[0] = 200;  // one loud byte among 200 inspected: 199 quiet ones still outnumber it 100 to 1
    dev.FrameIsMute(frame.data(), 800, &mute);
    EXPECT_TRUE(mute);
    frame[2] = 200;  // two loud bytes: 198 quiet ones no longer do
    dev.FrameIsMute(frame.data(), 800, &mute);
    EXPECT_FALSE(mute);
    frame[1] = 255;  // the high bytes are not inspected
    frame[2] = 0;
    dev.FrameIsMute(frame.data(), 800, &mute);
    EXPECT_TRUE(mute);
    dev.FrameIsMute(frame.data(), 1, &mute);
    EXPECT_TRUE(mute);
}

}  // namespace
