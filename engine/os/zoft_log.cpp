/*
 * Builds each log line in a stack buffer and sends it to one shared sink. ZoftLogPrintf writes the
 * head, appends the message and calls s_log_impl, which passes the line to the installed function
 * or writes it to standard error. The function pointer is shared by all logging threads, so its
 * use and its replacement both go through m_oLock.
 */
#include "engine/os/zoft_log.h"

#include <unistd.h>

#include <cstdarg>
#include <cstring>

namespace TE {

ZoftLogMethodEx CZOFTExtLog::m_pLogMethodEx = nullptr;
CSysRWLock CZOFTExtLog::m_oLock;
CZOFTFileLog CZOFTExtLog::m_oFileLog;
CZOFTExtLog s_log_impl;

void CZOFTLog::Output(int /*level*/, const char* /*tag*/, const char* text) {
    Output(text);
}

CZOFTFileLog::~CZOFTFileLog() {
    if (m_pFile) std::fclose(m_pFile);
}

void CZOFTFileLog::Output(const char* text) {
    if (m_pFile && text) std::fputs(text, m_pFile);
}

void CZOFTExtLog::Output(int level, const char* tag, const char* text) {
    m_oLock.AcquireRD();
    if (m_pLogMethodEx) {
        m_pLogMethodEx(level, tag, text);
        m_oLock.Release();
        return;
    }
    // Released before the write, so a slow standard error does not hold up SetLogMethodEx.
    m_oLock.Release();
    Output(text);
}

void CZOFTExtLog::Output(const char* text) {
    if (!text) return;
    size_t left = std::strlen(text);
    while (left > 0) {
        // write may take only part of the line, so the loop goes on with the rest; an error drops
        // what is left.
        ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

void CZOFTExtLog::SetLogMethodEx(ZoftLogMethodEx fn) {
    m_oLock.AcquireWR();
    m_pLogMethodEx = fn;
    m_oLock.Release();
}

}  // namespace TE

namespace {

constexpr int kLineBufSize = 513;
constexpr int kLineMax = 512;  // snprintf size: at most 511 characters and the NUL

const char* LevelName(int level) {
    switch (level) {
        case 0:
            return "ERROR";
        case 1:
            return "WARNING";
        case 2:
            return "INFO";
        case 3:
            return "DEBUG";
        default:
            return "UNKNOWN";
    }
}

// Base name of a source path: the last component, with trailing '/' removed while more than one
// character remains ("a/b/" -> "b", "/" -> "/", "b" -> "b").
void BaseName(const char* file, const char** start, int* len) {
    if (!file) {
        *start = "";
        *len = 0;
        return;
    }
    size_t end = std::strlen(file);
    while (end > 1 && file[end - 1] == '/') --end;
    size_t begin = end;
    while (begin > 0 && file[begin - 1] != '/') --begin;
    if (begin == end) begin = 0;  // only slashes left: keep the one that remains
    *start = file + begin;
    *len = static_cast<int>(end - begin);
}

}  // namespace

void ZoftLogPrintf(int level, const char* file, int line, const char* fmt, ...) {
    if (level > 2) return;
    const char* base;
    int baseLen;
    BaseName(file, &base, &baseLen);

    char buf[kLineBufSize] = {};
    int head =
        std::snprintf(buf, kLineMax, "[%s] [%s] [%.*s:%d] $ ", "ZOFT", LevelName(level), baseLen, base, line);
    if (head < 0) return;
    // snprintf returns the length the head would need, which a long file name can push past the
    // buffer. The cut head is then sent without a message, and the size passed below stays
    // positive.
    if (head < kLineMax - 1 && fmt) {
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(buf + head, static_cast<size_t>(kLineMax - head), fmt, args);
        va_end(args);
    }
    TE::s_log_impl.Output(level, "ZOFT", buf);
}
