/*
 * Converts blocks of samples between 16-bit integers and floats, with 32768 in one format standing
 * for 1.0 in the other. Convert checks the byte counts, then hands the block to one of two static
 * loops, which stop at the shorter of their two spans.
 */
#include "platform/audio/sample_converter.h"

#include <algorithm>
#include <cmath>

#include "platform/audio/audio_types.h"

namespace vyx::platform::audio {

void SampleConverter::Int16ToFloat(std::span<const int16_t> in, std::span<float> out) {
    const size_t n = std::min(in.size(), out.size());
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(in[i]) / 32768.0f;
}

void SampleConverter::FloatToInt16(std::span<const float> in, std::span<int16_t> out) {
    const size_t n = std::min(in.size(), out.size());
    for (size_t i = 0; i < n; ++i) {
        // An input of 1.0 scales to 32768, one more than int16_t can hold, so the next line limits
        // it to 32767; -1.0 gives -32768, which fits.
        const float v = std::lrintf(std::clamp(in[i], -1.0f, 1.0f) * 32768.0f);
        out[i] = static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
    }
}

int SampleConverter::Convert(const void* in, uint32_t inBytes, void* out, uint32_t outBytes) const {
    if (in == nullptr || out == nullptr) return kErrBadArgument;
    if (m_eKind == Kind::kInt16ToFloat) {
        if (inBytes % 2 != 0 || outBytes != inBytes * 2) return kErrBadArgument;
        Int16ToFloat({static_cast<const int16_t*>(in), inBytes / 2}, {static_cast<float*>(out), inBytes / 2});
    } else {
        if (inBytes % 4 != 0 || outBytes != inBytes / 2) return kErrBadArgument;
        FloatToInt16({static_cast<const float*>(in), inBytes / 4}, {static_cast<int16_t*>(out), inBytes / 4});
    }
    return kOk;
}

}  // namespace vyx::platform::audio
