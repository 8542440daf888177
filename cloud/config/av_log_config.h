#pragma once
// The developer's local log-level override "av_config.xml": <any><log><Level>word</Level></log></any>
// with the words "error" 1, "info" 2, "debug" 3, "verbose" 4; "error" when the file gives none.

#include "cloud/config/level_file_config.h"

namespace korvane::av {

class AVLogConfig : public LevelFileConfig {
public:
    static constexpr const char* kFileName = "av_config.xml";

    AVLogConfig();
    // Sets "log"/"Level" to the word of level 1..4 (the default document first when there is no
    // "log" object); 0, or 1004 for another level (nothing changes).
    int SetLevel(int level);
    // Whether the held value carries "log"/"Level" as a text.
    bool IsLevelStringExits() const { return HasLevelString(); }
    // Detailed transport and runtime logging: on at level 4.
    bool GetUdtDetail() const { return GetLevel() == 4; }
    bool GetXplatformDetail() const { return GetLevel() == 4; }
};

}  // namespace korvane::av
