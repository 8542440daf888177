#pragma once
// xp::io::CFile: a file over a stdio stream. Paths are UTF-8.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

#include "runtime/base/strutf16.h"
#include "runtime/base/strutf8.h"

namespace korvane::av::xp::io {

class CFile {
public:
    enum eSeekWhence { SeekBegin = 0, SeekCurrent = 1, SeekEnd = 2 };

    CFile() = default;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    virtual ~CFile();

    // Opens path with the fopen mode; false for null arguments, an open object or a failing fopen.
    bool Open(const char* path, const char* mode);
    // The same with a 16-bit text path (converted to UTF-8 first), as every overload below.
    bool Open(const strutf16& path, const char* mode);
    bool IsOpened() const { return stream_ != nullptr; }
    void Close();
    // Adopts an open stream, closing the current one.
    void Attach(FILE* stream);
    // Hands the stream to the caller without closing it.
    FILE* Detach();
    // Moves to offset bytes from whence.
    bool Seek(int64_t offset, eSeekWhence whence);
    // Position in bytes, -1 when closed.
    int64_t GetPos();
    // Size in bytes, -1 when closed or a seek fails.
    int64_t GetSize();
    // Truncates or extends to size bytes.
    bool SetSize(int64_t size);
    bool Flush();
    // Reads up to length bytes; the count read, -1 when closed.
    int64_t Read(void* buffer, uint64_t length);
    // Writes length bytes; the count written, -1 when closed.
    int64_t Write(const void* data, uint64_t length);
    // Appends up to length bytes to text; the count read.
    int64_t Read(strutf8& text, uint64_t length);
    // The path given to Open with '\' turned into '/'.
    const strutf16& GetFileName() const { return name_; }
    // The stored path up to its last separator (empty when there is none).
    strutf16 GetFolderName() const;

    // The part of path after the last '/' or '\'.
    static strutf8 GetFileName(const char* path);
    // The part of path before the last '/' or '\' (empty when there is none).
    static strutf8 GetFolderName(const char* path);
    static bool Stat(const char* path, struct stat* info);
    // True unless access() reports ENOENT.
    static bool IsExisted(const char* path);
    static bool Move(const char* from, const char* to);
    static bool Remove(const char* path);
    static strutf8 GetFileName(const strutf16& path);
    static strutf8 GetFolderName(const strutf16& path);
    static bool Stat(const strutf16& path, struct stat* info);
    static bool IsExisted(const strutf16& path);
    static bool Move(const strutf16& from, const strutf16& to);
    static bool Remove(const strutf16& path);

private:
    bool CheckOpen() const;

    strutf16 name_;
    FILE* stream_ = nullptr;
};

// Opens path into stream with the fopen mode and stores the path in name with '\' turned into '/';
// false for null arguments, a stream already open, or a failing fopen (logged with fail_format,
// which takes the path as its one %s).
bool OpenStream(const char* path, const char* mode, const char* fail_format, FILE*& stream, strutf16& name);

}  // namespace korvane::av::xp::io
