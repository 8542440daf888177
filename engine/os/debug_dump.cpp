/*
 * Gates debug dumps behind one environment variable and builds the dump folder's path.
 */
#include "engine/os/debug_dump.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "engine/os/full_path.h"
#include "engine/os/sys_file.h"

namespace TE {

bool ZoftDebugDumpsEnabled() {
    const char* value = std::getenv("VYX_DEBUG_DUMPS");
    return value && std::strcmp(value, "1") == 0;
}

std::string ZoftDebugDumpFolder() {
    char path[4096];
    if (!GetFullPath(FULL_PATH_DEBUG_DUMP, "", path, sizeof(path))) return {};
    // Trailing slashes are stripped below, but a lone "/" is kept so that the root does not become
    // an empty string.
    std::string folder(path);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

bool ZoftDebugSwitchExists(const char* path) {
    // The setting is tested first, so with dumps off the path is not looked up.
    return path && ZoftDebugDumpsEnabled() && ::access(path, F_OK) == 0;
}

FILE* ZoftOpenDumpFile(const char* path, const char* mode) {
    if (!ZoftDebugDumpsEnabled()) return nullptr;
    return SysFileOpenPrivate(path, mode);
}

}  // namespace TE
