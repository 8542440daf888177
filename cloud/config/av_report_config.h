#pragma once
// The developer's local report-level override "av_report_config.xml":
// <any><report><Level>word</Level></report></any> with the words "release" 1 and "debug" 2;
// "release" when the file gives none.

#include "cloud/config/level_file_config.h"

namespace korvane::av {

class AVReportConfig : public LevelFileConfig {
public:
    static constexpr const char* kFileName = "av_report_config.xml";

    AVReportConfig();
};

}  // namespace korvane::av
