#pragma once
// The room parameters the room holds, as the application commands read them.

#include <cstdint>
#include <string>
#include <vector>

#include "cloud/enter_room_callback.h"
#include "runtime/sdk/av_ref_count.h"

namespace korvane::av {

class AVRoomMultiInfo : public AVRefCount {
public:
    virtual uint32_t GetBussType() = 0;
    virtual uint32_t GetRelationType() = 0;
    // The room id text.
    virtual std::string GetRelationId() = 0;
    // The privilege bits.
    virtual uint64_t GetAuthBits() = 0;
    // The application's ticket (a secret: never logged).
    virtual std::string GetAuthBuffer() = 0;
    // The numeric room id; 0 until the room has been entered.
    virtual uint32_t GetRoomId() = 0;
    // The room key bytes (a secret: never logged).
    virtual std::string GetRoomKey() = 0;
    // Whether the room asks for plain HTTP to the application server.
    virtual bool IsForceUseRawHttp() = 0;
    // The requested room type (changed when the room's type changes).
    virtual int32_t GetRoomType() = 0;
    virtual void SetRoomType(int32_t type) = 0;
    // The ordered room-server list of the enter answer (empty before it).
    virtual std::vector<multi::app::RoomServerInfo> GetServerInfoList() = 0;
};

}  // namespace korvane::av
