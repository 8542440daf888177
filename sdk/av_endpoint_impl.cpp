/*
 * Builds a member's endpoint and settles its two ids against each other: a given identifier wins
 * over the tiny id passed in, and a tiny id alone is turned into an identifier.
 */
#include "sdk/av_endpoint_impl.h"

#include "runtime/sdk/log_writer.h"

namespace korvane::av {

AVEndpointImpl::AVEndpointImpl(uint64_t tinyId, const AVEndpoint::Info& info, IAVMemberIdentity& identity)
    : m_tinyId(tinyId), m_info(info) {
    VYX_LOGI(LogWriter::kTag, "AVEndpointImpl::AVEndpointImpl. this = %p", static_cast<void*>(this));
    if (!m_info.identifier.empty()) {
        // An identifier the source does not know yields 0 here, which replaces the tinyId argument
        // as well.
        m_tinyId = identity.ToTinyId(m_info.identifier);
    } else if (m_tinyId != 0) {
        m_info.identifier = identity.ToIdentifier(m_tinyId);
    }
    VYX_LOGI(LogWriter::kTag, "identifier = %s, tiny id = %s.",
             LogWriter::LogTrimUin(m_info.identifier.c_str()).c_str(),
             LogWriter::LogTrimUin(m_tinyId).c_str());
    if (m_info.identifier.empty() || m_tinyId == 0) {
        VYX_LOGE(LogWriter::kTag, "ERROR. AV_ERR_ENDPOINT_IDENTIFER_IS_NULL.");
        VYX_LOGE(LogWriter::kTag, "AV_ASSERT_NO_MESSAGE Failed %s(%d)", __FILE__, __LINE__);
    }
}

}  // namespace korvane::av
