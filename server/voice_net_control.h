#pragma once
// The reliable-UDP transport settings vyx-server pushes to the members of a voice room (the net
// control of push 0x11B).
#include "room/protocol/proto/group_video_access.pb.h"

namespace vyx::server {
namespace access = korvane::im::groupvideo::access;

// The transport on, with a voice call's timeline and resend settings.
access::NetControl VoiceNetControl();

}  // namespace vyx::server
