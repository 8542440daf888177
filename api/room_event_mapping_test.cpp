/*
 * Checks MapRoomEventToPublic by writing each mapped event as one line of text and comparing it
 * with a table row. The data pointer is untyped and the event number decides how it is read, so a
 * row must pair its number with the right kind of pointer. The tests take numbers and records
 * first, then Json::Value objects, then JSON texts. The writer emits object keys in sorted order,
 * capitals first, so the expected texts must list theirs that way.
 */
#include "api/room_event_mapping.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include <string>

namespace korvane::av {
namespace {

// The outcome of the parse is not tested, so the texts given here must be valid JSON. A bare
// string is accepted as a root by Reader's default settings.
Json::Value Parse(const std::string& text) {
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

// The mapped event as compact JSON text with its number in front, or "none".
std::string Mapped(int type, int subType, const void* data) {
    auto e = MapRoomEventToPublic(type, subType, data);
    if (!e) return "none";
    Json::FastWriter writer;
    // FastWriter ends its text with a line feed by default, which the expected strings do not
    // have.
    writer.omitEndingLineFeed();
    return std::to_string(e->type) + " " + writer.write(e->data);
}

// Event 400 passes its sub type on as sub_event_type, while 1002 reports it as result, hence the
// 1004 there.
TEST(RoomEventMappingTest, NumbersAndRecords) {
    const int32_t roomType = 5;
    // The loss is cut toward zero, not rounded: 12.9 is expected as 12, and -0.5 below as 0.
    const AVRoomQualityRecord quality{3, 12.9f, 80};
    const AVRoomQualityRecord negative{0, -0.5f, 0};
    const AVRoomQualityRecord huge{0, 1e10f, 0};  // beyond int: read as 0, not converted
    const AVRoomUserCountRecord counts{10, 4, 2};
    const struct {
        int type, sub;
        const void* data;
        const char* expected;
    } cases[] = {
        {400, 2, &roomType, R"(21 {"error_info":"","new_room_type":5,"result":0,"sub_event_type":2})"},
        {401, 0, &roomType, R"(23 {"result":5})"},
        {402, 0, &roomType, R"(24 {"result":5})"},
        {451, 0, &roomType, R"(8 {"AudioStreams":5})"},
        {450, 0, &counts, R"(7 {"AccUser":4,"AllUser":10,"ProxyUser":2})"},
        {500, 0, &quality, R"(1022 {"delay":80,"loss":12,"weight":3})"},
        {500, 0, &negative, R"(1022 {"delay":0,"loss":0,"weight":0})"},
        {500, 0, &huge, R"(1022 {"delay":0,"loss":0,"weight":0})"},
        {1000, 0, nullptr, R"(11 {"error_info":"","result":0})"},
        {1001, 0, nullptr, R"(12 {"error_info":"","result":0})"},
        {1002, 1004, "switch failed", R"(13 {"error_info":"switch failed","result":1004})"},
        {405, 1, "{}", "none"},
        {999, 0, nullptr, "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(Mapped(c.type, c.sub, c.data), c.expected) << c.type;
}

// Strings are not converted to numbers: ErrorCode "7" gives result 0. An array or a string as root
// acts like an object without members. OperateValue has no default, so a 1 in place of a boolean
// leaves its key out.
TEST(RoomEventMappingTest, JsonObjectsWithWrongTypesReadAsAbsent) {
    const struct {
        int type, sub;
        const char* object;
        const char* expected;
    } cases[] = {
        {403, 3, R"({"error_info":"ok","ErrorCode":7})",
         R"(1091 {"error_info":"ok","result":7,"sub_type":3})"},
        {403, 3, R"({"error_info":5,"ErrorCode":"7"})", R"(1091 {"error_info":"","result":0,"sub_type":3})"},
        {406, 11, R"({"ErrorCode":1,"Accompanier_Openid":"42","error_info":"x"})",
         R"(1094 {"Accompanier_Openid":"42","error_info":"x","result":1,"sub_type":11})"},
        {406, 11, R"([1,2])", R"(1094 {"Accompanier_Openid":"","error_info":"","result":0,"sub_type":11})"},
        {452, 1, R"({"teamid":9,"ErrorCode":0,"error_info":""})",
         R"(1095 {"error_info":"","result":0,"sub_type":1,"teamid":9})"},
        {452, 1, R"({"teamid":{"a":1},"ErrorCode":1e30})",
         R"(1095 {"error_info":"","result":0,"sub_type":1,"teamid":0})"},
        {6000, 2, R"({"SenderID":"1","ReceiverID":"2","UUID":"u","OperateValue":true,"Result":0})",
         R"(6000 {"OperateType":2,"OperateValue":true,"ReceiverID":"2","Result":0,"SenderID":"1","UUID":"u"})"},
        {6000, 2, R"({"SenderID":1,"OperateValue":1,"Result":"0"})",
         R"(6000 {"OperateType":2,"ReceiverID":"","Result":0,"SenderID":"","UUID":""})"},
        {6000, 2, R"("text")",
         R"(6000 {"OperateType":2,"ReceiverID":"","Result":0,"SenderID":"","UUID":""})"},
    };
    for (const auto& c : cases) {
        const Json::Value object = Parse(c.object);
        EXPECT_EQ(Mapped(c.type, c.sub, &object), c.expected) << c.object;
    }
}

// The largest senderid is 2^64 - 1, which needs an unsigned 64-bit path; -3 becomes 0. Event 404
// takes sub_type from the argument but 407 from the text, so [] under sub type 2 gives sub_type 0.
// Sub type 1 of 407 leaves out absent or mistyped keys, where sub type 2 fills in zero or empty.
TEST(RoomEventMappingTest, JsonTextsParseOrGiveNothing) {
    const struct {
        int type, sub;
        const char* text;
        const char* expected;
    } cases[] = {
        {404, 4, R"({"content":"hi","senderid":18446744073709551615})",
         R"(1092 {"content":"hi","senderid":18446744073709551615,"sub_type":4})"},
        {404, 4, R"({"content":"hi"})", R"(1092 {"content":"hi","senderid":0,"sub_type":4})"},
        {404, 4, R"({"content":["x"],"senderid":-3})", R"(1092 {"content":"","senderid":0,"sub_type":4})"},
        {404, 4, "not json", "none"},
        {404, 4, "", "none"},
        {407, 1, R"({"result":0,"sub_type":1,"slice_type":2,"index":3,"voice_text_str":"hello"})",
         R"(1093 {"index":3,"result":0,"slice_type":2,"sub_type":1,"voice_text_str":"hello"})"},
        {407, 1, R"({"result":0,"sub_type":1,"slice_type":"2","voice_text_str":7})",
         R"(1093 {"result":0,"sub_type":1})"},
        {407, 2, R"({"result":1005,"sub_type":2,"error_info":"timeout"})",
         R"(1093 {"error_info":"timeout","result":1005,"sub_type":2})"},
        {407, 2, R"([])", R"(1093 {"error_info":"","result":0,"sub_type":0})"},
        {407, 2, "{", "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(Mapped(c.type, c.sub, c.text), c.expected) << c.text;
    EXPECT_EQ(Mapped(404, 0, nullptr), "none");
}

}  // namespace
}  // namespace korvane::av
