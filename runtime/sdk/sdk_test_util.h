#pragma once
// Helpers of the SDK base-service tests: a recording completion, a bound call from a lambda on the
// main-thread queue, and a per-process data directory for the log writer.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runtime/sdk/av_ref_count.h"
#include "runtime/sdk/main_thread_help.h"
#include "runtime/task/task_test_util.h"

namespace korvane::av::testing {

// Records every completion with the thread it arrived on.
class RecordingCallback : public AVCallback {
public:
    struct Call {
        int code;
        std::string info;
        uint32_t thread;
    };
    void OnComplete(int code, const std::string& info) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back({code, info, CurrentThreadId()});
    }
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }

private:
    std::mutex m_lock;
    std::vector<Call> m_calls;
};

// Points the documents folder (VYX_DATA_DIR) at a fresh temporary directory for the whole process.
class SdkDataDirEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/vyx-sdk-test-XXXXXX";
        const char* dir = mkdtemp(pattern);
        ASSERT_NE(dir, nullptr);
        m_dir = dir;
        setenv("VYX_DATA_DIR", (m_dir + "/data").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
    }
    static const std::string& Dir() { return m_dir; }

private:
    static inline std::string m_dir;
};

}  // namespace korvane::av::testing
