#include "room/session/me_audio_stat.h"

#include <cstddef>
#include <cstring>

namespace korvane::av {

void MEReportDef::CopyFrom(const MEReportDef& other) {
    std::memcpy(this, &other, offsetof(MEReportDef, arqInfo));
}

void tagMEAudioStatDef::CopyFrom(const tagMEAudioStatDef& other) {
    if (this == &other) return;
    std::memcpy(static_cast<void*>(this), &other, sizeof *this);
    const uint32_t n = other.reportCount < kMaxReports ? other.reportCount : kMaxReports;
    reportCount = n;
    for (uint32_t i = 0; i < kMaxReports; ++i) {
        reports[i] = MEReportDef();
        if (i < n) reports[i].CopyFrom(other.reports[n - 1 - i]);
    }
}

}  // namespace korvane::av
