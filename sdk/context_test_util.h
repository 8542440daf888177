#pragma once
// Test helpers of the SDK context: a private data folder and a refusing application host for the
// whole process (the context lives for the process, so each test case runs in its own process), the
// log capture, main-thread polling, and a peer that reaches the context's room-side fields.
#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "cloud/config/av_core_cloud_lorn_engine_ctrl.h"
#include "cloud/im_channel.h"
#include "room/session/core_session.h"
#include "runtime/sdk/log_capture_test_util.h"
#include "runtime/sdk/main_thread_help.h"
#include "runtime/sdk/sdk_test_util.h"
#include "runtime/task/task_test_util.h"
#include "sdk/av_context_impl.h"
#include "sdk/av_room_multi_info.h"
#include "sdk/i_av_core_room_multi_delegate.h"

namespace korvane::av {

class AVContextImplTestPeer {
public:
    static void SetSession(AVContextImpl* c, ICoreSession* s) { c->m_session = s; }
    static void SetRoom(AVContextImpl* c, AVCoreRoomMulti* r) { c->m_room = r; }
    static void SetRoomInfo(AVContextImpl* c, AVRoomMultiInfo* i) { c->m_roomInfo = i; }
    static void SetRoomDelegate(AVContextImpl* c, IAVCoreRoomMultiDelegate* d) { c->m_roomDelegate = d; }
    static void SetCloudCtrl(AVContextImpl* c, AVCoreCloudLornEngineCtrl* ctrl) { c->m_cloudCtrl = ctrl; }
    static int ConfirmedTeamId(AVContextImpl* c) { return c->m_confirmedTeamId; }
};

namespace testing {

// Runs the main-thread queue until pred holds (at most timeoutMs); whether it held.
inline bool PollUntil(const std::function<bool()>& pred, int timeoutMs = 5000) {
    return WaitFor(
        [&] {
            MainThreadHelp::GetInstance()->Poll();
            return pred();
        },
        timeoutMs);
}

// Per test case: a fresh data folder and no reachable application server, before the context exists.
class ContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vyx-context-test-XXXXXX";
        const char* dir = mkdtemp(pattern);
        ASSERT_NE(dir, nullptr);
        m_dir = dir;
        setenv("VYX_DATA_DIR", (m_dir + "/data").c_str(), 1);
        IMChannel::s_CustomHost = "127.0.0.1:1";
        m_log = std::make_unique<SdkLogCapture>();
    }
    void TearDown() override {
        // A launched first start leaves two requests running on their own threads: let them finish
        // before the process ends.
        if (m_log->Count("AVContext::Start()...") > 0) {
            PollUntil([&] {
                return m_log->Count("TryUpdateParamOnlyOnce() complete") > 0 &&
                       m_log->Count("OnRequestComplet complete") > 0;
            });
        }
        m_log.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    static AVContext::StartParam Param(const std::string& openId = "10001", uint32_t appId = 1400000001) {
        AVContext::StartParam p;
        p.sdk_app_id = appId;
        p.account_type = "0";
        p.app_id_at3rd = "1400000001";
        p.identifier = openId;
        return p;
    }
    // The context, created by the first call on this (the main) thread.
    static AVContextImpl* Context() { return AVContextImpl::GetInstance(); }
    const std::string& Dir() const { return m_dir; }

    std::string m_dir;
    std::unique_ptr<SdkLogCapture> m_log;
};

// Records the room events the context raises.
class RecordingRoomDelegate : public IAVCoreRoomMultiDelegate {
public:
    struct Event {
        int32_t event;
        int32_t sub;
        std::string json;
    };
    void OnEnterRoomComplete(int32_t code, const std::string& info) override {
        enters.push_back({code, 0, info});
    }
    void OnExitRoomComplete() override { ++exits; }
    void OnRoomDisconnect(int32_t, const std::string&) override {}
    void OnEndpointsUpdateInfo(int32_t, std::vector<std::string>) override {}
    void OnDeviceStateChangedEvent(int32_t, std::string, bool) override {}
    // Data of the events recorded here is a JSON object.
    void OnRoomEvent(int32_t event, int32_t sub, void* data) override {
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        events.push_back(
            {event, sub, data ? Json::writeString(writer, *static_cast<Json::Value*>(data)) : ""});
    }
    void OnDisableAudioIssue() override {}

    std::vector<Event> enters;
    std::vector<Event> events;
    int exits = 0;
};

}  // namespace testing
}  // namespace korvane::av
