#pragma once

#include <cstddef>
#include <cstdio>

namespace TE {

// One standard file stream. Files that Open creates get mode 0600: the engine writes only
// diagnostics (dumps of conversation audio among them) that are nobody else's business.
class CSysFile {
public:
    CSysFile() = default;
    ~CSysFile();
    CSysFile(const CSysFile&) = delete;
    CSysFile& operator=(const CSysFile&) = delete;

    // Closes any open file and opens path with an fopen mode ("rb", "wb", "ab", "r+b", ...); 0 or -1.
    int Open(const char* path, const char* mode);
    // Closes the file when one is open.
    void Close();
    // Writes size bytes; the number of bytes written.
    size_t Write(const void* data, size_t size);
    // Reads at most size bytes; the number of bytes read.
    size_t Read(void* data, size_t size);
    bool IsOpen() const { return m_pFile != nullptr; }
    FILE* Handle() const { return m_pFile; }

private:
    FILE* m_pFile = nullptr;
};

// Opens path like fopen(path, mode), except that a file it creates gets mode 0600 and a symbolic
// link in the last component is refused; null on failure.
FILE* SysFileOpenPrivate(const char* path, const char* mode);

}  // namespace TE
