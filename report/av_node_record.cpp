/*
 * Records when each step of a long operation was passed and turns the marks into stage durations
 * and log lines. A mark enters through RecordNodeInfo, which takes the lock and drops it if its
 * path has not started; RecordNodeInfoPath then checks it against the path's description and
 * stores it. The mark of a path's last node triggers the duration calculation and the printout.
 * Most paths keep two records, and m_front picks the one that marks and resets work on, so the
 * other stays readable after a switch. Methods ending in Locked expect m_lock to be held already.
 */
#include "report/av_node_record.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "cloud/report_margin_manager.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_util.h"
#include "runtime/sdk/singleton_object_manager.h"

namespace korvane::av {

namespace {

constexpr const char* kRecordTag = "AVNODERECORD";
// An enter-room end whose answers waited longer than this on their hop to the main thread (ms) has
// the wait taken off its time.
constexpr uint32_t kMaxMarginGap = 1000;

#define NODE_LOG(...) VYX_LOG(LOG_LEVEL_INFO, LogWriter::kTag, __VA_ARGS__)

// Expands a line format whose conversions are "%s" (taken from texts in order) and "%4d" (from
// numbers in order).
std::string FormatPieces(const char* format, std::initializer_list<std::string> texts,
                         std::span<const int32_t> numbers) {
    // The format comes from the path description and the number of durations varies, so the pieces
    // are filled in by hand instead of through a printf argument list. "%s =%4d" with "a" and 37
    // gives "a =  37". A conversion with nothing left to fill it prints nothing, and other
    // characters, a lone percent sign included, are copied as they are.
    std::string out;
    auto text = texts.begin();
    size_t number = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            if (text != texts.end()) out += *text++;
            ++p;
        } else if (p[0] == '%' && p[1] == '4' && p[2] == 'd') {
            if (number < numbers.size()) {
                // The longest value, -2147483648, takes 11 characters and the terminator, so 16
                // bytes are enough.
                char piece[16];
                std::snprintf(piece, sizeof(piece), "%4d", numbers[number++]);
                out += piece;
            }
            // Together with the loop's own step this passes the three characters of "%4d".
            p += 2;
        } else {
            out += *p;
        }
    }
    return out;
}

uint64_t NodeTime(const tagPathInfo& record, const PathDesc& desc, int node) {
    // 0 stands both for a node the path does not have and for one not marked yet; callers read
    // either as not reached.
    const int index = FindNodeIndex(desc, node);
    return index < 0 ? 0 : record.Nodes()[index].time;
}

}  // namespace

bool AVNodeRecord::CreateInstance(AVScopePtr<AVNodeRecord>& out) {
    out.Attach(new AVNodeRecordImpl);
    return true;
}

bool AVNodeRecord::GetInstance(AVScopePtr<AVNodeRecord>& out) {
    return SingletonObjectManager::GetObject<AVNodeRecord>(kSingletonNodeRecord, out);
}

std::string AVNodeRecord::GetPathName(int path) {
    if (const PathDesc* desc = FindPathDesc(path)) return desc->name;
    return util::FormatString("PathUnknown(%d)", path);
}

int32_t AVNodeRecord::CalcTimeConsuming(uint64_t later, uint64_t earlier) {
    // The subtraction is unsigned and would wrap to a huge number without this test. 1500 and 1200
    // give 300, 1200 and 1500 give -1, and equal times give 0, which is a valid duration.
    if (later < earlier) return kDurationInvalid;
    return static_cast<int32_t>(static_cast<uint32_t>(later - earlier));
}

bool AVNodeRecord::CheckValid(const tagPathInfo* record) {
    if (record == nullptr) return false;
    const PathDesc* desc = FindPathDesc(record->path_id);
    // Node positions come from the description, so they mean something just when the record has
    // the same number of nodes.
    if (desc == nullptr || record->Nodes().size() != desc->nodes.size()) return false;
    const auto nodes = record->Nodes();
    const uint64_t first = nodes.front().time;
    if (first == 0) return false;
    if (desc->id == kPathSubVideo) return true;
    const uint64_t last = nodes.back().time;
    // An end time of 0 means the path never reached its last node.
    if (last != 0 && last >= first) return true;
    if (desc->id == kPathRecvFCVF) {
        // A first frame that was discarded also counts as an end of this path: with a start at
        // 1000, no end mark and node 20400 at 1300, the record is valid.
        const uint64_t discard = NodeTime(*record, *desc, 20400);
        return discard != 0 && discard >= first;
    }
    return false;
}

void AVNodeRecord::PrintPathInfo(const tagPathInfo* record, const char* tag) {
    if (record == nullptr) return;
    const PathDesc* desc = FindPathDesc(record->path_id);
    // The positions below are used without a range check, so a record that does not fit its
    // description must be turned away here.
    if (desc == nullptr || record->Nodes().size() != desc->nodes.size()) return;
    const auto nodes = record->Nodes();
    const auto durations = record->Durations();

    bool invalid = false;
    // The description picks which durations and codes can raise a marker. The others are printed
    // too, but a missing optional stage does not flag the whole path.
    for (uint8_t i : desc->checked_durations) invalid = invalid || durations[i] == kDurationInvalid;
    bool error = false;
    for (uint8_t i : desc->checked_codes) error = error || nodes[i].code != 0;
    const std::string head = std::string("AVNODERECORD ") + (tag ? tag : "") + " " + desc->name + ". ";
    const char* invalidMarker = invalid ? "INVALID TIME!!! " : "";

    std::string timeLine = head + "Time. " + invalidMarker;
    // This line shows a chosen subset of nodes in the description's own order, while the return
    // code line further down goes through every node.
    for (size_t k = 0; k < desc->time_line_nodes.size(); ++k) {
        const uint8_t i = desc->time_line_nodes[k];
        if (k > 0) timeLine += ", ";
        timeLine += std::string(desc->nodes[i].name) + " = " + util::TimeTick2LocalTime(nodes[i].time);
    }
    timeLine += ".";
    NODE_LOG("%s", timeLine.c_str());

    // The texts fill the "%s" places in this order, tag, name, marker, and the durations follow in
    // the order of the record. A format in the path description has to keep to that order.
    NODE_LOG("%s",
             FormatPieces(desc->time_consuming_format, {tag ? tag : "", desc->name, invalidMarker}, durations)
                 .c_str());

    std::string codeLine = head + "RetCode. " + (error ? "ERROR" : "") + " -> ";
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (i > 0) codeLine += ", ";
        codeLine += std::string(desc->nodes[i].name) + " = " + std::to_string(nodes[i].code);
    }
    codeLine += ".";
    NODE_LOG("%s", codeLine.c_str());
}

AVNodeRecordImpl::AVNodeRecordImpl() = default;

tagPathInfo* AVNodeRecordImpl::Record(int path, uint32_t slot) {
    // Masking keeps the index at 0 or 1 whatever the caller passes, so it stays inside the
    // two-element arrays.
    const uint32_t s = slot & 1;
    switch (path) {
        case kPathStartContext:
            return &m_startContext;
        case kPathEnterRoom:
            return &m_enterRoom[s];
        case kPathRecvFCVF:
            return &m_recvFCVF[s];
        case kPathNotifySemiARCVIdList:
            return &m_notifySemiARCVIdList[s];
        case kPathRequestCameraView:
            return &m_requestCameraView[s];
        case kPathSubVideo:
            return &m_subVideo[s];
        case kPathExitRoom:
            return &m_exitRoom[s];
        case kPathStopContext:
            return &m_stopContext;
        default:
            // Callers that accept an id from outside must test for this null.
            return nullptr;
    }
}

void AVNodeRecordImpl::CalcTimeConsuming(tagPathInfo& record, const PathDesc& desc) {
    const auto durations = record.Durations();
    // The loop stops at the shorter of the two lists, so a mismatch cannot write past the record's
    // durations.
    for (size_t i = 0; i < desc.durations.size() && i < durations.size(); ++i) {
        durations[i] = AVNodeRecord::CalcTimeConsuming(NodeTime(record, desc, desc.durations[i].later),
                                                       NodeTime(record, desc, desc.durations[i].earlier));
    }
    // Without the first transport packet the hand-over to the decoder is timed from the path start.
    if (desc.id == kPathRecvFCVF && durations[1] == kDurationInvalid) {
        // With the start at 5000 and node 20200 at 5120 this gives 120. If node 20200 was not
        // marked either, its time is 0 and the result stays -1.
        durations[2] =
            AVNodeRecord::CalcTimeConsuming(NodeTime(record, desc, 20200), NodeTime(record, desc, 20000));
    }
}

void AVNodeRecordImpl::RecordNodeInfo(int path, int node, int code, uint64_t time) {
    // The clock is read before the lock is taken, so time spent waiting for other threads does not
    // count towards the node.
    if (time == 0) time = util::GetCurTimeTick();
    std::lock_guard<std::mutex> guard(m_lock);

    const PathDesc* desc = FindPathDesc(path);
    tagPathInfo* record = Current(path);
    // Marks of a path that has not started are dropped silently (the sub-video path is not gated).
    if (desc != nullptr && path != kPathSubVideo && node != desc->nodes.front().id &&
        record->Nodes().front().time == 0) {
        return;
    }
    NODE_LOG("AVNODERECORD RecordNodeInfo. %s. node = %d, time = %s, ret_code = %d.",
             GetPathName(path).c_str(), node, util::TimeTick2LocalTime(time).c_str(), code);
    // An unknown path is still logged above, but it has no record, so this return must come before
    // the pointer is used.
    if (desc == nullptr) return;
    RecordNodeInfoPath(*record, *desc, node, code, time);
}

void AVNodeRecordImpl::RecordNodeInfoPath(tagPathInfo& record, const PathDesc& desc, int node, int code,
                                          uint64_t time) {
    const int index = FindNodeIndex(desc, node);
    // A node that belongs to another path is ignored.
    if (index < 0) return;
    // These extra lines are written before the checks below, so they also appear for a mark that
    // is then refused.
    switch (node) {
        case 23004:
            NODE_LOG("AVNODERECORD RecordNodeInfo. %s. AV_NODE_SUB_VIDEO_SEND_PKG_TO_DEC time = %llu.",
                     desc.name, static_cast<unsigned long long>(time));
            break;
        case 23005:
            NODE_LOG("AVNODERECORD RecordNodeInfo. %s. AV_NODE_SUB_VIDEO_DECODE_FIRST_SUCCESS time = %llu.",
                     desc.name, static_cast<unsigned long long>(time));
            break;
        case 23006:
            NODE_LOG("AVNODERECORD RecordNodeInfo. %s. AV_NODE_SUB_VIDEO_DO_RENDER time = %llu.", desc.name,
                     static_cast<unsigned long long>(time));
            break;
        default:
            break;
    }

    const auto nodes = record.Nodes();
    tagNodeInfo& slot = nodes[index];
    // The first mark wins. A path has to be reset before it can be timed again, since even its
    // start node is refused while the old time is there.
    if (slot.time != 0) {
        NODE_LOG("AVNODERECORD RecordNodeInfo. %s. ERROR!!! Record repeatedly. node = %d.", desc.name, node);
        return;
    }
    const int required = desc.nodes[index].required;
    // Some nodes name another node that must have been marked before them; 0 means there is no
    // such condition. Storing the mark anyway would give a stage with no beginning.
    if (required != 0 && NodeTime(record, desc, required) == 0) {
        NODE_LOG(
            "AVNODERECORD RecordNodeInfo. %s. ERROR!!! Record failedly. the last node's time is invalid. "
            "node = %d.",
            desc.name, node);
        return;
    }

    // The times are wall-clock times, so a clock correction between the two nodes can make the
    // later one look earlier. With node 10100 at 8000 and this mark at 7500, the given time is
    // dropped and the clock is read again.
    if (node == 10200 && time < NodeTime(record, desc, 10100)) {
        NODE_LOG("AVNODERECORD RecordNodeInfo. NetWork TimeSync Happen!!");
        time = util::GetCurTimeTick();
    }
    if (node == 20200 && NodeTime(record, desc, 20100) == 0) {
        NODE_LOG("AVNODERECORD RecordNodeInfo Maybe not use udt channel!!!");
        // Gives the skipped packet node the same time, so the step between the two nodes counts as
        // 0 ms instead of lacking a beginning. Its code is left alone.
        nodes[FindNodeIndex(desc, 20100)].time = time;
    }
    // Nothing is written to this node until the checks are passed, so a refused mark leaves it as
    // it was.
    slot.time = time;
    slot.code = code;

    // The path is finished when the node in last position arrives, not when every node has been
    // marked. Nodes that were skipped still have time 0 at this point.
    if (index + 1 != static_cast<int>(nodes.size())) return;
    if (node == 19999) {
        const uint32_t gap = ReportMarginManager::GetInstance().GetTotalGap();
        // A gap of 1500 turns an end time of 10000 into 8500, while a gap of exactly 1000 is left
        // in. This must happen before the durations are computed, or they would still contain the
        // wait.
        if (gap > kMaxMarginGap) slot.time = time - gap;
    }
    CalcTimeConsuming(record, desc);
    PrintPathInfo(&record, kRecordTag);
}

void AVNodeRecordImpl::ResetNodeInfo(int path) {
    NODE_LOG("AVNODERECORD ResetNodeInfo. %s.", GetPathName(path).c_str());
    std::lock_guard<std::mutex> guard(m_lock);
    if (path == kPathGroupRoom) {
        // m_lock is already held and std::mutex cannot be taken twice by one thread, so the Locked
        // form is called; ResetRoomNodeInfo would block here.
        ResetRoomNodeInfoLocked();
    } else if (path == kPathGroupAll) {
        m_startContext.Reset();
        ResetRoomNodeInfoLocked();
        m_stopContext.Reset();
    } else if (tagPathInfo* record = Current(path)) {
        record->Reset();
    }
}

void AVNodeRecordImpl::GetNodeInfo(tagPathInfo* out, int path, bool front) {
    if (out == nullptr) return;
    std::lock_guard<std::mutex> guard(m_lock);
    // The exclusive or turns 0 into 1 and 1 into 0, giving the other slot. Paths with a single
    // record return that one either way.
    const tagPathInfo* record = Record(path, front ? m_front : m_front ^ 1u);
    // A record of another path's type would not hold this path's nodes: copy nothing.
    if (record == nullptr || out->path_id != path || out->Nodes().size() != record->Nodes().size()) return;
    // Copying under the lock gives the caller a consistent snapshot that later marks and resets do
    // not touch.
    std::ranges::copy(record->Nodes(), out->Nodes().begin());
    std::ranges::copy(record->Durations(), out->Durations().begin());
}

void AVNodeRecordImpl::GetNodeInfo(tagPathInfo* out, int path) {
    GetNodeInfo(out, path, true);
}

void AVNodeRecordImpl::GetEnterRoomTimeConsumeInfo(TimeConsumeInfo* out) {
    if (out == nullptr) return;
    std::lock_guard<std::mutex> guard(m_lock);
    // Record knows these four ids, so the pointers are not null. They point into the members and
    // may be used just while the lock is held.
    const tagPathInfo& enter = *Current(kPathEnterRoom);
    const tagPathInfo& view = *Current(kPathRequestCameraView);
    const tagPathInfo& recv = *Current(kPathRecvFCVF);
    const tagPathInfo& notify = *Current(kPathNotifySemiARCVIdList);
    // The counts are fixed numbers here and must be kept in step with the path records and the
    // arrays of TimeConsumeInfo when nodes or stages are added.
    for (size_t i = 0; i < 18; ++i) out->enter_room_times[i] = enter.Nodes()[i].time;
    for (size_t i = 0; i < 9; ++i) out->enter_room_durations[i] = enter.Durations()[i];
    for (size_t i = 0; i < 4; ++i) out->request_camera_view_times[i] = view.Nodes()[i].time;
    for (size_t i = 0; i < 6; ++i) out->recv_fcvf_times[i] = recv.Nodes()[i].time;
    for (size_t i = 0; i < 6; ++i) out->recv_fcvf_durations[i] = recv.Durations()[i];
    for (size_t i = 0; i < 2; ++i) out->notify_semi_arcv_id_list_durations[i] = notify.Durations()[i];

    // "%llu" requires unsigned long long, while uint64_t is a different type on some platforms,
    // hence the copies.
    unsigned long long t[18];
    for (size_t i = 0; i < 18; ++i) t[i] = out->enter_room_times[i];
    NODE_LOG(
        "AVNODERECORD enterroom_start = %llu, enterroom_request_auth_key_and_int_svr_conn_info_start = %llu, "
        "enterroom_net_channel_send_app_cmd_start = %llu,  enterroom_net_channel_send_app_cmd_end = %llu, "
        "enterroom_request_auth_key_and_int_svr_conn_info_end = %llu,  enterroom_init_avsdk_core_start = "
        "%llu, "
        "enterroom_init_avsdk_core_end = %llu,  enterroom_init_audio_device_start = %llu, "
        "enterroom_init_audio_device_end = %llu,  enterroom_init_video_device_start = %llu, "
        "enterroom_init_video_device_end = %llu,  enterroom_request_enter_room_start = %llu, "
        "enterroom_connect_start = %llu,  enterroom_connect_end = %llu, "
        "enterroom_send_request_enter_room_cmd_start = %llu,  enterroom_send_request_enter_room_cmd_end = "
        "%llu, ",
        t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[10], t[11], t[12], t[13], t[14], t[15]);
    // The second log line carries the last two enter-room times, then the four view times and the
    // six receive times. The durations go into out but are not logged.
    unsigned long long v[4];
    unsigned long long r[6];
    for (size_t i = 0; i < 4; ++i) v[i] = out->request_camera_view_times[i];
    for (size_t i = 0; i < 6; ++i) r[i] = out->recv_fcvf_times[i];
    NODE_LOG(
        "AVNODERECORD enterroom_request_enter_room_end = %llu,  enterroom_end = %llu, requestview_start = "
        "%llu, "
        " requestview_send_request_cmd_start = %llu, requestview_send_request_cmd_end = %llu,  "
        "requestview_end "
        "= %llu, recvdata_start = %llu,  recvdata_recv_first_udt_pkg = %llu, recvdata_send_first_pkg_to_dec "
        "= "
        "%llu,  recvdata_decode_first_frame_end = %llu, recvdata_discard_first_frame = %llu,  recvdata_end = "
        "%llu, ",
        t[16], t[17], v[0], v[1], v[2], v[3], r[0], r[1], r[2], r[3], r[4], r[5]);
}

void AVNodeRecordImpl::ResetSDKNodeInfoLocked() {
    m_startContext.Reset();
    m_stopContext.Reset();
}

void AVNodeRecordImpl::ResetRoomNodeInfoLocked() {
    // Current picks the slot in front, so the records in the other slot survive and can still be
    // read through GetNodeInfo with front false.
    for (int path :
         {kPathEnterRoom, kPathRecvFCVF, kPathNotifySemiARCVIdList, kPathRequestCameraView, kPathExitRoom}) {
        Current(path)->Reset();
    }
}

void AVNodeRecordImpl::ResetSDKNodeInfo() {
    std::lock_guard<std::mutex> guard(m_lock);
    ResetSDKNodeInfoLocked();
}

void AVNodeRecordImpl::ResetRoomNodeInfo() {
    std::lock_guard<std::mutex> guard(m_lock);
    ResetRoomNodeInfoLocked();
}

void AVNodeRecordImpl::ResetAllNodeInfo() {
    // One lock spans both resets, so no mark can land between them.
    std::lock_guard<std::mutex> guard(m_lock);
    ResetSDKNodeInfoLocked();
    ResetRoomNodeInfoLocked();
}

void AVNodeRecordImpl::SwitchFrontNodeInfo(bool reset) {
    {
        // The inner block releases the lock before ResetRoomNodeInfo takes it again; holding it
        // across that call would block the thread on itself.
        std::lock_guard<std::mutex> guard(m_lock);
        // After the switch, marks go to the other slot. Without reset, that slot still holds the
        // times from its last use, and marks for those nodes would be refused as repeats.
        m_front ^= 1u;
    }
    NODE_LOG("AVNODERECORD SwitchFrontNodeInfo. %d.", reset ? 1 : 0);
    if (reset) ResetRoomNodeInfo();
}

}  // namespace korvane::av
