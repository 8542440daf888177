#pragma once
// File helpers of voice messages.

#include <cstddef>
#include <string>

namespace vyx::ptt {

class PTTUtil {
public:
    // True when path exists, is not a directory and holds more than 0 bytes.
    static bool PathFileExit(const std::string& path);
    // Writes a new random UUID (36 upper-case characters, 8-4-4-4-12) into buffer, cut to size - 1
    // characters and terminated; false when no text could be made or the buffer is unusable.
    static bool GenerateUUID(char* buffer, size_t size);
    // Removes the file when it exists (a failure is logged).
    static void DeleteInternal(const std::string& path);
};

}  // namespace vyx::ptt
