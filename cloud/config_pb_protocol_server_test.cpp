// The configuration request over the real signalling channel to the real vyx-server.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cloud/cloud_test_util.h"
#include "cloud/config_pb_protocol.h"
#include "cloud/config_test_drain.h"
#include "cloud/im_channel.h"
#include "runtime/sdk/av_task_schedule.h"
#include "server/server_process_test_util.h"
#include "testing/build_tree.h"

namespace korvane::av {
namespace {

using testing::FakeContextInfo;
using testing::PollUntil;
using testing::RecordingCsCmdCallback;

TEST(ConfigProtocolServerTest, LocalBackendAnswerDecodesAndIsCached) {
    vyx::server::testing::VyxServerProcess server(VYX_SERVER_BIN, {});
    ASSERT_TRUE(server.Ready());
    testing::SdkLogCapture log;
    MainThreadHelp::GetInstance()->Init();
    AVScopePtr<AVWorkerThreadTaskSchedule> worker;
    ASSERT_TRUE(AVWorkerThreadTaskSchedule::GetInstance(worker));
    worker->StartTask();
    FakeContextInfo context{1400012345, "10086", 10086};
    // The custom host is a static shared by the whole process, so the old value is kept for the
    // restore below.
    const std::string savedHost = IMChannel::s_CustomHost;
    IMChannel::s_CustomHost = "127.0.0.1:" + std::to_string(server.appPort);

    auto owned = std::make_unique<ConfigPBProtocol>();
    ConfigPBProtocol& protocol = *owned;
    AVEngineCommon::tagTerminalInfo info;
    info.appIdText = "1400012345";
    info.deviceType = 500;
    protocol.Init(10086, info);
    char storage[256] = {};
    char* buffer = storage;
    // size goes in as the capacity of storage and comes back as the length of the request; the
    // payload below is cut to it.
    unsigned size = sizeof storage;
    ASSERT_EQ(protocol.GetConfigRequest(buffer, size), 0);
    ASSERT_GT(size, 0u);

    AVScopePtr<IMChannel> channel;
    ASSERT_TRUE(IMChannel::GetInstance(channel));
    AVScopePtr<RecordingCsCmdCallback> target;
    target.Attach(new RecordingCsCmdCallback);
    CBIBuffer payload;
    payload.CopyFrom(reinterpret_cast<const uint8_t*>(storage), size);
    channel->MultiVideoConfigRequest(payload, target.get());
    // The answer arrives asynchronously, so the test polls until the callback has recorded exactly
    // one result.
    ASSERT_TRUE(PollUntil([&] { return target->Count() == 1; }));
    // Restored before the result is checked: an assertion failing on the next line returns at once
    // and would leave the host pointing at this server.
    IMChannel::s_CustomHost = savedHost;
    ASSERT_TRUE(target->results[0].ok) << target->results[0].code;
    const std::string answer = target->results[0].text;

    ASSERT_EQ(protocol.UnpackPBConfigInfo(answer.data(), static_cast<int>(answer.size())), 0);
    const ConfigSysInfoNew c = protocol.GetConfigSysInfoNew();
    EXPECT_TRUE(c.m_bValid);
    EXPECT_TRUE(c.m_bIsWriteLocalLog);
    EXPECT_TRUE(c.m_SwitchInfo.bIsBeConfig);
    // The local backend's switch word 0x1D: bits 0, 2, 3 and 4.
    EXPECT_TRUE(c.m_SwitchInfo.m_bSwitchBit0 && c.m_SwitchInfo.m_bSwitchBit2 &&
                c.m_SwitchInfo.m_bSwitchBit3 && c.m_SwitchInfo.m_bSwitchBit4);
    EXPECT_FALSE(c.m_SwitchInfo.m_bSwitchBit1);
    EXPECT_EQ(S2CConfigInfoPBProtocol::GetMd5(), "vyx-local-config-1");
    // The accepted answer lands in the cache byte for byte (written on the worker task).
    const auto cached = [&] {
        // The file is opened afresh on every poll, because the worker may not have written it yet;
        // a missing file reads as an empty string, which differs from the answer, so polling goes
        // on.
        std::ifstream in(ConfigPBProtocol::CachePath(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    EXPECT_TRUE(PollUntil([&] { return cached() == answer; }));
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_TRUE(testing::DrainWorkerTask());  // the cache write may still be finishing on the worker
    // The protocol is released between two drains: the first lets its queued calls finish while it
    // still exists, the second runs what its release puts on the worker.
    owned.reset();
    EXPECT_TRUE(testing::DrainWorkerTask());
}

}  // namespace
}  // namespace korvane::av
