/*
 * Checks a recorder that stores a time and a code for the nodes of numbered paths and derives
 * stage durations from them. The fixture gives a test its own recorder and a log capture. A test
 * marks nodes with RecordNodeInfo, reads a copy back with GetNodeInfo, and searches the log text
 * to see whether a mark was taken, repeated, refused or dropped. Order matters: a path's start
 * node opens the path, and a later node may need an earlier one to hold a time. The margin manager
 * is shared by the process, so the test that sets it also clears it.
 */
#include "report/av_node_record.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "cloud/report_margin_manager.h"
#include "runtime/sdk/log_capture_test_util.h"
#include "runtime/sdk/sdk_util.h"

namespace korvane::av {
namespace {

constexpr auto CountOf = testing::SdkLogCapture::CountOf;

constexpr uint64_t kT0 = 1700000000000ull;  // a wall-clock time in ms

class NodeRecordTest : public ::testing::Test {
protected:
    // Returns a snapshot by value, so marks made after the call do not show in it. The path
    // defaults to the record type's own id, because GetNodeInfo leaves a record of another path's
    // type untouched.
    template <class Record>
    Record Get(int path = Record::kPathId) {
        Record out;
        record.GetNodeInfo(&out, path);
        return out;
    }

    // The capture is declared before the recorder, so it is built first, destroyed last and exists
    // for the recorder's whole life.
    testing::SdkLogCapture log;
    AVNodeRecordImpl record;
};

TEST_F(NodeRecordTest, FreshRecordsAreInTheDefaultState) {
    const auto enter = Get<tagPathInfoEnterRoom>();
    EXPECT_EQ(enter.path_id, 10000);
    for (const tagNodeInfo& node : enter.nodes) {
        EXPECT_EQ(node.time, 0u);
        // 65536 marks a node without a recorded code, which keeps it apart from a mark whose code
        // is 0. Durations that were never computed hold -1.
        EXPECT_EQ(node.code, 65536);
    }
    for (int32_t d : enter.durations) EXPECT_EQ(d, -1);
}

// The recorder rule over the start path: each row marks nodes in order and says which stored times
// result and which log lines appear.
TEST_F(NodeRecordTest, RecorderRuleTable) {
    struct Mark {
        int node;
        int code;
    };
    struct Row {
        const char* what;
        std::vector<Mark> marks;
        std::vector<int> recorded;  // node indices of the start path holding a time afterwards
        int repeat_lines;
        int failed_lines;
        int step_lines;  // "RecordNodeInfo. PathStartContext(1000). node =" lines
    };
    // The step line is written once the start gate is passed but before the other rules, so
    // repeated, refused and out-of-table marks still count there. The second row therefore has two
    // step lines, one repeat line and one stored time. In the index lists 1000 is 0, 1200 is 4 and
    // 1999 is 7.
    const std::vector<Row> rows = {
        {"gate drops a node before the start, silently", {{1100, 0}, {1300, 0}}, {}, 0, 0, 0},
        {"second mark keeps the first", {{1000, 0}, {1000, 7}}, {0}, 1, 0, 2},
        {"required node missing", {{1000, 0}, {1101, 0}}, {0}, 0, 1, 2},
        {"chain in order", {{1000, 0}, {1100, 0}, {1101, 0}, {1102, 5}, {1200, 0}}, {0, 1, 2, 3, 4}, 0, 0, 5},
        {"end needs only the start", {{1000, 0}, {1999, 0}}, {0, 7}, 0, 0, 2},
        {"node outside the path's table is ignored after the step line",
         {{1000, 0}, {1500, 0}},
         {0},
         0,
         0,
         2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The rows share one recorder, so the path is cleared first, and the Take throws away the
        // reset's own log line before the counting starts.
        record.ResetNodeInfo(1000);
        log.Take();
        uint64_t t = kT0;
        for (const Mark& mark : row.marks) record.RecordNodeInfo(1000, mark.node, mark.code, t += 10);
        const std::string text = log.Take();
        const auto got = Get<tagPathInfoStartContext>();
        for (size_t i = 0; i < got.nodes.size(); ++i) {
            const bool expected = std::find(row.recorded.begin(), row.recorded.end(), static_cast<int>(i)) !=
                                  row.recorded.end();
            EXPECT_EQ(got.nodes[i].time != 0, expected) << "node index " << i;
        }
        EXPECT_EQ(CountOf(text, "ERROR!!! Record repeatedly."), row.repeat_lines);
        EXPECT_EQ(CountOf(text, "ERROR!!! Record failedly. the last node's time is invalid."),
                  row.failed_lines);
        EXPECT_EQ(CountOf(text, "AVNODERECORD RecordNodeInfo. PathStartContext(1000). node = "),
                  row.step_lines);
    }
    // The repeated start kept its first time and code.
    record.ResetNodeInfo(1000);
    record.RecordNodeInfo(1000, 1000, 3, kT0);
    record.RecordNodeInfo(1000, 1000, 9, kT0 + 50);
    const auto kept = Get<tagPathInfoStartContext>();
    EXPECT_EQ(kept.nodes[0].time, kT0);
    EXPECT_EQ(kept.nodes[0].code, 3);
}

// Shows for three target nodes that the required node is enough and that another node is not. For
// 20999 the chain stops at 20300, so 20400 stays unmarked and the end is still taken; with 20000
// and 20400 marked instead, it is refused.
TEST_F(NodeRecordTest, RequiredNodesFollowEachPathsTable) {
    struct Row {
        int path;
        int node;
        int required;    // marked first: the node is taken
        int not_enough;  // marked instead: the node is refused
    };
    const Row rows[] = {
        {10000, 11000, 10900, 10904}, {40000, 40200, 40100, 40102}, {20000, 20999, 20300, 20400}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.node);
        auto chain = [&](int last) {
            record.ResetNodeInfo(row.path);
            // Mark every node of the path up to last in table order (each requires an earlier one).
            const PathDesc* desc = FindPathDesc(row.path);
            uint64_t t = kT0;
            for (const NodeDesc& node : desc->nodes) {
                // The target is left out of the chain because the first mark of a node is kept:
                // the later mark at kT0 + 1000 would count as a repeat and the check on its time
                // would fail.
                if (node.id == row.node) continue;
                record.RecordNodeInfo(row.path, node.id, 0, t += 10);
                if (node.id == last) break;
            }
        };
        chain(row.required);
        record.RecordNodeInfo(row.path, row.node, 0, kT0 + 1000);
        tagPathInfo* with = nullptr;
        tagPathInfoEnterRoom enter;
        tagPathInfoExitRoom exit;
        tagPathInfoRecvFCVF recv;
        // The record must have the type of the path being read, or GetNodeInfo copies nothing. The
        // casts give the branches of the conditional one common pointer type.
        with = row.path == 10000   ? static_cast<tagPathInfo*>(&enter)
               : row.path == 40000 ? static_cast<tagPathInfo*>(&exit)
                                   : &recv;
        record.GetNodeInfo(with, row.path);
        const int index = FindNodeIndex(*FindPathDesc(row.path), row.node);
        EXPECT_EQ(with->Nodes()[index].time, kT0 + 1000);

        // Without its required node (only the start and the other node marked) it is refused.
        record.ResetNodeInfo(row.path);
        record.RecordNodeInfo(row.path, row.path, 0, kT0);
        record.RecordNodeInfo(row.path, row.not_enough, 0, kT0 + 10);
        // Discards lines from the reset and the two setup marks, so the single "Record failedly"
        // counted below belongs to the refused target.
        log.Take();
        record.RecordNodeInfo(row.path, row.node, 0, kT0 + 1000);
        EXPECT_EQ(CountOf(log.Take(), "Record failedly"), 1);
        record.GetNodeInfo(with, row.path);
        // The record still held kT0 + 1000 from the first half, so the 0 also shows that
        // GetNodeInfo overwrites the old content.
        EXPECT_EQ(with->Nodes()[index].time, 0u);
    }
    // 10900 and 40700 need only the path start.
    record.ResetNodeInfo(10000);
    record.RecordNodeInfo(10000, 10000, 0, kT0);
    record.RecordNodeInfo(10000, 10900, 0, kT0 + 5);
    EXPECT_EQ(Get<tagPathInfoEnterRoom>().nodes[11].time, kT0 + 5);
    // Path 40000 is not reset here. It makes no difference whether this start is new or a repeat,
    // since 40700 needs just a start that holds a time.
    record.RecordNodeInfo(40000, 40000, 0, kT0);
    record.RecordNodeInfo(40000, 40700, 0, kT0 + 5);
    EXPECT_EQ(Get<tagPathInfoExitRoom>().nodes[9].time, kT0 + 5);
}

// The stored end is the marked end less the main-thread wait, but only if that wait is above 1000
// ms. The rows fit a wait of (700 - 100) + (end109 - 1000): 1500 gives 1100 and is taken off, 1400
// gives exactly 1000 and is not, 1401 gives 1001 and is.
TEST_F(NodeRecordTest, EnterRoomEndTakesOffTheMainThreadWaitAboveOneSecond) {
    struct Row {
        uint32_t end109;
        uint64_t stored;
    };
    const Row rows[] = {{1500, kT0 + 5000 - 1100}, {1400, kT0 + 5000}, {1401, kT0 + 5000 - 1001}};
    for (const Row& row : rows) {
        ReportMarginManager::GetInstance().SetMarks(100, 700, 1000, row.end109);
        record.ResetNodeInfo(60000);
        record.RecordNodeInfo(10000, 10000, 0, kT0);
        record.RecordNodeInfo(10000, 19999, 0, kT0 + 5000);
        const auto got = Get<tagPathInfoEnterRoom>();
        EXPECT_EQ(got.nodes[17].time, row.stored) << row.end109;
        // The total follows the corrected end, not the marked one: for the first row 5000 - 1100 =
        // 3900.
        EXPECT_EQ(got.durations[0], static_cast<int32_t>(row.stored - kT0));
    }
    // The marks live in a process-wide object; left set, they could shift the 19999 time in other
    // tests that mark the end of the enter path.
    ReportMarginManager::GetInstance().Clear();
}

TEST_F(NodeRecordTest, SpecialNodes) {
    // 10200 earlier than 10100: the clock moved, now is stored instead.
    record.RecordNodeInfo(10000, 10000, 0, kT0);
    record.RecordNodeInfo(10000, 10100, 0, kT0 + 100);
    log.Take();
    // Read before the mark, so it is a lower bound for the current time the recorder stores in
    // place of kT0 + 50.
    const uint64_t before = util::GetCurTimeTick();
    record.RecordNodeInfo(10000, 10200, 0, kT0 + 50);
    EXPECT_EQ(CountOf(log.Take(), "AVNODERECORD RecordNodeInfo. NetWork TimeSync Happen!!"), 1);
    EXPECT_GE(Get<tagPathInfoEnterRoom>().nodes[4].time, before);

    // 20200 without 20100: 20100 gets the same time and no code.
    record.RecordNodeInfo(20000, 20000, 0, kT0);
    record.RecordNodeInfo(20000, 20200, 0, kT0 + 30);
    EXPECT_EQ(CountOf(log.Take(), "AVNODERECORD RecordNodeInfo Maybe not use udt channel!!!"), 1);
    const auto recv = Get<tagPathInfoRecvFCVF>();
    EXPECT_EQ(recv.nodes[1].time, kT0 + 30);
    // The filled-in node has a time but keeps the unrecorded code, so a reader can tell it from a
    // node that was really marked.
    EXPECT_EQ(recv.nodes[1].code, 65536);
    EXPECT_EQ(recv.nodes[2].time, kT0 + 30);

    // Sub-video marks are logged (not gated) and then refused for want of the path start.
    record.RecordNodeInfo(23000, 23004, 0, kT0);
    std::string text = log.Take();
    EXPECT_EQ(CountOf(text, "AVNODERECORD RecordNodeInfo. PathSubVideo(23000). node = 23004"), 1);
    EXPECT_EQ(CountOf(text, "AV_NODE_SUB_VIDEO_SEND_PKG_TO_DEC time = 1700000000000."), 1);
    EXPECT_EQ(CountOf(text, "Record failedly"), 1);

    // Unknown paths: a step line with the made-up name, nothing stored.
    record.RecordNodeInfo(12345, 12345, 0, kT0);
    EXPECT_EQ(CountOf(log.Take(), "AVNODERECORD RecordNodeInfo. PathUnknown(12345). node = 12345"), 1);
    EXPECT_EQ(AVNodeRecord::GetPathName(12345), "PathUnknown(12345)");

    // Group resets leave the sub-video path alone.
    record.RecordNodeInfo(23000, 23000, 0, kT0);
    // Both numbers are group ids rather than paths, which is why the log names them PathUnknown.
    // After either reset the enter path reads as unmarked while the sub-video start keeps its
    // time.
    for (int group : {60000, 65536}) {
        record.ResetNodeInfo(group);
        EXPECT_EQ(
            CountOf(log.Take(), "AVNODERECORD ResetNodeInfo. PathUnknown(" + std::to_string(group) + ")."),
            1);
        EXPECT_EQ(Get<tagPathInfoSubVideo>().nodes[0].time, kT0);
        EXPECT_EQ(Get<tagPathInfoEnterRoom>().nodes[0].time, 0u);
    }
    EXPECT_EQ(Get<tagPathInfoRecvFCVF>().nodes[0].time, 0u);

    // The audio-device start marked while the context starts arrives on a just-reset path: dropped.
    record.ResetNodeInfo(65536);
    // Opening path 1000 does not open path 10000: the gate looks at the start of the marked node's
    // own path, so 10500 below is dropped.
    record.RecordNodeInfo(1000, 1000, 0, kT0);
    record.RecordNodeInfo(10000, 10500, 0, kT0);
    EXPECT_EQ(Get<tagPathInfoEnterRoom>().nodes[7].time, 0u);
}

TEST_F(NodeRecordTest, PrintLines) {
    // Stop path: exact Time, TimeConsuming and RetCode lines.
    record.RecordNodeInfo(50000, 50000, 0, kT0);
    // Marking the end node makes the recorder print the finished path, so no print call is needed
    // before the log is taken.
    record.RecordNodeInfo(50000, 59999, 0, kT0 + 20);
    std::string text = log.Take();
    // The printed text depends on the machine's time zone, so the expected strings come from the
    // same conversion function instead of being written out.
    const std::string t0 = util::TimeTick2LocalTime(kT0), t1 = util::TimeTick2LocalTime(kT0 + 20);
    EXPECT_NE(text.find("|AVNODERECORD AVNODERECORD PathStopContext(50000). Time. start = " + t0 +
                        ", end = " + t1 + ".\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("|AVNODERECORD AVNODERECORD PathStopContext(50000). TimeConsuming. total =   20.\n"),
              std::string::npos);
    EXPECT_NE(
        text.find("|AVNODERECORD AVNODERECORD PathStopContext(50000). RetCode.  -> start = 0, end = 0.\n"),
        std::string::npos);

    // A clock set back gives -1 and the invalid marker.
    record.ResetNodeInfo(50000);
    record.RecordNodeInfo(50000, 50000, 0, kT0);
    // The end is stored although it lies 5 ms before the start; the order of times is judged in
    // the duration and the printed lines, not when the mark is taken.
    record.RecordNodeInfo(50000, 59999, 0, kT0 - 5);
    text = log.Take();
    EXPECT_NE(text.find("TimeConsuming. INVALID TIME!!! total =   -1."), std::string::npos) << text;
    EXPECT_NE(text.find("Time. INVALID TIME!!! start = "), std::string::npos);

    // The start path's RetCode line always shows ERROR: 1300 and 1400 are never marked.
    record.RecordNodeInfo(1000, 1000, 0, kT0);
    record.RecordNodeInfo(1000, 1999, 0, kT0 + 10);
    text = log.Take();
    EXPECT_NE(text.find("PathStartContext(1000). RetCode. ERROR -> start = 0, read_web_config_start = 65536"),
              std::string::npos)
        << text;
    // Unmarked stages on both ends give 0; total is the end minus the start.
    EXPECT_NE(text.find("TimeConsuming. total =   10, process_web_config =    0(send_update_cmd =    0) || "
                        "net_channel_init =    0."),
              std::string::npos)
        << text;

    // The sub-video Time line lists five nodes; its TimeConsuming line has no closing period.
    tagPathInfoSubVideo sub;
    // A record filled by hand gets no durations by itself, so CalcTimeConsuming must run before
    // the print. With node 0 at kT0 and node 6 at kT0 + 7 the total is 7.
    sub.nodes[0].time = kT0;
    sub.nodes[6].time = kT0 + 7;
    AVNodeRecordImpl::CalcTimeConsuming(sub, *FindPathDesc(23000));
    AVNodeRecord::PrintPathInfo(&sub, "TAG");
    text = log.Take();
    const size_t at = text.find("AVNODERECORD TAG PathSubVideo(23000). Time. ");
    ASSERT_NE(at, std::string::npos) << text;
    // Cuts out the one Time line, since the TimeConsuming line of the same print also contains " =
    // " and would spoil the count of five.
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_EQ(CountOf(line, " = "), 5);
    EXPECT_NE(line.find(", recv_data = "), std::string::npos);
    EXPECT_NE(line.find(", end = "), std::string::npos);
    EXPECT_NE(text.find("TimeConsuming. total =    7, recv_data = "), std::string::npos) << text;
    // A later node timed after an unmarked earlier one gives a meaningless value, as the rule says; the
    // line still ends without a period.
    EXPECT_NE(text.find("send_first_pkg_to_dec =    0, dec_first_frame =    0, do_render = "),
              std::string::npos);
    const size_t tc = text.find("PathSubVideo(23000). TimeConsuming.");
    ASSERT_NE(tc, std::string::npos);
    EXPECT_NE(text[text.find('\n', tc) - 1], '.');

    // Null or unknown records print nothing.
    AVNodeRecord::PrintPathInfo(nullptr, "TAG");
    EXPECT_EQ(log.Take().find("TAG"), std::string::npos);
}

// The later time comes first. A later time below the earlier one gives -1, which covers an
// unmarked end (0 against kT0), while two unmarked nodes give 0 - 0 = 0.
TEST_F(NodeRecordTest, DurationRule) {
    EXPECT_EQ(AVNodeRecord::CalcTimeConsuming(kT0 + 5, kT0), 5);
    EXPECT_EQ(AVNodeRecord::CalcTimeConsuming(0, kT0), -1);
    EXPECT_EQ(AVNodeRecord::CalcTimeConsuming(0, 0), 0);
    // The first-frame path times the decoder hand-over from the start when no transport packet came.
    tagPathInfoRecvFCVF recv;
    recv.nodes[0].time = kT0;
    recv.nodes[2].time = kT0 + 40;
    recv.nodes[3].time = kT0 + 45;
    recv.nodes[5].time = kT0 + 60;
    AVNodeRecordImpl::CalcTimeConsuming(recv, *FindPathDesc(20000));
    EXPECT_EQ(recv.durations[0], 60);
    // Node 1 is unmarked, so its stage is 0 against kT0, hence -1. Stage 2 then falls back to the
    // start and gives 40, stage 3 is 45 - 40 = 5, and stage 5 is measured from node 3, 60 - 45 =
    // 15, leaving out node 4.
    EXPECT_EQ(recv.durations[1], -1);
    EXPECT_EQ(recv.durations[2], 40);
    EXPECT_EQ(recv.durations[3], 5);
    EXPECT_EQ(recv.durations[5], 15);
}

TEST_F(NodeRecordTest, EnterRoomBreakdownAndCopies) {
    const PathDesc& enter = *FindPathDesc(10000);
    uint64_t t = kT0;
    // Table order satisfies the required-node rule for the whole path. Times run from kT0 + 10 to
    // kT0 + 180, so the total below is 170 and neighbouring stages take 10.
    for (const NodeDesc& node : enter.nodes) record.RecordNodeInfo(10000, node.id, 0, t += 10);
    record.RecordNodeInfo(20000, 20000, 0, kT0 + 1);
    log.Take();

    TimeConsumeInfo info;
    record.GetEnterRoomTimeConsumeInfo(&info);
    for (int i = 0; i < 18; ++i) EXPECT_EQ(info.enter_room_times[i], kT0 + 10 * (i + 1)) << i;
    EXPECT_EQ(info.enter_room_durations[0], 170);
    EXPECT_EQ(info.enter_room_durations[7], 10);
    EXPECT_EQ(info.recv_fcvf_times[0], kT0 + 1);
    EXPECT_EQ(info.request_camera_view_times[0], 0u);
    // This path has its start but no end, so the total is 0 against kT0 + 1, which gives -1.
    EXPECT_EQ(info.recv_fcvf_durations[0], -1);
    EXPECT_EQ(info.notify_semi_arcv_id_list_durations[1], -1);
    const std::string text = log.Take();
    EXPECT_NE(text.find("AVNODERECORD enterroom_start = 1700000000010, "), std::string::npos) << text;
    EXPECT_NE(text.find("AVNODERECORD enterroom_request_enter_room_end = 1700000000170,  enterroom_end = "
                        "1700000000180, requestview_start = 0,"),
              std::string::npos)
        << text;
    // A null target must be tolerated; returning from the call is the whole check.
    record.GetEnterRoomTimeConsumeInfo(nullptr);

    // A copy needs a record of the path's own type; the other slot is untouched.
    tagPathInfoExitRoom wrong;
    record.GetNodeInfo(&wrong, 10000);
    EXPECT_EQ(wrong.nodes[0].time, 0u);
    tagPathInfoEnterRoom other;
    record.GetNodeInfo(&other, 10000, false);
    EXPECT_EQ(other.nodes[0].time, 0u);
    // The switch changes which slot counts as current: the marks made above are now read with
    // false, and the default read finds an unmarked record.
    record.SwitchFrontNodeInfo(false);
    EXPECT_EQ(Get<tagPathInfoEnterRoom>().nodes[0].time, 0u);
    record.GetNodeInfo(&other, 10000, false);
    EXPECT_EQ(other.nodes[0].time, kT0 + 10);
    EXPECT_NE(log.Take().find("AVNODERECORD SwitchFrontNodeInfo. 0."), std::string::npos);
}

// A stop record needs both times with the end not before the start. The first-frame record passes
// with its start and node 4 alone, even at equal times, and the sub-video record passes with just
// its start.
TEST_F(NodeRecordTest, ValidityCheck) {
    tagPathInfoStopContext stop;
    EXPECT_FALSE(AVNodeRecord::CheckValid(&stop));
    stop.nodes[0].time = kT0;
    stop.nodes[1].time = kT0 + 1;
    EXPECT_TRUE(AVNodeRecord::CheckValid(&stop));
    stop.nodes[1].time = kT0 - 1;
    EXPECT_FALSE(AVNodeRecord::CheckValid(&stop));
    tagPathInfoRecvFCVF recv;
    recv.nodes[0].time = kT0;
    recv.nodes[4].time = kT0;
    EXPECT_TRUE(AVNodeRecord::CheckValid(&recv));
    tagPathInfoSubVideo sub;
    sub.nodes[0].time = kT0;
    EXPECT_TRUE(AVNodeRecord::CheckValid(&sub));
    EXPECT_FALSE(AVNodeRecord::CheckValid(nullptr));
}

TEST_F(NodeRecordTest, MarksFromFourThreadsAreAppliedOneAtATime) {
    // The path starts are marked before the threads run, because the gate would otherwise drop
    // nodes, among them the shared 10900, whose path another thread works on.
    record.RecordNodeInfo(40000, 40000, 0, kT0);
    record.RecordNodeInfo(10000, 10000, 0, kT0);
    record.RecordNodeInfo(1000, 1000, 0, kT0);
    record.RecordNodeInfo(20000, 20000, 0, kT0);
    // Each thread walks one path's chain; every mark must land, and repeats of a shared node count once.
    const std::vector<std::pair<int, std::vector<int>>> chains = {
        {40000, {40100, 40101, 40102, 40200, 40300, 40400, 40500, 40600, 40700, 40800, 49999}},
        {10000, {10100, 10101, 10102, 10200, 10300, 10400, 10500, 10600, 10700, 10800}},
        {1000, {1100, 1101, 1102, 1200, 1300, 1400, 1999}},
        {20000, {20100, 20200, 20300, 20400, 20999}},
    };
    std::vector<std::thread> threads;
    for (const auto& [path, nodes] : chains) {
        // The copies are named in the capture list because a C++17 lambda cannot capture
        // structured bindings directly.
        threads.emplace_back([&, path = path, nodes = nodes] {
            uint64_t t = kT0;
            for (int node : nodes) {
                record.RecordNodeInfo(path, node, 0, t += 10);
                record.RecordNodeInfo(10000, 10900, 0, kT0 + 1);  // contended by all four
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const auto exit = Get<tagPathInfoExitRoom>();
    for (const tagNodeInfo& node : exit.nodes) EXPECT_NE(node.time, 0u);
    // The exit chain has 11 nodes at steps of 10, so its end lies 110 after the start; the 7 nodes
    // of the start path give 70 in the same way.
    EXPECT_EQ(exit.durations[0], 110);
    const auto enter = Get<tagPathInfoEnterRoom>();
    for (int i = 0; i <= 11; ++i) EXPECT_NE(enter.nodes[i].time, 0u) << i;
    EXPECT_EQ(Get<tagPathInfoStartContext>().durations[0], 70);
    EXPECT_EQ(Get<tagPathInfoRecvFCVF>().nodes[5].time, kT0 + 50);
    // The chains hold 11 + 10 + 7 + 5 = 33 nodes, so 10900 is marked 33 times: one mark is stored
    // and 32 are reported as repeats.
    EXPECT_EQ(CountOf(log.Take(), "PathEnterRoom(10000). ERROR!!! Record repeatedly. node = 10900."), 32);
}

TEST(NodeRecordInstanceTest, OneInstanceInItsSlot) {
    AVScopePtr<AVNodeRecord> a, b;
    ASSERT_TRUE(AVNodeRecord::GetInstance(a));
    ASSERT_TRUE(AVNodeRecord::GetInstance(b));
    EXPECT_EQ(a.get(), b.get());
    // A time of 0 asks the recorder to supply one itself, as the non-zero value read back through
    // the second pointer shows.
    a->RecordNodeInfo(50000, 50000, 0, 0);
    tagPathInfoStopContext stop;
    b->GetNodeInfo(&stop, 50000);
    EXPECT_NE(stop.nodes[0].time, 0u);
}

}  // namespace
}  // namespace korvane::av
