/*
 * Ties each room event number to the size of its data record and copies that many bytes, so a
 * record type changed at the raising side must be changed in the switch too.
 */
#include "sdk/av_room_event_data.h"

#include "report/path_info.h"

namespace korvane::av {

size_t RoomEventData::SizeOf(int event) {
    switch (event) {
        case kRoomEventEnterTime:
            return sizeof(TimeConsumeInfo);
        case kRoomEventRoomType:
            return sizeof(int32_t);
        case kRoomEventUserCount:
            return sizeof(AVRoomUserCountRecord);
        case kRoomEventStreamCount:
            return sizeof(uint32_t);
        case kRoomEventQuality:
            return sizeof(AVRoomQualityRecord);
        default:
            return 0;
    }
}

std::shared_ptr<std::vector<uint8_t>> RoomEventData::Copy(int event, const void* data) {
    const size_t n = SizeOf(event);
    // Event 500, for instance, copies 12 bytes (three 4-byte fields), while 1000 and 1001 have
    // size 0 and give null.
    if (!data || n == 0) return nullptr;
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::make_shared<std::vector<uint8_t>>(bytes, bytes + n);
}

}  // namespace korvane::av
