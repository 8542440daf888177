/*
 * Builds node reports from the basic, room, path and quality records, keeps the serialized bytes
 * in a backup file and sends them through the IM channel. A current report is written to its
 * backup before it is sent, and the completion removes that file if it still holds the sent bytes;
 * a backup report sends the stored bytes again. The room and SDK parts have separate files and
 * completion handlers but share conversion, serialization and sending. Init has to come before
 * saving or reporting because it forms the file names. The lock covers just the stored settings,
 * so records and files are handled outside it.
 */
#include "report/av_node_report_impl.h"

#include <cstdio>

#include "cloud/im_channel.h"
#include "cloud/im_quality_report.h"
#include "report/av_basic_info_record.h"
#include "report/av_node_record.h"
#include "report/av_quality_report.h"
#include "report/av_room_info_record.h"
#include "report/avg_quality_statistics.h"
#include "report/proto/node_report.pb.h"
#include "runtime/bin/bi_buffer.h"
#include "runtime/sdk/av_callback_on_main_thread.h"
#include "runtime/sdk/file_util.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_util.h"
#include "runtime/sdk/singleton_object_manager.h"

namespace korvane::av {

namespace pb = opensdk::node::report;

namespace {

#define REPORT_LOG(...) VYX_LOG(LOG_LEVEL_INFO, LogWriter::kTag, __VA_ARGS__)

constexpr const char* kPrintTag = "AVNODEREPORT";
using ull = unsigned long long;

// Node indices used by the reporter.
constexpr size_t kEnterStart = 0;
// These values are positions in Nodes(), not node ids, so they must be changed together with the
// node order of the path records.
constexpr size_t kEnterRequestStart = 11;  // request_enter_room_start
constexpr size_t kEnterEnd = 17;
constexpr size_t kExitStart = 0;
constexpr size_t kExitRequestStart = 1;
constexpr size_t kExitRequestEnd = 4;
constexpr size_t kExitEnd = 11;
constexpr size_t kFirstFrameDiscard = 4;  // discard_first_frame: not carried in the report
constexpr size_t kFirstFrameEnd = 5;

// Appends a varint field to wire bytes.
void PutVarint(std::string& wire, uint32_t field, uint64_t value) {
    uint64_t tag = uint64_t{field} << 3;
    // The tag goes through the same loop as the value because it outgrows one byte from field 16
    // on (16 << 3 is 128), a number that the longer paths reach.
    for (uint64_t v : {tag, value}) {
        while (v >= 0x80) {
            wire.push_back(static_cast<char>((v & 0x7F) | 0x80));
            v >>= 7;
        }
        wire.push_back(static_cast<char>(v));
    }
}

// Copies a path record into its message: field 1 the path, then one field per node time and one per
// node code, in node order (every path message is laid out this way). skip leaves out one node.
void FillPath(google::protobuf::MessageLite* message, const tagPathInfo& record, int skip = -1) {
    std::string wire;
    PutVarint(wire, 1, static_cast<uint32_t>(record.path_id));
    const auto nodes = record.Nodes();
    const uint32_t n = static_cast<uint32_t>(nodes.size());
    for (uint32_t i = 0; i < n; ++i)
        if (static_cast<int>(i) != skip) PutVarint(wire, 2 + i, nodes[i].time);
    // The cast to 32 bits comes before the widening, so a negative code is sent as its unsigned
    // 32-bit value (-1 as 4294967295) and not as a sign-extended 64-bit one.
    for (uint32_t i = 0; i < n; ++i)
        if (static_cast<int>(i) != skip) PutVarint(wire, 2 + n + i, static_cast<uint32_t>(nodes[i].code));
    message->MergeFromString(wire);
}

void FillBasic(pb::basic_info* out, const nodeinfo::tagBasicInfo& info, const std::string& appVersion) {
    out->set_sdkversion(info.sdkversion);
    out->set_sdkversion_int(static_cast<uint32_t>(info.sdkversion_int));
    out->set_devicename(info.devicename);
    out->set_ostype(static_cast<uint32_t>(info.ostype));
    out->set_osversion(info.osversion);
    out->set_cpuscore(static_cast<uint32_t>(info.cpuscore));
    out->set_sdkappid(static_cast<uint32_t>(info.sdkappid));
    out->set_appid3rd(static_cast<uint32_t>(info.appid3rd));
    out->set_accounttype(static_cast<uint32_t>(info.accounttype));
    out->set_identifierstr(info.identifierstr);
    out->set_tinyid(info.tinyid);
    out->set_hardware(info.hardware);
    // The application version comes from SetAppVersion through the caller; the other fields are
    // taken from the basic record.
    out->set_sappversion(appVersion);
    out->set_device_identifier(info.device_identifier);
    out->set_package_name(info.package_name);
}

void FillRoom(pb::room_info* out, const nodeinfo::tagRoomInfo& info) {
    out->set_relation_type(static_cast<uint32_t>(info.relation_type));
    out->set_app_room_id(info.app_room_id);
    out->set_ex_sdk_room_id(info.ex_sdk_room_id);
    out->set_video_recv_mode(static_cast<uint32_t>(info.video_recv_mode));
    out->set_semi_arcv_id_cnt(static_cast<uint32_t>(info.semi_arcv_id_cnt));
    out->set_semi_arcv_id_list(info.semi_arcv_id_list);
    out->set_apn(info.apn);
    out->set_ap_type(static_cast<uint32_t>(info.ap_type));
    out->set_client_ip(info.client_ip);
    out->set_client_port(static_cast<uint32_t>(info.client_port));
    out->set_int_svr_ip_cnt(static_cast<uint32_t>(info.int_svr_ip_cnt));
    out->set_int_svr_conn_info(info.int_svr_conn_info);
    out->set_acc_type(static_cast<uint32_t>(info.acc_type));
    out->set_connect_res(static_cast<uint32_t>(info.connect_res));
    out->set_connect_type(static_cast<uint32_t>(info.connect_type));
    out->set_failed_tcp_connect_cnt(static_cast<uint32_t>(info.failed_tcp_connect_cnt));
    out->set_failed_udp_connect_cnt(static_cast<uint32_t>(info.failed_udp_connect_cnt));
    out->set_is_enable_udt(static_cast<uint32_t>(info.is_enable_udt));
    out->set_endpoint_cnt(static_cast<uint32_t>(info.endpoint_cnt));
}

// Writes bytes whole to name with "wb"; false when the file cannot be opened.
bool WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    // Opening with "wb" empties an existing file first, so a new report replaces the previous one
    // and is never appended to it.
    std::FILE* file = util::vyx_fopen(name.c_str(), "wb");
    if (!file) return false;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return true;
}

}  // namespace

// Passes a channel completion to the handler named in the template argument, together with the
// bytes that were sent. The host is held weakly: if the reporter is already gone the completion is
// dropped, and the backup file then stays on disk for a later backup report.
template <void (AVNodeReportImpl::*Handler)(int, const std::vector<uint8_t>&)>
void AVNodeReportDelegate<Handler>::OnComplete(int code, const std::string&) {
    AVScopePtr<AVNodeReportImpl> host;
    if (!m_host.GetScopePtr(host)) return;
    ((*host).*Handler)(code, m_sent);
}

using ReportRoomCurDelegate = AVNodeReportDelegate<&AVNodeReportImpl::ReportRoomCur_OnComplete>;
using ReportSdkCurDelegate = AVNodeReportDelegate<&AVNodeReportImpl::ReportSdkCur_OnComplete>;
using ReportRoomBackupDelegate = AVNodeReportDelegate<&AVNodeReportImpl::ReportRoomBackup_OnComplete>;
using ReportSdkBackupDelegate = AVNodeReportDelegate<&AVNodeReportImpl::ReportSdkBackup_OnComplete>;

bool AVNodeReport::GetInstance(AVScopePtr<AVNodeReport>& out) {
    return SingletonObjectManager::GetObject(kSingletonNodeReport, out);
}

bool AVNodeReport::CreateInstance(AVScopePtr<AVNodeReport>& out) {
    out.Attach(new AVNodeReportImpl);
    return true;
}

AVNodeReportImpl::AVNodeReportImpl() = default;

AVNodeReportImpl::~AVNodeReportImpl() {
    // The quality report is a shared object reached through its own GetInstance, and it ends
    // together with the reporter. This holds for reporters made by CreateInstance as well.
    AVQualityReport::Destroy();
}

void AVNodeReportImpl::Init(IReporter* reporter, const std::string& dir) {
    // An empty directory becomes "./", so base is never empty and back() is valid. "/data/av"
    // becomes "/data/av/", while a directory that already ends in a slash stays as it is.
    std::string base = dir.empty() ? std::string("./") : dir;
    if (base.back() != '/') base += '/';
    {
        // The names are replaced under one lock, so GetFiles returns either the old set or the new
        // one and never a mixture. The log line is written after the lock is released.
        std::lock_guard<std::mutex> guard(m_lock);
        m_reporter = reporter;
        m_files.dir = base;
        m_files.roomBackup = base + "node_report_seried_data_part_room.dat";
        m_files.sdkBackup = base + "node_report_seried_data_part_sdk.dat";
        m_files.roomCopy = base + "KEVSDKROOM.dat";
        m_files.sdkCopy = base + "KEVSDKSDK.dat";
    }
    REPORT_LOG("=W=, AVNODEREPORT Init. backup_dir_ = %s.", base.c_str());
}

void AVNodeReportImpl::Uninit() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_reporter = nullptr;
    // Only the directory is cleared. The four names formed by Init remain, so a completion that
    // arrives later still finds its backup file.
    m_files.dir.clear();
}

// Returns a copy, so callers can do slow file work without holding the lock. The mutex is not
// recursive: calling this or AppVersion with m_lock held would deadlock.
AVNodeReportImpl::Files AVNodeReportImpl::GetFiles() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_files;
}

std::string AVNodeReportImpl::AppVersion() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_appVersion;
}

void AVNodeReportImpl::SetReportLevel(int32_t level) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_reportLevel = level;
}

// The version goes to two places: the copy kept here enters the node reports, and the statistics
// object gets its own. The local copy is stored first, so the reports carry the version even when
// the statistics object cannot be had.
void AVNodeReportImpl::SetAppVersion(const std::string& version) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_appVersion = version;
    }
    AVGQualityStatistics* statistics = nullptr;
    if (!AVGQualityStatistics::GetInstance(&statistics)) {
        REPORT_LOG("=W=, qualitystat is null, failed to reportAppVersion");
        return;
    }
    statistics->SetAppVersion(version);
    // GetInstance handed out a counted reference through a raw pointer, so it has to be given back
    // by hand.
    statistics->Release();
}

// Sends from the current slot for the two current parts and from the backup files for the other
// two. An unknown part leaves just the log line above the switch.
void AVNodeReportImpl::Report(int32_t part) {
    REPORT_LOG("=W=, AVNODEREPORT AVREPORT Report. part = %d.", part);
    switch (part) {
        case kPartRoomCur:
            ReportPartRoomCur(true);
            break;
        case kPartSdkCur:
            ReportPartSDKCur(true);
            break;
        case kPartRoomBackup:
            ReportPartRoomBackup();
            break;
        case kPartSdkBackup:
            ReportPartSDKBackup();
            break;
        default:
            break;
    }
}

// Passing false reads the other slot of the room and node records, so a room can still be reported
// after the recorder has switched its slots.
void AVNodeReportImpl::ReportExt(int32_t part) {
    REPORT_LOG("=W=, AVNODEREPORT AVREPORT ReportExt. part = %d.", part);
    if (part == kPartRoomCur)
        ReportPartRoomCur(false);
    else
        REPORT_LOG("=W=, AVNODEREPORT AVREPORT ReportExt.no support currently!!");
}

bool AVNodeReportImpl::Save(int32_t part, bool quiet) {
    // quiet is not passed on here: the SDK part prints its records in either case.
    if (part == kPartSdkCur) return SavePartSDKCur();
    if (part == kPartRoomCur)
        return AVRoomInfoRecord::GetInstance()->IsRoomIn() ? SavePartRoomCur(quiet) : true;
    return false;
}

uint32_t AVNodeReportImpl::CalcTimeConsuming(uint64_t later, uint64_t earlier) {
    return later < earlier ? 4294967295u : static_cast<uint32_t>(later - earlier);
}

// Replaces the first-frame path by the sub-video path when that one rendered first. Nodes() gives
// access to the record itself, so the caller's copy changes and the recorder's does not.
void AVNodeReportImpl::CheckFirstFrame(tagPathInfo& firstFrame, const tagPathInfo& subVideo) {
    auto f = firstFrame.Nodes();
    const auto v = subVideo.Nodes();
    const tagNodeInfo& render = v[6];
    // Nothing changes if the sub-video path never rendered or did not render earlier. With a
    // first-frame end of 500, a render time of 450 replaces the path and 500 does not; with no
    // first-frame end at all, any render time does.
    if (render.time == 0 || (f[kFirstFrameEnd].time != 0 && render.time >= f[kFirstFrameEnd].time)) return;
    // start, recv_first_udt_pkg, send_first_pkg_to_dec, decode_first_frame_end, end take the sub-video's
    // start, recv_data, send_first_pkg_to_dec, dec_first_frame, do_render.
    f[0] = v[0];
    f[1] = v[3];
    f[2] = v[4];
    f[3] = v[5];
    f[kFirstFrameEnd] = v[6];
    REPORT_LOG(
        "=W=, checkFirstFrame path_info_sub_video_  start= %llu, start_recv_data = %llu, "
        "start_send_pkg_to_dec = "
        "%llu, start_dec_first_frame_success = %llu, start_do_render = %llu, ",
        ull{v[0].time}, ull{v[3].time}, ull{v[4].time}, ull{v[5].time}, ull{v[6].time});
}

// Fills the message from copies of the records. current selects the slot for the room and path
// data, while the basic information has no slot. quiet turns off the print lines and the summary
// but does not change the message. If the node recorder is not available, the message still gets
// its basic and room parts, without paths.
void AVNodeReportImpl::ConvertToPBPartRoomCur(pb::node_report* message, bool quiet, bool current) {
    if (!message) {
        REPORT_LOG("=W=, AVNODEREPORT AVREPORT ConvertToPBPartRoomCur. input param error!");
        return;
    }
    const nodeinfo::tagBasicInfo basic = AVBasicInfoRecord::GetInstance()->GetBasicInfo();
    const std::string appVersion = AppVersion();
    FillBasic(message->mutable_basic(), basic, appVersion);
    if (!quiet) AVBasicInfoRecord::PrintBasicInfo(basic, kPrintTag);
    const nodeinfo::tagRoomInfo room = AVRoomInfoRecord::GetInstance()->GetRoomInfo(current);
    FillRoom(message->mutable_room(), room);
    if (!quiet) AVRoomInfoRecord::PrintRoomInfo(room, kPrintTag);

    // These three are declared outside the block because the summary at the end reads them; if
    // there is no recorder they keep their default times of 0.
    tagPathInfoEnterRoom enter;
    tagPathInfoRecvFCVF firstFrame;
    tagPathInfoExitRoom exit;
    AVScopePtr<AVNodeRecord> records;
    if (AVNodeRecord::GetInstance(records) && records) {
        tagPathInfoStartContext start;
        tagPathInfoSubVideo subVideo;
        tagPathInfoNotifySemiARCVIdList notify;
        tagPathInfoRequestCameraView camera;
        tagPathInfoStopContext stop;
        records->GetNodeInfo(&start, kPathStartContext, current);
        records->GetNodeInfo(&enter, kPathEnterRoom, current);
        records->GetNodeInfo(&firstFrame, kPathRecvFCVF, current);
        records->GetNodeInfo(&subVideo, kPathSubVideo, current);
        records->GetNodeInfo(&notify, kPathNotifySemiARCVIdList, current);
        records->GetNodeInfo(&camera, kPathRequestCameraView, current);
        records->GetNodeInfo(&exit, kPathExitRoom, current);
        records->GetNodeInfo(&stop, kPathStopContext, current);
        // Has to run before FillPath and the printing, so that the message and the log show the
        // same corrected first-frame path. The sub-video record is fetched for this step alone and
        // has no message of its own.
        CheckFirstFrame(firstFrame, subVideo);
        // A room part built while the room runs reads as if the room were left now.
        auto nodes = exit.Nodes();
        // Only the local copy is filled in. The recorder's exit path stays unmarked, so the real
        // exit can still be recorded later, which would fail if these times were written back,
        // because a first mark is kept. The three nodes get one time, so the stages between them
        // come out as 0, and their codes stay as they were.
        if (nodes[kExitStart].time == 0) {
            const uint64_t now = util::GetCurTimeTick();
            nodes[kExitStart].time = now;
            nodes[kExitRequestStart].time = now;
            nodes[kExitRequestEnd].time = now;
        }
        // Tested separately for an exit that has begun but not finished: its real start is kept
        // and just the missing end becomes the current time.
        if (nodes[kExitEnd].time == 0) nodes[kExitEnd].time = util::GetCurTimeTick();

        FillPath(message->mutable_start_context(), start);
        FillPath(message->mutable_enter_room(), enter);
        // The skipped node keeps its field numbers free, so the end node is still sent under its
        // usual numbers.
        FillPath(message->mutable_recv_fcvf(), firstFrame, kFirstFrameDiscard);
        FillPath(message->mutable_notify_semi_arcv_id_list(), notify);
        FillPath(message->mutable_request_camera_view(), camera);
        FillPath(message->mutable_exit_room(), exit);
        FillPath(message->mutable_stop_context(), stop);
        if (!quiet) {
            for (const tagPathInfo* record : std::initializer_list<const tagPathInfo*>{
                     &start, &enter, &firstFrame, &notify, &camera, &exit, &stop})
                AVNodeRecord::PrintPathInfo(record, kPrintTag);
        }
    }
    if (quiet) return;
    const uint64_t enterStart = enter.Nodes()[kEnterStart].time;
    const uint64_t frameEnd = firstFrame.Nodes()[kFirstFrameEnd].time;
    // The comparison keeps the unsigned subtraction from wrapping and leaves out the line when no
    // frame has been shown, since the frame time is then 0. An entry at 1000 and a frame at 1850
    // print 850.
    if (enterStart < frameEnd)
        REPORT_LOG("=W=, ReportRoomPath: see first video frame = %llu ", ull{frameEnd - enterStart});
    REPORT_LOG(
        "=W=, ReportRoomPath: enterroomtime = %llu, req_enterroomtime = %llu, req_exitroomtime = %llu, "
        "exitroomtime = "
        "%llu, approomid = %u, sdkappid = %u, ostype = %u, sappversion = %s, sdkversion = %u, identifierstr "
        "= %s, "
        "tinyid = %s",
        ull{enterStart}, ull{enter.Nodes()[kEnterRequestStart].time}, ull{exit.Nodes()[kExitRequestEnd].time},
        ull{exit.Nodes()[kExitEnd].time}, room.app_room_id, static_cast<uint32_t>(basic.sdkappid),
        static_cast<uint32_t>(basic.ostype), appVersion.c_str(), static_cast<uint32_t>(basic.sdkversion_int),
        LogWriter::LogTrimUin(basic.identifierstr.c_str()).c_str(),
        LogWriter::LogTrimUin(basic.tinyid).c_str());
}

// Fills the same message type as the room part, but only the start and stop paths come from the
// recorder. It has no quiet switch, so its print lines always appear.
void AVNodeReportImpl::ConvertToPBPartSDKCur(pb::node_report* message, bool current) {
    if (!message) {
        REPORT_LOG("=W=, AVNODEREPORT AVREPORT ConvertToPBPartSDKCur. input param error!");
        return;
    }
    const nodeinfo::tagBasicInfo basic = AVBasicInfoRecord::GetInstance()->GetBasicInfo();
    const std::string appVersion = AppVersion();
    FillBasic(message->mutable_basic(), basic, appVersion);
    AVBasicInfoRecord::PrintBasicInfo(basic, kPrintTag);
    // The SDK part describes no room: a default room record.
    const nodeinfo::tagRoomInfo room;
    FillRoom(message->mutable_room(), room);

    // These two stay at their defaults. They serve as placeholder paths in the message and supply
    // the zero room times in the summary, which keeps the same fields as the room part's line.
    tagPathInfoEnterRoom enter;
    tagPathInfoExitRoom exit;
    AVScopePtr<AVNodeRecord> records;
    if (AVNodeRecord::GetInstance(records) && records) {
        tagPathInfoStartContext start;
        tagPathInfoStopContext stop;
        records->GetNodeInfo(&start, kPathStartContext, current);
        FillPath(message->mutable_start_context(), start);
        AVNodeRecord::PrintPathInfo(&start, kPrintTag);
        // The room paths are placeholders: times 0, codes "not recorded".
        FillPath(message->mutable_enter_room(), enter);
        FillPath(message->mutable_recv_fcvf(), tagPathInfoRecvFCVF{}, kFirstFrameDiscard);
        FillPath(message->mutable_notify_semi_arcv_id_list(), tagPathInfoNotifySemiARCVIdList{});
        FillPath(message->mutable_request_camera_view(), tagPathInfoRequestCameraView{});
        FillPath(message->mutable_exit_room(), exit);
        records->GetNodeInfo(&stop, kPathStopContext, current);
        FillPath(message->mutable_stop_context(), stop);
        AVNodeRecord::PrintPathInfo(&stop, kPrintTag);
    }
    REPORT_LOG(
        "=W=, ReportSDKPath enterroomtime = %llu, req_enterroomtime = %llu, req_exitroomtime = %llu, "
        "exitroomtime = "
        "%llu, approomid = %u, sdkappid = %u, ostype = %u, sappversion = %s, sdkversion = %u, identifierstr "
        "= %s, "
        "tinyid = %s",
        ull{enter.Nodes()[kEnterStart].time}, ull{enter.Nodes()[kEnterRequestStart].time},
        ull{exit.Nodes()[kExitRequestEnd].time}, ull{exit.Nodes()[kExitEnd].time}, room.app_room_id,
        static_cast<uint32_t>(basic.sdkappid), static_cast<uint32_t>(basic.ostype), appVersion.c_str(),
        static_cast<uint32_t>(basic.sdkversion_int),
        LogWriter::LogTrimUin(basic.identifierstr.c_str()).c_str(),
        LogWriter::LogTrimUin(basic.tinyid).c_str());
}

// An empty result means that there is nothing to send, either because the message has no content
// or because serialization failed. The callers test for empty and stop there, so an empty report
// is neither stored nor sent.
std::vector<uint8_t> AVNodeReportImpl::SerializePB(const pb::node_report& message) {
    const size_t size = message.ByteSizeLong();
    if (size == 0) return {};
    std::vector<uint8_t> bytes(size);
    if (!message.SerializeToArray(bytes.data(), static_cast<int>(size))) return {};
    return bytes;
}

// The Delegate type decides which completion handler runs. True means the request was handed to
// the channel, not that the report arrived; the outcome comes later through the delegate. Without
// a channel it returns false and no completion follows.
template <class Delegate>
bool AVNodeReportImpl::Send(const std::vector<uint8_t>& bytes) {
    AVScopePtr<IMChannel> channel;
    if (!IMChannel::GetInstance(channel) || !channel) return false;
    AVScopePtr<Delegate> delegate(ScopePtrNew);
    // The weak pointer keeps a pending request from holding the reporter alive.
    delegate->SetAdapterHost(GetWeakPtr<AVNodeReportImpl>());
    // The delegate needs these bytes at completion, when DeleteBackup compares them with what the
    // backup file then contains.
    delegate->SetSentBytes(bytes);
    AVScopePtr<AVCallbackSafeOnMainThread> adapter(ScopePtrNew);
    adapter->SetSink(delegate.get());
    CBIBuffer buffer;
    buffer.CopyFrom(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // A completion the channel reports during the call still arrives later, on the main thread.
    adapter->SetDeferred(true);
    channel->QualityReportRequest(IMQualityReport::kNodeReport, buffer, adapter.get());
    adapter->SetDeferred(false);
    return true;
}

// Builds, saves and sends the room part, in that order. The save comes before the send so that a
// process ending in between leaves the report on disk for kPartRoomBackup.
void AVNodeReportImpl::ReportPartRoomCur(bool current) {
    REPORT_LOG("=W=, AVNODEREPORT AVREPORT ReportPartRoomCur.");
    pb::node_report message;
    ConvertToPBPartRoomCur(&message, false, current);
    AVScopePtr<AVNodeRecord> records;
    // Quality data is the default and is left out only when the recorder shows that entering the
    // room never finished. Without a recorder it is therefore included.
    bool withQuality = true;
    if (AVNodeRecord::GetInstance(records) && records) {
        tagPathInfoEnterRoom enter;
        records->GetNodeInfo(&enter, kPathEnterRoom, current);
        withQuality = enter.Nodes()[kEnterEnd].time != 0;
    }
    if (withQuality)
        AVQualityReport::GetInstance()->ConvertPBQuality(&message, true);
    else
        REPORT_LOG("=W=, AVNODEREPORT AVREPORT ReportPartRoomCur. Not need to Report Quality data!");
    const std::vector<uint8_t> bytes = SerializePB(message);
    if (bytes.empty()) {
        REPORT_LOG("=W=, AVNODEREPORT AVREPORT ReportPartRoomCur failedly. seried_data == NULL.");
        return;
    }
    REPORT_LOG("=W=, AVNODEREPORT AVREPORT ReportPartRoomCur. size = %d, SUCC!!!!!!",
               static_cast<int>(bytes.size()));
    // Checked before the save: without a channel the report is neither written nor sent, and an
    // existing backup file is left as it was.
    AVScopePtr<IMChannel> channel;
    if (!IMChannel::GetInstance(channel) || !channel) return;
    SavePBFile(bytes, kFileRoom);
    Send<ReportRoomCurDelegate>(bytes);
}

// Follows the same order as the room part, build, save and then send, but without quality data,
// since this part describes no room.
void AVNodeReportImpl::ReportPartSDKCur(bool current) {
    REPORT_LOG("=W=, AVNODEREPORT AVREPORT ReportPartSDKCur.");
    pb::node_report message;
    ConvertToPBPartSDKCur(&message, current);
    const std::vector<uint8_t> bytes = SerializePB(message);
    if (bytes.empty()) {
        REPORT_LOG("=W=, AVNODEREPORT AVREPORT ReportPartSDKCur failedly. seried_data == NULL.");
        return;
    }
    REPORT_LOG("=W=, AVNODEREPORT AVREPORT ReportPartSDKCur. size = %d, SUCC!!!!!!",
               static_cast<int>(bytes.size()));
    AVScopePtr<IMChannel> channel;
    if (!IMChannel::GetInstance(channel) || !channel) return;
    SavePBFile(bytes, kFileSdk);
    Send<ReportSdkCurDelegate>(bytes);
}

// Sends the stored bytes as they are, without parsing them. A missing or empty file ends the call
// quietly. The file is not touched here; its removal waits for the completion, so an interrupted
// resend can be tried again.
void AVNodeReportImpl::ReportPartRoomBackup() {
    REPORT_LOG("=W=, AVNODEREPORT AVREPORT ReportPartRoomBackup.");
    const std::vector<uint8_t> bytes = ReadPBFile(GetFiles().roomBackup);
    if (bytes.empty()) return;
    AVScopePtr<IMChannel> channel;
    if (!IMChannel::GetInstance(channel) || !channel) return;
    REPORT_LOG("=W=, AVNODEREPORT AVREPORT ReportPartRoomBackup. size = %d, SUCC!!!!!!",
               static_cast<int>(bytes.size()));
    Send<ReportRoomBackupDelegate>(bytes);
}

void AVNodeReportImpl::ReportPartSDKBackup() {
    REPORT_LOG("=W=, AVNODEREPORT AVREPORT ReportPartSDKBackup.");
    const std::vector<uint8_t> bytes = ReadPBFile(GetFiles().sdkBackup);
    // The channel check is left to Send, so the size line below can be logged even when no request
    // goes out.
    if (bytes.empty()) return;
    REPORT_LOG("=W=, AVNODEREPORT AVREPORT ReportPartSDKBackup. size = %d, SUCC!!!!!!",
               static_cast<int>(bytes.size()));
    Send<ReportSdkBackupDelegate>(bytes);
}

// Returns the whole file or nothing: a file that is missing, empty, not seekable or read short
// gives an empty vector. DeleteBackup relies on this, because a partial read must not pass for the
// content.
std::vector<uint8_t> AVNodeReportImpl::ReadPBFile(const std::string& name) {
    std::FILE* file = util::vyx_fopen(name.c_str(), "rb");
    if (!file) return {};
    std::vector<uint8_t> bytes;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        // Also rejects the -1 that ftell returns on failure, before the value is converted to an
        // unsigned size.
        if (size >= 1) {
            std::rewind(file);
            bytes.resize(static_cast<size_t>(size));
            const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
            REPORT_LOG("=W=, Read file  = %s, size = %d", name.c_str(), static_cast<int>(got));
            if (got != bytes.size()) bytes.clear();
        }
    }
    std::fclose(file);
    return bytes;
}

// Writes the backup for the part and, from the debug level up, a second copy under another name.
// The copy is attempted even if the backup could not be written, and the completions do not delete
// it.
void AVNodeReportImpl::SavePBFile(const std::vector<uint8_t>& bytes, int32_t type) {
    if (bytes.empty() || (type != kFileRoom && type != kFileSdk)) return;
    // Taken before the lock below, because GetFiles locks the same non-recursive mutex.
    const Files files = GetFiles();
    int32_t level;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        level = m_reportLevel;
    }
    if (WriteFile(type == kFileRoom ? files.roomBackup : files.sdkBackup, bytes))
        REPORT_LOG("=W=, save pb file type = %d, size = %d", type, static_cast<int>(bytes.size()));
    else
        REPORT_LOG(
            "=W=, AVNODEREPORT AVREPORT SavePBFile failedly. file == NULL, backup_filename_part_room_ = %s.",
            files.roomBackup.c_str());
    if (level < kReportLevelDebug) return;
    if (WriteFile(type == kFileRoom ? files.roomCopy : files.sdkCopy, bytes))
        REPORT_LOG("=W=, save pb for qa file type = %d, size = %d", type, static_cast<int>(bytes.size()));
    else
        REPORT_LOG(
            "=W=, AVNODEREPORT AVREPORT SavePBFile for qa failedly. file == NULL, "
            "backup_filename_part_room_for_qa = "
            "%s.",
            files.roomCopy.c_str());
}

// Writes the room backup without sending it, from the current slot. Unlike ReportPartRoomCur it
// adds the quality data without looking at the enter end node, and it makes no debug copy, as it
// writes the file directly.
bool AVNodeReportImpl::SavePartRoomCur(bool quiet) {
    pb::node_report message;
    AVQualityReport::GetInstance()->ConvertPBQuality(&message, !quiet);
    ConvertToPBPartRoomCur(&message, quiet, true);
    const std::vector<uint8_t> bytes = SerializePB(message);
    if (bytes.empty()) return false;
    const std::string name = GetFiles().roomBackup;
    if (!WriteFile(name, bytes)) {
        REPORT_LOG(
            "=W=, AVNODEREPORT AVREPORT SavePartRoomCur failedly. file == NULL, backup_filename_part_room_ = "
            "%s.",
            name.c_str());
        return false;
    }
    return true;
}

// Writes the SDK backup without sending it and without a debug copy. A later save replaces the
// file, so it holds the latest state of the run.
bool AVNodeReportImpl::SavePartSDKCur() {
    REPORT_LOG("=W=, AVNODEREPORT AVREPORT SavePartSDKCur.");
    pb::node_report message;
    ConvertToPBPartSDKCur(&message, true);
    const std::vector<uint8_t> bytes = SerializePB(message);
    if (bytes.empty()) return false;
    const std::string name = GetFiles().sdkBackup;
    if (!WriteFile(name, bytes)) {
        REPORT_LOG(
            "=W=, AVNODEREPORT AVREPORT SavePartSDKCur failedly. file == NULL, backup_filename_part_sdk_ = "
            "%s.",
            name.c_str());
        return false;
    }
    return true;
}

// Returns the result of std::remove, 0 on success, or -1 if the file was left alone. If report A
// is being sent and a save puts B in the file, the completion for A finds B and keeps it. A
// missing file reads as empty and also gives -1, because the senders never pass empty bytes.
int AVNodeReportImpl::DeleteBackup(const std::string& file, const std::vector<uint8_t>& sent) {
    // A newer save of the part since this send is not this report's to remove.
    if (ReadPBFile(file) != sent) return -1;
    return std::remove(file.c_str());
}

// The result code is only logged; the file is removed after any completion, provided it still
// holds the sent bytes.
void AVNodeReportImpl::ReportRoomCur_OnComplete(int code, const std::vector<uint8_t>& sent) {
    REPORT_LOG("=W=, AVNODEREPORT AVREPORT ReportRoomCur_OnComplete. ret_code = %d.", code);
    const std::string file = GetFiles().roomBackup;
    // DeleteBackup runs as an argument of this log call, as in the other three handlers, so taking
    // out the log line would also end the deletion.
    REPORT_LOG("=W=, AVNODEREPORT AVREPORT DeletePartRoomBackup = %s. ret = %d\r\n", file.c_str(),
               DeleteBackup(file, sent));
}

void AVNodeReportImpl::ReportSdkCur_OnComplete(int code, const std::vector<uint8_t>& sent) {
    REPORT_LOG("=W=, AVNODEREPORT AVREPORT ReportSdkCur_OnComplete. ret_code = %d.", code);
    const std::string file = GetFiles().sdkBackup;
    REPORT_LOG("=W=, AVNODEREPORT AVREPORT DeletePartSdkBackup = %s. ret = %d\r\n", file.c_str(),
               DeleteBackup(file, sent));
}

// Works on the same file as the completion for the current room part. If a new room report was
// saved while the old backup was being sent, the byte comparison keeps the new one.
void AVNodeReportImpl::ReportRoomBackup_OnComplete(int code, const std::vector<uint8_t>& sent) {
    REPORT_LOG("=W=, AVNODEREPORT AVREPORT ReportRoomBackup_OnComplete. ret_code = %d.", code);
    const std::string file = GetFiles().roomBackup;
    REPORT_LOG("=W=, AVNODEREPORT AVREPORT DeletePartRoomBackup = %s. ret = %d\r\n", file.c_str(),
               DeleteBackup(file, sent));
}

// The SDK counterpart shares its file with ReportSdkCur_OnComplete. If both completions arrive for
// the same bytes, the first removes the file and the second logs -1.
void AVNodeReportImpl::ReportSdkBackup_OnComplete(int code, const std::vector<uint8_t>& sent) {
    REPORT_LOG("=W=, AVNODEREPORT AVREPORT ReportSdkBackup_OnComplete. ret_code = %d.", code);
    const std::string file = GetFiles().sdkBackup;
    REPORT_LOG("=W=, AVNODEREPORT AVREPORT DeletePartSdkBackup = %s. ret = %d\r\n", file.c_str(),
               DeleteBackup(file, sent));
}

}  // namespace korvane::av
