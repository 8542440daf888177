/*
 * Derives the SDK's version number and text from fixed major, minor and patch values plus a build
 * day taken from the compile date. The day is written as month times 100 plus day and fills the
 * number's low 16 bits, from which the text takes it back, so both agree. The application's own
 * version is separate, changeable state behind a lock.
 */
#include "runtime/sdk/version_help.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#ifndef VYX_BUILD_ID
#define VYX_BUILD_ID "00000000"
#endif

namespace korvane::av {

namespace {

std::mutex g_appVersionLock;
std::string g_appVersion = "Unknown";

}  // namespace

uint32_t VersionHelp::BuildDayFromDate(const char* date) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // No real date gives 1300, since the highest is 1231 for December 31, so it marks an unknown
    // day.
    if (!date) return 1300;
    uint32_t day = 0;
    for (int i = 0; i < 12; ++i) {
        if (std::strstr(date, kMonths[i])) {
            day = 100 * static_cast<uint32_t>(i + 1);
            break;
        }
    }
    if (std::strlen(date) >= 6) {
        // Characters 4 and 5 hold the day in "Jan  5 2022"; atoi skips the padding blank.
        const char digits[3] = {date[4], date[5], '\0'};
        day += static_cast<uint32_t>(std::atoi(digits));
    }
    return day == 0 ? 1300 : day;
}

uint32_t VersionHelp::MakeVersion(uint32_t build_day) {
    // The mask keeps an oversized day from spilling into the patch field.
    return (static_cast<uint32_t>(kMajor) << 24) | (static_cast<uint32_t>(kMinor) << 20) |
           (static_cast<uint32_t>(kPatch) << 16) | (build_day & 0xFFFF);
}

std::string VersionHelp::MakeVersionText(const char* build_id, uint32_t build_day) {
    char text[64];
    std::snprintf(text, sizeof(text), "%d.%d.%d.%s@%d", kMajor, kMinor, kPatch, build_id ? build_id : "",
                  static_cast<int>(build_day));
    return text;
}

uint32_t VersionHelp::GetVersion() {
    // Computed once, from the day on which this source was compiled.
    static const uint32_t build_day = BuildDayFromDate(__DATE__);
    return MakeVersion(build_day);
}

const std::string& VersionHelp::GetVersionText() {
    static const std::string text = MakeVersionText(VYX_BUILD_ID, GetVersion() & 0xFFFF);
    return text;
}

void VersionHelp::SetAppVersion(const char* text) {
    std::lock_guard<std::mutex> guard(g_appVersionLock);
    g_appVersion = text ? text : "";
}

std::string VersionHelp::GetAppVersion() {
    // A copy is returned under the lock, since a later SetAppVersion may replace the string.
    std::lock_guard<std::mutex> guard(g_appVersionLock);
    return g_appVersion;
}

}  // namespace korvane::av
