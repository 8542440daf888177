#pragma once
// xp::io::CDirectory: existence, recursive creation and listing of directories. Paths are UTF-8.
#include <cstdio>

#include "runtime/base/strutf16.h"
#include "runtime/base/strutf8.h"
#include "runtime/base/xpstl_vector.h"

namespace korvane::av::xp::io {

class CDirectory {
public:
    // Listing flags.
    enum { ListFiles = 1, ListDirs = 2, ListHidden = 4 };

    CDirectory() = default;
    CDirectory(const CDirectory&) = delete;
    CDirectory& operator=(const CDirectory&) = delete;
    ~CDirectory();

    static bool IsExisted(const char* path);
    // Creates the directory and missing parents; true only when this call created the last one.
    static bool Create(const char* path);
    // True when the directory can be opened.
    static bool IsDir(const char* path);
    // A copy of the path (empty for null or empty); nothing is expanded.
    static strutf8 ExpandDir(const char* path);
    // Appends "dir/name" paths under path (depth-first; max_depth <= 0 never stops), then sorts out
    // ascending by bytes. Flags: 1 files, 2 directories, 4 names starting with '.'.
    static bool List(const char* path, xpstl::vector<strutf8>& out, int max_depth, int flags);

    // Opens path with fopen like CFile::Open and stores it with '\' turned into '/'.
    bool Open(const char* path, const char* mode);
    // The same with 16-bit text paths (converted to UTF-8 first).
    static bool IsExisted(const strutf16& path);
    static bool Create(const strutf16& path);
    static bool IsDir(const strutf16& path);
    static strutf8 ExpandDir(const strutf16& path);
    static bool List(const strutf16& path, xpstl::vector<strutf8>& out, int max_depth, int flags);
    bool Open(const strutf16& path, const char* mode);
    const strutf16& GetFolderName() const { return name_; }

private:
    FILE* stream_ = nullptr;
    strutf16 name_;
};

}  // namespace korvane::av::xp::io
