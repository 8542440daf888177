#include "runtime/sdk/file_util.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

namespace korvane::av::util {

bool SafeFNMatch(const char* pattern, size_t pattern_length, const char* name, size_t name_length) {
    if (pattern_length == 0 && name_length == 0) return true;
    size_t i = 0;
    for (; i < pattern_length; ++i) {
        if (i >= name_length) {
            // The name is used up: only a final "*" may still match (the empty run).
            return i + 1 == pattern_length && pattern[i] == '*';
        }
        if (pattern[i] == '?' || pattern[i] == name[i]) continue;
        if (pattern[i] != '*') return false;
        if (i + 1 == pattern_length) return true;
        // Try the rest of the pattern against every remaining suffix of the name.
        for (size_t start = i; start < name_length; ++start) {
            if (SafeFNMatch(pattern + i + 1, pattern_length - i - 1, name + start, name_length - start))
                return true;
        }
        return false;
    }
    return i == name_length;
}

void FindFiles(std::list<std::string>& out, const std::string& directory, const std::string& pattern) {
    std::string dir = directory;
    if (dir.empty() || (dir.back() != '/' && dir.back() != '\\')) dir += '/';
    std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), &::closedir);
    if (!handle) return;
    while (const dirent* entry = ::readdir(handle.get())) {
        const std::string name = entry->d_name;
        struct stat info {};
        // lstat so that a link to a regular file counts as a link and is skipped.
        if (::lstat((dir + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (SafeFNMatch(pattern.data(), pattern.size(), name.data(), name.size())) out.push_back(name);
    }
}

std::FILE* vyx_fopen(const char* path, const char* mode) {
    if (!path || !*path || !mode || !*mode) return nullptr;
    return std::fopen(path, mode);
}

}  // namespace korvane::av::util
