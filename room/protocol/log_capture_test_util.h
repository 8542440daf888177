#pragma once
// Test helper of the room protocol tests: sends lines of the process log writer to a fresh file and
// reads them back.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/sdk/log_writer.h"

namespace korvane::av::testing {

class LogCapture {
public:
    LogCapture() {
        m_dir = std::filesystem::temp_directory_path() / ("vyx_job_test_" + std::to_string(getpid()));
        LogWriter* writer = LogWriter::GetInstance();
        writer->SetLogPath(m_dir.c_str());
        writer->SetLogLevel(LOG_LEVEL_VERBOSE, LOG_LEVEL_NONE);
        writer->EnableWriteLog(true);
    }
    ~LogCapture() {
        LogWriter::GetInstance()->EnableWriteLog(false);
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    std::string Text() const {
        std::ifstream in(LogWriter::GetInstance()->GetLogFilePath());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Occurrences of text in the log so far.
    int Count(const std::string& text) const {
        const std::string all = Text();
        int n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }

private:
    std::filesystem::path m_dir;
};

}  // namespace korvane::av::testing
