/*
 * Drives the node reporter through a scripted signalling channel and checks what it sends, what it
 * writes to disk and what it logs. Node records are marked through the shared wrapper, a report or
 * save turns them into protobuf bytes, and the bytes caught by the channel are compared with the
 * backup files in a temporary directory. The channel holds completions until a case delivers them
 * from another thread, and polling the main thread then runs the handler that may remove a backup.
 * The records and the channel pointer outlive a single case, so the fixture resets them before
 * each one.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "cloud/im_channel.h"
#include "report/av_node_record.h"
#include "report/av_node_report_impl.h"
#include "report/av_node_wrapper.h"
#include "report/av_quality_report.h"
#include "report/avg_quality_statistics.h"
#include "report/proto/node_report.pb.h"
#include "runtime/sdk/log_capture_test_util.h"
#include "runtime/sdk/main_thread_help.h"
#include "runtime/sdk/sdk_util.h"
#include "runtime/task/task_test_util.h"

namespace korvane::av {
namespace {

namespace pb = opensdk::node::report;
using Bytes = std::vector<uint8_t>;

// A signalling channel that keeps every report with its completion; the test completes them.
class ScriptedChannel : public IMChannel {
public:
    // The scoped pointer keeps the completion alive after the request call returns, so a case can
    // deliver it much later, even after the reporter is gone.
    struct Request {
        int type;
        Bytes bytes;
        AVScopePtr<AVCallback> done;
    };
    uint64_t GetSelfTinyId() override { return 0; }
    void IdentifierToTinyId(int, const std::string&, const std::string&, const std::list<std::string>&,
                            IdToIdCallback*, int*) override {}
    void TinyIdToIdentifier(const std::list<uint64_t>&, IdToIdCallback*, int*, int) override {}
    void MultiVideoAppRequest(AVObject*, const CBIBuffer&, MultiVideoCsCmdCallback*, unsigned,
                              bool) override {}
    void MultiVideoInfoRequest(const CBIBuffer&, MultiVideoCsCmdCallback*) override {}
    void MultiVideoConfigRequest(const CBIBuffer&, MultiVideoCsCmdCallback*) override {}
    // Keeps its own copy of the report bytes, which later stand as the reference for what the
    // backup file must hold.
    void QualityReportRequest(int type, const CBIBuffer& report, AVCallback* callback) override {
        std::lock_guard<std::mutex> guard(lock);
        requests.push_back(
            {type, Bytes(report.GetNativeBuf(), report.GetNativeBuf() + report.GetSize()), callback});
        // This runs inside the request call with the lock still held. The mutex is not recursive,
        // so a completion must not call back into Count or At from here; the reporter's delegate
        // defers its work to the main thread.
        if (answerInside) callback->OnComplete(0, "");
    }
    void QualityPTTReportRequest(const CBIBuffer&, AVCallback*) override {}

    size_t Count() {
        std::lock_guard<std::mutex> guard(lock);
        return requests.size();
    }
    // Returns a copy made under the lock, so the result stays valid when a later report makes the
    // vector reallocate. An index out of range throws instead of reading past the end.
    Request At(size_t i) {
        std::lock_guard<std::mutex> guard(lock);
        return requests.at(i);
    }

    std::mutex lock;
    std::vector<Request> requests;
    bool answerInside = false;
};

// A missing file reads as empty, the same as a file of zero bytes, so cases that care about the
// difference ask std::filesystem::exists.
Bytes ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the
// reporter can read the file straight afterwards.
void WriteFile(const std::string& name, const Bytes& bytes) {
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

pb::node_report Parse(const Bytes& bytes) {
    pb::node_report message;
    EXPECT_TRUE(message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    return message;
}

// Whether any media quality field (10 to 18) is present.
bool HasQuality(const pb::node_report& m) {
    // Repeated fields have no presence flag in protobuf, so video_recv and ntp count as present
    // when they hold at least one entry.
    return m.has_video_send() || m.video_recv_size() > 0 || m.has_audio_send() || m.has_audio_recv() ||
           m.has_main_video_inteval() || m.has_av_not_sync() || m.has_audio_agc() || m.ntp_size() > 0 ||
           m.has_audio_arq();
}

class AVNodeReportTest : public ::testing::Test {
protected:
    // The channel is installed before the reporter is created and initialised. The reporter reads
    // its records from the same wrapper that the fixture writes to, so the resets below stop marks
    // left by an earlier case from showing up in this one.
    void SetUp() override {
        MainThreadHelp::GetInstance()->Init();
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/vyx-node-report-XXXXXX";
        m_dir = mkdtemp(pattern);
        m_channel.Attach(new ScriptedChannel);
        IMChannel::_channel = m_channel.get();
        // This local reference ends with SetUp, which leaves m_reporter as the fixture's one
        // strong reference. The case that drops the reporter depends on that.
        AVScopePtr<AVNodeReport> created;
        ASSERT_TRUE(AVNodeReport::CreateInstance(created));
        // The cast reaches GetFiles, which the implementation class declares.
        m_reporter = static_cast<AVNodeReportImpl*>(created.get());
        m_reporter->Init(nullptr, m_dir);
        ASSERT_TRUE(AVNodeWrapper::GetInstance(&m_rawWrapper));
        m_wrapper.Attach(m_rawWrapper);
        m_wrapper->ResetNodeInternal(1);
        m_wrapper->ResetNodeInternal(2);
        m_wrapper->ResetNodeInternal(0, kPathGroupAll);
        // Starts each case outside a room, where a room save writes nothing. Cases that need a
        // room save set this to 1.
        m_wrapper->SetNodeInternal(2, 1, 0);
        m_wrapper->ResetQualityInternal(1);
        m_wrapper->ResetQualityInternal(2);
    }
    // The order matters: the channel is unhooked and the reporter released first, so completions
    // still queued find the weak host gone when Poll runs them. The directory is removed last,
    // when no handler can touch it any more.
    void TearDown() override {
        IMChannel::_channel = nullptr;
        m_reporter = nullptr;
        MainThreadHelp::GetInstance()->Poll();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    std::string RoomBackup() { return m_reporter->GetFiles().roomBackup; }
    std::string SdkBackup() { return m_reporter->GetFiles().sdkBackup; }
    // Delivers request i's completion from another thread and waits for it on the main thread.
    void Complete(size_t i, int code) {
        AVScopePtr<AVCallback> done = m_channel->At(i).done;
        // The join makes sure the completion has been queued before Poll looks at the main
        // thread's queue. Without it Poll could find nothing to run and the checks that follow
        // would race with the delivery.
        std::thread([done, code] { done->OnComplete(code, ""); }).join();
        MainThreadHelp::GetInstance()->Poll();
    }
    // Records the node with result 0, which tells it apart from an unrecorded step, whose result
    // reads 65536 in the messages below.
    void Mark(int path, int node) { m_wrapper->SetNodeInternal(0, path, node, 0); }

    testing::SdkLogCapture log;
    std::string m_dir;
    AVScopePtr<ScriptedChannel> m_channel;
    AVScopePtr<AVNodeReportImpl> m_reporter;
    AVNodeWrapper* m_rawWrapper = nullptr;
    AVScopePtr<AVNodeWrapper> m_wrapper;
};

TEST_F(AVNodeReportTest, InitFormsTheFourNamesUnderADirectoryEndingInSlash) {
    struct Case {
        std::string dir, base;
    };
    // An empty directory becomes "./", a missing slash is added, and one already there is not
    // doubled. Each Init replaces all the names of the one before.
    for (const Case& c : {Case{"", "./"}, Case{"/tmp/a", "/tmp/a/"}, Case{"/tmp/b/", "/tmp/b/"}}) {
        m_reporter->Init(nullptr, c.dir);
        const AVNodeReportImpl::Files files = m_reporter->GetFiles();
        EXPECT_EQ(files.dir, c.base);
        EXPECT_EQ(files.roomBackup, c.base + "node_report_seried_data_part_room.dat");
        EXPECT_EQ(files.sdkBackup, c.base + "node_report_seried_data_part_sdk.dat");
        EXPECT_EQ(files.roomCopy, c.base + "KEVSDKROOM.dat");
        EXPECT_EQ(files.sdkCopy, c.base + "KEVSDKSDK.dat");
        EXPECT_EQ(log.Count("=W=, AVNODEREPORT Init. backup_dir_ = " + c.base + "."), 1);
    }
    // Uninit clears the directory but not the file names, so the copy name is still the one formed
    // by the last loop entry, /tmp/b/.
    m_reporter->Uninit();
    EXPECT_EQ(m_reporter->GetFiles().dir, "");
    EXPECT_EQ(m_reporter->GetFiles().sdkCopy, "/tmp/b/KEVSDKSDK.dat");  // names stay
}

TEST_F(AVNodeReportTest, OtherPartsOnlyLogAndARoomSaveOutsideARoomWritesNothing) {
    m_reporter->Report(0);
    m_reporter->Report(5);
    EXPECT_EQ(log.Count("=W=, AVNODEREPORT AVREPORT Report. part = 0."), 1);
    EXPECT_EQ(log.Count("=W=, AVNODEREPORT AVREPORT Report. part = 5."), 1);
    m_reporter->ReportExt(2);
    EXPECT_EQ(log.Count("=W=, AVNODEREPORT AVREPORT ReportExt.no support currently!!"), 1);
    EXPECT_FALSE(m_reporter->Save(3, false));
    // The result is true although no file appears, so success from Save does not prove that a
    // backup was written.
    EXPECT_TRUE(m_reporter->Save(1, true));  // not in a room
    EXPECT_EQ(m_channel->Count(), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(m_dir));
    // Nothing to send from missing backups either.
    m_reporter->Report(3);
    m_reporter->Report(4);
    EXPECT_EQ(m_channel->Count(), 0u);
}

TEST_F(AVNodeReportTest, HelloSaveStampsTheExitPathWithTheTimeOfBuilding) {
    m_wrapper->SetNodeInternal(2, 1, 1);
    Mark(kPathEnterRoom, 10000);
    AVQualityReport::GetInstance()->SetUserState(AVQualityReport::kOwnAudioOn, true);
    AVQualityReport::GetInstance()->AddAudioSample(48000, 0);
    // Empties the capture, so that quietLog holds just the lines of the save that follows.
    log.Take();
    const uint64_t before = util::GetCurTimeTick();
    ASSERT_TRUE(m_reporter->Save(1, true));
    const uint64_t after = util::GetCurTimeTick();
    EXPECT_EQ(m_channel->Count(), 0u);  // saving never sends
    const std::string quietLog = log.Take();
    EXPECT_EQ(quietLog.find("ReportBasicInfo"), std::string::npos);  // quiet: no record prints
    EXPECT_EQ(quietLog.find("ReportRoomPath"), std::string::npos);

    const pb::node_report saved = Parse(ReadFile(RoomBackup()));
    const pb::path_exit_room& exit = saved.exit_room();
    // With no exit recorded, one reading of the clock fills the start, both request times and the
    // end. That is why they are compared with exit.start_time() and not each with its own range.
    EXPECT_GE(exit.start_time(), before);
    EXPECT_LE(exit.start_time(), after);
    EXPECT_EQ(exit.request_exit_room_start_time(), exit.start_time());
    EXPECT_EQ(exit.request_exit_room_end_time(), exit.start_time());
    EXPECT_EQ(exit.end_time(), exit.start_time());
    // The command's send time is not stamped and stays 0, and the result stays at 65536, so a
    // stamped exit can still be told from one that really ran.
    EXPECT_EQ(exit.send_request_exit_room_cmd_start_time(), 0u);
    EXPECT_EQ(exit.end_ret(), 65536u);
    EXPECT_EQ(saved.audio_send().audiosendbitrate(), 24u);  // the save carries the media quality
    EXPECT_NE(saved.enter_room().start_time(), 0u);
    // The records themselves keep no stamp.
    tagPathInfoExitRoom record;
    // Reads the record back to show that the stamp went into the message and not into the shared
    // records, where it would look like a real exit to the next build.
    m_wrapper->GetNodeInternal(0, 2, &record, kPathExitRoom);
    EXPECT_EQ(record.nodes[0].time, 0u);

    // A room part built after the exit started keeps the recorded start; only the missing end is now.
    AVScopePtr<AVNodeRecord> records;
    ASSERT_TRUE(AVNodeRecord::GetInstance(records));
    // Records the start of the exit with the explicit time 1000. The next save then keeps 1000,
    // leaves the request start at 0 instead of stamping it, and fills in just the end.
    records->RecordNodeInfo(kPathExitRoom, 40000, 0, 1000);
    ASSERT_TRUE(m_reporter->Save(1, false));
    const pb::node_report later = Parse(ReadFile(RoomBackup()));
    EXPECT_EQ(later.exit_room().start_time(), 1000u);
    EXPECT_EQ(later.exit_room().request_exit_room_start_time(), 0u);
    EXPECT_GE(later.exit_room().end_time(), before);
    EXPECT_NE(log.Take().find("ReportRoomPath: enterroomtime = "), std::string::npos);
}

TEST_F(AVNodeReportTest, RoomReportCarriesMediaQualityOnlyOnceTheEnterEnded) {
    // Node 10000 starts the enter path and 19999 ends it. After the first mark alone the part goes
    // out without quality fields; after the second they are included.
    Mark(kPathEnterRoom, 10000);
    m_reporter->Report(1);
    ASSERT_EQ(m_channel->Count(), 1u);
    EXPECT_EQ(m_channel->At(0).type, 2);
    EXPECT_FALSE(HasQuality(Parse(m_channel->At(0).bytes)));
    EXPECT_EQ(log.Count("=W=, AVNODEREPORT AVREPORT ReportPartRoomCur. Not need to Report Quality data!"), 1);

    Mark(kPathEnterRoom, 19999);
    m_reporter->Report(1);
    ASSERT_EQ(m_channel->Count(), 2u);
    const pb::node_report message = Parse(m_channel->At(1).bytes);
    EXPECT_TRUE(message.has_audio_send());
    EXPECT_TRUE(message.has_audio_agc());
    EXPECT_NE(message.enter_room().end_time(), 0u);
    EXPECT_EQ(message.enter_room().end_ret(), 0u);
    // The connect step was never marked, so it keeps 65536 even though the enter as a whole ended
    // with 0.
    EXPECT_EQ(message.enter_room().connect_end_ret(), 65536u);
    // The room part is written to the room backup before it is sent, byte for byte.
    EXPECT_EQ(ReadFile(RoomBackup()), m_channel->At(1).bytes);
}

TEST_F(AVNodeReportTest, SdkPartHasPlaceholderRoomPathsAndADefaultRoom) {
    // These room values are set so that their absence can be seen: the SDK part must show
    // "UNKNOWN" and 0, not "wired" and 42.
    nodeinfo::tagRoomInfo room;
    room.apn = "wired";
    room.app_room_id = 42;
    m_wrapper->SetNodeInternal(2, 0, &room);
    nodeinfo::tagBasicInfo basic;
    basic.sdkversion = "2.0";
    basic.identifierstr = "player0001";
    m_wrapper->SetNodeInternal(1, &basic);
    m_reporter->SetAppVersion("app-7");
    // The quality statistics collector carries the version into its end-of-room report too.
    AVGQualityStatistics* statistics = nullptr;
    ASSERT_TRUE(AVGQualityStatistics::GetInstance(&statistics));
    EXPECT_EQ(statistics->GetAppVersion(), "app-7");
    // GetInstance handed out a counted reference through a raw pointer, so it is given back by
    // hand.
    statistics->Release();
    Mark(kPathStartContext, 1000);
    Mark(kPathEnterRoom, 10000);  // a room path mark does not reach the SDK part
    m_reporter->Report(2);
    ASSERT_EQ(m_channel->Count(), 1u);
    const pb::node_report message = Parse(m_channel->At(0).bytes);
    EXPECT_EQ(message.room().apn(), "UNKNOWN");
    EXPECT_EQ(message.room().app_room_id(), 0u);
    EXPECT_TRUE(message.room().has_int_svr_conn_info());
    EXPECT_EQ(message.basic().sdkversion(), "2.0");
    EXPECT_EQ(message.basic().sappversion(), "app-7");
    EXPECT_NE(message.start_context().start_time(), 0u);
    EXPECT_EQ(message.enter_room().path(), 10000u);
    EXPECT_EQ(message.enter_room().start_time(), 0u);
    EXPECT_EQ(message.enter_room().end_ret(), 65536u);
    // Presence is checked apart from value here: a placeholder path writes its times explicitly as
    // 0, while the discard_first_frame fields are left out altogether.
    EXPECT_TRUE(message.enter_room().has_request_enter_room_end_time());
    EXPECT_EQ(message.recv_fcvf().path(), 20000u);
    EXPECT_TRUE(message.recv_fcvf().has_end_time());
    EXPECT_FALSE(message.recv_fcvf().has_discard_first_frame_time());
    EXPECT_FALSE(message.recv_fcvf().has_discard_first_frame_ret());
    EXPECT_EQ(message.notify_semi_arcv_id_list().end_ret(), 65536u);
    EXPECT_EQ(message.request_camera_view().start_ret(), 65536u);
    EXPECT_EQ(message.exit_room().end_time(), 0u);
    EXPECT_EQ(message.stop_context().path(), 50000u);
    EXPECT_FALSE(HasQuality(message));
    EXPECT_EQ(ReadFile(SdkBackup()), m_channel->At(0).bytes);
    EXPECT_EQ(log.Count("ReportSDKPath enterroomtime = 0, req_enterroomtime = 0, req_exitroomtime = 0, "
                        "exitroomtime = 0"),
              1);
    EXPECT_EQ(log.Count("player0001"), 0);  // the identifier is masked in every line
    // The mask keeps the last four characters, so "player0001" is logged as "*-0001".
    EXPECT_GE(log.Count("identifierstr = *-0001"), 1);

    // Saving the SDK part writes the same kind of part without sending it.
    ASSERT_TRUE(m_reporter->Save(2, false));
    EXPECT_EQ(m_channel->Count(), 1u);
    EXPECT_EQ(Parse(ReadFile(SdkBackup())).room().apn(), "UNKNOWN");
}

TEST_F(AVNodeReportTest, CopiesAreWrittenOnlyAtTheDebugLevel) {
    Mark(kPathEnterRoom, 10000);
    m_reporter->Report(1);
    EXPECT_FALSE(std::filesystem::exists(m_reporter->GetFiles().roomCopy));
    // Changes the level on a live reporter. It takes effect with the next report, which writes the
    // copy with the same bytes as the backup and the request.
    m_reporter->SetReportLevel(2);
    m_reporter->Report(1);
    ASSERT_EQ(m_channel->Count(), 2u);
    const Bytes copy = ReadFile(m_reporter->GetFiles().roomCopy);
    EXPECT_EQ(copy, ReadFile(RoomBackup()));
    EXPECT_EQ(copy, m_channel->At(1).bytes);
    m_reporter->Report(2);
    EXPECT_EQ(ReadFile(m_reporter->GetFiles().sdkCopy), ReadFile(SdkBackup()));
    // Backups and copies hold exactly one serialised report each: nothing else goes to disk.
    for (const auto& entry : std::filesystem::directory_iterator(m_dir)) {
        const Bytes bytes = ReadFile(entry.path());
        pb::node_report parsed;
        ASSERT_TRUE(parsed.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
        // Parsing alone is not enough, because protobuf accepts two messages joined end to end and
        // merges them. Serialising the result again and comparing it with the file would expose
        // such an append.
        EXPECT_EQ(parsed.SerializeAsString(), std::string(bytes.begin(), bytes.end())) << entry.path();
    }
}

TEST_F(AVNodeReportTest, BackupIsSentWholeAndRemovedOnlyWhileItHoldsTheSentBytes) {
    // An empty backup is neither sent nor removed.
    WriteFile(RoomBackup(), {});
    m_reporter->Report(3);
    EXPECT_EQ(m_channel->Count(), 0u);
    EXPECT_TRUE(std::filesystem::exists(RoomBackup()));

    m_wrapper->SetNodeInternal(2, 1, 1);
    Mark(kPathEnterRoom, 10000);
    ASSERT_TRUE(m_reporter->Save(1, true));
    const Bytes first = ReadFile(RoomBackup());
    m_reporter->Report(3);
    ASSERT_EQ(m_channel->Count(), 1u);
    EXPECT_EQ(m_channel->At(0).bytes, first);  // sent unchanged
    EXPECT_EQ(log.Count("=W=, Read file  = " + RoomBackup() + ", size = " + std::to_string(first.size())), 1);

    // A newer hello save lands before the completion: the newer part stays for the next report.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The pause before this lets the clock move on. The exit stamp is taken at build time, so the
    // two saves differ by it; with equal bytes the completion would delete the newer part.
    ASSERT_TRUE(m_reporter->Save(1, true));
    const Bytes second = ReadFile(RoomBackup());
    ASSERT_NE(second, first);
    Complete(0, 0);
    EXPECT_EQ(log.Count("=W=, AVNODEREPORT AVREPORT ReportRoomBackup_OnComplete. ret_code = 0."), 1);
    // The -1 says the file was kept: it now holds the second save, while the completed request
    // carried the first.
    EXPECT_EQ(
        log.Count("=W=, AVNODEREPORT AVREPORT DeletePartRoomBackup = " + RoomBackup() + ". ret = -1\r\n"), 1);
    EXPECT_EQ(ReadFile(RoomBackup()), second);

    // A failed send removes the backup all the same; it is not repeated.
    m_reporter->Report(3);
    ASSERT_EQ(m_channel->Count(), 2u);
    Complete(1, 7001);
    EXPECT_EQ(
        log.Count("=W=, AVNODEREPORT AVREPORT DeletePartRoomBackup = " + RoomBackup() + ". ret = 0\r\n"), 1);
    EXPECT_FALSE(std::filesystem::exists(RoomBackup()));
    EXPECT_EQ(m_channel->Count(), 2u);

    // The SDK part the same way.
    ASSERT_TRUE(m_reporter->Save(2, false));
    m_reporter->Report(4);
    ASSERT_EQ(m_channel->Count(), 3u);
    Complete(2, 0);
    EXPECT_EQ(log.Count("=W=, AVNODEREPORT AVREPORT ReportSdkBackup_OnComplete. ret_code = 0."), 1);
    EXPECT_EQ(log.Count("=W=, AVNODEREPORT AVREPORT DeletePartSdkBackup = " + SdkBackup() + ". ret = 0\r\n"),
              1);
    EXPECT_FALSE(std::filesystem::exists(SdkBackup()));
}

TEST_F(AVNodeReportTest, CompletionDuringTheCallArrivesLaterOnTheMainThreadAndIsDroppedWithoutTheReporter) {
    // The channel now answers before the request call has returned, which is the earliest a
    // completion can come.
    m_channel->answerInside = true;
    m_reporter->Report(2);
    ASSERT_EQ(m_channel->Count(), 1u);
    EXPECT_TRUE(std::filesystem::exists(SdkBackup()));  // queued, not yet delivered
    MainThreadHelp::GetInstance()->Poll();
    EXPECT_FALSE(std::filesystem::exists(SdkBackup()));
    EXPECT_EQ(log.Count("ReportSdkCur_OnComplete. ret_code = 0."), 1);

    m_channel->answerInside = false;
    m_reporter->Report(2);
    ASSERT_EQ(m_channel->Count(), 2u);
    // The channel's stored request still owns the delegate, but the delegate's host pointer is
    // weak and no longer resolves. The log count therefore stays at the 1 from the first report,
    // and the backup is kept.
    m_reporter = nullptr;  // the reporter goes away before the answer
    Complete(1, 0);
    EXPECT_EQ(log.Count("ReportSdkCur_OnComplete"), 1);
    // The path is spelled out because SdkBackup() goes through m_reporter, which is null by now.
    EXPECT_TRUE(std::filesystem::exists(m_dir + "/node_report_seried_data_part_sdk.dat"));
}

TEST_F(AVNodeReportTest, SubVideoReplacesTheFirstFrameWhenItRenderedFirst) {
    struct Case {
        uint64_t frameEnd, render;
        bool replaced;
    };
    // The sub-video wins if it has a render time and the frame has no end or a later one: 500
    // beats 0 and 600, but not 400. A tie at 500 keeps the frame, and a render time of 0 means it
    // never rendered.
    for (const Case& c : {Case{0, 500, true}, Case{600, 500, true}, Case{400, 500, false},
                          Case{500, 500, false}, Case{0, 0, false}}) {
        tagPathInfoRecvFCVF frame;
        frame.nodes[0] = {100, 0};
        frame.nodes[4] = {300, 9};
        frame.nodes[5] = {c.frameEnd, c.frameEnd ? 0 : 65536};
        tagPathInfoSubVideo sub;
        // Each source node gets a time and code that name its index, so a copied value shows where
        // it came from: 203 with code 3 can only be node 3.
        for (size_t i = 0; i < sub.nodes.size(); ++i) sub.nodes[i] = {200 + i, static_cast<int32_t>(i)};
        // Only the time is changed, so node 6 keeps code 6, which is checked after the copy into
        // the frame's node 5.
        sub.nodes[6].time = c.render;
        AVNodeReportImpl::CheckFirstFrame(frame, sub);
        EXPECT_EQ(frame.nodes[0].time, c.replaced ? 200u : 100u) << c.frameEnd << " " << c.render;
        if (c.replaced) {
            EXPECT_EQ(frame.nodes[1].time, 203u);
            EXPECT_EQ(frame.nodes[1].code, 3);
            EXPECT_EQ(frame.nodes[2].time, 204u);
            EXPECT_EQ(frame.nodes[3].time, 205u);
            EXPECT_EQ(frame.nodes[5].time, c.render);
            EXPECT_EQ(frame.nodes[5].code, 6);
        }
        EXPECT_EQ(frame.nodes[4].time, 300u);  // discard_first_frame stays as read
    }
    EXPECT_EQ(AVNodeReportImpl::CalcTimeConsuming(1500, 1000), 500u);
    EXPECT_EQ(AVNodeReportImpl::CalcTimeConsuming(999, 1000), 4294967295u);
}

}  // namespace
}  // namespace korvane::av
