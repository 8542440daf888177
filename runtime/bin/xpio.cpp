/*
 * Answers directory, free-space and file-size queries and copies files, reporting failure as null
 * or 0. The two directory strings are built on demand into static buffers under one mutex, and
 * callers get pointers into those buffers, so they must not free them. The document directory is
 * derived from the install directory, so it fails whenever that one does. The 16-bit overloads
 * convert their paths and forward to the char versions, which hold the actual logic.
 */
#include "runtime/bin/xpio.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/paths/paths.h"
#include "runtime/base/strutf8.h"
#include "runtime/base/xp_syslog.h"

namespace {

std::mutex g_dirMutex;
// An empty first character means not computed yet. A failed lookup leaves it empty, so the next
// call tries again.
char g_installDir[1024];
char g_docDir[1024];

struct FileCloser {
    void operator()(FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

}  // namespace

extern "C" {

const char* xpio_getinstalldir(void) {
    std::lock_guard<std::mutex> lock(g_dirMutex);
    if (g_installDir[0] != 0) return g_installDir;
    std::string dir = vyx::platform::ExecutableDir();
    if (dir.empty()) return nullptr;
    if (dir.back() != '/') dir += '/';
    // The buffer also needs the terminating zero, so the longest path that fits has 1023
    // characters.
    if (dir.size() >= sizeof g_installDir) return nullptr;
    std::memcpy(g_installDir, dir.c_str(), dir.size() + 1);
    return g_installDir;
}

const char* xpio_getappdir(void) {
    return xpio_getinstalldir();
}

const char* xpio_getdocdir(void) {
    // Runs before the lock is taken, because the callee locks the same non-recursive mutex.
    const char* install = xpio_getinstalldir();
    if (install == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(g_dirMutex);
    if (g_docDir[0] != 0) return g_docDir;
    std::string dir(install);
    // Without its final slash "/opt/app/bin/" becomes "/opt/app/bin", so the search below finds
    // the slash before "bin" and the result is "/opt/app/Documents/".
    dir.pop_back();
    size_t slash = dir.rfind('/');
    dir = (slash == std::string::npos ? std::string() : dir.substr(0, slash + 1)) + "Documents/";
    if (dir.size() >= sizeof g_docDir) return nullptr;
    std::memcpy(g_docDir, dir.c_str(), dir.size() + 1);
    return g_docDir;
}

uint64_t xpio_fsinfo(const char* path, uint64_t* total) {
    if (path == nullptr) {
        xpsyslog(1, "xpfile", __LINE__, "fsinfo illegal argument!");
        return 0;
    }
    struct statfs fs {};
    if (statfs(path, &fs) != 0) return 0;
    // Widened before multiplying, so the product is computed in 64 bits.
    if (total != nullptr) *total = uint64_t(fs.f_bsize) * fs.f_blocks;
    return uint64_t(fs.f_bsize) * fs.f_bfree;
}

uint64_t xpio_fsize(const char* path) {
    if (path == nullptr) return 0;
    FilePtr f(std::fopen(path, "rb"));
    if (!f || fseeko(f.get(), 0, SEEK_END) != 0) return 0;
    off_t pos = ftello(f.get());
    // An empty file also gives 0, so callers cannot tell it from a failure.
    return pos < 0 ? 0 : uint64_t(pos);
}

int xpio_copyfile(const char* source, const char* destination) {
    if (source == nullptr || destination == nullptr) return 0;
    // The source is opened first, so a missing source leaves the destination as it was.
    FilePtr in(std::fopen(source, "rb"));
    if (!in) return 0;
    // Opening the destination for writing would truncate a source that is the same file.
    struct stat from {
    }, to{};
    if (fstat(fileno(in.get()), &from) == 0 && stat(destination, &to) == 0 && from.st_dev == to.st_dev &&
        from.st_ino == to.st_ino) {
        // The same device and inode mean the file already holds its own content, which counts as a
        // successful copy.
        return 1;
    }
    FilePtr out(std::fopen(destination, "wb"));
    if (!out) return 0;
    if (fseeko(in.get(), 0, SEEK_END) != 0) return 0;
    off_t size = ftello(in.get());
    if (size < 0 || fseeko(in.get(), 0, SEEK_SET) != 0) return 0;
    constexpr size_t kChunk = 512000;
    std::vector<char> buf(kChunk);
    uint64_t done = 0;
    while (done < uint64_t(size)) {
        // A file of 1200000 bytes goes in chunks of 512000, 512000 and 176000. The size was fixed
        // beforehand, so a source that shrinks meanwhile gives a short read and 0.
        size_t want = size_t(std::min<uint64_t>(kChunk, uint64_t(size) - done));
        if (std::fread(buf.data(), 1, want, in.get()) != want) return 0;
        if (std::fwrite(buf.data(), 1, want, out.get()) != want) return 0;
        done += want;
    }
    // Flushing here turns a late write error into a result of 0; the closer ignores what fclose
    // returns.
    return std::fflush(out.get()) == 0 ? 1 : 0;
}

}  // extern "C"

uint64_t xpio_fsinfo(const korvane::av::xp::strutf16& path, uint64_t* total) {
    return xpio_fsinfo(korvane::av::xp::strutf8(path).c_str(), total);
}

uint64_t xpio_fsize(const korvane::av::xp::strutf16& path) {
    return xpio_fsize(korvane::av::xp::strutf8(path).c_str());
}

int xpio_copyfile(const korvane::av::xp::strutf16& source, const korvane::av::xp::strutf16& destination) {
    return xpio_copyfile(korvane::av::xp::strutf8(source).c_str(),
                         korvane::av::xp::strutf8(destination).c_str());
}
