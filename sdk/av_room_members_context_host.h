#pragma once
// The parts of the member handling's host that come from the context rather than the room: whether
// the room logic is connected and the start's identity. The room derives from this and adds its
// delegate, its session and its self-selected flag.
#include <string>

#include "runtime/sdk/sdk_util.h"
#include "runtime/sdk/av_context_info.h"
#include "sdk/av_room_members.h"

namespace korvane::av {

class AVRoomMembersContextHost : public IAVRoomMembersHost {
public:
    bool IsRoomConnected() override { return util::IsAVCoreRoomMultiConnected(); }
    uint64_t SelfTinyId() override {
        AVContextInfo* info = AVContextInfo::Current();
        return info ? info->selfTinyId() : 0;
    }
    int SdkAppId() override {
        AVContextInfo* info = AVContextInfo::Current();
        return info ? static_cast<int>(info->sdkAppId()) : 0;
    }
    // The account type is always "0"; the third-party application id is the application id's text.
    std::string AccountType() override { return "0"; }
    std::string AppIdAt3rd() override { return std::to_string(SdkAppId()); }
};

}  // namespace korvane::av
