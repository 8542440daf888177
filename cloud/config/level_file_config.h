#pragma once
// The shared shape of the two local override files: an XML file in the default local configuration
// directory whose first element holds <section><Level>word</Level></section>. The held value is null
// until a file is accepted; the level word in force falls back to the class default.

#include <span>
#include <string>
#include <utility>

#include "cloud/config/av_config_value.h"

namespace korvane::av {

class LevelFileConfig {
public:
    using LevelWord = std::pair<const char*, int>;

    virtual ~LevelFileConfig() = default;

    // Reads the file; true when its first element converts to an object whose section is an object
    // (the held value is then replaced), false otherwise (held value unchanged).
    bool Read();
    // The held value's section "Level" text, else the default word.
    std::string GetLevelString() const;
    // The number of GetLevelString by the class's table; 0 for any other word.
    int GetLevel() const;
    // A copy of the held value; replaces the held value.
    void GetValue(AVConfigValue& out) const { out = m_value; }
    void SetValue(AVConfigValue& in) { m_value = in; }

    // Parses text as a whole file would be and accepts it like Read (the file step left out).
    bool ReadText(const std::string& text);

protected:
    LevelFileConfig(const char* file_name, const char* section, const char* default_word,
                    std::span<const LevelWord> levels);
    // Whether the held value is an object with an object section holding a text "Level".
    bool HasLevelString() const;
    // The default document: {section: {"Level": default word}}.
    AVConfigValue DefaultValue() const;

    AVConfigValue m_value;
    const char* m_section;

private:
    const char* m_fileName;
    const char* m_defaultWord;
    std::span<const LevelWord> m_levels;
};

}  // namespace korvane::av
