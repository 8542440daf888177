/*
 * Wraps a stdio stream in an object that owns it, and adds path helpers that need no open file.
 * Open, Attach, Detach and Close change which stream is held, and the operations on it first go
 * through CheckOpen, which logs and refuses when there is none. OpenStream is shared with
 * CDirectory, so both open and record names by the same rules. The 16-bit overloads convert to
 * UTF-8 and forward.
 */
#include "runtime/bin/xp_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "runtime/base/xp_syslog.h"

namespace korvane::av::xp::io {
namespace {

// Upper limit for one fread or fwrite call; the loops in Read and Write split longer requests.
constexpr uint64_t kMaxPiece = 0x7FFFFFFF;

const char* LastSeparator(const char* path) {
    const char* a = std::strrchr(path, '/');
    const char* b = std::strrchr(path, '\\');
    // The higher address is the later separator: in "a\b/c.txt" the '/' at index 3 wins over the
    // '\' at index 1.
    return a > b ? a : b;
}

}  // namespace

CFile::~CFile() {
    Close();
}

bool CFile::CheckOpen() const {
    if (stream_ != nullptr) return true;
    xpsyslog(1, "xpfile", __LINE__, "illegal operating!");
    return false;
}

bool OpenStream(const char* path, const char* mode, const char* fail_format, FILE*& stream, strutf16& name) {
    if (path == nullptr || mode == nullptr) {
        xpsyslog(1, "xpfile", __LINE__, "illegal agurment!");
        return false;
    }
    if (stream != nullptr) {
        xpsyslog(2, "xpfile", __LINE__, "CFile object is under used!");
        return false;
    }
    // fopen gets the path as given; only the stored name has its separators changed. On failure
    // stream is null again, so the object can be opened later, and name keeps its former value.
    stream = std::fopen(path, mode);
    if (stream == nullptr) {
        xpsyslog(4, "xpfile", __LINE__, fail_format, path);
        return false;
    }
    std::string stored(path);
    std::replace(stored.begin(), stored.end(), '\\', '/');
    name = stored.c_str();
    return true;
}

bool CFile::Open(const char* path, const char* mode) {
    return OpenStream(path, mode, "failed to open file[%s]!", stream_, name_);
}

void CFile::Close() {
    if (stream_ != nullptr) std::fclose(stream_);
    // Clearing the pointer lets Close and the destructor run again without closing the stream
    // twice. The stored name is kept.
    stream_ = nullptr;
}

void CFile::Attach(FILE* stream) {
    // The current stream is closed first, so the argument must not be the stream already held.
    // From here on this object closes the new one, while the stored name stays as it was.
    Close();
    stream_ = stream;
}

FILE* CFile::Detach() {
    FILE* f = stream_;
    stream_ = nullptr;
    return f;
}

bool CFile::Seek(int64_t offset, eSeekWhence whence) {
    if (!CheckOpen()) return false;
    // The enum value goes straight to fseeko, so its members must keep the values of SEEK_SET,
    // SEEK_CUR and SEEK_END.
    return fseeko(stream_, off_t(offset), int(whence)) == 0;
}

int64_t CFile::GetPos() {
    if (!CheckOpen()) return -1;
    return int64_t(ftello(stream_));
}

int64_t CFile::GetSize() {
    if (!CheckOpen()) return -1;
    // The size is found by seeking to the end, so the position is saved here and put back
    // afterwards. Seeking also writes out buffered data, so bytes not yet flushed are counted.
    off_t pos = ftello(stream_);
    if (pos < 0 || fseeko(stream_, 0, SEEK_END) != 0) return -1;
    off_t end = ftello(stream_);
    if (fseeko(stream_, pos, SEEK_SET) != 0) return -1;
    return int64_t(end);
}

bool CFile::SetSize(int64_t size) {
    if (!CheckOpen()) return false;
    if (GetSize() == size) return true;
    // Buffered bytes must reach the file before the cut; written later, they could make it grow
    // again. The stream position is not moved, so it may lie beyond the new end.
    std::fflush(stream_);
    return ftruncate(fileno(stream_), off_t(size)) == 0;
}

bool CFile::Flush() {
    if (!CheckOpen()) return false;
    return std::fflush(stream_) == 0;
}

int64_t CFile::Read(void* buffer, uint64_t length) {
    if (!CheckOpen()) return -1;
    uint64_t done = 0;
    auto* p = static_cast<char*>(buffer);
    while (done < length) {
        size_t piece = size_t(std::min(kMaxPiece, length - done));
        size_t got = std::fread(p + done, 1, piece, stream_);
        // End of file and a read error both end the loop, so a count below length does not tell
        // which one occurred.
        if (got == 0) break;
        done += got;
    }
    return int64_t(done);
}

int64_t CFile::Write(const void* data, uint64_t length) {
    if (!CheckOpen()) return -1;
    uint64_t done = 0;
    auto* p = static_cast<const char*>(data);
    while (done < length) {
        size_t piece = size_t(std::min(kMaxPiece, length - done));
        size_t put = std::fwrite(p + done, 1, piece, stream_);
        if (put == 0) break;
        done += put;
    }
    return int64_t(done);
}

int64_t CFile::Read(strutf8& text, uint64_t length) {
    if (!CheckOpen()) return -1;
    char buf[1024];
    uint64_t done = 0;
    while (done < length) {
        // Only the bytes really read are appended, in pieces of at most 1024: 2500 bytes arrive as
        // 1024, 1024 and 452.
        size_t got = std::fread(buf, 1, size_t(std::min<uint64_t>(sizeof buf, length - done)), stream_);
        if (got == 0) break;
        text.append(buf, uint32_t(got));
        done += got;
    }
    return int64_t(done);
}

strutf16 CFile::GetFolderName() const {
    const unsigned short* p = name_.data();
    int last = -1;
    for (uint32_t i = 0; p != nullptr && i < name_.length(); ++i) {
        if (p[i] == '/' || p[i] == '\\') last = int(i);
    }
    // Index 0 is treated like no separator, so "/x" gives an empty folder, as in the static
    // version. For "/tmp/f" the last separator is at 4 and the result is "/tmp".
    if (last <= 0) return strutf16();
    return strutf16(p, uint32_t(last));
}

strutf8 CFile::GetFileName(const char* path) {
    if (path == nullptr) return strutf8();
    const char* sep = LastSeparator(path);
    // A path that ends in a separator gives an empty name.
    return strutf8(sep == nullptr ? path : sep + 1);
}

strutf8 CFile::GetFolderName(const char* path) {
    if (path == nullptr) return strutf8();
    const char* sep = LastSeparator(path);
    if (sep == nullptr || sep == path) return strutf8();
    return strutf8(path, uint32_t(sep - path));
}

bool CFile::Stat(const char* path, struct stat* info) {
    return path != nullptr && info != nullptr && ::stat(path, info) == 0;
}

bool CFile::IsExisted(const char* path) {
    if (path == nullptr) return false;
    // errno is looked at only after access has failed. Other failures, such as a denied search
    // permission on a parent, count as existing.
    return !(access(path, F_OK) != 0 && errno == ENOENT);
}

bool CFile::Move(const char* from, const char* to) {
    // rename replaces an existing destination file and fails between different file systems.
    return from != nullptr && to != nullptr && std::rename(from, to) == 0;
}

bool CFile::Remove(const char* path) {
    // std::remove also deletes a directory, provided it is empty.
    return path != nullptr && std::remove(path) == 0;
}

bool CFile::Open(const strutf16& path, const char* mode) {
    return Open(strutf8(path).c_str(), mode);
}
strutf8 CFile::GetFileName(const strutf16& path) {
    return GetFileName(strutf8(path).c_str());
}
strutf8 CFile::GetFolderName(const strutf16& path) {
    return GetFolderName(strutf8(path).c_str());
}
bool CFile::Stat(const strutf16& path, struct stat* info) {
    return Stat(strutf8(path).c_str(), info);
}
bool CFile::IsExisted(const strutf16& path) {
    return IsExisted(strutf8(path).c_str());
}
bool CFile::Move(const strutf16& from, const strutf16& to) {
    return Move(strutf8(from).c_str(), strutf8(to).c_str());
}
bool CFile::Remove(const strutf16& path) {
    return Remove(strutf8(path).c_str());
}

}  // namespace korvane::av::xp::io
