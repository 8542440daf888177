/*
 * Keeps two copies of the room information, a current one chosen by m_front and the one before it,
 * together with an in-room flag. Writers fill or clear the current slot, and SwitchFrontRoomInfo
 * turns the other slot into the current one so that the earlier room can still be read. One mutex
 * guards the slots, the index and the flag, and readers get copies.
 */
#include "report/av_room_info_record.h"

#include "runtime/net/xpnet.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {

AVRoomInfoRecord* AVRoomInfoRecord::GetInstance() {
    // Initialisation of a local static is thread-safe, and as the object is not deleted it can
    // still be used while other statics are destroyed at exit.
    static AVRoomInfoRecord* const record = new AVRoomInfoRecord;
    return record;
}

void AVRoomInfoRecord::SetRoomInfo(const nodeinfo::tagRoomInfo& info) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_info[m_front] = info;
}

nodeinfo::tagRoomInfo AVRoomInfoRecord::GetRoomInfo() {
    // Takes no lock itself: the overload does, and locking a std::mutex twice in one thread is not
    // allowed.
    return GetRoomInfo(true);
}

nodeinfo::tagRoomInfo AVRoomInfoRecord::GetRoomInfo(bool front) {
    std::lock_guard<std::mutex> guard(m_lock);
    // 1 - m_front turns 0 into 1 and 1 into 0. The copy is made before the guard is released.
    return m_info[front ? m_front : 1 - m_front];
}

void AVRoomInfoRecord::ResetRoomInfo() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_info[m_front] = nodeinfo::tagRoomInfo{};
}

void AVRoomInfoRecord::SetRoomState(bool inRoom) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_inRoom = inRoom;
}

bool AVRoomInfoRecord::IsRoomIn() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_inRoom;
}

void AVRoomInfoRecord::SwitchFrontRoomInfo(bool reset) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_front = 1 - m_front;
    VYX_LOG(LOG_LEVEL_ERROR, LogWriter::kTag, "AVNODERECORD SwitchFrontRoomInfo. %d.", reset ? 1 : 0);
    // Runs after the toggle, so it clears the new current slot and leaves the former one for
    // GetRoomInfo(false).
    if (reset) m_info[m_front] = nodeinfo::tagRoomInfo{};
}

void AVRoomInfoRecord::PrintRoomInfo(const nodeinfo::tagRoomInfo& info, const char* tag) {
    if (!LogWriter::Current()) return;
    // Passing null for %s is undefined, so a missing tag prints as empty text.
    const char* t = tag ? tag : "";
    VYX_LOG(LOG_LEVEL_INFO, LogWriter::kTag,
            "ReportRoomInfo: %s RoomInfo. relation_type = %d, app_room_id = %d, ex_sdk_room_id = %llu, "
            "video_recv_mode = %d, semi_arcv_id_cnt = %d, semi_arcv_id_list = %s, apn = %s, ap_type = %d, "
            "client_ip = %d(%s), client_port = %d.",
            t, info.relation_type, static_cast<int>(info.app_room_id),
            static_cast<unsigned long long>(info.ex_sdk_room_id), info.video_recv_mode, info.semi_arcv_id_cnt,
            info.semi_arcv_id_list.c_str(), info.apn.c_str(), info.ap_type, static_cast<int>(info.client_ip),
            xpnet_iptostr(info.client_ip).c_str(), info.client_port);
    VYX_LOG(LOG_LEVEL_INFO, LogWriter::kTag,
            "ReportRoomInfo: %s RoomInfo. int_svr_ip_cnt = %d, int_svr_conn_info = %s.", t,
            info.int_svr_ip_cnt, info.int_svr_conn_info.c_str());
    VYX_LOG(LOG_LEVEL_INFO, LogWriter::kTag,
        "ReportRoomInfo: %s RoomInfo. acc_type = %d, connect_res = %d, connect_type = %d, "
        "failed_tcp_connect_cnt = %d, failed_udp_connect_cnt = %d, is_enable_udt = %d, endpoint_cnt = %d.",
        t, info.acc_type, info.connect_res, info.connect_type, info.failed_tcp_connect_cnt,
        info.failed_udp_connect_cnt, info.is_enable_udt, info.endpoint_cnt);
}

}  // namespace korvane::av
