#pragma once
// Test helper: sends the lines of the process log writer to a fresh private folder and reads them
// back, whole or as what was written since the last look.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/sdk/log_writer.h"

namespace korvane::av::testing {

class SdkLogCapture {
public:
    SdkLogCapture() {
        char pattern[] = "/tmp/vyx-log-test-XXXXXX";
        const char* dir = mkdtemp(pattern);
        m_dir = dir ? dir : std::filesystem::temp_directory_path().string();
        LogWriter* writer = LogWriter::GetInstance();
        writer->SetLogPath(m_dir.c_str());
        writer->SetLogLevel(LOG_LEVEL_VERBOSE, LOG_LEVEL_NONE);
        writer->EnableWriteLog(true);
        m_seen = Text().size();
    }
    ~SdkLogCapture() {
        LogWriter::GetInstance()->EnableWriteLog(false);
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    // Everything written since the capture began (the writer's start line included).
    std::string Text() const {
        std::ifstream in(LogWriter::GetInstance()->GetLogFilePath(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // What was written since the previous Take (or since the capture began).
    std::string Take() {
        const std::string all = Text();
        std::string fresh = all.size() > m_seen ? all.substr(m_seen) : std::string();
        m_seen = all.size();
        return fresh;
    }
    // Occurrences of text in the log so far.
    int Count(const std::string& text) const { return CountOf(Text(), text); }

    // Occurrences of needle in text.
    static int CountOf(const std::string& text, const std::string& needle) {
        int n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    }

private:
    std::string m_dir;
    size_t m_seen = 0;
};

}  // namespace korvane::av::testing
