#pragma once
// The room stack's failure line: every protocol operation that fails logs
// "AV_ASSERT_NO_MESSAGE Failed <file>(<line>)" at error level and returns false.

namespace korvane::av {

// Logs the failure line for the caller's source position (filled in by the compiler); returns false,
// for `return AVAssertFail();`.
bool AVAssertFail(const char* file = __builtin_FILE(), int line = __builtin_LINE());

}  // namespace korvane::av
