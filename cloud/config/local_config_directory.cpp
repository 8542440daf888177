/*
 * Builds paths inside the log writer's directory using a fixed-size buffer. The capacity argument
 * carries the buffer size in and the text length out, and the path builder appends the file name
 * at that length.
 */
#include "cloud/config/local_config_directory.h"

#include <cstring>

#include "runtime/sdk/log_writer.h"

namespace korvane::av {

bool GetLocalConfigDirectory(char* buffer, unsigned& capacity, bool useDefault) {
    if (!buffer || capacity == 0) return false;
    LogWriter* writer = LogWriter::GetInstance();
    std::string directory = useDefault ? writer->GenDefaultLogDir() : writer->GetLogFileDir();
    if (!directory.empty() && directory.back() != '/') directory.push_back('/');
    if (directory.size() + 1 > capacity) {
        buffer[0] = '\0';
        capacity = 0;
        return false;
    }
    std::memcpy(buffer, directory.c_str(), directory.size() + 1);
    capacity = static_cast<unsigned>(directory.size());
    return true;
}

bool GetLocalConfigFilePath(const std::string& name, bool useDefault, std::string& out) {
    char buffer[kLocalConfigPathCapacity] = {};
    unsigned length = sizeof buffer;
    if (!GetLocalConfigDirectory(buffer, length, useDefault) || length == 0) return false;
    // The 1 is for the terminating zero: after a 10-character directory, a name of 245 characters
    // makes exactly 256 and passes, while 246 is refused.
    if (length + name.size() + 1 > sizeof buffer) return false;
    out.assign(buffer, length);
    out += name;
    return true;
}

}  // namespace korvane::av
