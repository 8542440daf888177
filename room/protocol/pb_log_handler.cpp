/*
 * Forwards protobuf's log messages to the SDK log writer through a process-wide handler.
 */
#include "room/protocol/pb_log_handler.h"

#include <google/protobuf/stubs/logging.h>

#include <mutex>
#include <string>

#include "runtime/sdk/log_writer.h"

namespace korvane::av {

namespace {
void ProtobufLog(google::protobuf::LogLevel level, const char* file, int line, const std::string& message) {
    // Warnings drop to info and info to debug; fatal messages share the error level.
    const int sdkLevel = level >= google::protobuf::LOGLEVEL_ERROR     ? LOG_LEVEL_ERROR
                         : level == google::protobuf::LOGLEVEL_WARNING ? LOG_LEVEL_INFO
                                                                       : LOG_LEVEL_DEBUG;
    // Passing the text through %s keeps percent signs in it from being read as format specifiers.
    VyxLog(sdkLevel, "protobuf", file, line, "protobuf", "%s", message.c_str());
}
}  // namespace

void InstallProtobufLogHandler() {
    static std::once_flag once;
    std::call_once(once, [] { google::protobuf::SetLogHandler(&ProtobufLog); });
}

}  // namespace korvane::av
