/*
 * Builds file paths for the engine by choosing a directory for the requested kind, creating it
 * where needed, and joining the name into the caller's buffer. An empty directory string is the
 * internal failure signal, which GetFullPath turns into null.
 */
#include "engine/os/full_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "engine/os/debug_dump.h"
#include "platform/paths/paths.h"

namespace TE {

namespace {

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string DirectoryOf(unsigned kind) {
    switch (kind) {
        case FULL_PATH_RESOURCES:
            return vyx::platform::ExecutableDir();
        case FULL_PATH_DEBUG_DUMP: {
            if (!ZoftDebugDumpsEnabled()) return {};
            std::string docs = vyx::platform::DocumentsDir();
            if (docs.empty()) return {};
            std::string dump = docs + "/ZOFT_DBG_DUMP";
            if (vyx::platform::CreatePrivateDirectories(dump)) return dump;
            // If the dump subfolder cannot be made, dumps go straight into the documents
            // directory, provided that exists.
            return IsDirectory(docs) ? docs : std::string();
        }
        case FULL_PATH_DOCUMENTS: {
            if (!ZoftDebugDumpsEnabled()) return {};
            std::string docs = vyx::platform::DocumentsDir();
            return vyx::platform::CreatePrivateDirectories(docs) ? docs : std::string();
        }
        default:
            return {};
    }
}

}  // namespace

char* GetFullPath(unsigned kind, const char* name, char* out, int outLen) {
    if (!out) return nullptr;
    // Cleared before any other check, so later failures leave an empty string.
    if (outLen > 0) out[0] = '\0';
    if (!name) return nullptr;
    std::string dir = DirectoryOf(kind);
    if (dir.empty()) return nullptr;
    std::string full = dir + "/" + name;
    // The sign test must precede the cast, which would turn a negative length into a huge size.
    // "/d/a.pcm" has 8 characters and needs outLen of at least 9.
    if (outLen <= 0 || full.size() + 1 > static_cast<size_t>(outLen)) return nullptr;
    std::memcpy(out, full.c_str(), full.size() + 1);
    return out;
}

}  // namespace TE
