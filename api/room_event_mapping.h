#pragma once
// How a room event of the SDK core becomes a public event: its number and the JSON object handed to
// the application's delegate. Every JSON member is type-checked: a member of the wrong type reads as
// absent (empty text, 0), never as an exception.
#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>

#include "sdk/av_room_event_data.h"

namespace korvane::av {

struct AVPublicEvent {
    int type = 0;
    Json::Value data{Json::objectValue};
};

// The public event for room event type with subType and its data, or none for events the application
// does not see (405, unknown types, text that does not parse as JSON). data is, by type: a 32-bit int
// (400, 401, 402, 451), a Json::Value (403, 406, 452, 6000), a NUL-terminated JSON text (404, 407), a
// AVRoomUserCountRecord (450), an AVRoomQualityRecord (500), a NUL-terminated text (1002), unused for
// 1000 and 1001. A missing data pointer reads as 0, an empty object or an empty text.
std::optional<AVPublicEvent> MapRoomEventToPublic(int type, int subType, const void* data);

// The {"result": code, "error_info": text} object of the result events.
Json::Value ResultEventData(int code, const std::string& text);

}  // namespace korvane::av
