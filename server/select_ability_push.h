#pragma once
// The body of push 0x11B (ability selection): the audio control and the net control a member is to
// apply, either or both.
#include <string>

#include "room/protocol/proto/group_video_access.pb.h"

namespace vyx::server {
namespace access = korvane::im::groupvideo::access;

// A GroupVideoBodyReq carrying a SelectAbilityReq with the given controls (a null one is left out),
// serialised.
std::string SelectAbilityPush(const access::AudioControl* audio, const access::NetControl* net);

}  // namespace vyx::server
