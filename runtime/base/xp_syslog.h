#pragma once
// The runtime's logging core: one process-wide hook receives every finished line.

#include <cstdarg>

extern "C" {

// Log levels; a line is built only when its level does not exceed the threshold.
enum esyslog_type : int {
    esyslog_important = 0,
    esyslog_error = 1,
    esyslog_warning = 2,
    esyslog_notice = 3,
    esyslog_debug = 4,
};

// Receives (level, module tag, source line, finished line, header length in bytes = offset of the message).
typedef void (*xpsyslog_hook_t)(esyslog_type level, const char* module, int line, const char* text,
                                int header_length);
// Returns a corrected calendar time in seconds since the Unix epoch.
typedef unsigned int (*xpregulartime_source_t)(void);
// Returns the calling thread's runtime name, or null when it has none.
typedef const char* (*xpthreadname_reader_t)(void);

// Most text bytes a line keeps before "..." marks that the message was cut.
constexpr int kSyslogMaxTextBytes = 10239;

// Builds and hands one line to the hook when a hook is installed and the threshold admits level.
void xpsyslog(int level, const char* module, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Builds one line from the arguments and calls the hook once (no threshold check).
void syslogv(int level, const char* module, int line, const char* format, va_list arguments)
    __attribute__((format(printf, 4, 0)));
// Sets the threshold (initially 4); returns 0.
int syslog_setlevel(int level);
// Installs the hook once: returns 0, or 17 (errno 17) when one is already installed; it is never replaced.
int syslog_hook(xpsyslog_hook_t hook);
// Installs the regular-time source once: returns 0, or 17 (errno 17) when one is already installed.
int sysregulartime_hook(xpregulartime_source_t source);
// Installs the reader of the calling thread's name (the thread layer's name slot) once: 0, or 17.
int syslog_threadname_hook(xpthreadname_reader_t reader);
// Does nothing; kept for callers that end logging explicitly.
void StopLog(void);

}  // extern "C"
