/*
 * Turns a small XML file into a held configuration value and maps its level word to a number.
 * Reading goes from path to text to parsed tree to converted value, and the held value is replaced
 * only after the last check passes. The getters work on whatever is held and use the default word
 * when it has no text level.
 */
#include "cloud/config/level_file_config.h"

#include <tinyxml.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "cloud/config/av_config_convert.h"
#include "cloud/config/local_config_directory.h"

namespace korvane::av {

// The strings and the table are kept by pointer, not copied, so they must outlive the object; the
// derived classes pass literals and constant tables.
LevelFileConfig::LevelFileConfig(const char* file_name, const char* section, const char* default_word,
                                 std::span<const LevelWord> levels)
    : m_section(section), m_fileName(file_name), m_defaultWord(default_word), m_levels(levels) {}

bool LevelFileConfig::Read() {
    std::string path;
    if (!GetLocalConfigFilePath(m_fileName, true, path)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    return ReadText(text.str());
}

bool LevelFileConfig::ReadText(const std::string& text) {
    TiXmlDocument document;
    document.Parse(text.c_str());
    if (document.Error()) return false;
    const TiXmlElement* root = document.FirstChildElement();
    if (!root) return false;
    AVConfigValue value;
    XmlElementToAVConfigValue(*root, value);
    if (!value.IsObject() || !value.GetMember(m_section).IsObject()) return false;
    m_value = value;
    return true;
}

bool LevelFileConfig::HasLevelString() const {
    if (!m_value.IsObject()) return false;
    const AVConfigValue section = m_value.GetMember(m_section);
    return section.IsObject() && section.GetMember("Level").IsString();
}

std::string LevelFileConfig::GetLevelString() const {
    if (HasLevelString()) return m_value.GetMember(m_section).GetMember("Level").AsString();
    return m_defaultWord;
}

int LevelFileConfig::GetLevel() const {
    const std::string word = GetLevelString();
    for (const LevelWord& level : m_levels) {
        if (word == level.first) return level.second;
    }
    // Reached when a text level is present but unknown; the default word is not tried here, so
    // "Debug" with a capital gives 0.
    return 0;
}

AVConfigValue LevelFileConfig::DefaultValue() const {
    AVConfigValue value(AVConfigValue::defaultObject);
    value[m_section]["Level"] = AVConfigValue(std::string(m_defaultWord));
    return value;
}

}  // namespace korvane::av
