#pragma once
// Helpers of the file coder tests: a scratch folder per test and a capture of engine log lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "engine/os/zoft_log.h"

namespace TE::filetest {

// A folder of its own for each test, removed afterwards.
class ScratchDir {
public:
    ScratchDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() / ("vyx_file_" + std::to_string(::getpid()) + "_" +
                                                          info->test_suite_name() + "_" + info->name());
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Collects the engine's log lines while it lives.
class EngineLog {
public:
    EngineLog() {
        Lines().clear();
        CZOFTExtLog::SetLogMethodEx(&Capture);
    }
    ~EngineLog() { CZOFTExtLog::SetLogMethodEx(nullptr); }
    // How many lines collected so far contain `text`.
    static int Count(const std::string& text) {
        std::lock_guard guard(Lock());
        int n = 0;
        for (const auto& line : Lines()) n += line.find(text) != std::string::npos;
        return n;
    }

private:
    static void Capture(int, const char*, const char* text) {
        std::lock_guard guard(Lock());
        Lines().emplace_back(text);
    }
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
};

}  // namespace TE::filetest
