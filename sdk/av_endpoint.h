#pragma once
// A member of the room as the upper layer sees it: its identifier (the open id text), its tiny id and
// what it is sending.
#include <cstdint>
#include <string>

namespace korvane::av {

class AVEndpoint {
public:
    struct Info {
        virtual ~Info() = default;
        std::string identifier;            // the open id text
        uint8_t cFlag2 = 0;                // the member record's second state byte
        bool has_audio = false;            // speaking (set by speaking changes, never by joins)
        bool is_linked_room_user = false;  // came in through a cross-room connection
        bool has_camera_video = false;
        bool has_screen_video = false;
        bool has_media_video = false;
    };

    virtual ~AVEndpoint() = default;
    virtual const std::string& GetId() const = 0;
    virtual const Info& GetInfo() const = 0;
    virtual bool IsLinkedRoomUser() const = 0;
    virtual bool HasAudio() const = 0;
    virtual bool HasCameraVideo() const = 0;
    virtual bool HasScreenVideo() const = 0;
    virtual bool HasMediaVideo() const = 0;
    virtual uint64_t GetTinyId() const = 0;
};

}  // namespace korvane::av
