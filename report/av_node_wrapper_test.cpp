/*
 * Drives the wrapper against the real process-wide records and quality store, checking that
 * numbered calls reach their target and that unmatched types and kinds leave records and outputs
 * alone. Because those stores outlive a test, the fixture resets the basic and room records and
 * the in-room flag beforehand and the node paths afterwards; tests that touch the checker flag or
 * the quality store set or reset them on their own. Log lines are captured and compared as text,
 * so the wording of the messages is part of what is checked.
 */
#include "report/av_node_wrapper.h"

#include <gtest/gtest.h>

#include "report/av_node_record.h"
#include "report/av_quality_report.h"
#include "runtime/sdk/log_capture_test_util.h"

namespace korvane::av {
namespace {

class AVNodeWrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(AVNodeWrapper::GetInstance(&m_raw));
        // GetInstance already added a reference, and Attach takes it over without adding another;
        // m_raw stays a borrowed pointer, valid while m_wrapper holds the object.
        m_wrapper.Attach(m_raw);
        m_wrapper->ResetNodeInternal(2);
        m_wrapper->ResetNodeInternal(1);
        // The bare 0 picks the int overload by exact match over the room-info pointer one, so this
        // clears the in-room flag.
        m_wrapper->SetNodeInternal(2, 1, 0);
        // Drops the lines written by the resets, so a test sees only its own output.
        log.Take();
    }
    void TearDown() override { m_wrapper->ResetNodeInternal(0, kPathGroupAll); }

    testing::SdkLogCapture log;
    AVNodeWrapper* m_raw = nullptr;
    AVScopePtr<AVNodeWrapper> m_wrapper;
};

TEST_F(AVNodeWrapperTest, OneWrapperInSlot14) {
    AVNodeWrapper* again = nullptr;
    ASSERT_TRUE(AVNodeWrapper::GetInstance(&again));
    EXPECT_EQ(again, m_raw);
    // Gives back the reference the second GetInstance added; without it the count would stay one
    // too high.
    again->Release();
    EXPECT_FALSE(AVNodeWrapper::GetInstance(nullptr));
}

TEST_F(AVNodeWrapperTest, InRoomFlagAndIgnoredKinds) {
    AVRoomInfoRecord* room = AVRoomInfoRecord::GetInstance();
    m_wrapper->SetNodeInternal(2, 1, 5);
    EXPECT_TRUE(room->IsRoomIn());
    nodeinfo::tagRoomInfo info;
    info.app_room_id = 77;
    m_wrapper->SetNodeInternal(2, 0, &info);
    log.Take();
    // Other kinds and types change nothing and log nothing.
    m_wrapper->SetNodeInternal(2, 2, 0);
    m_wrapper->SetNodeInternal(3, 1, 0);
    const nodeinfo::tagBasicInfo basic;
    m_wrapper->SetNodeInternal(3, &basic);
    m_wrapper->SetNodeInternal(2, 1, &info);
    EXPECT_TRUE(room->IsRoomIn());
    EXPECT_EQ(room->GetRoomInfo().app_room_id, 77u);
    EXPECT_EQ(log.Take().find("VYX"), std::string::npos);
    m_wrapper->SetNodeInternal(2, 1, 0);
    EXPECT_FALSE(room->IsRoomIn());

    // Unlike the set calls above, a reset with an unknown type does log, but it must still leave
    // the room slot alone.
    m_wrapper->ResetNodeInternal(3);
    EXPECT_EQ(log.Count("ResetNodeInternal unknown type!"), 1);
    EXPECT_EQ(room->GetRoomInfo().app_room_id, 77u);
    m_wrapper->ResetNodeInternal(2);
    EXPECT_EQ(room->GetRoomInfo().app_room_id, 0u);
}

TEST_F(AVNodeWrapperTest, GetsCopyTheRecordsAndOtherKindsLeaveTheOutputAlone) {
    nodeinfo::tagBasicInfo basic;
    basic.sdkversion = "1.2.3";
    basic.identifierstr = "user123456789";
    // Needs more than 32 bits, so a copy narrowed on the way would fail the comparison below.
    basic.tinyid = 144115188075855872ull + 6789;
    m_wrapper->SetNodeInternal(1, &basic);
    nodeinfo::tagBasicInfo gotBasic;
    m_wrapper->GetNodeInternal(1, 99, &gotBasic);
    EXPECT_EQ(gotBasic.sdkversion, "1.2.3");
    EXPECT_EQ(gotBasic.tinyid, basic.tinyid);

    tagPathInfoStartContext start;
    m_wrapper->SetNodeInternal(0, kPathStartContext, 1000, 0);
    m_wrapper->GetNodeInternal(0, 2, &start, kPathStartContext);
    EXPECT_NE(start.nodes[0].time, 0u);
    EXPECT_EQ(start.nodes[0].code, 0);

    tagPathInfoStartContext untouched;
    // 42 is a sentinel: kind 1 and then type 1 both miss the path overload's condition of type 0
    // with kind 2, so it must survive.
    untouched.nodes[0].time = 42;
    m_wrapper->GetNodeInternal(0, 1, &untouched, kPathStartContext);
    m_wrapper->GetNodeInternal(1, 2, &untouched, kPathStartContext);
    EXPECT_EQ(untouched.nodes[0].time, 42u);
    TimeConsumeInfo times;
    times.enter_room_times[0] = 5;
    // With a TimeConsumeInfo only kind 3 writes, so the preset 5 stays.
    m_wrapper->GetNodeInternal(0, 2, &times);
    EXPECT_EQ(times.enter_room_times[0], 5u);

    m_wrapper->ResetNodeInternal(1);
    m_wrapper->GetNodeInternal(1, 0, &gotBasic);
    EXPECT_EQ(gotBasic.sdkversion, "");
}

TEST_F(AVNodeWrapperTest, PrintLinesMaskTheUserAndShowTheRoomDefaults) {
    nodeinfo::tagBasicInfo basic;
    basic.identifierstr = "user123456789";
    basic.tinyid = 987654321;
    AVBasicInfoRecord::PrintBasicInfo(basic, "T");
    const std::string basicLine = log.Take();
    // Only the last four characters may show: user123456789 becomes *-6789 and 987654321 becomes
    // *-4321.
    EXPECT_NE(basicLine.find("identifierstr = *-6789, tinyid = *-4321."), std::string::npos) << basicLine;
    EXPECT_EQ(basicLine.find("user1234"), std::string::npos);

    AVRoomInfoRecord::PrintRoomInfo(nodeinfo::tagRoomInfo{}, "T");
    const std::string roomLines = log.Take();
    EXPECT_NE(roomLines.find("semi_arcv_id_list = , apn = UNKNOWN, ap_type = 0, client_ip = 0(0.0.0.0)"),
              std::string::npos)
        << roomLines;
    EXPECT_NE(roomLines.find("int_svr_ip_cnt = 0, int_svr_conn_info = ."), std::string::npos);
    EXPECT_NE(roomLines.find("is_enable_udt = 0, endpoint_cnt = 0."), std::string::npos);
}

TEST_F(AVNodeWrapperTest, FirstFrameCheckerArmsAtItsNodesAndDisarmsAtTheRoomReset) {
    // The flag is static, so it is set here to make the test independent of whatever ran before.
    AVNodeWrapper::m_isRecvFirstVideoUdtPkg = false;
    m_wrapper->SetNodeInternal(0, kPathEnterRoom, 10000, 0);
    EXPECT_FALSE(AVNodeWrapper::m_isRecvFirstVideoUdtPkg);
    for (int node : {21000, 22000}) {
        m_wrapper->SetNodeInternal(0, node, node, 0);
        EXPECT_TRUE(AVNodeWrapper::m_isRecvFirstVideoUdtPkg) << node;
        m_wrapper->ResetNodeInternal(0, kPathRecvFCVF);
        EXPECT_TRUE(AVNodeWrapper::m_isRecvFirstVideoUdtPkg);
        m_wrapper->ResetNodeInternal(0, kPathGroupRoom);
        EXPECT_FALSE(AVNodeWrapper::m_isRecvFirstVideoUdtPkg);
    }
    // One line per loop pass: neither the mark of 10000 nor the kPathRecvFCVF reset adds one. The
    // counts are taken before MarkNode arms the checker again.
    EXPECT_EQ(log.Count("start first video frame checker!!! "), 2);
    EXPECT_EQ(log.Count("reset first video frame checker!!! "), 2);
    // MarkNode and ResetNodePath go through the same wrapper.
    MarkNode(21000, 21000);
    EXPECT_TRUE(AVNodeWrapper::m_isRecvFirstVideoUdtPkg);
    ResetNodePath(kPathGroupRoom);
    EXPECT_FALSE(AVNodeWrapper::m_isRecvFirstVideoUdtPkg);
}

TEST_F(AVNodeWrapperTest, SwitchFrontRoomKeepsThePreviousSlotReadable) {
    AVRoomInfoRecord* room = AVRoomInfoRecord::GetInstance();
    nodeinfo::tagRoomInfo info;
    info.app_room_id = 5;
    info.apn = "wired";
    room->SetRoomInfo(info);
    m_wrapper->SwitchFrontRoom(true);
    EXPECT_EQ(log.Count("AVNODERECORD SwitchFrontRoomInfo. 1."), 1);
    EXPECT_EQ(room->GetRoomInfo().app_room_id, 0u);
    EXPECT_EQ(room->GetRoomInfo().apn, "UNKNOWN");
    EXPECT_EQ(room->GetRoomInfo(false).app_room_id, 5u);
    EXPECT_EQ(room->GetRoomInfo(false).apn, "wired");
    // Switches the room record alone, so the node record stays on its other slot until the last
    // statement of the test turns it back.
    room->SwitchFrontRoomInfo(false);
    EXPECT_EQ(log.Count("AVNODERECORD SwitchFrontRoomInfo. 0."), 1);
    EXPECT_EQ(room->GetRoomInfo().app_room_id, 5u);
    AVScopePtr<AVNodeRecord> records;
    ASSERT_TRUE(AVNodeRecord::GetInstance(records));
    records->SwitchFrontNodeInfo(false);  // back to the node record's first slot
}

TEST_F(AVNodeWrapperTest, QualityResetsAndQueriesReachTheStore) {
    AVQualityReport* store = AVQualityReport::GetInstance();
    // Has to come first, because AddAudioTime ignores the send time while this flag is off.
    store->SetUserState(AVQualityReport::kOwnAudioOn, true);
    store->AddAudioTime(2000, 0);
    store->SetSendPkgStatus(1, 2);
    uint64_t encode = 0;
    m_wrapper->GetQualityInternal(25, &encode, nullptr);
    EXPECT_EQ(encode, 2000u);
    bool on = false;
    m_wrapper->GetQualityInternal(26, &on, 0);
    EXPECT_TRUE(on);
    int status = -1;
    m_wrapper->GetQualityInternal(27, &status, 1);
    EXPECT_EQ(status, 2);
    // Channel 3 lies past the receive-status table, for which the store answers 5.
    m_wrapper->GetQualityInternal(28, &status, 3);
    EXPECT_EQ(status, 5);
    // Preset so that type 29, which matches neither branch, can be seen to write nothing.
    status = -1;
    m_wrapper->GetQualityInternal(29, &status, 1);
    EXPECT_EQ(status, -1);

    store->SetRecvReportValue(1, 0, emRecvTotalPkg, 1);
    // Type 2 clears the flag and the statuses but not the receive sample added above, which goes
    // with the type 1 reset below.
    m_wrapper->ResetQualityInternal(2);
    m_wrapper->GetQualityInternal(26, &on, 0);
    EXPECT_FALSE(on);
    EXPECT_EQ(store->GetSendPkgStatus(1), 0u);
    EXPECT_EQ(store->GetIntevalTime(1, 0, false), 0u);
    m_wrapper->ResetQualityInternal(1);
    opensdk::node::report::node_report* none = nullptr;
    store->ConvertPBQuality(none, true);  // no message: nothing happens
}

}  // namespace
}  // namespace korvane::av
