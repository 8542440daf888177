#pragma once
// The terminal record: what the client tells the application server about the device and the
// application at every start (only the fields the report carries).

#include <cstdint>
#include <string>

namespace korvane::av::AVEngineCommon {

struct tagTerminalInfo {
    std::string appIdText;               // application id as decimal text
    std::string appVersion;              // application version text
    std::string osVersion;               // OS version text (sent behind "ios_")
    uint32_t sdkVersion = 0;             // SDK version number
    int32_t deviceType = 0;              // device-type code; also picks the device name and platform text
    int32_t chipArch = 0;                // chip architecture code
    int32_t cpuNumber = 1;               // number of CPUs
    int32_t cpuFreq = 0;                 // CPU frequency
    std::string deviceName = "Unknown";  // model name, sent for codes outside 1..199
    int32_t osType = 0;                  // OS-type code
};

}  // namespace korvane::av::AVEngineCommon
