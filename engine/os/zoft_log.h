#pragma once

#include <cstdio>

#include "engine/os/sys_lock.h"

// Formats one engine log line "[ZOFT] [LEVEL] [file:line] $ message" (at most 511 characters) on the
// caller's stack and hands it to the active sink. Levels: 0 error, 1 warning, 2 information; lines of
// a higher level are dropped. Safe on real-time threads: no allocation.
void ZoftLogPrintf(int level, const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

namespace TE {

// The external log function: level, tag ("ZOFT") and the finished line.
using ZoftLogMethodEx = void (*)(int level, const char* tag, const char* text);

// Log sink base.
class CZOFTLog {
public:
    virtual ~CZOFTLog() = default;
    // Writes one finished line.
    virtual void Output(const char* text) = 0;
    // Writes one finished line with its level and tag; by default the same as Output(text).
    virtual void Output(int level, const char* tag, const char* text);
};

// Sink over a standard file stream. Nothing opens one in the engine, so it writes nothing.
class CZOFTFileLog : public CZOFTLog {
public:
    ~CZOFTFileLog() override;
    using CZOFTLog::Output;
    void Output(const char* text) override;  // appends the line when a file is open

private:
    FILE* m_pFile = nullptr;
};

// The active sink: the installed external function, else the process's standard error stream.
class CZOFTExtLog : public CZOFTLog {
public:
    // Delivers a line to the external function under the read side of the sink lock, or to
    // Output(text) when none is installed.
    void Output(int level, const char* tag, const char* text) override;
    // Writes the line to standard error in one write.
    void Output(const char* text) override;

    // Replaces the external function under the write side of the sink lock, so no line is being
    // delivered through the old one once this returns; null goes back to standard error.
    static void SetLogMethodEx(ZoftLogMethodEx fn);

    static ZoftLogMethodEx m_pLogMethodEx;
    static CSysRWLock m_oLock;
    static CZOFTFileLog m_oFileLog;
};

extern CZOFTExtLog s_log_impl;

}  // namespace TE
