#pragma once
// CDataWriter: the sink of a response body, into memory (grown in 100 KiB steps, at most
// 102400000 bytes) or appended to a file through a write cache.

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/base/strutf8.h"
#include "runtime/bin/xp_file.h"
#include "runtime/net/http_speed_calc.h"

namespace korvane::av {

class CDataWriter {
public:
    // Largest body kept in memory (bytes).
    static constexpr uint64_t kMaxMemory = 102400000;
    // Memory growth step (bytes).
    static constexpr uint32_t kGrowStep = 102400;

    explicit CDataWriter(uint64_t id = 0) : m_id(id) {}

    // Chooses file (to path, opened for appending) or memory mode; restarts the counts. 1 on success.
    int SetDest(bool toFile, const char* path);
    // Takes n bytes; false for null or 0, too much for memory, or a failed file write.
    bool Write(const uint8_t* data, uint32_t n);
    // Writes the cache to the end of the file; false on a short write.
    bool Flush();
    // Memory length, or file size plus cached bytes.
    uint64_t GetLength();
    // Bytes taken by Write.
    uint64_t GetWritenLen() const { return m_written; }
    // Empties the data (truncates the file); false when the file does not become empty.
    bool SetLength0();
    void GetFileName(xp::strutf8& name) const { name = m_fileName; }
    // The memory data; false when empty.
    bool GetBuffer(const uint8_t*& data, uint32_t& n) const;
    void CloseFile();
    // Rate in bytes/s since the first write, with the bytes since the last query; 0 until then.
    uint64_t GetSpeed(uint64_t& recent);

private:
    bool WriteFile(const uint8_t* data, uint32_t n);
    bool WriteMemory(const uint8_t* data, uint32_t n);

    bool m_toFile = true;
    uint64_t m_written = 0;
    uint32_t m_firstTick = 0;
    xp::strutf8 m_fileName;
    std::unique_ptr<xp::io::CFile> m_file;
    std::unique_ptr<uint8_t[]> m_cache;
    uint32_t m_cacheSize = 0;
    uint32_t m_cacheFill = 0;
    std::vector<uint8_t> m_memory;
    uint64_t m_id;
    CHttpSpeedCalc m_speed;
};

}  // namespace korvane::av
