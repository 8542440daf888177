#pragma once

#include "engine/os/qt_eng_err_str.h"
#include "engine/os/qt_result.h"
#include "engine/os/zoft_log.h"

namespace TE {

// Logs a graph operation's non-zero result with its text; returns the result unchanged.
inline int LogGraphResult(int result, const char* file, int line, const char* fmt) {
    if (result != 0) ZoftLogPrintf(0, file, line, fmt, QTEngErrStr(result));
    return result;
}

}  // namespace TE
