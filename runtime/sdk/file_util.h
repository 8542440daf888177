#pragma once
// File helpers of the SDK: wildcard names, listing matching files, guarded fopen.

#include <cstddef>
#include <cstdio>
#include <list>
#include <string>

namespace korvane::av::util {

// Whether name (name_length bytes) matches pattern (pattern_length bytes): "?" any one character,
// "*" any run of characters (also empty), others themselves (case-sensitive). No terminators needed.
bool SafeFNMatch(const char* pattern, size_t pattern_length, const char* name, size_t name_length);

// Appends to out the names (without directory) of the regular files in directory that match
// pattern, in listing order; directories and links are skipped, an unreadable directory adds nothing.
void FindFiles(std::list<std::string>& out, const std::string& directory, const std::string& pattern);

// fopen(path, mode); null without trying when path or mode is null or empty.
std::FILE* vyx_fopen(const char* path, const char* mode);

}  // namespace korvane::av::util
