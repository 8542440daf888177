/*
 * Translates a numeric room event and its untyped data pointer into a public event number with a
 * JSON payload. The type alone decides how MapRoomEventToPublic casts the pointer, so whoever
 * raises an event must pass exactly the kind of data its case expects. Small typed readers replace
 * absent or mistyped members by defaults, whereas text that does not parse cancels the whole
 * event.
 */
#include "api/room_event_mapping.h"

#include <string>
#include <string_view>

#include "runtime/sdk/json_text.h"

namespace korvane::av {
namespace {

// Member and ObjectData return references, so a missing value needs an object that outlives the
// call; this static one serves them all.
const Json::Value& NullValue() {
    static const Json::Value kNull;
    return kNull;
}

// The member key of v, or null when v is no object or lacks it (const operator[] throws on others).
const Json::Value& Member(const Json::Value& v, const char* key) {
    if (!v.isObject()) return NullValue();
    // find takes the key as a begin and end pointer, hence the length computed here; key must be
    // NUL-terminated.
    const Json::Value* found = v.find(key, key + std::char_traits<char>::length(key));
    return found ? *found : NullValue();
}

std::string TextOf(const Json::Value& v, const char* key) {
    const Json::Value& m = Member(v, key);
    // Nothing is converted: a number under key reads as empty text, not as its digits.
    return m.isString() ? m.asString() : std::string();
}

int IntOf(const Json::Value& v, const char* key) {
    const Json::Value& m = Member(v, key);
    // isInt also checks the range, so 3000000000 reads as 0 instead of making asInt throw.
    return m.isInt() ? m.asInt() : 0;
}

int32_t IntData(const void* data) {
    return data ? *static_cast<const int32_t*>(data) : 0;
}

const Json::Value& ObjectData(const void* data) {
    // The result refers to the caller's own value, so it is valid only as long as data is. A value
    // that is no object is let through here, and Member then reads each key as null.
    return data ? *static_cast<const Json::Value*>(data) : NullValue();
}

// The JSON text behind data, parsed; none when it is missing or does not parse.
std::optional<Json::Value> ParsedText(const void* data) {
    // Must come before the string_view, which measures the text up to its NUL and cannot take a
    // null pointer.
    if (!data) return std::nullopt;
    Json::Value v;
    if (!util::ParseJsonText(std::string_view(static_cast<const char*>(data)), v)) return std::nullopt;
    return v;
}

AVPublicEvent Event(int type) {
    AVPublicEvent e;
    e.type = type;
    return e;
}

std::optional<AVPublicEvent> CustomData(int subType, const void* data) {
    auto v = ParsedText(data);
    if (!v) return std::nullopt;
    AVPublicEvent e = Event(1092);
    e.data["content"] = TextOf(*v, "content");
    e.data["sub_type"] = subType;
    const Json::Value& sender = Member(*v, "senderid");
    // A negative number or an id written as text is no unsigned 64-bit value and is published as
    // 0.
    e.data["senderid"] = Json::UInt64(sender.isUInt64() ? sender.asUInt64() : 0);
    return e;
}

std::optional<AVPublicEvent> SpeechText(const void* data) {
    auto v = ParsedText(data);
    if (!v) return std::nullopt;
    AVPublicEvent e = Event(1093);
    e.data["result"] = IntOf(*v, "result");
    const int kind = IntOf(*v, "sub_type");
    e.data["sub_type"] = kind;
    // Kind 1 copies its members only when they are present with the right type, so the application
    // can tell a missing index from index 0. Any other kind, including a missing sub_type, which
    // reads as 0, carries error_info instead, empty if there is none.
    if (kind == 1) {
        for (const char* key : {"slice_type", "index"}) {
            if (Member(*v, key).isInt()) e.data[key] = Member(*v, key).asInt();
        }
        if (Member(*v, "voice_text_str").isString()) e.data["voice_text_str"] = TextOf(*v, "voice_text_str");
    } else {
        e.data["error_info"] = TextOf(*v, "error_info");
    }
    return e;
}

AVPublicEvent RoomManagerData(int subType, const Json::Value& v) {
    AVPublicEvent e = Event(6000);
    e.data["SenderID"] = TextOf(v, "SenderID");
    e.data["ReceiverID"] = TextOf(v, "ReceiverID");
    e.data["UUID"] = TextOf(v, "UUID");
    e.data["OperateType"] = subType;
    // Left out unless it is a real boolean, since a default of false would look like a genuine
    // value; the other members fall back to empty text or 0.
    if (Member(v, "OperateValue").isBool()) e.data["OperateValue"] = Member(v, "OperateValue").asBool();
    e.data["Result"] = IntOf(v, "Result");
    return e;
}

}  // namespace

Json::Value ResultEventData(int code, const std::string& text) {
    Json::Value v(Json::objectValue);
    v["result"] = code;
    v["error_info"] = text;
    return v;
}

std::optional<AVPublicEvent> MapRoomEventToPublic(int type, int subType, const void* data) {
    switch (type) {
        case 400: {
            AVPublicEvent e = Event(21);
            e.data["new_room_type"] = IntData(data);
            e.data["sub_event_type"] = subType;
            e.data["result"] = 0;
            e.data["error_info"] = "";
            return e;
        }
        case 401:
        case 402: {
            AVPublicEvent e = Event(type == 401 ? 23 : 24);
            e.data["result"] = IntData(data);
            return e;
        }
        case 403: {
            const Json::Value& v = ObjectData(data);
            AVPublicEvent e = Event(1091);
            e.data["error_info"] = TextOf(v, "error_info");
            e.data["sub_type"] = subType;
            // The payload's ErrorCode is published under the name result: {"ErrorCode": 7} gives
            // result 7, and a payload without it gives 0, the same as an explicit 0.
            e.data["result"] = IntOf(v, "ErrorCode");
            return e;
        }
        case 404:
            return CustomData(subType, data);
        case 406: {
            const Json::Value& v = ObjectData(data);
            AVPublicEvent e = Event(1094);
            e.data["error_info"] = TextOf(v, "error_info");
            e.data["result"] = IntOf(v, "ErrorCode");
            e.data["Accompanier_Openid"] = TextOf(v, "Accompanier_Openid");
            e.data["sub_type"] = subType;
            return e;
        }
        case 407:
            return SpeechText(data);
        case 450: {
            AVRoomUserCountRecord counts;
            // The record is copied only when there is data; otherwise the counts keep the values
            // the record starts with.
            if (data) counts = *static_cast<const AVRoomUserCountRecord*>(data);
            AVPublicEvent e = Event(7);
            e.data["AllUser"] = static_cast<int>(counts.all);
            e.data["AccUser"] = static_cast<int>(counts.acc);
            e.data["ProxyUser"] = static_cast<int>(counts.proxy);
            return e;
        }
        case 451: {
            AVPublicEvent e = Event(8);
            e.data["AudioStreams"] = IntData(data);
            return e;
        }
        case 452: {
            const Json::Value& v = ObjectData(data);
            AVPublicEvent e = Event(1095);
            e.data["error_info"] = TextOf(v, "error_info");
            e.data["result"] = IntOf(v, "ErrorCode");
            e.data["teamid"] = IntOf(v, "teamid");
            e.data["sub_type"] = subType;
            return e;
        }
        // NaN fails both comparisons below, so it needs no test of its own. The upper bound is a
        // strict 2147483648 because a float cannot hold 2147483647 exactly. A loss of 2.9 is
        // published as 2.
        case 500: {
            AVRoomQualityRecord q;
            if (data) q = *static_cast<const AVRoomQualityRecord*>(data);
            AVPublicEvent e = Event(1022);
            e.data["weight"] = q.weight;
            // Truncated toward zero; out-of-range or NaN losses read as 0 rather than overflowing.
            e.data["loss"] =
                (q.loss > -2147483648.0f && q.loss < 2147483648.0f) ? static_cast<int>(q.loss) : 0;
            e.data["delay"] = q.delay;
            return e;
        }
        case 1000:
        case 1001: {
            AVPublicEvent e = Event(type == 1000 ? 11 : 12);
            // Replaces the whole payload object, not single members, so anything added to e.data
            // must come after this.
            e.data = ResultEventData(0, "");
            return e;
        }
        case 1002: {
            AVPublicEvent e = Event(13);
            // For this type subType is the result code and data the error text, so subType 5 with
            // no data gives result 5 and an empty error_info.
            e.data = ResultEventData(subType, data ? static_cast<const char*>(data) : "");
            return e;
        }
        case 6000:
            return RoomManagerData(subType, ObjectData(data));
        default:
            return std::nullopt;
    }
}

}  // namespace korvane::av
