#pragma once
// Routes the protobuf library's own log lines (parse failures such as missing required fields) into
// the SDK's log writer instead of standard error.
namespace korvane::av {

// Installs the handler once per process; later calls do nothing.
void InstallProtobufLogHandler();

}  // namespace korvane::av
