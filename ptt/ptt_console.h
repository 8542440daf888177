#pragma once
// Console lines of the voice-message code: diagnostic lines that go to the process's standard error
// instead of the SDK log file.

namespace vyx::ptt {

// Formats one line to standard error (a newline is added when the text lacks one).
void PttConsole(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vyx::ptt
