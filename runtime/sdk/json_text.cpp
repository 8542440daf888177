#include "runtime/sdk/json_text.h"

#include <json/reader.h>

#include <memory>

namespace korvane::av::util {

bool ParseJsonText(std::string_view text, Json::Value& out, bool allowComments) {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = allowComments;
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value parsed;
    // No error text is asked for: formatting it walks the input again and has read out of bounds on
    // hostile input. The reader throws instead of failing for nesting beyond its limit.
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &parsed, nullptr)) return false;
    } catch (const Json::Exception&) {
        return false;
    }
    out = std::move(parsed);
    return true;
}

}  // namespace korvane::av::util
