#pragma once
// Module-wide configuration of the engine bridge, set by the embedding application: the engine
// configuration flags, a configuration payload text, and the multi-audio parameter record whose two
// groups of four integers become the bridge's quality thresholds.

#include <cstdint>
#include <optional>
#include <string>

#include "room/session/zoft_config.h"

namespace korvane::av {

struct tagMultiAudioParam {
    int32_t firstGroup[4] = {};  // becomes (capped) the second threshold group
    int32_t firstValue = 0;
    std::string firstText;
    int32_t secondGroup[4] = {};  // becomes (capped) the first threshold group
    int32_t secondValue = 0;
    std::string secondText;
};

// Copies record into the process's engine configuration. 1.
int configMultiMediaEngineParams(const MediaEngineMobileConfig& record);
// Logs the payload text and hands it to the engine configuration (which keeps none). 1.
int SetSharpConfigPayloadForMulti(const char* text);
// Keeps a module-wide copy of record for the bridges created later. 1.
int configMultiAudioParams(const tagMultiAudioParam& record);
// The kept multi-audio record, if one was configured.
std::optional<tagMultiAudioParam> ConfiguredMultiAudioParams();

}  // namespace korvane::av
