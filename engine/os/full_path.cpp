#include "engine/os/full_path.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/os/debug_dump.h"

namespace TE {

namespace {

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates every missing directory along path with mode 0700.
bool MakeDirs(const std::string& path) {
    if (path.empty()) return false;
    for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
        std::string part = path.substr(0, pos);
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (pos == std::string::npos) break;
    }
    return IsDirectory(path);
}

std::string DocumentsDir() {
    if (const char* dir = std::getenv("VYX_DATA_DIR"); dir && dir[0]) return dir;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        return std::string(xdg) + "/vyx";
    const char* home = std::getenv("HOME");
    if (!home || !home[0]) {
        const passwd* pw = ::getpwuid(::getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !home[0]) return {};
    return std::string(home) + "/.local/share/vyx";
}

std::string ExecutableDir() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string DirectoryOf(unsigned kind) {
    switch (kind) {
        case FULL_PATH_RESOURCES:
            return ExecutableDir();
        case FULL_PATH_DEBUG_DUMP: {
            if (!ZoftDebugDumpsEnabled()) return {};
            std::string docs = DocumentsDir();
            if (docs.empty()) return {};
            std::string dump = docs + "/ZOFT_DBG_DUMP";
            if (MakeDirs(dump)) return dump;
            return IsDirectory(docs) ? docs : std::string();
        }
        case FULL_PATH_DOCUMENTS: {
            if (!ZoftDebugDumpsEnabled()) return {};
            std::string docs = DocumentsDir();
            return MakeDirs(docs) ? docs : std::string();
        }
        default:
            return {};
    }
}

}  // namespace

char* GetFullPath(unsigned kind, const char* name, char* out, int outLen) {
    if (!out) return nullptr;
    if (outLen > 0) out[0] = '\0';
    if (!name) return nullptr;
    std::string dir = DirectoryOf(kind);
    if (dir.empty()) return nullptr;
    std::string full = dir + "/" + name;
    if (outLen <= 0 || full.size() + 1 > static_cast<size_t>(outLen)) return nullptr;
    std::memcpy(out, full.c_str(), full.size() + 1);
    return out;
}

}  // namespace TE
