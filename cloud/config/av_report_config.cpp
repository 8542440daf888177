/*
 * Supplies the report file's name, section, default word and level table to the shared reader.
 */
#include "cloud/config/av_report_config.h"

namespace korvane::av {
namespace {

constexpr LevelFileConfig::LevelWord kLevels[] = {{"release", 1}, {"debug", 2}};

}  // namespace

AVReportConfig::AVReportConfig() : LevelFileConfig(kFileName, "report", "release", kLevels) {}

}  // namespace korvane::av
