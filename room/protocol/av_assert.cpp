/*
 * Passes the caller's position twice, as the log entry's source and inside its text, then returns
 * false.
 */
#include "room/protocol/av_assert.h"

#include "runtime/sdk/log_writer.h"

namespace korvane::av {

bool AVAssertFail(const char* file, int line) {
    VyxLog(LOG_LEVEL_ERROR, LogWriter::kTag, file, line, "AVAssertFail", "AV_ASSERT_NO_MESSAGE Failed %s(%d)",
           file, line);
    return false;
}

}  // namespace korvane::av
