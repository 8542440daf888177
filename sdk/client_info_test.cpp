/*
 * Checks the getters against fixed values and environment settings. The cases share the one
 * process-wide ClientInfo, so values stored by an earlier call remain; the checks of first use
 * hold only if nothing in the process has called that getter before.
 */
#include "sdk/client_info.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace korvane::av {
namespace {

TEST(ClientInfoTest, FixedFactsFillTheTerminalRecord) {
    ClientInfo* info = ClientInfo::GetInstance();
    // Must come before getDeviceName, which replaces this initial text in the record.
    EXPECT_EQ(info->GetTerminalInfo().deviceName, "Unknown");
    EXPECT_EQ(info->getDeviceName(), "Apple iPhone6Plus");
    EXPECT_EQ(info->getDeviceName(), "Apple iPhone6Plus");
    EXPECT_EQ(info->getDeviceType(), 10);
    EXPECT_EQ(info->getOSType(), 0);
    EXPECT_EQ(info->getChipArch(), 4);
    EXPECT_EQ(info->getCpuNumber(), 1);
    EXPECT_EQ(info->getCpuFreq(), 0);
    EXPECT_EQ(info->getDeviceIdentifier(), "UNKONW");
    const AVEngineCommon::tagTerminalInfo record = info->GetTerminalInfo();
    EXPECT_EQ(record.deviceName, "Apple iPhone6Plus");
    EXPECT_EQ(record.chipArch, 4);
    EXPECT_EQ(record.cpuNumber, 1);
    const std::string version = info->getOSVersion();
    EXPECT_EQ(ClientInfo::VersionTextOf(version), version);  // already "major.minor.patch"
    // "0.0.0" would mean that uname failed or gave no leading number.
    EXPECT_NE(version, "0.0.0");
}

TEST(ClientInfoTest, ModelTableAndVersionText) {
    EXPECT_EQ(ClientInfo::DeviceNameOfModel(500), "Apple Simulator");
    EXPECT_EQ(ClientInfo::DeviceNameOfModel(199), "Apple iPADLater");
    // 13 lies in the table's gap between 12 and 49.
    EXPECT_EQ(ClientInfo::DeviceNameOfModel(13), "Apple Unknown");
    EXPECT_EQ(ClientInfo::VersionTextOf("6.1.0-18-amd64"), "6.1.0");
    EXPECT_EQ(ClientInfo::VersionTextOf("5.10"), "5.10.0");
    // The third number is stored before the check for a dot, so the trailing "+" only ends the
    // parse.
    EXPECT_EQ(ClientInfo::VersionTextOf("4.19.260+"), "4.19.260");
    EXPECT_EQ(ClientInfo::VersionTextOf("x"), "0.0.0");
}

TEST(ClientInfoTest, AppVersionDefaultsAndIsStoredOnFirstUse) {
    unsetenv("VYX_APP_VERSION");
    EXPECT_EQ(ClientInfo::GetInstance()->getAppVersion(), "1.8.3");
    setenv("VYX_APP_VERSION", "2.4.0", 1);
    // The stored 1.8.3 wins over the changed environment.
    EXPECT_EQ(ClientInfo::GetInstance()->getAppVersion(), "1.8.3");
    EXPECT_EQ(ClientInfo::GetInstance()->GetTerminalInfo().appVersion, "1.8.3");
}

TEST(ClientInfoTest, PackageNameUnknownWithoutOneAndUnkonwWhenEmpty) {
    unsetenv("VYX_PACKAGE_NAME");
    EXPECT_EQ(ClientInfo::GetInstance()->getPackageName(), "Unknown");
    // Set but empty differs from unset: the setting's default does not apply, so the getter puts
    // in its own text.
    setenv("VYX_PACKAGE_NAME", "", 1);
    EXPECT_EQ(ClientInfo::GetInstance()->getPackageName(), "UNKONW");
    setenv("VYX_PACKAGE_NAME", "com.example.game", 1);
    EXPECT_EQ(ClientInfo::GetInstance()->getPackageName(), "com.example.game");
}

}  // namespace
}  // namespace korvane::av
