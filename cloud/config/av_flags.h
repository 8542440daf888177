#pragma once
// AVFlags: the service-controlled feature switches of the role configuration as one 64-bit word.
#include <cstdint>
#include <string>

namespace korvane::av {

class AVFlags {
public:
    // Network diagnosis allowed (at most once an hour) / forced (whenever asked).
    static constexpr unsigned long long kNetDiagnoseAllowed = 0x4;
    static constexpr unsigned long long kNetDiagnoseForced = 0x8;

    // The word becomes text read as a number: its last 18 characters at most, leading blanks and one
    // "+" skipped, "0x"/"0X" hexadecimal else decimal, up to the first other character (0 without
    // digits, the low 64 bits on overflow).
    void Update(const std::string& text);
    // Whether any bit of mask is set.
    bool IsFlagOn(unsigned long long mask) const { return (m_value & mask) != 0; }
    uint64_t Value() const { return m_value; }
    bool operator==(const AVFlags& other) const { return m_value == other.m_value; }

private:
    uint64_t m_value = 0;
};

}  // namespace korvane::av
