#pragma once
// AVRoomMultiInfo: the record describing the room the user enters: the enter parameters, the room
// signature and server list the application server answered, the numeric room id, and the times and
// results of entering and leaving. The context, the application commands and the room share it.

#include <cstdint>
#include <string>
#include <vector>

#include "cloud/enter_room_callback.h"
#include "runtime/bin/bi_records.h"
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

    // The rest of the record, kept by the room.
    virtual void SetRelationId(const std::string& id) = 0;
    virtual void SetAuthBits(uint64_t bits) = 0;
    virtual void SetAuthBuffer(const std::string& ticket) = 0;
    // The requested (later: the assigned) room type.
    virtual int GetRoomType() = 0;
    virtual void SetRoomType(int roomType) = 0;
    virtual void SetRoomId(uint32_t roomId) = 0;
    // Empties the key, then copies key's bytes when key is given.
    virtual void SetRoomKey(const tag_bi_buf* key) = 0;
    // The room servers in answer order.
    virtual std::vector<multi::app::RoomServerInfo> GetServerInfoList() = 0;
    // Replaces the list with count entries of servers, logging each.
    virtual void SetServerInfoList(const multi::app::RoomServerInfo* servers, unsigned count) = 0;
    // Seconds since 1970.
    virtual uint32_t GetEnterRoomTime() = 0;
    virtual void SetEnterRoomTime(uint32_t seconds) = 0;
    virtual uint32_t GetExitRoomTime() = 0;
    virtual void SetExitRoomTime(uint32_t seconds) = 0;
    virtual bool IsConnected() = 0;
    virtual void SetIsConnected(bool connected) = 0;
    // 0 entered, 3 failed or refused, 4 timed out.
    virtual uint32_t GetConnectErrorCode() = 0;
    virtual void SetConnectErrorCode(uint32_t code) = 0;
    // 0, 1 after a time-out exit, 2 after a server failure or dissolution.
    virtual uint32_t GetExitResult() = 0;
    virtual void SetExitResult(uint32_t result) = 0;
};

}  // namespace korvane::av
