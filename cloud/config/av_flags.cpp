#include "cloud/config/av_flags.h"

#include "runtime/base/xp_number.h"

namespace korvane::av {

namespace {
constexpr size_t kMaxFlagsText = 18;
}  // namespace

void AVFlags::Update(const std::string& text) {
    const std::string used = text.size() > kMaxFlagsText ? text.substr(text.size() - kMaxFlagsText) : text;
    uint64_t value = 0;
    xp_str2uint64(used.c_str(), &value);  // a partial read keeps the digits read so far
    m_value = value;
}

}  // namespace korvane::av
