/*
 * Keeps the channel's own copy of the ticket, empty for null or a non-positive length; Connect
 * only refuses.
 */
#include "api/av_asr_channel.h"

#include "api/av_error_codes.h"

namespace korvane::av {

void AVASRChannel::setAuthBuffer(const uint8_t* ticket, int length) {
    m_ticket.assign(ticket, ticket + (ticket && length > 0 ? length : 0));
}

int AVASRChannel::Connect(const std::string&, const std::string&) {
    return AV_ERR_NOT_IMPLEMENTED;
}

}  // namespace korvane::av
