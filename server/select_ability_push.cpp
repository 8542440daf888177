/*
 * Builds the push body from copies of the caller's controls.
 */
#include "server/select_ability_push.h"

namespace vyx::server {

std::string SelectAbilityPush(const access::AudioControl* audio, const access::NetControl* net) {
    access::GroupVideoBodyReq push;
    // Calling mutable_ marks the request present, so two null controls still give a body with an
    // empty SelectAbilityReq.
    access::SelectAbilityReq* req = push.mutable_msg_select_ability_req();
    if (audio) *req->mutable_msg_audio_control() = *audio;
    if (net) *req->mutable_msg_net_control() = *net;
    return push.SerializeAsString();
}

}  // namespace vyx::server
