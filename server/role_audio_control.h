#pragma once
// The audio control vyx-server pushes to a member (push 0x11B): the audio of the member's served role
// with the bit rate and packet length the room's rate controller gives.
#include <cstdint>

#include "room/protocol/proto/group_video_access.pb.h"
#include "server/config_document.h"

namespace vyx::server {

// The over-use threshold pushed with every audio control: a non-zero one turns on the member's
// receive-side bandwidth estimator, whose estimate and usage state its hellos then report. 25 is
// the estimator's own initial threshold.
constexpr uint32_t kOveruseThreshold = 25;

// The audio control that keeps what a member's role gives it (codec, format, signal processing,
// jitter buffer; loss protection as its client sets it before any push) with bitRate (bit/s) and
// spanMs (packet length, ms) in place of the role's own, and the estimator on.
korvane::im::groupvideo::access::AudioControl RoleAudioControl(const RoleAudio& role, uint32_t bitRate,
                                                               uint32_t spanMs);

}  // namespace vyx::server
