#pragma once
// The body of push 0x11B (select ability): the audio control and the transport control the server
// chooses for one member, each optional.
#include <cstdint>
#include <string>

#include "room/protocol/proto/group_video_access.pb.h"
#include "server/config_document.h"

namespace vyx::server {

// The over-use threshold pushed with every audio control: a non-zero one turns on the member's
// receive-side bandwidth estimator, whose estimate and usage state its hellos then report. 25 is
// the estimator's own initial threshold.
constexpr uint32_t kOveruseThreshold = 25;

// The serialised GroupVideoBodyReq carrying a SelectAbilityReq with audio and net when given (null:
// left out).
std::string SelectAbilityPushBody(const korvane::im::groupvideo::access::AudioControl* audio,
                                  const korvane::im::groupvideo::access::NetControl* net);

// The audio control that keeps what a member's role gives it (codec, format, signal processing,
// jitter buffer; loss protection as its client sets it before any push) with bitRate (bit/s) and
// spanMs (packet length, ms) in place of the role's own, and the estimator on.
korvane::im::groupvideo::access::AudioControl RoleAudioControl(const RoleAudio& role, uint32_t bitRate,
                                                               uint32_t spanMs);

}  // namespace vyx::server
