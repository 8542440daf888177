#pragma once
// Helpers of the runtime task tests: a capture of the runtime log and bound calls from lambdas.

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/base/xp_syslog.h"
#include "runtime/task/ref_count.h"
#include "runtime/task/scope_call.h"

namespace korvane::av::testing {

// Every runtime log line (module and message) since the last ClearLog. The hook can be installed
// only once per process, so every test installs the same one.
class LogCapture {
public:
    static LogCapture& Get() {
        static LogCapture capture;
        return capture;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(lock_);
        lines_.clear();
    }
    // The number of captured lines of module whose message contains text.
    int Count(const std::string& module, const std::string& text) {
        std::lock_guard<std::mutex> guard(lock_);
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const auto& l) {
            return l.first == module && l.second.find(text) != std::string::npos;
        }));
    }
    // The number of captured lines of any module whose message contains text.
    int CountAny(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock_);
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const auto& l) {
            return l.second.find(text) != std::string::npos;
        }));
    }
    // Whether a captured line of module has exactly this message.
    bool HasExact(const std::string& module, const std::string& message) {
        std::lock_guard<std::mutex> guard(lock_);
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const auto& l) { return l.first == module && l.second == message; });
    }

private:
    LogCapture() {
        syslog_hook(&Hook);
        syslog_setlevel(4);
    }
    static void Hook(esyslog_type, const char* module, int, const char* text, int header_length) {
        LogCapture& self = Get();
        std::lock_guard<std::mutex> guard(self.lock_);
        self.lines_.emplace_back(module, text + header_length);
    }
    std::mutex lock_;
    std::vector<std::pair<std::string, std::string>> lines_;
};

// A reference-counted lambda that a bound call can target.
class FnTarget : public CRefCountSafe {
public:
    explicit FnTarget(std::function<int()> fn) : fn_(std::move(fn)) {}
    int Run(CRefCount*) { return fn_(); }

private:
    std::function<int()> fn_;
};

// A bound call of fn whose token is the target itself.
inline CScopeCall MakeCall(std::function<int()> fn) {
    auto* target = new FnTarget(std::move(fn));
    CScopeCall call(target, target, &FnTarget::Run, nullptr);
    target->Release();
    return call;
}

// Polls pred every millisecond until it holds or timeout_ms passed; whether it held.
inline bool WaitFor(const std::function<bool()>& pred, int timeout_ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace korvane::av::testing
