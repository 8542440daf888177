#pragma once
// Plain file-system functions of the runtime: application directories, free space, size and copy.
#include <cstdint>

#include "runtime/base/strutf16.h"

extern "C" {

// Directory of the running executable ending in '/', or null; cached after the first success.
const char* xpio_getinstalldir(void);
// The same as xpio_getinstalldir.
const char* xpio_getappdir(void);
// The install directory with its last component replaced by "Documents/", or null; cached.
const char* xpio_getdocdir(void);
// Free bytes of the file system holding path; *total (when given) gets its size in bytes; 0 on failure.
uint64_t xpio_fsinfo(const char* path, uint64_t* total);
// Size of the file in bytes; 0 when it cannot be opened or sought.
uint64_t xpio_fsize(const char* path);
// Copies source to destination; the destination is not touched when the source cannot be opened. 1 or 0.
int xpio_copyfile(const char* source, const char* destination);

}  // extern "C"

// The same with 16-bit text paths, converted to UTF-8 first.
uint64_t xpio_fsinfo(const korvane::av::xp::strutf16& path, uint64_t* total);
uint64_t xpio_fsize(const korvane::av::xp::strutf16& path);
int xpio_copyfile(const korvane::av::xp::strutf16& source, const korvane::av::xp::strutf16& destination);
