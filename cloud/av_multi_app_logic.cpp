/*
 * Forwards enter, switch and redirect to one held job, which is replaced only when a new enter has
 * started. Switch and redirect therefore return false until an EnterRoom has succeeded.
 */
#include "cloud/av_multi_app_logic.h"

#include "cloud/av_node_marks.h"

namespace korvane::av {

using multi::app::CsCmd0x01_0x02::Job;

bool AVMultiAppLogic::CreateInstance(AVRoomMultiInfo* info, AVScopePtr<AVMultiAppLogic>& out) {
    out.Attach(new AVMultiAppLogicImpl(info));
    return true;
}

AVMultiAppLogicImpl::AVMultiAppLogicImpl(AVRoomMultiInfo* info, multi::app::Network* network,
                                         multi::app::CsCmdJobTimerFactory timerFactory)
    : m_info(info), m_network(network), m_timerFactory(std::move(timerFactory)) {
    if (!m_network && info) multi::app::Network::CreateInstance(info, m_network);
}

bool AVMultiAppLogicImpl::EnterRoom(multi::app::EnterRoomCallback* callback) {
    // Refused before the start node is marked, so an enter during an outstanding job leaves no
    // mark.
    if (m_job && m_job->IsOutstanding()) return false;
    MarkNode(kPathEnterRoom, kNodeEnterStart, 0);
    if (!m_info || !m_network) return false;
    AVScopePtr<Job> job;
    job.Attach(new Job(m_info.get(), m_network.get(), m_timerFactory));
    if (!job->EnterRoom(callback)) return false;
    // The old job loses its callback only now that the new one has started; after a failed start
    // it stays current, callback included, and can still serve a switch.
    if (m_job) m_job->ResetCallback();
    m_job = job;
    return true;
}

bool AVMultiAppLogicImpl::SwitchRoom(tag_bi_buf& ticket, const std::string& roomId, bool flag,
                                     multi::app::EnterRoomCallback* callback) {
    return m_job && m_job->SwitchRoom(ticket, roomId, flag, callback);
}

bool AVMultiAppLogicImpl::Redirect(tag_bi_buf& ticket, multi::app::EnterRoomCallback* callback) {
    return m_job && m_job->Redirect(ticket, callback);
}

bool AVMultiAppLogicImpl::ChangeAuthority(uint64_t, const tag_bi_buf&, ChangeAuthorityCallback*) {
    return false;
}

}  // namespace korvane::av
