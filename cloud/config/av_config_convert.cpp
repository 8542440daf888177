/*
 * Translates configuration trees to and from JSON and XML by walking them recursively, one call
 * per nested value. The readers build each member in a fresh local value and attach it when it
 * came out non-null, so branches without content disappear. The writers mirror this, visiting
 * members through GetMembers and FindMember. Kinds survive in JSON, whereas XML carries plain text
 * and the reader has to guess the kind again from how that text scans.
 */
#include "cloud/config/av_config_convert.h"

#include <json/reader.h>
#include <json/writer.h>
#include <tinyxml.h>

#include <cstdio>
#include <memory>
#include <sstream>

#include "runtime/sdk/json_text.h"

namespace korvane::av {

void JsonValueToAVConfigValue(const Json::Value& json, AVConfigValue& out) {
    switch (json.type()) {
        case Json::nullValue:
            return;
        case Json::intValue:
        case Json::uintValue:
        case Json::realValue:
            // This holds for a real without a fraction too, so 2.0 becomes the integer 2 while 2.5
            // stays a double. Reals beyond the 64-bit range do not count as integral and stay
            // doubles.
            if (json.isIntegral()) {
                // Only the low 32 bits are kept: larger integers wrap.
                const uint64_t bits =
                    json.isUInt64() ? json.asUInt64() : static_cast<uint64_t>(json.asInt64());
                // 4294967297 is 2^32 + 1 and gives 1; 3000000000 has its top bit set and gives
                // -1294967296. Negative numbers pass through int64 and keep their value when they
                // fit 32 bits.
                out = AVConfigValue(static_cast<int>(static_cast<uint32_t>(bits)));
            } else {
                out = AVConfigValue(json.asDouble());
            }
            return;
        case Json::booleanValue:
            out = AVConfigValue(json.asBool());
            return;
        case Json::stringValue:
            out = AVConfigValue(json.asString());
            return;
        case Json::objectValue:
            for (auto it = json.begin(); it != json.end(); ++it) {
                if (it->isNull()) continue;
                AVConfigValue member;
                JsonValueToAVConfigValue(*it, member);
                // The member is still null when it was {} or held nothing but nulls. The first
                // member kept turns a null out into an object; members already in out under other
                // names stay.
                if (!member.IsNull()) out[it.name()] = member;
            }
            return;
        case Json::arrayValue:
            for (Json::ArrayIndex i = 0; i < json.size(); ++i) {
                if (json[i].isNull()) continue;
                AVConfigValue member;
                JsonValueToAVConfigValue(json[i], member);
                // The name follows the position in the source, so skipped nulls leave gaps: [1,
                // null, 3] gives index000 and index002.
                if (!member.IsNull()) out[static_cast<unsigned>(i)] = member;
            }
            return;
    }
}

void AVConfigValueToJsonValue(const AVConfigValue& in, Json::Value& json) {
    switch (in.GetType()) {
        case AVConfigValueType_Boolean:
            json = Json::Value(in.AsBoolean());
            return;
        case AVConfigValueType_String:
            json = Json::Value(in.AsString());
            return;
        case AVConfigValueType_Int32:
            json = Json::Value(in.AsInt32());
            return;
        case AVConfigValueType_Double:
            json = Json::Value(in.AsDouble());
            return;
        case AVConfigValueType_Object:
            for (const std::string& name : in.GetMembers()) {
                // The name comes from GetMembers of the same value, so the lookup cannot return
                // null.
                const AVConfigValue& member = *in.FindMember(name);
                if (member.IsNull()) continue;
                Json::Value converted;
                AVConfigValueToJsonValue(member, converted);
                // A nested object without any convertible member leaves converted null and is left
                // out. json must be null or an object here, since jsoncpp refuses access by name
                // on other kinds.
                if (!converted.isNull()) json[name] = converted;
            }
            return;
        default:
            return;
    }
}

void XmlElementToAVConfigValue(const TiXmlElement& element, AVConfigValue& out) {
    if (const TiXmlElement* child = element.FirstChildElement()) {
        for (; child; child = child->NextSiblingElement()) {
            // A fresh value per child is what makes a repeated name replace the earlier sibling as
            // a whole instead of merging the two.
            AVConfigValue member;
            XmlElementToAVConfigValue(*child, member);
            if (!member.IsNull()) out[child->ValueStr()] = member;
        }
        return;
    }
    const char* text = element.GetText();
    if (!text) text = "";
    // sscanf answers EOF (not 0) for an empty or blank text, which therefore reads as the integer 0.
    int integer = 0;
    // A numeric prefix is enough: "1.5" stops at the point and gives the integer 1, so the double
    // scan below is left with texts such as ".5".
    if (std::sscanf(text, "%d", &integer) != 0) {
        out = AVConfigValue(integer);
        return;
    }
    double real = 0.0;
    // The %lf scan also accepts the words inf and nan, which therefore become doubles.
    if (std::sscanf(text, "%lf", &real) != 0) {
        out = AVConfigValue(real);
        return;
    }
    const std::string word(text);
    if (word == "true" || word == "false") {
        out = AVConfigValue(word == "true");
        return;
    }
    out = AVConfigValue(word);
}

void AVConfigValueToXmlElement(const AVConfigValue& in, TiXmlElement& element) {
    // Large enough for any double in %lf form: the greatest has 309 digits before the point, and
    // with sign, point and six decimals that makes 317 characters.
    char number[512];
    switch (in.GetType()) {
        case AVConfigValueType_Int32:
            std::snprintf(number, sizeof number, "%d", in.AsInt32());
            element.LinkEndChild(new TiXmlText(number));
            return;
        case AVConfigValueType_Double:
            std::snprintf(number, sizeof number, "%lf", in.AsDouble());
            element.LinkEndChild(new TiXmlText(number));
            return;
        case AVConfigValueType_Boolean:
            element.LinkEndChild(new TiXmlText(in.AsBoolean() ? "true" : "false"));
            return;
        case AVConfigValueType_String:
            element.LinkEndChild(new TiXmlText(in.AsString()));
            return;
        case AVConfigValueType_Object:
            for (const std::string& name : in.GetMembers()) {
                const AVConfigValue& member = *in.FindMember(name);
                if (member.IsNull()) continue;
                auto child = std::make_unique<TiXmlElement>(name);
                AVConfigValueToXmlElement(member, *child);
                // LinkEndChild takes ownership of the node, so the unique_ptr lets go exactly
                // here; until then it frees the child if the recursion throws.
                element.LinkEndChild(child.release());
            }
            return;
        default:
            return;
    }
}

bool ParseJsonText(const std::string& text, Json::Value& out) {
    return util::ParseJsonText(text, out, true);
}

std::string WriteCompactJson(const Json::Value& json) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    // The JSON writer ends without a line break, so it is added here.
    return Json::writeString(builder, json) + "\n";
}

}  // namespace korvane::av
