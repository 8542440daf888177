#pragma once
// The crash-report registration that runs once per process when the SDK is loaded: it records the SDK
// version under this SDK's identifier in the per-user dictionary "VessaSDKInfos", which the crash-report
// service reads. The write itself happens on the main thread, at the first Poll after loading.
#include <string>

#include "platform/userdefaults/user_defaults.h"

namespace korvane::av {

// The crash-report service's identifier of this SDK.
inline constexpr char kCrashReportSdkId[] = "5a17c0de01";
// The per-user dictionary the crash-report service shares with the SDKs it serves.
inline constexpr char kSharedReportKey[] = "VessaSDKInfos";

// Runs at load (a second call does nothing): schedules the registration.
void VYXModuleInitializer();
// Once per process: makes the registration due on the main thread.
void initVessaSharedReport();
// Whether a registration waits for the main thread.
bool SharedReportDue();
// On the main thread: performs a due registration into defaults; whether one ran.
bool RunDueSharedReport(vyx::platform::UserDefaults& defaults, const std::string& version);

}  // namespace korvane::av
