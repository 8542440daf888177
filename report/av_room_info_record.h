#pragma once
// AVRoomInfoRecord: which room the client was in and how it connected, filled by the context when an
// enter completes and when an exit starts, and put beside the node records in the room part of every
// node report. Two slots (the current one chosen by the front index) and the in-room flag.

#include <cstdint>
#include <mutex>
#include <string>

namespace korvane::av {

// The room stack has a tagRoomInfo of its own: the report records keep theirs apart.
namespace nodeinfo {

struct tagRoomInfo {
    int32_t relation_type = 0;
    uint32_t app_room_id = 0;  // the room id text as a number, or its string hash
    uint64_t ex_sdk_room_id = 0;
    int32_t video_recv_mode = 0;
    int32_t semi_arcv_id_cnt = 0;
    std::string semi_arcv_id_list;
    std::string apn = "UNKNOWN";
    int32_t ap_type = 0;
    uint32_t client_ip = 0;  // IPv4 address as the connection recorded it
    int32_t client_port = 0;
    int32_t int_svr_ip_cnt = 0;
    std::string int_svr_conn_info;  // "%s,%d,%d,%d;" per room server
    int32_t acc_type = 0;
    int32_t connect_res = 0;   // 1 connected, 2 failed, 0 no attempt
    int32_t connect_type = 0;  // 1 TCP, 2 UDP, 0 no attempt
    int32_t failed_tcp_connect_cnt = 0;
    int32_t failed_udp_connect_cnt = 0;
    int32_t is_enable_udt = 0;
    int32_t endpoint_cnt = 0;
};

}  // namespace nodeinfo

class AVRoomInfoRecord {
public:
    // The process-wide record, created on first use and never destroyed.
    static AVRoomInfoRecord* GetInstance();

    // Replaces the current slot.
    void SetRoomInfo(const nodeinfo::tagRoomInfo& info);
    // A copy of the current slot.
    nodeinfo::tagRoomInfo GetRoomInfo();
    // A copy of the current slot (front) or of the other one.
    nodeinfo::tagRoomInfo GetRoomInfo(bool front);
    // Defaults into the current slot.
    void ResetRoomInfo();
    // The in-room flag.
    void SetRoomState(bool inRoom);
    bool IsRoomIn();
    // Toggles the current slot; reset clears the new current slot.
    void SwitchFrontRoomInfo(bool reset);
    // Three log lines of info with tag.
    static void PrintRoomInfo(const nodeinfo::tagRoomInfo& info, const char* tag);

private:
    std::mutex m_lock;
    nodeinfo::tagRoomInfo m_info[2];
    uint32_t m_front = 0;
    bool m_inRoom = false;
};

}  // namespace korvane::av
