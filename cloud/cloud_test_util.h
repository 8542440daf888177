#pragma once
// Helpers of the cloud channel tests: an SSO answer packet as the application server builds it, and
// the text of the SDK log written during a test.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cloud/multi_video_cs_cmd_callback.h"
#include "platform/settings/settings.h"
#include "report/av_node_wrapper.h"
#include "runtime/bin/tea.h"
#include "runtime/sdk/log_capture_test_util.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/main_thread_help.h"
#include "runtime/sdk/singleton_object_manager.h"
#include "runtime/task/task_test_util.h"
#include "runtime/sdk/av_context_info.h"

namespace korvane::av::testing {

inline void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
inline void PutLongBlock(std::vector<uint8_t>& out, const std::string& bytes) {
    PutU32(out, static_cast<uint32_t>(bytes.size() + 4));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// The inner part of an answer (before enciphering) carrying payload.
inline std::vector<uint8_t> SsoAnswerInner(const std::string& payload) {
    std::vector<uint8_t> inner;
    PutU32(inner, 40);  // head length, not checked
    PutU32(inner, 0);   // sequence
    PutU32(inner, 0);   // result
    PutLongBlock(inner, "");
    PutLongBlock(inner, "mivo_main.videoapp");
    PutLongBlock(inner, "");
    PutU32(inner, 0);  // flag word
    PutLongBlock(inner, payload);
    return inner;
}

// Enciphers inner under the settings' SSO key.
inline std::vector<uint8_t> SsoCipher(const std::vector<uint8_t>& inner) {
    const std::string key = vyx::settings::SsoKey();
    std::vector<uint8_t> cipher(inner.size() + 50);
    int len = static_cast<int>(cipher.size());
    oi_symmetry_encrypt2(inner.data(), static_cast<int>(inner.size()),
                         reinterpret_cast<const uint8_t*>(key.data()), cipher.data(), &len);
    cipher.resize(static_cast<size_t>(len));
    return cipher;
}

// A whole answer packet: outer frame, account block, then the given enciphered part.
inline std::vector<uint8_t> SsoAnswerFrame(const std::vector<uint8_t>& cipher,
                                           const std::string& account = "1234") {
    std::vector<uint8_t> packet;
    PutU32(packet, static_cast<uint32_t>(14 + account.size() + cipher.size()));
    PutU32(packet, 2000);
    packet.push_back(2);
    packet.push_back(30);
    PutLongBlock(packet, account);
    packet.insert(packet.end(), cipher.begin(), cipher.end());
    return packet;
}

inline std::vector<uint8_t> SsoAnswer(const std::string& payload) {
    return SsoAnswerFrame(SsoCipher(SsoAnswerInner(payload)));
}

// The context's identity as a test sets it; registered while the object lives.
class FakeContextInfo : public AVContextInfo {
public:
    FakeContextInfo(uint32_t app_id, std::string identifier, uint64_t tiny_id)
        : m_appId(app_id), m_identifier(std::move(identifier)), m_tinyId(tiny_id) {
        SetInstance(this);
    }
    ~FakeContextInfo() override { SetInstance(nullptr); }
    uint32_t sdkAppId() override { return m_appId; }
    std::string selfIdentifier() override { return m_identifier; }
    uint64_t selfTinyId() override { return m_tinyId; }

private:
    uint32_t m_appId;
    std::string m_identifier;
    uint64_t m_tinyId;
};

// Records node marks: the node wrapper of this process (slot 14), emptied when a test takes it.
class RecordingNodeWrapper : public AVNodeWrapper {
public:
    void SetNodeInternal(int, int path, int node, int code, int) override {
        std::lock_guard<std::mutex> guard(lock);
        nodes.emplace_back(static_cast<uint32_t>(path), static_cast<uint32_t>(node), code);
    }
    void ResetNodeInternal(int, int) override {}

    std::mutex lock;
    std::vector<std::tuple<uint32_t, uint32_t, int>> nodes;
};

// The recorder takes slot 14 before any test marks a node (a mark would otherwise create the real
// wrapper).
[[maybe_unused]] inline const bool kRecordingNodeWrapperPlaced = [] {
    AVScopePtr<RecordingNodeWrapper> wrapper;
    return SingletonObjectManager::GetObject(kSingletonNodeWrapper, wrapper);
}();

class RecordingReport {
public:
    RecordingReport() {
        SingletonObjectManager::GetObject(kSingletonNodeWrapper, m_wrapper);
        std::lock_guard<std::mutex> guard(m_wrapper->lock);
        m_wrapper->nodes.clear();
    }
    std::vector<std::tuple<uint32_t, uint32_t, int>> Nodes() {
        std::lock_guard<std::mutex> guard(m_wrapper->lock);
        return m_wrapper->nodes;
    }

private:
    AVScopePtr<RecordingNodeWrapper> m_wrapper;
};

// Records the results of a channel request with the thread they arrived on.
class RecordingCsCmdCallback : public MultiVideoCsCmdCallback {
public:
    struct Result {
        bool ok;
        int code;
        std::string text;  // the payload for a success
        uint32_t thread;
    };
    void OnSuccess(const CBIBuffer& payload) override {
        std::lock_guard<std::mutex> guard(lock);
        results.push_back(
            {true, 0, std::string(reinterpret_cast<const char*>(payload.GetNativeBuf()), payload.GetSize()),
             CurrentThreadId()});
    }
    void OnError(int code, const std::string& info) override {
        std::lock_guard<std::mutex> guard(lock);
        results.push_back({false, code, info, CurrentThreadId()});
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(lock);
        return results.size();
    }
    std::mutex lock;
    std::vector<Result> results;
};

// Polls the main-thread queue until pred holds or timeout_ms pass.
inline bool PollUntil(const std::function<bool()>& pred, int timeout_ms = 8000) {
    return WaitFor(
        [&] {
            MainThreadHelp::GetInstance()->Poll();
            return pred();
        },
        timeout_ms);
}

}  // namespace korvane::av::testing
