#pragma once
// The report tests' view of the SDK log: the process log writer pointed at a fresh private folder,
// and the lines written since the last look.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/sdk/log_writer.h"

namespace korvane::av::testing {

class LogCapture {
public:
    LogCapture() {
        char pattern[] = "/tmp/vyx-report-test-XXXXXX";
        const char* dir = mkdtemp(pattern);
        m_dir = dir ? dir : "/tmp";
        setenv("VYX_DATA_DIR", m_dir.c_str(), 1);
        LogWriter* writer = LogWriter::GetInstance();
        writer->SetLogPath((m_dir + "/log").c_str());
        writer->SetLogLevel(LOG_LEVEL_VERBOSE, LOG_LEVEL_NONE);
        writer->EnableWriteLog(true);
        Take();
    }
    ~LogCapture() {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    // The text written since the previous call.
    std::string Take() {
        std::ifstream in(LogWriter::GetInstance()->GetLogFilePath(), std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        const std::string text = all.str();
        std::string fresh = text.size() > m_seen ? text.substr(m_seen) : std::string();
        m_seen = text.size();
        return fresh;
    }

private:
    std::string m_dir;
    size_t m_seen = 0;
};

// How many times needle occurs in text.
inline int CountOf(const std::string& text, const std::string& needle) {
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

}  // namespace korvane::av::testing
