/*
 * Turns plain function calls into calls of class methods looked up by name at run time. The
 * encoder functions go through Forward, which finds the class, then the selector, and calls the
 * method with the caller's arguments. Nothing is cached, so a class registered or removed between
 * two calls takes effect at once.
 */
#include "engine/file/mp3_helper.h"

#include <syslog.h>

#include <atomic>

#include "platform/mp3/class_registry.h"

namespace MP3Helper {
namespace {

constexpr const char* kHostClass = "Lamemp3Helper";

void WriteSyslog(const char* text) {
    syslog(LOG_WARNING, "%s", text);
}

// Atomic because a test may swap the writer while another thread logs.
std::atomic<LogSink> g_systemLog{&WriteSyslog};

// Calls the host's class method `selector` with `args`, or answers `fallback`.
template <class Result, class... Args>
Result Forward(const char* selector, Result fallback, Args... args) {
    const auto cls = vyx::platform::mp3::ClassRegistry::Find(kHostClass);
    if (!cls) {
        g_systemLog.load()("Lamemp3Helper is NULl");
        return fallback;
    }
    const auto method = cls->Find(selector);
    if (!method) return fallback;
    // The registry keeps methods under one general pointer type. The cast must restore the exact
    // signature of the host's function, which is why the callers spell out the template arguments
    // instead of having them deduced.
    return reinterpret_cast<Result (*)(Args...)>(method)(args...);
}

}  // namespace

void MP3Helper_mp3_set_log_func(LogSink sink) {
    const auto cls = vyx::platform::mp3::ClassRegistry::Find(kHostClass);
    if (!cls) {
        g_systemLog.load()("Lamemp3Helper is NULl");
        return;
    }
    // There is no result to report, so a class without this selector is passed over silently.
    if (const auto method = cls->Find("Lamemp3Helper_mp3_set_log_func:")) {
        reinterpret_cast<void (*)(LogSink)>(method)(sink);
    }
}

int MP3Helper_mp3_enc_open(void** handle, const char* filename) {
    return Forward<int, void**, const char*>("Lamemp3Helper_mp3_enc_open:filename:", 6, handle, filename);
}

int MP3Helper_mp3_enc_close(void* handle) {
    return Forward<int, void*>("Lamemp3Helper_mp3_enc_close:", 6, handle);
}

int MP3Helper_mp3_enc_set_parameter(void* handle, int channels, int sampleRate) {
    return Forward<int, void*, int, int>("Lamemp3Helper_mp3_enc_set_parameter:channels:sample_rate:", 6,
                                         handle, channels, sampleRate);
}

int MP3Helper_mp3_enc_encode(void* handle, const char* data, int length) {
    return Forward<int, void*, const char*, int>("Lamemp3Helper_mp3_enc_encode:data:length:", 6, handle, data,
                                                 length);
}

void SetSystemLogWriter(LogSink writer) {
    // The stored pointer is never null, so the log calls need no check.
    g_systemLog.store(writer ? writer : &WriteSyslog);
}

}  // namespace MP3Helper
