#pragma once
// One room member kept by the room, keyed by its tiny id; lives on the main thread.
#include <cstdint>

#include "runtime/sdk/av_thread_object.h"
#include "sdk/av_endpoint.h"
#include "sdk/av_member_identity.h"

namespace korvane::av {

class AVEndpointImpl : public AVEndpoint, public AVMainThreadObjectRefCount {
public:
    // Copies tinyId and info and reconciles them through identity: a known identifier sets the tiny
    // id, a missing one is looked up from the tiny id. Logs an error when either stays unknown (the
    // endpoint exists all the same).
    AVEndpointImpl(uint64_t tinyId, const AVEndpoint::Info& info, IAVMemberIdentity& identity);

    const std::string& GetId() const override { return m_info.identifier; }
    const Info& GetInfo() const override { return m_info; }
    bool IsLinkedRoomUser() const override { return m_info.is_linked_room_user; }
    bool HasAudio() const override { return m_info.has_audio; }
    bool HasCameraVideo() const override { return m_info.has_camera_video; }
    bool HasScreenVideo() const override { return m_info.has_screen_video; }
    bool HasMediaVideo() const override { return m_info.has_media_video; }
    uint64_t GetTinyId() const override { return m_tinyId; }

    void SetAudioState(bool on) { m_info.has_audio = on; }
    void SetCameraVideoState(bool on) { m_info.has_camera_video = on; }
    void SetScreenVideoState(bool on) { m_info.has_screen_video = on; }
    void SetMediaVideoState(bool on) { m_info.has_media_video = on; }

private:
    uint64_t m_tinyId;
    AVEndpoint::Info m_info;
};

}  // namespace korvane::av
