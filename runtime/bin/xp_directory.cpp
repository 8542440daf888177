/*
 * Checks, creates and lists directories through the POSIX calls, with CFile's existence test and
 * OpenStream behind it. Creation works from the path's end back to the first existing parent and
 * makes directories on the way out. Listing walks the tree recursively into one shared vector,
 * which is sorted once after the walk ends. The 16-bit overloads convert the path and call their
 * UTF-8 counterparts.
 */
#include "runtime/bin/xp_directory.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "runtime/base/xp_syslog.h"
#include "runtime/bin/xp_file.h"

namespace korvane::av::xp::io {
namespace {

constexpr int kTypeDir = 4;   // the directory bit of a dirent type
constexpr int kTypeFile = 8;  // the regular-file bit (symbolic links have it too)

// Some file systems leave the entry type unknown: ask stat for it.
int EntryType(const dirent* e, const std::string& full) {
    if (e->d_type != DT_UNKNOWN) return e->d_type;
    // stat follows symbolic links, so here a link gets the type of its target. A failing stat
    // leaves DT_UNKNOWN, which ListInto logs and skips.
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0) return DT_UNKNOWN;
    if (S_ISDIR(st.st_mode)) return DT_DIR;
    if (S_ISREG(st.st_mode)) return DT_REG;
    return DT_UNKNOWN;
}

bool ListInto(const std::string& dir, xpstl::vector<strutf8>& out, int depth, int max_depth, int flags) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        xpsyslog(1, "xpfile", __LINE__, "opendir fail. sPath:%s, errno:%d", dir.c_str(), errno);
        return false;
    }
    while (dirent* e = readdir(d)) {
        std::string full = dir + "/" + e->d_name;
        bool hidden = e->d_name[0] == '.';
        int type = EntryType(e, full);
        if (type & kTypeDir) {
            // These two must be skipped before the flags are looked at: with ListHidden set,
            // entering "." would list the same directory again and again.
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            // Without ListHidden a hidden directory is not entered either, so visible names below
            // it are left out too.
            if ((flags & CDirectory::ListHidden) || !hidden) {
                if (flags & CDirectory::ListDirs) out.Add(strutf8(full.c_str()));
                // The first level has depth 0, so max_depth 1 lists only direct entries and 2 goes
                // one level down. The result is ignored: a subdirectory that cannot be opened is
                // logged and the walk goes on.
                if (max_depth <= 0 || depth + 1 != max_depth)
                    ListInto(full, out, depth + 1, max_depth, flags);
            }
        } else if (type & kTypeFile) {
            if ((flags & CDirectory::ListFiles) && ((flags & CDirectory::ListHidden) || !hidden)) {
                out.Add(strutf8(full.c_str()));
            }
        } else {
            xpsyslog(2, "xpfile", __LINE__, "ignore file:%s, type:%d", full.c_str(), type);
        }
    }
    closedir(d);
    return true;
}

}  // namespace

// The class has no close method, so a stream once opened stays until here and a second Open on the
// same object is refused by OpenStream.
CDirectory::~CDirectory() {
    if (stream_ != nullptr) std::fclose(stream_);
}

// Only existence counts, so a plain file passes too.
bool CDirectory::IsExisted(const char* path) {
    return CFile::IsExisted(path);
}

bool CDirectory::Create(const char* path) {
    if (path == nullptr) {
        xpsyslog(1, "xpfile", __LINE__, "illegal agurment!");
        return false;
    }
    std::string p(path);
    // Trailing separators are passed over first: for "a/b/" the last name is "b" and the parent
    // "a", not "a/b".
    size_t end = p.find_last_not_of("/\\");
    if (end != std::string::npos) {
        size_t sep = p.find_last_of("/\\", end);
        // A separator at position 0 means the parent is the root, which needs no creating.
        if (sep != std::string::npos && sep != 0) {
            std::string parent = p.substr(0, sep);
            // Create returns false for an existing path, so existence has to be tested first;
            // otherwise a parent already there would count as a failure.
            if (!IsExisted(parent.c_str()) && !Create(parent.c_str())) {
                xpsyslog(2, "xpfile", __LINE__, "failed to create path [%s]!", parent.c_str());
                return false;
            }
        }
    }
    if (IsExisted(path)) {
        xpsyslog(2, "xpfile", __LINE__, "path [%s] is aready existed!", path);
        return false;
    }
    // The process umask still takes bits away from 0777.
    return mkdir(path, 0777) == 0;
}

bool CDirectory::IsDir(const char* path) {
    DIR* d = path == nullptr ? nullptr : opendir(path);
    if (d == nullptr) {
        xpsyslog(1, "xpfile", __LINE__, "opendir fail. sPath:%s, errno:%d", path ? path : "", errno);
        return false;
    }
    closedir(d);
    return true;
}

strutf8 CDirectory::ExpandDir(const char* path) {
    if (path == nullptr || *path == 0) return strutf8();
    return strutf8(path);
}

bool CDirectory::List(const char* path, xpstl::vector<strutf8>& out, int max_depth, int flags) {
    if (path == nullptr || *path == 0) return false;
    if (!ListInto(path, out, 0, max_depth, flags)) return false;
    strutf8* first = out.data();
    // The sort covers the whole vector, including entries the caller had in it before. It makes
    // the order independent of the one readdir gives.
    std::sort(first, first + out.size(),
              [](const strutf8& a, const strutf8& b) { return std::strcmp(a.c_str(), b.c_str()) < 0; });
    return true;
}

bool CDirectory::Open(const char* path, const char* mode) {
    return OpenStream(path, mode, "failed to open folder [%s]!", stream_, name_);
}

bool CDirectory::IsExisted(const strutf16& path) {
    return IsExisted(strutf8(path).c_str());
}
bool CDirectory::Create(const strutf16& path) {
    return Create(strutf8(path).c_str());
}
bool CDirectory::IsDir(const strutf16& path) {
    return IsDir(strutf8(path).c_str());
}
strutf8 CDirectory::ExpandDir(const strutf16& path) {
    return ExpandDir(strutf8(path).c_str());
}
bool CDirectory::List(const strutf16& path, xpstl::vector<strutf8>& out, int max_depth, int flags) {
    return List(strutf8(path).c_str(), out, max_depth, flags);
}
bool CDirectory::Open(const strutf16& path, const char* mode) {
    return Open(strutf8(path).c_str(), mode);
}

}  // namespace korvane::av::xp::io
