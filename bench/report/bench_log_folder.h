#pragma once
// The report benchmarks' data folder: a fresh temporary folder holding the SDK's data and log files,
// with the log writer writing there as it does in the SDK. One per process, removed at exit.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "runtime/sdk/log_writer.h"

namespace vyx::bench {

struct LogFolder {
    LogFolder() {
        char pattern[] = "/tmp/vyx-report-bench-XXXXXX";
        const char* made = mkdtemp(pattern);
        dir = made ? made : "/tmp";
        setenv("VYX_DATA_DIR", dir.c_str(), 1);
        LogWriter* writer = LogWriter::GetInstance();
        writer->SetLogPath(dir.c_str());
        writer->SetLogLevel(LOG_LEVEL_INFO, LOG_LEVEL_NONE);
        writer->EnableWriteLog(true);
    }
    ~LogFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string dir;
};

// The process's folder, made on first use.
inline LogFolder& ReportLogFolder() {
    static LogFolder folder;
    return folder;
}

}  // namespace vyx::bench
