#pragma once
// The SDK's version number (0x0283 << 16 | build day) and version text "2.8.3.<build id>@<build day>".

#include <cstdint>
#include <string>

namespace korvane::av {

class VersionHelp {
public:
    static constexpr int kMajor = 2;
    static constexpr int kMinor = 8;
    static constexpr int kPatch = 3;

    // The version number of this build (build day cached on first use).
    static uint32_t GetVersion();
    // The version text of this build (built once).
    static const std::string& GetVersionText();
    // Stores the application's version text (null stores an empty text); default "Unknown".
    static void SetAppVersion(const char* text);
    static std::string GetAppVersion();

    // Month × 100 + day from a compiler date text such as "Aug 27 2021" (1300 when that gives 0).
    static uint32_t BuildDayFromDate(const char* date);
    // The version number for a build day.
    static uint32_t MakeVersion(uint32_t build_day);
    // The version text for a build id and build day.
    static std::string MakeVersionText(const char* build_id, uint32_t build_day);
};

}  // namespace korvane::av
