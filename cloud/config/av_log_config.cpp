/*
 * Ties the shared level file to the "log" section and its four words, and lets code set the level
 * without a file.
 */
#include "cloud/config/av_log_config.h"

namespace korvane::av {
namespace {

constexpr LevelFileConfig::LevelWord kLevels[] = {{"error", 1}, {"info", 2}, {"debug", 3}, {"verbose", 4}};
constexpr int kErrInvalidArgument = 1004;

}  // namespace

AVLogConfig::AVLogConfig() : LevelFileConfig(kFileName, "log", "error", kLevels) {}

int AVLogConfig::SetLevel(int level) {
    if (level < 1 || level > 4) return kErrInvalidArgument;
    if (!m_value.IsObject() || !m_value.GetMember(m_section).IsObject()) m_value = DefaultValue();
    // Levels count from 1 and the table from 0, so level 3 takes kLevels[2], "debug"; the table
    // must stay in number order.
    m_value[m_section]["Level"] = AVConfigValue(std::string(kLevels[level - 1].first));
    return 0;
}

}  // namespace korvane::av
