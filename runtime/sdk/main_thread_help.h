#pragma once
// The main-thread queue: any thread appends bound calls; Poll, called by the application on its main
// thread, runs what has accumulated. It also fixes which thread is "the main thread" for the SDK.

#include <cstdint>

#include "runtime/task/scope_call.h"

namespace korvane::av {

class MainThreadHelp {
public:
    // The process-wide queue (created on first use, destroyed at exit discarding queued calls).
    static MainThreadHelp* GetInstance();

    // The first call records the caller's thread as the main thread; later calls change nothing. True.
    virtual bool Init() = 0;
    // Records the caller's thread as the main thread unconditionally. True.
    virtual bool InitTreadId() = 0;
    // Runs the calls queued before this Poll began, in push order, outside the lock; calls pushed
    // meanwhile wait for the next Poll.
    virtual void Poll() = 0;
    // The main thread's id (low 32 bits of its pthread handle); 0 before Init.
    virtual uint32_t GetMainThreadId() = 0;
    // Appends a copy of call (always queued, also on the main thread). True.
    virtual bool PushTask(const CScopeCall& call) = 0;

protected:
    ~MainThreadHelp() = default;
};

// The low 32 bits of the calling thread's id, as every SDK thread check compares them.
uint32_t CurrentThreadId();

}  // namespace korvane::av
