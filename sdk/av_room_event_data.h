#pragma once
// The data records of the room events the room raises, and RoomEventData, an owned copy of one
// event's data: a call carried to another thread takes the copy along, so the record the room keeps
// rewriting (the quality record of every hello) is never read after the raising call returned.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace korvane::av {

// Room event numbers raised by the room.
enum AVRoomEventId : int {
    kRoomEventEnterTime = 100,    // sub 1: the enter-room time-consumption record
    kRoomEventRoomType = 400,     // sub 2: int, the new room type
    kRoomEventUserCount = 450,    // AVRoomUserCountRecord
    kRoomEventStreamCount = 451,  // unsigned, the audio-stream count
    kRoomEventQuality = 500,      // AVRoomQualityRecord, every hello
    kRoomEventRedirect = 1000,    // no data: a redirect started
    kRoomEventResume = 1001,      // no data: the connection resumed
};

// Data of room event 500.
struct AVRoomQualityRecord {
    int32_t weight = 0;  // the audio statistics' quality weight
    float loss = 0;      // percent
    int32_t delay = 0;   // ms
};

// Data of room event 450.
struct AVRoomUserCountRecord {
    uint32_t all = 0;
    uint32_t acc = 0;
    uint32_t proxy = 0;
};

class RoomEventData {
public:
    // Bytes of the data of event (0: no data, or data the room does not raise).
    static size_t SizeOf(int event);
    // A copy of data for event; null without data or for an event whose data is unknown here (the
    // caller then passes the pointer on as it is).
    static std::shared_ptr<std::vector<uint8_t>> Copy(int event, const void* data);
};

}  // namespace korvane::av
