/*
 * Formats a printf-style message into a 1024-byte stack buffer and writes it to stderr as one
 * line; text beyond 1023 characters is cut.
 */
#include "ptt/ptt_console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vyx::ptt {

void PttConsole(const char* format, ...) {
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    const int n = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (n < 0) return;
    const size_t length = std::strlen(line);
    std::fprintf(stderr, "%s%s", line, length > 0 && line[length - 1] == '\n' ? "" : "\n");
}

}  // namespace vyx::ptt
