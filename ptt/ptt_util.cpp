/*
 * Checks a voice file before use, makes random names and removes files. File system errors are
 * taken as std::error_code values and end as false or a log line, not as exceptions. The methods
 * keep no state between calls.
 */
#include "ptt/ptt_util.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "runtime/sdk/log_writer.h"

namespace vyx::ptt {

bool PTTUtil::PathFileExit(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) return false;
    if (std::filesystem::is_directory(status)) {
        VYX_LOGE("VYX", "[KEVPTT] upload filePath:%s is directory...", path.c_str());
        return false;
    }
    const auto size = std::filesystem::file_size(path, ec);
    return !ec && size > 0;
}

bool PTTUtil::GenerateUUID(char* buffer, size_t size) {
    if (!buffer || size == 0) return false;
    // Version 4 UUID from the system's random source.
    unsigned char bytes[16];
    std::ifstream random("/dev/urandom", std::ios::binary);
    if (!random.read(reinterpret_cast<char*>(bytes), sizeof bytes)) return false;
    // Sets the version digit to 4 and, on the next line, the variant digit to 8, 9, A or B: a byte
    // 6 of 0xC7 becomes 0x47.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    // A size of 37 holds the whole text; a size of 10 keeps 9 characters and the terminator.
    const size_t length = std::min(std::strlen(text), size - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    VYX_LOGI("VYX", "GenerateUUID  %s", buffer);
    return true;
}

void PTTUtil::DeleteInternal(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    // remove returns false without an error when the file vanished after the check above; that is
    // not logged.
    if (!std::filesystem::remove(path, ec) && ec)
        VYX_LOGE("VYX", "delete error:%s code:%d %s", path.c_str(), ec.value(), ec.message().c_str());
}

}  // namespace vyx::ptt
