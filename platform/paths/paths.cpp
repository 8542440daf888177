/*
 * Works out the data folder from the environment, creates directory chains and finds the
 * executable's folder through /proc; the three functions share no state.
 */
#include "platform/paths/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vyx::platform {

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

bool CreatePrivateDirectories(const std::string& path) {
    if (path.empty()) return false;
    // Every prefix ending before a separator (after the first character), then the whole path.
    for (size_t i = 1; i <= path.size(); ++i) {
        // For /a/b the loop gets past this at i = 2 and i = 4, creating /a and then /a/b.
        if (i < path.size() && path[i] != '/') continue;
        const std::string part = path.substr(0, i);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    // mkdir gives EEXIST for a plain file as well, so only this check proves a directory.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string ExecutableDir() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return {};
    // readlink adds no terminating zero, so the length comes from n.
    std::string path(buf, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace vyx::platform
