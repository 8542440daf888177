/*
 * Formats log lines in a stack buffer and passes each to one installed hook on the calling thread.
 * xpsyslog filters by hook and threshold, then syslogv appends the header piece by piece (local
 * time, optional regular time, tick, level, thread, module and line) and the message last.
 * Process-wide atomics hold the threshold and the install-once callbacks; without a hook nothing
 * is built, while the other two callbacks are optional.
 */
#include "runtime/base/xp_syslog.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "runtime/base/xp_time.h"

namespace {

std::atomic<int> g_loglevel{4};
std::atomic<xpsyslog_hook_t> g_hook{nullptr};
std::atomic<xpregulartime_source_t> g_regular_time{nullptr};
std::atomic<xpthreadname_reader_t> g_thread_name{nullptr};
// Distinguishes "installed as null" from "never installed": a hook is set once, even a null one.
std::atomic<bool> g_hook_set{false};
std::atomic<bool> g_regular_time_set{false};
std::atomic<bool> g_thread_name_set{false};

constexpr const char* kLevelTexts[] = {"[important   ]", "[error   ]", "[warning ]", "[notice  ]",
                                       "[debug   ]"};

// Room for the text, the "..." marker and the terminator.
constexpr size_t kLineBufferBytes = kSyslogMaxTextBytes + 1 + 3 + 1;

// The flag's compare-exchange picks one winner among racing callers, and only the winner writes
// the slot. Until that store lands, readers still see null and act as if nothing were installed.
template <typename F>
int InstallOnce(std::atomic<bool>& set, std::atomic<F>& slot, F value) {
    bool expected = false;
    if (!set.compare_exchange_strong(expected, true)) {
        errno = EEXIST;
        return EEXIST;
    }
    slot.store(value);
    return 0;
}

// Appends formatted text at pos without passing the text limit; returns the new position.
size_t AppendAt(char* line, size_t pos, const char* format, auto... args) {
    if (pos >= static_cast<size_t>(kSyslogMaxTextBytes)) return pos;
    int n = std::snprintf(line + pos, kSyslogMaxTextBytes + 1 - pos, format, args...);
    if (n < 0) return pos;
    size_t end = pos + static_cast<size_t>(n);
    // snprintf reports the length it wanted, not what it wrote, so a truncated piece would push
    // the position past the limit without this clamp.
    return end > static_cast<size_t>(kSyslogMaxTextBytes) ? kSyslogMaxTextBytes : end;
}

// Returns the cut position at or below end that does not split the last UTF-8 character of
// text[floor, end).
size_t CutBeforeSplitCharacter(const char* text, size_t floor, size_t end) {
    size_t lead = end;
    // Step back over at most three continuation bytes (10xxxxxx) to the character's lead byte.
    while (lead > floor && end - lead < 4 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80)
        --lead;
    // Nothing but continuation bytes, or nothing at all, lies above floor: there is no lead byte
    // to judge by, and stepping further would reach into the header.
    if (lead == floor) return end;
    unsigned char c = static_cast<unsigned char>(text[lead - 1]);
    size_t width = c < 0x80             ? 1
                   : (c & 0xE0) == 0xC0 ? 2
                   : (c & 0xF0) == 0xE0 ? 3
                   : (c & 0xF8) == 0xF0 ? 4
                                        : 1;
    // A cut right after 0xC3 leaves one byte of a two-byte character, so the position moves back
    // by one; after 0xC3 0xA9 both bytes are there and end stays.
    return (end - (lead - 1) < width) ? lead - 1 : end;
}

size_t AppendTime(char* line, size_t pos, time_t seconds) {
    struct tm local;
    if (!localtime_r(&seconds, &local)) return pos;
    char stamp[64];
    size_t n = std::strftime(stamp, sizeof(stamp), "[%Y-%m-%d %H:%M:%S]", &local);
    return AppendAt(line, pos, "%.*s", static_cast<int>(n), stamp);
}

}  // namespace

extern "C" {

void xpsyslog(int level, const char* module, int line, const char* format, ...) {
    if (!g_hook.load(std::memory_order_relaxed) || g_loglevel.load(std::memory_order_relaxed) < level) return;
    va_list arguments;
    va_start(arguments, format);
    syslogv(level, module, line, format, arguments);
    va_end(arguments);
}

void syslogv(int level, const char* module, int line, const char* format, va_list arguments) {
    // One load serves both the null test and the call at the end.
    xpsyslog_hook_t hook = g_hook.load();
    if (!hook) return;
    char text[kLineBufferBytes];
    size_t pos = AppendTime(text, 0, std::time(nullptr));
    if (xpregulartime_source_t source = g_regular_time.load()) pos = AppendTime(text, pos, source());
    pos = AppendAt(text, pos, "[%llu]", static_cast<unsigned long long>(xp_gettickcount()));
    const char* level_text = (level >= 0 && level <= 4) ? kLevelTexts[level] : "";
    pos = AppendAt(text, pos, "%s", level_text);
    const char* name = nullptr;
    if (xpthreadname_reader_t reader = g_thread_name.load()) name = reader();
    pos = AppendAt(text, pos, "[%s:%d]", name ? name : "unnamed thread",
                   static_cast<int>(static_cast<uint32_t>(pthread_self())));
    pos = AppendAt(text, pos, "[%s:%d]: ", module ? module : "", line);
    const int header_length = static_cast<int>(pos);

    // AppendAt never returns more than the limit here, so room is at least 1. With a 100-byte
    // header room is 10140: a 10139-byte message fits whole, a 10140-byte one is cut.
    size_t room = kSyslogMaxTextBytes + 1 - pos;
    int n = format ? std::vsnprintf(text + pos, room, format, arguments) : 0;
    if (n < 0) n = 0;
    if (static_cast<size_t>(n) < room) {
        pos += static_cast<size_t>(n);
    } else {
        // Cut the message; a UTF-8 character split by the cut is dropped whole before the marker.
        pos = CutBeforeSplitCharacter(text, static_cast<size_t>(header_length), kSyslogMaxTextBytes);
        std::memcpy(text + pos, "...", 3);
        pos += 3;
    }
    text[pos] = '\0';
    // text lives in this stack frame, so the hook has to copy what it wants to keep.
    hook(static_cast<esyslog_type>(level), module ? module : "", line, text, header_length);
}

int syslog_setlevel(int level) {
    g_loglevel.store(level);
    return 0;
}

int syslog_hook(xpsyslog_hook_t hook) {
    return InstallOnce(g_hook_set, g_hook, hook);
}

int sysregulartime_hook(xpregulartime_source_t source) {
    return InstallOnce(g_regular_time_set, g_regular_time, source);
}

int syslog_threadname_hook(xpthreadname_reader_t reader) {
    return InstallOnce(g_thread_name_set, g_thread_name, reader);
}

void StopLog(void) {}

}  // extern "C"
