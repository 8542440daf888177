#pragma once
// Reading JSON text that came from outside (server replies, cached documents): never throws and
// never crashes on malformed input.

#include <json/value.h>

#include <string_view>

namespace korvane::av::util {

// Parses text into out; false (out untouched) for anything that is not one JSON value, including
// nesting deeper than the reader allows. Comments are accepted only when allowComments is set.
bool ParseJsonText(std::string_view text, Json::Value& out, bool allowComments = false);

}  // namespace korvane::av::util
