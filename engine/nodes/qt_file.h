#pragma once
// Packet dump file: a 12-byte header ("QTLK", header size 12, dump version 2) followed by one
// record per packet: time (8 bytes, 100 ns), two caller values (4 bytes each), packet length
// (4 bytes), then the packet bytes. Every integer is little-endian.
//
// Dumps hold conversation packets, so a file is opened only through the engine's debug-dump
// functions: nothing is written unless the dump setting VYX_DEBUG_DUMPS=1 is on, and the file
// is private to its owner (mode 0600).
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace TE {

inline constexpr char QTFILE_MAGIC[4] = {'Q', 'T', 'L', 'K'};
inline constexpr uint32_t QTFILE_HEADER_SIZE = 12;
inline constexpr uint32_t QTFILE_DUMP_VERSION = 2;
inline constexpr int QTFILE_RECORD_HEAD_SIZE = 20;
// Mode of OpenWrite: the file restarts with a fresh header once the packets reach the size limit.
inline constexpr int QTFILE_MODE_SIZE_LIMITED = 1;

class CQTFile {
public:
    CQTFile() = default;
    ~CQTFile();  // closes the file
    CQTFile(const CQTFile&) = delete;
    CQTFile& operator=(const CQTFile&) = delete;

    // Opens path for writing (truncating it) and writes the header; 0, or -1 with the file closed
    // (dumps off, path not openable, header not written). Mode QTFILE_MODE_SIZE_LIMITED with a
    // positive limit (bytes of packet data) makes the file size-limited.
    int OpenWrite(const char* path, int mode, int64_t sizeLimit);
    // Appends one record (time in 100 ns, two caller values, packet of length bytes); 0, or -1
    // when no file is open or the record could not be written.
    int Write(const uint8_t* packet, int length, int64_t time, uint32_t first, uint32_t second);
    bool IsOpen() const { return m_pFile != nullptr; }

private:
    struct FileCloser {
        void operator()(FILE* f) const { std::fclose(f); }
    };

    void Close();

    std::unique_ptr<FILE, FileCloser> m_pFile;
    std::string m_strPath;
    int m_nMode = 0;
    int64_t m_llSizeLimit = 0;
    int64_t m_llWritten = 0;  // packet bytes counted towards the size limit
    uint32_t m_nVersion = 0;  // dump version of the open file
};

}  // namespace TE
