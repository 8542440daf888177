#pragma once
// Converters between the configuration value tree and JSON values (jsoncpp) or XML elements
// (tinyxml). JSON arrays become objects whose members are named "index%03d" by position; JSON null
// members and null elements are dropped. None of them reports a result.

#include <json/value.h>

#include "cloud/config/av_config_value.h"

class TiXmlElement;

namespace korvane::av {

// out takes json's content: an integral number becomes a 32-bit integer (its low 32 bits), any other
// number a double; an object or non-empty array is merged into out member by member; null and empty
// arrays leave out unchanged.
void JsonValueToAVConfigValue(const Json::Value& json, AVConfigValue& out);
// json takes in's content: objects member by member in name order, null members skipped; a null
// value leaves json unchanged.
void AVConfigValueToJsonValue(const AVConfigValue& in, Json::Value& json);
// out takes element's content: child elements become members (a later sibling replaces an earlier
// one of the same name; the element's own text is then ignored); a leaf's text becomes an integer
// when it scans as one (an empty text gives 0), else a double, else true/false for exactly those
// words, else the text.
void XmlElementToAVConfigValue(const TiXmlElement& element, AVConfigValue& out);
// element gains in's content: numbers, booleans and texts as a text child, an object's non-null
// members as child elements in name order; null adds nothing.
void AVConfigValueToXmlElement(const AVConfigValue& in, TiXmlElement& element);

// Parses text with comments allowed; false on a parse error (also for nesting the reader refuses).
bool ParseJsonText(const std::string& text, Json::Value& out);
// The compact JSON text of json: no indentation, members in name order, a line end after it.
std::string WriteCompactJson(const Json::Value& json);

}  // namespace korvane::av
