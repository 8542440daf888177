#pragma once
// CDataReader: the source of a request body, from memory, a file or a stream-reader object. The
// next bytes to send are offered by GetBuf and consumed by MoveSendPos; files and streams are read
// ahead in blocks of up to 512 KiB.

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/base/strutf8.h"
#include "runtime/bin/xp_file.h"
#include "runtime/net/http_speed_calc.h"

namespace korvane::av {

// A body source implemented by the caller.
class IXPStreamReader {
public:
    virtual ~IXPStreamReader() = default;
    // Moves to position (whence 0: from the start).
    virtual bool Seek(int64_t position, int whence) = 0;
    virtual void Close() = 0;
    // Total bytes.
    virtual int64_t Size() = 0;
    // Reads up to n bytes; the count read.
    virtual int64_t Read(uint8_t* buffer, uint32_t n) = 0;
};

class CDataReader {
public:
    // Most bytes GetBuf offers at once from memory.
    static constexpr uint32_t kMemoryPiece = 65536;

    explicit CDataReader(uint64_t id = 0) : m_id(id) {}
    ~CDataReader();

    // Sends the stream reader's bytes (taking it over) or, without one, the file at path; false for
    // a null path, an empty source or a file that cannot be opened.
    bool SetFileName(const char* path, IXPStreamReader* reader);
    // Sends a copy of n bytes; false for null or 0.
    bool SetBuffer(const uint8_t* data, uint32_t n);
    // Allocates the read-ahead block (first size that succeeds); false when none does.
    bool CreateBufTmp();
    // The next bytes to send, not consumed; false when nothing is left or the read gives nothing.
    bool GetBuf(const uint8_t*& data, uint32_t& n);
    // Consumes n bytes; false when that passes the end.
    bool MoveSendPos(uint32_t n);
    void Reset();
    bool IsAllSent() const { return m_sent == m_length; }
    uint64_t GetSentLen() const { return m_sent; }
    uint64_t GetLength() const { return m_length; }
    void CloseFile();
    // Rate in bytes/s with the bytes since the last query.
    uint64_t GetSpeed(uint64_t& recent);

private:
    bool m_fromMemory = false;
    uint64_t m_length = 0;
    uint64_t m_sent = 0;
    uint64_t m_batchSent = 0;
    uint32_t m_firstTick = 0;
    xp::strutf8 m_fileName;
    std::unique_ptr<xp::io::CFile> m_file;
    IXPStreamReader* m_reader = nullptr;
    std::unique_ptr<uint8_t[]> m_block;
    uint32_t m_blockSize = 0;
    uint32_t m_blockPos = 0;
    uint32_t m_blockFill = 0;
    std::vector<uint8_t> m_memory;
    CHttpSpeedCalc m_speed;
    uint64_t m_id;
};

}  // namespace korvane::av
