/*
 * Pins down the conversion rules by parsing short JSON and XML texts into configuration values and
 * checking the resulting kinds, names and numbers. FromJson and FromXml do the parsing and hand
 * back the converted value. One test goes on from such a value to JSON and XML text, which fixes
 * the member order and the number format exactly.
 */
#include "cloud/config/av_config_convert.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

namespace korvane::av {
namespace {

// A parse failure is recorded with the text but does not stop the test; the conversion then runs
// on whatever the parser left.
AVConfigValue FromJson(const std::string& text) {
    Json::Value json;
    EXPECT_TRUE(ParseJsonText(text, json)) << text;
    AVConfigValue value;
    JsonValueToAVConfigValue(json, value);
    return value;
}

AVConfigValue FromXml(const std::string& text) {
    TiXmlDocument document;
    document.Parse(text.c_str());
    AVConfigValue value;
    // A text without a root element gives a null value.
    if (const TiXmlElement* root = document.FirstChildElement()) XmlElementToAVConfigValue(*root, value);
    return value;
}

TEST(ConfigConvertTest, JsonNumbersArraysAndNulls) {
    const AVConfigValue doc = FromJson(R"({"two": 2.0, "half": 2.5, "list": [1, null, 3], "none": null,
                                           "empty": {}, "nothing": [], "flag": true, "text": "t" /* comment */})");
    // Five of the eight members remain: "none" is null, and "empty" and "nothing" convert to null
    // and are dropped. The names come back sorted, not in source order.
    EXPECT_EQ(doc.GetMembers(), (std::vector<std::string>{"flag", "half", "list", "text", "two"}));
    EXPECT_TRUE(doc.GetMember("two").IsInt32());
    EXPECT_EQ(doc.GetMember("two").AsInt32(), 2);
    EXPECT_DOUBLE_EQ(doc.GetMember("half").AsDouble(), 2.5);
    const AVConfigValue list = doc.GetMember("list");
    EXPECT_EQ(list.GetMembers(), (std::vector<std::string>{"index000", "index002"}));
    // Index 2 is looked up as "index002", the element's place in the source list, although just
    // two elements were kept.
    EXPECT_EQ(list.GetMember(2).AsInt32(), 3);
    EXPECT_TRUE(doc.GetMember("flag").AsBoolean());

    // Integral numbers beyond 32 bits keep only their low 32 bits.
    EXPECT_EQ(FromJson("[4294967297]").GetMember(0).AsInt32(), 1);
    // 2^64 - 1 has all of its low 32 bits set, which reads as -1. The next case is 3000000000 -
    // 4294967296 = -1294967296.
    EXPECT_EQ(FromJson("[18446744073709551615]").GetMember(0).AsInt32(), -1);
    EXPECT_EQ(FromJson("[3e9]").GetMember(0).AsInt32(), -1294967296);

    // Without members nothing ever turns the value into an object, so it stays null.
    EXPECT_TRUE(FromJson("{}").IsNull());
    EXPECT_TRUE(FromJson("[]").IsNull());
    Json::Value bad;
    EXPECT_FALSE(ParseJsonText("{\"a\":", bad));
    // Nesting beyond the reader's limit is refused, not thrown.
    EXPECT_FALSE(ParseJsonText(std::string(1200, '[') + std::string(1200, ']'), bad));
}

TEST(ConfigConvertTest, JsonRoundTripTurnsArraysIntoIndexObjects) {
    const AVConfigValue doc = FromJson(R"({"b": [true, "x"], "a": {"n": 1, "d": 0.5}})");
    Json::Value json;
    AVConfigValueToJsonValue(doc, json);
    EXPECT_EQ(WriteCompactJson(json),
              "{\"a\":{\"d\":0.5,\"n\":1},\"b\":{\"index000\":true,\"index001\":\"x\"}}\n");

    TiXmlElement root("root");
    AVConfigValueToXmlElement(doc, root);
    TiXmlPrinter printer;
    // Stream printing leaves out indentation and line breaks, so the output can be compared as one
    // string.
    printer.SetStreamPrinting();
    root.Accept(&printer);
    EXPECT_EQ(
        std::string(printer.CStr()),
        "<root><a><d>0.500000</d><n>1</n></a><b><index000>true</index000><index001>x</index001></b></root>");
}

TEST(ConfigConvertTest, XmlLeafTexts) {
    // Gives a leaf text, the kind it must convert to, and the value written as text, so that one
    // comparison serves all kinds.
    struct Case {
        const char* text;
        AVConfigValueType type;
        const char* shown;
    } cases[] = {
        {"", AVConfigValueType_Int32, "0"},        {" 7", AVConfigValueType_Int32, "7"},
        {"1.5", AVConfigValueType_Int32, "1"},     {"0.5", AVConfigValueType_Int32, "0"},
        {".5", AVConfigValueType_Double, "0.5"},   {"true", AVConfigValueType_Boolean, "1"},
        {"false", AVConfigValueType_Boolean, "0"}, {"True", AVConfigValueType_String, "True"},
    };
    for (const Case& c : cases) {
        // The leaf is wrapped in a root element so that it arrives as the member "v" of an object.
        const AVConfigValue value = FromXml(std::string("<r><v>") + c.text + "</v></r>").GetMember("v");
        ASSERT_EQ(value.GetType(), c.type) << "'" << c.text << "'";
        std::string shown;
        switch (c.type) {
            case AVConfigValueType_Int32:
                shown = std::to_string(value.AsInt32());
                break;
            case AVConfigValueType_Double:
                // Any other double shows as "?", which matches no expected text and fails the
                // comparison below.
                shown = value.AsDouble() == 0.5 ? "0.5" : "?";
                break;
            case AVConfigValueType_Boolean:
                shown = value.AsBoolean() ? "1" : "0";
                break;
            default:
                shown = value.AsString();
        }
        EXPECT_EQ(shown, c.shown) << "'" << c.text << "'";
    }
    // A later sibling of the same name replaces the earlier one; an element's own text beside
    // children is ignored.
    const AVConfigValue doc = FromXml("<r>text<log><Level>a</Level></log><log><Level>b</Level></log></r>");
    // "log" is the sole member: the root's own text leaves no trace and the two siblings share one
    // name.
    EXPECT_EQ(doc.GetMembers(), std::vector<std::string>{"log"});
    EXPECT_EQ(doc.GetMember("log").GetMember("Level").AsString(), "b");
}

}  // namespace
}  // namespace korvane::av
