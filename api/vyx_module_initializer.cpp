/*
 * Splits a registration into two steps joined by one atomic flag: loading raises it, and a later
 * call lowers it and writes the version.
 */
#include "api/vyx_module_initializer.h"

#include <atomic>
#include <mutex>

namespace korvane::av {
namespace {

std::atomic<bool> g_registrationDue{false};

}  // namespace

void VYXModuleInitializer() {
    static std::atomic<bool> ran{false};
    if (ran.exchange(true)) return;
    initVessaSharedReport();
}

void initVessaSharedReport() {
    static std::once_flag once;
    std::call_once(once, [] { g_registrationDue.store(true); });
}

bool SharedReportDue() {
    return g_registrationDue.load();
}

bool RunDueSharedReport(vyx::platform::UserDefaults& defaults, const std::string& version) {
    if (!g_registrationDue.exchange(false)) return false;
    // The whole dictionary is read, changed and written back, so entries under other identifiers
    // are kept.
    vyx::platform::UserDefaults::Dictionary infos = defaults.GetDictionary(kSharedReportKey);
    infos[kCrashReportSdkId] = version;
    defaults.SetDictionary(kSharedReportKey, infos);
    return true;
}

}  // namespace korvane::av
