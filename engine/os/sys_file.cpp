/*
 * Opens files through a descriptor, so that the creation mode and the refusal of links are part of
 * the open call itself, then wraps the descriptor in a FILE. CSysFile owns one such stream and
 * closes it on reopening or destruction.
 */
#include "engine/os/sys_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace TE {

FILE* SysFileOpenPrivate(const char* path, const char* mode) {
    if (!path || !mode || mode[0] == '\0') return nullptr;
    bool plus = std::strchr(mode, '+') != nullptr;
    int flags = O_CLOEXEC | O_NOFOLLOW;
    switch (mode[0]) {
        case 'r':
            flags |= plus ? O_RDWR : O_RDONLY;
            break;
        case 'w':
            // fdopen neither creates nor truncates a file, so both must happen here.
            flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
            break;
        case 'a':
            flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
            break;
        default:
            return nullptr;
    }
    // Together with O_CREAT this makes open fail when the file already exists.
    if (std::strchr(mode, 'x')) flags |= O_EXCL;
    int fd = ::open(path, flags, 0600);
    if (fd < 0) return nullptr;
    // A file left from an earlier run keeps its permissions when reopened for writing: tighten them.
    if ((flags & O_CREAT) && ::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return nullptr;
    }
    FILE* f = ::fdopen(fd, mode);
    // On success the stream owns the descriptor; on failure it is still ours to close.
    if (!f) ::close(fd);
    return f;
}

CSysFile::~CSysFile() {
    Close();
}

int CSysFile::Open(const char* path, const char* mode) {
    // The old file is closed even when the new open then fails.
    Close();
    m_pFile = SysFileOpenPrivate(path, mode);
    return m_pFile ? 0 : -1;
}

void CSysFile::Close() {
    if (m_pFile) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
}

size_t CSysFile::Write(const void* data, size_t size) {
    if (!m_pFile || !data) return 0;
    return std::fwrite(data, 1, size, m_pFile);
}

size_t CSysFile::Read(void* data, size_t size) {
    if (!m_pFile || !data) return 0;
    return std::fread(data, 1, size, m_pFile);
}

}  // namespace TE
