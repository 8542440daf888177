#pragma once
// The records of the log reporters: a requested upload, a pushed level window, and the S3 variant's
// upload target (used for both).
#include <cstdint>
#include <string>

namespace korvane::av {

// One requested upload (times in seconds).
struct LogParamJson {
    uint32_t start = 0;
    uint32_t end = 0;
    std::string seq;
    std::string host;
    std::string authorization;
    std::string path;
};

// One pushed level window; start and end already shifted by the zone offset (seconds).
struct LogColourParamJson {
    uint32_t start = 0;
    uint32_t end = 0;
    std::string seq;
    std::string host;
    std::string authorization;
    std::string path;
    std::string logLevel;         // the window's file level name
    std::string defaultLogLevel;  // the file level name to fall back to
};

// One upload target of the S3 variant: a plain upload or a level window (times in seconds, shifted
// and cut to 32 bits unsigned).
struct LogParamJsonForS3 {
    int64_t start = 0;
    int64_t end = 0;
    std::string region;
    std::string url;
    std::string host;
    std::string signature;  // the PUT's Authorization value
    std::string date;       // the PUT's x-amz-date value
    std::string logLevel;   // a level name, or kPlainUploadLevel
    std::string defaultLogLevel;
    std::string seq;
};

// The logLevel value of the S3 variant's plain upload.
inline constexpr const char* kPlainUploadLevel = "LOG_LEVEL_NON-STANING";

}  // namespace korvane::av
