/*
 * Checks the rules the speaker and microphone controls share, by running one typed fixture over
 * both against a fake graph, then checks the speaker's per-member volume alone. The fake records
 * the names of the calls it receives, so the tests can assert both what was called and in which
 * order. Its fields set up the situation: whether the graph is started, which switches are on,
 * what a selection returns and whether it changes the device.
 */
#include "engine/facade/spk_ctrl.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/facade/facade_test_util.h"
#include "engine/facade/mic_ctrl.h"

namespace TE {
namespace {

using testing::FakeTopo;

// 0x80000001 does not fit a 32-bit int, so it is cast from unsigned; the controls return it as the
// negative value -2147483647.
constexpr int kPointer = static_cast<int>(0x80000001u);

// Both controls share their rules; each case runs on the speaker and the microphone form.
template <class Ctrl>
class DeviceCtrlTest : public ::testing::Test {
protected:
    // Both members are new for each test, and the control starts with no graph until the test
    // calls SetTopo.
    Ctrl ctrl;
    FakeTopo topo;
};
using Controls = ::testing::Types<CSpkCtrl<FakeTopo>, CMicCtrl<FakeTopo>>;
TYPED_TEST_SUITE(DeviceCtrlTest, Controls);

TYPED_TEST(DeviceCtrlTest, UnsupportedOperationsAnswerMinusOneWithOrWithoutAGraph) {
    // The cast gives both list elements one type; a bare nullptr beside a FakeTopo pointer would
    // not deduce.
    for (FakeTopo* topo : {static_cast<FakeTopo*>(nullptr), &this->topo}) {
        this->ctrl.SetTopo(topo);
        int index = 5;
        uint32_t volume = 6;
        EXPECT_EQ(this->ctrl.GetSelectedDevice(&index), -1);
        EXPECT_EQ(this->ctrl.GetHardwareVolume(&volume), -1);
        EXPECT_EQ(this->ctrl.SetHardwareVolume(1), -1);
        // Still the starting values 5 and 6, which shows that unsupported calls do not write to
        // their arguments.
        EXPECT_EQ(index, 5);
        EXPECT_EQ(volume, 6u);
    }
}

TYPED_TEST(DeviceCtrlTest, WithoutAGraphNothingIsUsableAndCountsReadZero) {
    // Starts at 9 so that the 0 read below must have been written by the refused call.
    int count = 9;
    EXPECT_EQ(this->ctrl.GetDeviceCount(&count), kPointer);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(this->ctrl.IsDeviceUseable(), 0) << "read as a yes-or-no answer it must say no";
    uint32_t level = 0;
    EXPECT_EQ(this->ctrl.GetLevel(&level), kPointer);
    EXPECT_EQ(this->ctrl.SelectDevice(0), kPointer);
    this->ctrl.SetTopo(&this->topo);
    EXPECT_EQ(this->ctrl.GetDeviceCount(&count), 0);
    EXPECT_GT(count, 0);
    // The graph is attached by now, so the null argument alone causes this refusal.
    EXPECT_EQ(this->ctrl.GetLevel(nullptr), kPointer);
    EXPECT_EQ(this->ctrl.IsDeviceUseable(), 1);
}

TYPED_TEST(DeviceCtrlTest, FailedDescriptionsLeaveTheWholeRecordEmpty) {
    DEV_INFO_t info;
    for (FakeTopo* topo : {static_cast<FakeTopo*>(nullptr), &this->topo}) {
        this->ctrl.SetTopo(topo);
        // Filled with 'x' so that each zero found later was put there by the call. The second
        // round has a graph attached and covers a lookup that the graph itself fails.
        std::memset(&info, 'x', sizeof(info));
        EXPECT_NE(this->ctrl.DescribeDevice(0, &info), 0);
        EXPECT_EQ(info.szName[0], '\0');
        EXPECT_EQ(info.szName[1], '\0') << "not only the first byte";
        EXPECT_EQ(info.szId[0], '\0');
        EXPECT_EQ(info.szId[511], '\0');
        // Filled again because the call above has just cleared the record.
        std::memset(&info, 'x', sizeof(info));
        EXPECT_NE(this->ctrl.GetCurrentDeviceInfo(&info), 0);
        EXPECT_EQ(info.szName[100], '\0');
        EXPECT_EQ(info.szId[0], '\0');
    }
    EXPECT_EQ(this->ctrl.DescribeDevice(0, nullptr), kPointer);
    EXPECT_EQ(this->ctrl.GetCurrentDeviceInfo(nullptr), kPointer);
}

TYPED_TEST(DeviceCtrlTest, SelectOnAStoppedGraphOnlySelects) {
    this->ctrl.SetTopo(&this->topo);
    // One switch is on and the other off, so a selection that disturbed either would show at the
    // end.
    this->topo.mic = true;
    EXPECT_EQ(this->ctrl.SelectDevice(1), 0);
    EXPECT_EQ(this->topo.Count("Stop"), 0);
    EXPECT_EQ(this->topo.Count("Start"), 0);
    // The sum lets one body serve both controls: exactly one selection, on whichever side is being
    // tested.
    EXPECT_EQ(this->topo.Count("SelOutDev") + this->topo.Count("SelCapDev"), 1);
    EXPECT_TRUE(this->topo.mic);
    EXPECT_FALSE(this->topo.spk);
}

TYPED_TEST(DeviceCtrlTest, AnotherDeviceOnAPausedRunningEngineRestartsPausesAndRestoresTheSwitches) {
    this->ctrl.SetTopo(&this->topo);
    CZOFTDataObserver* observer = CZOFTDataObserver::CreateInstance();
    // The pause flag lives in a shared observer outside the graph, so a restarted graph has to be
    // paused again to match it.
    observer->SetEnginePause(true);
    this->topo.started = true;
    this->topo.mic = false;
    this->topo.spk = true;
    EXPECT_EQ(this->ctrl.SelectDevice(1), 0);
    // Only the first four calls are compared, which leaves the order of the later switch restoring
    // open. The selection comes before Stop because its outcome decides whether a restart is
    // needed.
    const std::vector<std::string> order(this->topo.calls.begin(), this->topo.calls.begin() + 4);
    EXPECT_TRUE(order[0] == "SelOutDev" || order[0] == "SelCapDev");
    EXPECT_EQ(order[1], "Stop");
    EXPECT_EQ(order[2], "Start");
    EXPECT_EQ(order[3], "_PauseEngine");
    EXPECT_TRUE(this->topo.started);
    EXPECT_FALSE(this->topo.mic);
    EXPECT_TRUE(this->topo.spk);
    // Reset and destroyed so that the pause does not carry over into the next test, including this
    // body's run for the other control.
    observer->SetEnginePause(false);
    CZOFTDataObserver::DestroyInstance();
}

TYPED_TEST(DeviceCtrlTest, ASelectionThatChangesNoDeviceLeavesTheRunningGraphAlone) {
    // A failed selection is reported, and neither it nor the selection of the device in use stops
    // the running devices.
    this->ctrl.SetTopo(&this->topo);
    this->topo.started = true;
    this->topo.mic = true;
    this->topo.selResult = 0x40;
    // Only the 0x40 bit is compared, so the result may carry other bits as well.
    EXPECT_EQ(this->ctrl.SelectDevice(2) & 0x40, 0x40);
    this->topo.selResult = 0;
    this->topo.selSameDevice = true;
    EXPECT_EQ(this->ctrl.SelectDevice(0), 0);
    EXPECT_EQ(this->topo.Count("Stop"), 0);
    EXPECT_EQ(this->topo.Count("Start"), 0);
    EXPECT_TRUE(this->topo.started);
    EXPECT_TRUE(this->topo.mic);
    // The same failure on a stopped graph, where no restart is in question, must be reported too.
    this->topo.started = false;
    this->topo.selResult = 0x40;
    EXPECT_EQ(this->ctrl.SelectDevice(2) & 0x40, 0x40);
}

TYPED_TEST(DeviceCtrlTest, AGraphNotOnTheSelectedDevicesIsRestartedByTheSameSelection) {
    // The devices run elsewhere than selected (one went, or the last start could not open them):
    // selecting the same devices again opens them.
    this->ctrl.SetTopo(&this->topo);
    this->topo.started = true;
    // The running pair differs from the selected one while the selection itself changes nothing,
    // so only that mismatch can cause the restart.
    this->topo.running = {0, 2};
    this->topo.selSameDevice = true;
    EXPECT_EQ(this->ctrl.SelectDevice(0), 0);
    EXPECT_EQ(this->topo.Count("Stop"), 1);
    EXPECT_EQ(this->topo.Count("Start"), 1);
    EXPECT_EQ(this->topo.running, this->topo.selected);
    EXPECT_EQ(this->ctrl.SelectDevice(0), 0);
    EXPECT_EQ(this->topo.Count("Start"), 1) << "now on them: left alone";
}

TEST(SpkCtrlTest, PerMemberVolumeRefusesMemberZeroAndAMissingGraph) {
    CSpkCtrl<FakeTopo> ctrl;
    // Member 7 is a valid id, so these two refusals come from the missing graph; the next pair has
    // a graph and is refused for id 0.
    EXPECT_EQ(ctrl.SetSpeakerVolumeByOpenID(7, 50), kPointer);
    EXPECT_EQ(ctrl.GetSpeakerVolumeByOpenID(7), kPointer);
    FakeTopo topo;
    ctrl.SetTopo(&topo);
    EXPECT_EQ(ctrl.SetSpeakerVolumeByOpenID(0, 50), kPointer);
    EXPECT_EQ(ctrl.GetSpeakerVolumeByOpenID(0), kPointer);
    EXPECT_EQ(ctrl.SetSpeakerVolumeByOpenID(7, 50), 0);
    // 100 is a nonzero result that is not an error, so the logging helper must let it through.
    EXPECT_EQ(ctrl.GetSpeakerVolumeByOpenID(7), 100) << "the member's volume comes back as it is";
}

}  // namespace
}  // namespace TE
