/*
 * Answers questions about the device and application from fixed values, uname and the settings.
 * Several getters also write their answer into the shared record, so a copy from GetTerminalInfo
 * holds those values only after the getters have run. The methods take no lock.
 */
#include "sdk/client_info.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/settings/settings.h"

namespace korvane::av {

namespace {

constexpr int kPlatformModel = 10;

}  // namespace

ClientInfo* ClientInfo::GetInstance() {
    static ClientInfo* s_info = new ClientInfo();
    return s_info;
}

int ClientInfo::getOSType() {
    m_info.osType = 0;
    return 0;
}

// Reads up to three numbers and stops after the first that is missing or not followed by a dot;
// the rest stay 0. In "5.10", 5 is followed by a dot and 10 by the end of the text, giving
// "5.10.0"; for "x" strtol consumes nothing and the result is "0.0.0".
std::string ClientInfo::VersionTextOf(const std::string& release) {
    long parts[3] = {0, 0, 0};
    const char* p = release.c_str();
    for (long& part : parts) {
        char* end = nullptr;
        part = std::strtol(p, &end, 10);
        if (end == p || *end != '.') break;
        p = end + 1;
    }
    char text[96];
    std::snprintf(text, sizeof(text), "%ld.%ld.%ld", parts[0], parts[1], parts[2]);
    return text;
}

std::string ClientInfo::getOSVersion() {
    // Asked once per process; a failing uname gives "0.0.0", which is then kept too.
    static const std::string s_version = [] {
        struct utsname name {};
        return uname(&name) == 0 ? VersionTextOf(name.release) : VersionTextOf("");
    }();
    return s_version;
}

std::string ClientInfo::getAppVersion() {
    // A flag rather than a test for empty text, so an empty setting also counts as stored and is
    // not read again.
    if (!m_appVersionStored) {
        m_info.appVersion = vyx::settings::AppVersion();
        m_appVersionStored = true;
    }
    return m_info.appVersion;
}

int ClientInfo::getDeviceType() {
    return kPlatformModel;
}

std::string ClientInfo::DeviceNameOfModel(int model) {
    static const std::map<int, const char*> kModels = {
        {0, "Apple Unknown"},       {1, "Apple iPhone1G"},        {2, "Apple iPhone3G"},
        {3, "Apple iPhone3GS"},     {4, "Apple iPhone4"},         {5, "Apple iPhone4S"},
        {6, "Apple iPhone5"},       {7, "Apple iPhone5C"},        {8, "Apple iPhone5S"},
        {9, "Apple iPhone6"},       {10, "Apple iPhone6Plus"},    {11, "Apple iPhone6S"},
        {12, "Apple iPhone6SPlus"}, {49, "Apple iPhoneLater"},    {50, "Apple iPodTouch1G"},
        {51, "Apple iPodTouch2G"},  {52, "Apple iPodTouch3G"},    {53, "Apple iPodTouch4G"},
        {54, "Apple iPodTouch5G"},  {99, "Apple iPodTouchLater"}, {100, "Apple iPAD1"},
        {101, "Apple iPAD2"},       {102, "Apple iPAD3"},         {103, "Apple iPAD4"},
        {199, "Apple iPADLater"},   {500, "Apple Simulator"},
    };
    const auto it = kModels.find(model);
    return it == kModels.end() ? std::string("Apple Unknown") : std::string(it->second);
}

std::string ClientInfo::getDeviceName() {
    // "Unknown" marks a name not filled in yet; later calls return the stored one.
    if (m_info.deviceName != "Unknown") return m_info.deviceName;
    static const std::string s_name = DeviceNameOfModel(kPlatformModel);
    m_info.deviceName = s_name;
    return m_info.deviceName;
}

int ClientInfo::getChipArch() {
    m_info.chipArch = 4;
    return 4;
}

int ClientInfo::getCpuNumber() {
    m_info.cpuNumber = 1;
    return 1;
}

int ClientInfo::getCpuFreq() {
    m_info.cpuFreq = 0;
    return 0;
}

std::string ClientInfo::getDeviceIdentifier() {
    return "UNKONW";
}

std::string ClientInfo::getPackageName() {
    // Read anew on each call, unlike the application version, so a changed setting shows at the
    // next call.
    m_packageName = vyx::settings::PackageName();
    return m_packageName.empty() ? std::string("UNKONW") : m_packageName;
}

}  // namespace korvane::av
