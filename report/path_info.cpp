/*
 * Describes each path in fixed tables and looks them up by path id and node id. A caller gets a
 * path's description from FindPathDesc, then passes it to FindNodeIndex to turn a node id into a
 * position. kPaths ties each path's nodes, durations, index lists and log format together. These
 * refer to one another by position, so reordering one table means adapting the others. The tables
 * are constant and live as long as the process.
 */
#include "report/path_info.h"

#include <algorithm>

namespace korvane::av {

// Works through the virtual spans, so one body serves records of every size. It may run in the
// constructor of tagPathInfoT, where the overrides are in place, but not in that of tagPathInfo,
// where they are still pure. path_id is left alone.
void tagPathInfo::Reset() {
    std::ranges::fill(Nodes(), tagNodeInfo{});
    std::ranges::fill(Durations(), kDurationInvalid);
}

namespace {

// Two branches hang off 1000: 1100 to 1200 in a chain, and the pair 1300 and 1400, so one can be
// recorded without the other. The end requires no earlier node.
constexpr NodeDesc kStartContextNodes[] = {
    {1000, "start", 0},
    {1100, "read_web_config_start", 1000},
    {1101, "send_update_cmd_start", 1100},
    {1102, "send_update_cmd_end", 1101},
    {1200, "process_updated_web_config_end", 1102},
    {1300, "net_channel_init_start", 1000},
    {1400, "net_channel_init_end", 1300},
    {1999, "end", 0},
};
// The order is that of the numbers in the path's TimeConsuming format, so {1200, 1100} is printed
// as process_web_config. If 1100 is at 5000 ms and 1200 at 5300 ms, that stage took 300 ms.
constexpr DurationDesc kStartContextDurations[] = {{1999, 1000}, {1200, 1100}, {1102, 1101}, {1400, 1300}};

// 10200 requires 10100 and not 10102, so the inner send pair may be missing. 10900 requires
// nothing, so the request stage can be recorded even when the device steps before it were not.
constexpr NodeDesc kEnterRoomNodes[] = {
    {10000, "start", 0},
    {10100, "request_auth_key_and_int_svr_conn_info_start", 10000},
    {10101, "net_channel_send_app_cmd_start", 10100},
    {10102, "net_channel_send_app_cmd_end", 10101},
    {10200, "request_auth_key_and_int_svr_conn_info_end", 10100},
    {10300, "init_avsdk_core_start", 10200},
    {10400, "init_avsdk_core_end", 10300},
    {10500, "init_audio_device_start", 10400},
    {10600, "init_audio_device_end", 10500},
    {10700, "init_video_device_start", 10600},
    {10800, "init_video_device_end", 10700},
    {10900, "request_enter_room_start", 0},
    {10901, "connect_start", 10900},
    {10902, "connect_end", 10901},
    {10903, "send_request_enter_room_cmd_start", 10902},
    {10904, "send_request_enter_room_cmd_end", 10903},
    {11000, "request_enter_room_end", 10900},
    {19999, "end", 10000},
};
// Some stages lie inside others, such as {10102, 10101} within {10200, 10100}, so the stages must
// not be added up to get the total.
constexpr DurationDesc kEnterRoomDurations[] = {{19999, 10000}, {10200, 10100}, {10102, 10101},
                                                {10400, 10300}, {10600, 10500}, {10800, 10700},
                                                {11000, 10900}, {10902, 10901}, {10904, 10903}};

// 20200 requires only the start, so 20100 is optional. 20400 and 20999 both follow 20300 and do
// not require each other.
constexpr NodeDesc kRecvFCVFNodes[] = {
    {20000, "start(recv_first_pkg)", 0},     {20100, "recv_first_udt_pkg", 20000},
    {20200, "send_first_pkg_to_dec", 20000}, {20300, "decode_first_frame_end", 20200},
    {20400, "discard_first_frame", 20300},   {20999, "end(to_render)", 20300},
};
// The third duration falls back to the path start when the second could not be computed.
constexpr DurationDesc kRecvFCVFDurations[] = {{20999, 20000}, {20100, 20000}, {20200, 20100},
                                               {20300, 20200}, {20400, 20300}, {20999, 20300}};

constexpr NodeDesc kNotifyNodes[] = {
    {21000, "start", 0},
    {21100, "tinyid_to_id_start", 21000},
    {21200, "tinyid_to_id_end", 21100},
    {21999, "end", 21000},
};
constexpr DurationDesc kNotifyDurations[] = {{21999, 21000}, {21200, 21100}};

constexpr NodeDesc kCameraViewNodes[] = {
    {22000, "start", 0},
    {22100, "send_request_cmd_start", 22000},
    {22200, "send_request_cmd_end", 22100},
    {22999, "end", 22000},
};
constexpr DurationDesc kCameraViewDurations[] = {{22999, 22000}, {22200, 22100}};

// Every later node requires only 23000, so they may be recorded in any order and some may be
// missing.
constexpr NodeDesc kSubVideoNodes[] = {
    {23000, "start", 0},
    {23001, "start_decode", 23000},
    {23002, "start_encode", 23000},
    {23003, "recv_data", 23000},
    {23004, "send_first_pkg_to_dec", 23000},
    {23005, "dec_first_frame", 23000},
    {23006, "do_render", 23000},
    {23999, "end", 23000},
};
// The total here runs to 23006, the render node, and not to the end node 23999. 23001 and 23002
// take part in no duration.
constexpr DurationDesc kSubVideoDurations[] = {
    {23006, 23000}, {23003, 23000}, {23004, 23003}, {23005, 23004}, {23006, 23005}};

// 40700 requires nothing, so the core's teardown can be recorded without the device steps. The end
// requires only the start, so it can be recorded when steps between were skipped.
constexpr NodeDesc kExitRoomNodes[] = {
    {40000, "start", 0},
    {40100, "request_exit_room_start", 40000},
    {40101, "send_request_exit_room_cmd_start", 40100},
    {40102, "send_request_exit_room_cmd_end", 40101},
    {40200, "request_exit_room_end", 40100},
    {40300, "uninit_audio_device_start", 40200},
    {40400, "uninit_audio_device_end", 40300},
    {40500, "uninit_video_device_start", 40400},
    {40600, "uninit_video_device_end", 40500},
    {40700, "uninit_avsdk_core_start", 0},
    {40800, "uninit_avsdk_core_end", 40700},
    {49999, "end", 40000},
};
constexpr DurationDesc kExitRoomDurations[] = {{49999, 40000}, {40200, 40100}, {40102, 40101},
                                               {40400, 40300}, {40600, 40500}, {40800, 40700}};

constexpr NodeDesc kStopContextNodes[] = {{50000, "start", 0}, {59999, "end", 50000}};
constexpr DurationDesc kStopContextDurations[] = {{59999, 50000}};

// Each entry equals its position, so a prefix of length n selects the first n nodes or durations.
// The 18 entries match the longest node list, that of the enter-room path; n must not exceed that.
constexpr uint8_t kAll[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
constexpr std::span<const uint8_t> First(size_t n) {
    return std::span<const uint8_t>(kAll, n);
}
// Positions 1 and 4 are left out: they end at the optional nodes 20100 and 20400, whose absence
// alone should not mark the record invalid. The code list skips the same two nodes.
constexpr uint8_t kRecvFCVFCheckedDurations[] = {0, 2, 3, 5};
constexpr uint8_t kRecvFCVFCheckedCodes[] = {0, 2, 3, 5};
// Positions 0, 1, 2, 3 and 7 are nodes 23000 to 23003 and 23999.
constexpr uint8_t kSubVideoTimeLine[] = {0, 1, 2, 3, 7};
constexpr uint8_t kSubVideoCheckedCodes[] = {0, 7};

// Each format takes three strings and then one number per duration: nine for the enter-room path,
// matching its nine pairs. A new node or duration also needs the array sizes in the path's record
// type raised, and a new duration needs another number in the format.
constexpr PathDesc kPaths[] = {
    {kPathStartContext, "PathStartContext(1000)", kStartContextNodes, kStartContextDurations, First(8),
     First(4), First(8),
     "AVNODERECORD %s %s. TimeConsuming. %stotal = %4d, process_web_config = %4d(send_update_cmd = %4d) || "
     "net_channel_init = %4d.",
     1},
    {kPathEnterRoom, "PathEnterRoom(10000)", kEnterRoomNodes, kEnterRoomDurations, First(18), First(9),
     First(18),
     "AVNODERECORD %s %s. TimeConsuming. %stotal = %4d, request_auth_key_and_int_svr_conn_info = "
     "%4d(net_channel_send_app_cmd = %4d), init_avsdk_core = %4d, init_audio_device = %4d, init_video_device "
     "= "
     "%4d, request_enter_room = %4d(connect = %4d, send_request_enter_room_cmd = %4d).",
     2},
    {kPathRecvFCVF, "PathRecvFCVF(20000)", kRecvFCVFNodes, kRecvFCVFDurations, First(6),
     kRecvFCVFCheckedDurations, kRecvFCVFCheckedCodes,
     "AVNODERECORD %s %s. TimeConsuming. %stotal = %4d, From recv_first_pkg to recv_first_udt_pkg = %4d, "
     "From "
     "recv_first_udt_pkg to send_first_pkg_to_dec = %4d, From send_first_pkg_to_dec to "
     "decode_first_frame_end = "
     "%4d, From decode_first_frame_end to discard_first_frame = %4d, From decode_first_frame_end to "
     "send_first_frame_to_render = %4d.",
     2},
    {kPathNotifySemiARCVIdList, "PathNotifySemiARCVIdList(21000)", kNotifyNodes, kNotifyDurations, First(4),
     First(2), First(4), "AVNODERECORD %s %s. TimeConsuming. %stotal = %4d, tinyid_to_id = %4d.", 2},
    {kPathRequestCameraView, "PathRequestCameraView(22000)", kCameraViewNodes, kCameraViewDurations, First(4),
     First(2), First(4), "AVNODERECORD %s %s. TimeConsuming. %stotal = %4d, send_request_cmd = %4d.", 2},
    {kPathSubVideo, "PathSubVideo(23000)", kSubVideoNodes, kSubVideoDurations, kSubVideoTimeLine, First(1),
     kSubVideoCheckedCodes,
     "AVNODERECORD %s %s. TimeConsuming. %stotal = %4d, recv_data = %4d, send_first_pkg_to_dec = %4d, "
     "dec_first_frame = %4d, do_render = %4d",
     2},
    {kPathExitRoom, "PathExitRoom(40000)", kExitRoomNodes, kExitRoomDurations, First(12), First(6), First(12),
     "AVNODERECORD %s %s. TimeConsuming. %stotal = %4d, request_exit_room = %4d(send_request_exit_room_cmd = "
     "%4d), uninit_audio_device = %4d, uninit_video_device = %4d, uninit_avsdk_core = %4d.",
     2},
    {kPathStopContext, "PathStopContext(50000)", kStopContextNodes, kStopContextDurations, First(2), First(1),
     First(2), "AVNODERECORD %s %s. TimeConsuming. %stotal = %4d.", 1},
};

}  // namespace

// The result points into the static table, so the caller must not free it, and must check for null
// before use.
const PathDesc* FindPathDesc(int path) {
    for (const PathDesc& desc : kPaths) {
        if (desc.id == path) return &desc;
    }
    return nullptr;
}

// The position also fits the record's Nodes() span: 10200 in the enter-room path gives 4. An id of
// another path gives -1, which must be checked before indexing.
int FindNodeIndex(const PathDesc& desc, int node) {
    for (size_t i = 0; i < desc.nodes.size(); ++i) {
        if (desc.nodes[i].id == node) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace korvane::av
