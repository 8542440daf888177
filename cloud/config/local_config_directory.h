#pragma once
// The local configuration directory: where the local override files, the role configuration's cache
// and the network emulator's file live.

#include <string>

namespace korvane::av {

// Size of the buffers callers keep a configuration path in (bytes, terminating zero included).
constexpr unsigned kLocalConfigPathCapacity = 256;

// Writes the directory with a trailing "/" and a terminating zero into buffer (capacity bytes) and
// sets capacity to its length: the log writer's default directory when useDefault is set, else the
// log directory in use. An empty directory writes "" (length 0). False, with buffer holding "", when
// the text and its zero do not fit.
bool GetLocalConfigDirectory(char* buffer, unsigned& capacity, bool useDefault);

// The directory's path of file name into out; false when the directory is empty or the whole path
// does not fit the 256-byte path buffer.
bool GetLocalConfigFilePath(const std::string& name, bool useDefault, std::string& out);

}  // namespace korvane::av
