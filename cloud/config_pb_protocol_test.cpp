/*
 * Checks how the client configuration is requested, decoded, refused and cached, without a server.
 * The tests build protobuf answers by hand, pass their bytes to the protocol and then look at the
 * decoded structure, the digest, the captured log and the cache file. The digest is read through a
 * static call, so it is state outside any one protocol object. The cache is written on the worker
 * task, so a test has to drain the worker before it reads the file. A new protocol object stands
 * in for a restarted process.
 */
#include "cloud/config_pb_protocol.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cloud/cloud_test_util.h"
#include "cloud/config_test_drain.h"
#include "runtime/sdk/av_task_schedule.h"
#include "runtime/sdk/log_capture_test_util.h"
#include "runtime/sdk/sdk_test_util.h"

namespace korvane::av {
namespace {

namespace pb = korvane::im::cs::longconn::putinfo;
using testing::PollUntil;
using testing::RecordingCallback;
using testing::SdkLogCapture;

std::string Serialise(const pb::RspBody& rsp) {
    std::string out;
    rsp.SerializeToString(&out);
    return out;
}

// An accepted answer: body type 2, result 0, digest md5, and the body given.
pb::RspBody Answer(const std::string& md5 = "digest-1") {
    // Tests start from this accepted answer and spoil or extend one part of it, so a refusal can
    // be traced to that part.
    pb::RspBody rsp;
    rsp.mutable_msg_head()->set_enum_body_type(pb::PutinfoHead::RSP_BODY);
    // Zero has to be set explicitly: an answer whose result field is absent is refused, as the
    // "fourth" case below shows.
    rsp.mutable_msg_head()->set_uint32_result(0);
    rsp.mutable_msg_head()->set_bytes_config_md5(md5);
    // The mutable call alone marks the configuration block as present, though it stays empty;
    // without the block decoding returns -1.
    rsp.mutable_msg_client_config_info_rsp();
    return rsp;
}

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened yields an empty string, so callers that need the file to exist
    // must check for that.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    // Truncation matters when a shorter content replaces a longer one; the stream closes on
    // return, so the bytes are in the file before the next read.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// CountPush is a plain function with no state of its own, so its count lives here and a test must
// zero it first.
int g_pushes = 0;
void CountPush(const ConfigSysInfoNew& info) {
    if (info.m_bValid) ++g_pushes;
}

class ConfigProtocolTest : public ::testing::Test {
protected:
    // The worker is started before the protocol exists, because cache writes and background reads
    // run there. The cache file is removed last, so that a configuration left by an earlier test
    // is not decoded as this one's.
    void SetUp() override {
        MainThreadHelp::GetInstance()->Init();
        ASSERT_TRUE(AVWorkerThreadTaskSchedule::GetInstance(worker));
        worker->StartTask();
        protocol = std::make_unique<ConfigPBProtocol>();
        cache = ConfigPBProtocol::CachePath();
        ASSERT_FALSE(cache.empty());
        std::remove(cache.c_str());
    }
    void TearDown() override {
        // The protocol's calls still queued on the worker run before it goes (they would meet it
        // half destroyed), and what its release queues there runs before the process ends.
        EXPECT_TRUE(testing::DrainWorkerTask());
        protocol.reset();
        EXPECT_TRUE(testing::DrainWorkerTask());
    }
    int Unpack(const std::string& bytes) {
        return protocol->UnpackPBConfigInfo(bytes.data(), static_cast<int>(bytes.size()));
    }
    // Waits until the worker task has run everything queued so far.
    void DrainWorker() {
        AVScopePtr<RecordingCallback> cb(ScopePtrNew);
        // The background read is queued behind the work already on the worker, so its completion
        // shows that an earlier cache write is done.
        protocol->loadLocalConfig(cb.get());
        ASSERT_TRUE(PollUntil([&] { return !cb->Calls().empty(); }));
    }
    pb::ReqBody Request(const AVEngineCommon::tagTerminalInfo& info) {
        // Init is called again for each request, so one protocol can report several terminals in
        // turn; 77 is the uin expected in the head.
        protocol->Init(77, info);
        char storage[256] = {};
        char* buffer = storage;
        unsigned size = sizeof storage;
        EXPECT_EQ(protocol->GetConfigRequest(buffer, size), 0);
        pb::ReqBody req;
        // Parsing stops at the size handed back, not at the end of storage, so a wrong size shows
        // up as a parse failure or missing fields.
        EXPECT_TRUE(req.ParseFromArray(storage, static_cast<int>(size)));
        return req;
    }

    SdkLogCapture log;
    AVScopePtr<AVWorkerThreadTaskSchedule> worker;
    std::unique_ptr<ConfigPBProtocol> protocol;
    std::string cache;
};

TEST(ConfigMessagesTest, EnumerationsAndUnknownFields) {
    EXPECT_TRUE(pb::MobileDeviceType_IsValid(108));
    EXPECT_TRUE(pb::MobileDeviceType_IsValid(199));
    EXPECT_FALSE(pb::MobileDeviceType_IsValid(109));
    EXPECT_FALSE(pb::MobileDeviceType_IsValid(200));
    EXPECT_TRUE(pb::QuestClass_IsValid(12009));
    EXPECT_FALSE(pb::QuestClass_IsValid(12008));
    EXPECT_TRUE(pb::MobileOSType_IsValid(118));
    EXPECT_FALSE(pb::MobileOSType_IsValid(119));
    EXPECT_EQ(pb::ReqBody().GetTypeName(), "korvane.im.cs.longconn.putinfo.ReqBody");

    // Field 40 of the configuration is unknown to the schema and is skipped.
    pb::CmdToClientConfigInfoRspBody body;
    body.set_uint32_write_local_log(0);
    // The three bytes are written by hand: C0 02 is the varint 0x40 + (2 << 7) = 320, which is
    // field 40 with wire type 0 (40 << 3), and 05 is its value.
    const std::string body_bytes = body.SerializeAsString() + std::string("\xC0\x02\x05", 3);
    pb::RspBody head_only = Answer();
    head_only.clear_msg_client_config_info_rsp();
    // The body is appended as raw wire data: 0x12 is field 2 with wire type 2 (2 << 3 | 2),
    // followed by its length. One length byte is enough because the body is far below 128 bytes.
    const std::string bytes =
        Serialise(head_only) + "\x12" + static_cast<char>(body_bytes.size()) + body_bytes;
    pb::RspBody parsed;
    ASSERT_TRUE(parsed.ParseFromString(bytes));
    // The field was set to 0, so this tests presence, not value: a known field next to the unknown
    // one survives.
    EXPECT_TRUE(parsed.msg_client_config_info_rsp().has_uint32_write_local_log());
}

TEST_F(ConfigProtocolTest, RequestCarriesTheReportFieldsByDeviceType) {
    struct Case {
        int type;
        const char* name;
        const char* platform;
    };
    // Type 10 has a name of its own, type 20 is an iOS type without one and so reports an empty
    // name, and the remaining types pass on the terminal's "Pixel".
    const Case cases[] = {{10, "Apple iPhone6Plus", "IOS-UnKnow"}, {20, "", "IOS-UnKnow"},
                          {201, "Pixel", "Android-UnKnow"},        {301, "Pixel", "WP8-UnKnow"},
                          {500, "Pixel", "Simulator-UnKnow"},      {0, "Pixel", "UnKnow"}};
    for (const Case& c : cases) {
        AVEngineCommon::tagTerminalInfo info;
        info.deviceType = c.type;
        info.deviceName = "Pixel";
        info.osVersion = "17.1";
        info.appIdText = "1400012345";
        info.appVersion = "2.3";
        info.sdkVersion = 0x01020304;
        info.cpuNumber = 8;
        const pb::ReqBody req = Request(info);
        const pb::CmdReportClientInfoReqBody& body = req.msg_report_client_info_req();
        EXPECT_EQ(body.bytes_device_name(), c.name) << c.type;
        EXPECT_EQ(body.bytes_platform_desc(), c.platform) << c.type;
        EXPECT_EQ(body.bytes_sys_info(), "ios_17.1");
        EXPECT_EQ(body.uint32_quest_class(), 12009u);
        EXPECT_EQ(body.msg_hardware_value().uint32_cpu_number(), 8u);
        EXPECT_EQ(body.uint32_sdk_version(), 0x01020304u);
        EXPECT_EQ(body.bytes_app_version(), "2.3");
        // Zero-valued fields are present too.
        EXPECT_TRUE(body.has_uint32_reserved());
        EXPECT_TRUE(body.msg_video_hardware_info().has_uint32_video_hw_4());
        EXPECT_EQ(req.msg_head().enum_body_type(), pb::PutinfoHead::REQ_BODY);
        EXPECT_EQ(req.msg_head().uint64_uin(), 77u);
        EXPECT_EQ(req.msg_head().bytes_app_id(), "1400012345");
        EXPECT_FALSE(req.msg_head().has_uint32_result());
        // The digest field is sent even though no answer has been accepted in this test.
        EXPECT_TRUE(req.msg_head().has_bytes_config_md5());
    }
    std::string name = "kept";
    EXPECT_EQ(C2SConfigInfoPBProtocol::GetDeviceNameForIos(20, name), -1);
    // Type 300 is outside the iOS types: the call succeeds and leaves the caller's name as it was,
    // whereas 20 above fails for want of a name.
    EXPECT_EQ(C2SConfigInfoPBProtocol::GetDeviceNameForIos(300, name), 0);
    EXPECT_EQ(name, "kept");

    // A buffer too small: -1 and the size untouched.
    char small[8];
    char* buffer = small;
    unsigned size = sizeof small;
    EXPECT_EQ(protocol->GetConfigRequest(buffer, size), -1);
    EXPECT_EQ(size, 8u);
}

TEST_F(ConfigProtocolTest, RefusedAnswersChangeNothing) {
    // A first accepted answer writes the cache.
    ASSERT_EQ(Unpack(Serialise(Answer("first"))), 0);
    DrainWorker();
    const std::string cached = ReadFile(cache);
    ASSERT_FALSE(cached.empty());

    pb::RspBody failed = Answer("second");
    failed.mutable_msg_head()->set_uint32_result(3);
    // The explicit length 7 covers b, a, d, the newline, %, d and the 0x01 byte. The text mixes
    // control characters with a format specifier to test the logging below.
    failed.mutable_msg_head()->set_bytes_err_msg(std::string("bad\n%d\x01", 7));
    pb::RspBody request_type = Answer("third");
    request_type.mutable_msg_head()->set_enum_body_type(pb::PutinfoHead::REQ_BODY);
    pb::RspBody no_result = Answer("fourth");
    no_result.mutable_msg_head()->clear_uint32_result();
    // In order: a non-zero result, the wrong body type, a missing result, a field 1 whose length
    // varint breaks off, and no bytes at all.
    const std::string refused[] = {Serialise(failed), Serialise(request_type), Serialise(no_result),
                                   std::string("\x0A\xFF", 2), std::string()};
    for (const std::string& bytes : refused) EXPECT_EQ(Unpack(bytes), -1);
    EXPECT_EQ(protocol->UnpackPBConfigInfo(nullptr, 4), -1);
    // Draining first gives a wrongly queued cache write time to land, so the comparison below
    // would catch it.
    DrainWorker();
    EXPECT_EQ(ReadFile(cache), cached);
    EXPECT_EQ(S2CConfigInfoPBProtocol::GetMd5(), "first");
    // The server's text reaches the log escaped, never raw.
    EXPECT_EQ(log.Count("err packet : bad\\x0A%d\\x01!"), 1);

    // A head that passes with no body still takes the digest, then fails.
    pb::RspBody headless = Answer("fifth");
    headless.clear_msg_client_config_info_rsp();
    EXPECT_EQ(Unpack(Serialise(headless)), -1);
    EXPECT_EQ(S2CConfigInfoPBProtocol::GetMd5(), "fifth");
    EXPECT_EQ(log.Count("unpackToConfigSysSt no config info!"), 1);

    // Text is cut at 256 characters and marked with dots: 300 letters come out as 256 plus "...".
    EXPECT_EQ(S2CConfigInfoPBProtocol::EscapeErrText(std::string(300, 'a')), std::string(256, 'a') + "...");
}

TEST_F(ConfigProtocolTest, DecodingSwitchesPartsAndBuffers) {
    // No cache, no answer: the defaults.
    ConfigSysInfoNew d = protocol->GetConfigSysInfoNew();
    EXPECT_FALSE(d.m_bValid);
    EXPECT_TRUE(d.m_bIsWriteLocalLog);
    EXPECT_FALSE(d.m_SwitchInfo.bIsBeConfig);
    EXPECT_TRUE(d.m_SwitchInfo.m_bSwitchBit0 && d.m_SwitchInfo.m_bSwitchBit2 &&
                d.m_SwitchInfo.m_bSwitchBit3 && d.m_SwitchInfo.m_bSwitchBit4);

    g_pushes = 0;
    protocol->registerConfigPush(CountPush);
    // Registering the same function twice must not double its calls: one accepted answer raises
    // g_pushes to 1, and one unregistration later silences it.
    protocol->registerConfigPush(CountPush);

    pb::RspBody first = Answer();
    auto* body = first.mutable_msg_client_config_info_rsp();
    // A switch word of 0 that is present differs from an absent one: it turns off switches whose
    // default is true.
    body->set_uint64_switch_bits(0);
    body->set_uint32_write_local_log(0);
    body->set_bytes_reserved("r");
    body->mutable_msg_ptt_info()->set_uint32_ptt_1(9);
    body->mutable_msg_camera_info()->set_uint32_camera_1(11);
    body->mutable_msg_camera_info()->set_uint32_camera_10(20);
    // The decoded array holds camera numbers 1 to 10, so number 10 lands at index 9 and this value
    // 99 has no place in it.
    body->mutable_msg_camera_info()->set_uint32_camera_11(99);
    body->mutable_msg_sharp_zoft_info()->set_uint32_engine_8(8);
    auto* point = body->mutable_msg_audio_switch_point_info();
    point->set_uint32_point_1(1);
    point->set_bytes_point_text_6("six");
    // Points 7 to 10 fill the second array, so point 10 is found at index 10 - 7 = 3.
    point->set_uint32_point_10(10);
    point->set_bytes_point_text_12("twelve");
    // The types are deliberately out of order: the decoded list must keep the answer's order 3, 1,
    // 2 and not sort it.
    for (int i : {3, 1, 2}) {
        auto* t = body->add_rpt_msg_trans_buffer();
        t->set_uint32_type(static_cast<uint32_t>(i));
        t->set_bytes_content("c" + std::to_string(i));
    }
    ASSERT_EQ(Unpack(Serialise(first)), 0);
    EXPECT_EQ(g_pushes, 1);
    ConfigSysInfoNew c = protocol->GetConfigSysInfoNew();
    ASSERT_TRUE(c.m_bValid);
    const auto& s = c.m_SwitchInfo;
    EXPECT_TRUE(s.bIsBeConfig);
    EXPECT_FALSE(s.m_bSwitchBit0 || s.m_bSwitchBit2 || s.m_bSwitchBit3 || s.m_bSwitchBit4);
    EXPECT_FALSE(c.m_bIsWriteLocalLog);
    ASSERT_TRUE(c.m_bHasCameraInfo);
    EXPECT_EQ(c.m_cameraInfo[0], 11);
    EXPECT_EQ(c.m_cameraInfo[9], 20);
    EXPECT_EQ(c.m_sharpZoftInfo[7], 8);
    EXPECT_TRUE(c.m_audioPointInfo.m_bHasValue);
    EXPECT_EQ(c.m_audioPointInfo.m_values1[0], 1);
    EXPECT_EQ(c.m_audioPointInfo.m_values2[3], 10);
    EXPECT_EQ(c.m_audioPointInfo.m_text1, "six");
    EXPECT_EQ(c.m_audioPointInfo.m_text2, "twelve");
    ASSERT_EQ(c.transBufferList.size(), 3u);
    EXPECT_EQ(c.transBufferList[0].type, 3);
    EXPECT_EQ(c.transBufferList[2].content, "c2");
    EXPECT_EQ(log.Count("m_ConfigInfo.m_SwitchInfo:[0][0][0][0][0][0][0][0][0][0][0][0]"), 1);

    // The second answer: camera block gone, one buffer, the bits of the codec and processing switches.
    pb::RspBody second = Answer("d2");
    auto* body2 = second.mutable_msg_client_config_info_rsp();
    // Bits 0, 31, 33 and 35 each have a switch checked below; bit 34 has no field in the
    // structure. Bits 3 and 32 are clear, so their switches must read false.
    body2->set_uint64_switch_bits((1ull << 31) | (1ull << 33) | (1ull << 35) | (1ull << 34) | 1);
    body2->add_rpt_msg_trans_buffer()->set_uint32_type(7);
    protocol->unregisterConfigPush(CountPush);
    ASSERT_EQ(Unpack(Serialise(second)), 0);
    EXPECT_EQ(g_pushes, 1);
    c = protocol->GetConfigSysInfoNew();
    // A new answer replaces the old configuration and is not merged into it: the camera values
    // return to zero, and local logging returns to its default of true because this answer omits
    // the field.
    EXPECT_FALSE(c.m_bHasCameraInfo);
    EXPECT_EQ(c.m_cameraInfo[0], 0);
    EXPECT_TRUE(c.m_bIsWriteLocalLog);
    ASSERT_EQ(c.transBufferList.size(), 1u);
    EXPECT_EQ(c.transBufferList[0].type, 7);
    EXPECT_TRUE(c.m_SwitchInfo.m_bSwitchBit0 && c.m_SwitchInfo.m_isLC && c.m_SwitchInfo.m_isHowlingEnable &&
                c.m_SwitchInfo.m_isRNNEnable);
    EXPECT_FALSE(c.m_SwitchInfo.m_isStandardHEV2 || c.m_SwitchInfo.m_bSwitchBit3);
}

TEST_F(ConfigProtocolTest, CacheIsTheAnswerByteExactAndIsReadWhole) {
    pb::RspBody rsp = Answer("cached");
    rsp.mutable_msg_client_config_info_rsp()->set_uint64_switch_bits(1ull << 33);
    // Well over the old 1024-byte read: a content that makes the answer 1500 bytes.
    rsp.mutable_msg_client_config_info_rsp()->add_rpt_msg_trans_buffer()->set_bytes_content(
        std::string(1450, 'x'));
    const std::string bytes = Serialise(rsp);
    ASSERT_GT(bytes.size(), 1024u);
    ASSERT_EQ(Unpack(bytes), 0);
    DrainWorker();
    EXPECT_EQ(ReadFile(cache), bytes);
    EXPECT_TRUE(cache.ends_with("/av_system.config")) << cache << ": the log directory's configuration file";

    // A fresh process: no server answer, the cache is decoded on first read and sets the digest.
    protocol = std::make_unique<ConfigPBProtocol>();
    EXPECT_EQ(S2CConfigInfoPBProtocol::GetMd5(), "");
    ConfigSysInfoNew c = protocol->GetConfigSysInfoNew();
    EXPECT_TRUE(c.m_bValid);
    EXPECT_TRUE(c.m_SwitchInfo.m_isHowlingEnable);
    EXPECT_EQ(S2CConfigInfoPBProtocol::GetMd5(), "cached");

    // Damaged, empty and oversized caches give the defaults.
    const std::string damaged[] = {bytes.substr(0, 1024), std::string(),
                                   std::string(ConfigPBProtocol::kMaxCacheBytes + 1, '\0')};
    for (const std::string& d : damaged) {
        WriteFile(cache, d);
        // A new protocol is needed for each file, since the cache is decoded on an object's first
        // read.
        protocol = std::make_unique<ConfigPBProtocol>();
        EXPECT_FALSE(protocol->GetConfigSysInfoNew().m_bValid) << d.size();
    }

    // The background read completes with 0 whatever it found.
    WriteFile(cache, bytes);
    protocol = std::make_unique<ConfigPBProtocol>();
    AVScopePtr<RecordingCallback> cb(ScopePtrNew);
    protocol->loadLocalConfig(cb.get());
    ASSERT_TRUE(PollUntil([&] { return !cb->Calls().empty(); }));
    EXPECT_EQ(cb->Calls()[0].code, 0);
    EXPECT_EQ(S2CConfigInfoPBProtocol::GetMd5(), "cached");
}

}  // namespace
}  // namespace korvane::av
