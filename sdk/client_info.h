#pragma once
// ClientInfo: the device and application facts the client-configuration request and the node report
// carry, kept in one terminal record that the getters fill as they answer. Process-wide, created on
// first use, never destroyed; used from the main thread.

#include <cstdint>
#include <string>

#include "cloud/av_engine_common.h"

namespace korvane::av {

class ClientInfo {
public:
    static ClientInfo* GetInstance();

    // 0 (and the record's OS type).
    int getOSType();
    // The kernel's release as "major.minor.patch".
    std::string getOSVersion();
    // The application version setting (default "1.8.3"), stored on first use.
    std::string getAppVersion();
    // 10, the fixed model number of this platform.
    int getDeviceType();
    // The model table's name of model 10, stored on first use.
    std::string getDeviceName();
    // 4, 1 and 0 (and the record's fields).
    int getChipArch();
    int getCpuNumber();
    int getCpuFreq();
    // "UNKONW": this platform gives no device identifier.
    std::string getDeviceIdentifier();
    // The package name setting (default "Unknown"); "UNKONW" when it is empty.
    std::string getPackageName();

    // A copy of the terminal record as the getters left it.
    AVEngineCommon::tagTerminalInfo GetTerminalInfo() const { return m_info; }
    // The model table's name of model, "Apple Unknown" for a model it does not list.
    static std::string DeviceNameOfModel(int model);
    // The "%ld.%ld.%ld" text of a kernel release text (missing parts 0).
    static std::string VersionTextOf(const std::string& release);

private:
    ClientInfo() = default;

    AVEngineCommon::tagTerminalInfo m_info;
    std::string m_packageName = "Unknown";
    bool m_appVersionStored = false;
};

}  // namespace korvane::av
