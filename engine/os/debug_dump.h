#pragma once

#include <cstdio>
#include <string>

namespace TE {

// Debug dumps write conversation audio and packets to files. They are off unless the environment
// variable VYX_DEBUG_DUMPS is "1"; only then do debug switch files count and dump files open.

// True when the dump setting is on (read at every call).
bool ZoftDebugDumpsEnabled();

// The engine's dump folder <documents>/ZOFT_DBG_DUMP without a trailing '/', created 0700;
// empty when dumps are off or no folder can be had.
std::string ZoftDebugDumpFolder();

// True when dumps are on and the switch file at path exists.
bool ZoftDebugSwitchExists(const char* path);

// Opens a dump file at path with an fopen mode; a file it creates gets mode 0600. Null when
// dumps are off or the file cannot be opened.
FILE* ZoftOpenDumpFile(const char* path, const char* mode);

}  // namespace TE
