#pragma once
// Sample-format conversion between the engine's 16-bit PCM and the units' 32-bit float.

#include <cstdint>
#include <span>

namespace vyx::platform::audio {

class SampleConverter {
public:
    enum class Kind { kInt16ToFloat, kFloatToInt16 };
    explicit SampleConverter(Kind kind) : m_eKind(kind) {}

    // Converts inBytes of input into out (outBytes: the room in out); the output byte count must be
    // exactly what the input converts to (twice or half inBytes). 0, or kErrBadArgument when the
    // sizes disagree or a pointer is null. Float input outside [-1, 1] is clamped.
    int Convert(const void* in, uint32_t inBytes, void* out, uint32_t outBytes) const;

    static void Int16ToFloat(std::span<const int16_t> in, std::span<float> out);
    static void FloatToInt16(std::span<const float> in, std::span<int16_t> out);

private:
    Kind m_eKind;
};

}  // namespace vyx::platform::audio
