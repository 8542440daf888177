#pragma once
// The transport library's own runtime: the installed log function and tick source, sleeping, the
// mutex object, and the C event with automatic or manual reset. The library reads time only through
// the installed tick source and logs only through the installed function.
#include <pthread.h>

#include <cstdarg>
#include <cstdint>
#include <mutex>

class ITickCount;

// The host's log writer: level (1 error, 2 information, 3 debug, 4 verbose), class tag, source file,
// line, function, printf format and its arguments.
using UDTLogFunction = void (*)(int level, const char* tag, const char* file, int line, const char* function,
                                const char* format, va_list arguments);

extern "C" {
// Installs the log function (last call wins; null silences the library). True.
bool SetLogFunction(UDTLogFunction function);
// Installs the tick source under the library's global lock. True.
bool SetUDTTickCount(ITickCount* tick);
}

// Passes one line to the installed log function; nothing when none is installed.
void LogWrite(int level, const char* tag, const char* file, int line, const char* function,
              const char* format, ...) __attribute__((format(printf, 6, 7)));
#define UDT_LOG(level, tag, ...) ::LogWrite((level), (tag), __FILE__, __LINE__, __func__, __VA_ARGS__)

// The installed tick source's ms, read under the global lock; 0 while none is installed.
uint32_t VGetTickCount();
// Sleeps ms milliseconds (nanosecond precision, resumed after signals).
void VSleep(uint32_t ms);

// A mutex object.
class VLock {
public:
    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }

private:
    std::mutex m_mutex;
};

// A signalled flag with manual or automatic reset; timed waits run on the monotonic clock so that a
// change of the wall clock neither shortens nor stretches them.
struct event_t {
    bool signalled = false;
    bool manual = false;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
};

// A new event (null when allocation or the mutex or condition set-up fails).
event_t* event_create(bool manual, bool initial);
// Waits until signalled: 0, or -1 on a lock error.
int event_wait(event_t* event);
// Waits at most ms: 0 when signalled, 1 on time-out, -1 on error.
int event_timedwait(event_t* event, uint32_t ms);
// Signals: wakes all waiters of a manual-reset event, one otherwise. 0, -1 on error.
int event_set(event_t* event);
int event_reset(event_t* event);
void event_destroy(event_t* event);
