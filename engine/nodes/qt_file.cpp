/*
 * Writes packets to a dump file that can restart itself at a size limit. OpenWrite must succeed
 * before Write accepts a record, and Write calls OpenWrite again for a restart. A failed header or
 * record write closes the file, after which records are refused until it is opened again.
 */
#include "engine/nodes/qt_file.h"

#include <array>
#include <cstring>

#include "engine/os/debug_dump.h"
#include "engine/os/zoft_log.h"

namespace TE {

namespace {

// Shifting makes the result independent of the host's byte order: 12 in 4 bytes gives 0C 00 00 00.
void PutLE(uint8_t* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

CQTFile::~CQTFile() = default;

void CQTFile::Close() {
    m_pFile.reset();
    m_nVersion = 0;
}

int CQTFile::OpenWrite(const char* path, int mode, int64_t sizeLimit) {
    Close();
    if (!path) return -1;
    std::string target(path);  // path may be m_strPath itself when the file restarts
    m_pFile.reset(ZoftOpenDumpFile(target.c_str(), "wb"));
    if (!m_pFile) return -1;

    std::array<uint8_t, QTFILE_HEADER_SIZE> header{};
    std::memcpy(header.data(), QTFILE_MAGIC, sizeof(QTFILE_MAGIC));
    PutLE(header.data() + 4, QTFILE_HEADER_SIZE, 4);
    PutLE(header.data() + 8, QTFILE_DUMP_VERSION, 4);
    if (std::fwrite(header.data(), 1, header.size(), m_pFile.get()) != header.size()) {
        Close();
        return -1;
    }
    m_strPath = std::move(target);
    m_nMode = mode;
    m_llSizeLimit = sizeLimit;
    m_llWritten = 0;
    m_nVersion = QTFILE_DUMP_VERSION;
    return 0;
}

int CQTFile::Write(const uint8_t* packet, int length, int64_t time, uint32_t first, uint32_t second) {
    if (!m_pFile || m_nVersion != QTFILE_DUMP_VERSION) return -1;
    if (length < 0 || (length > 0 && !packet)) return -1;

    if (m_nMode == QTFILE_MODE_SIZE_LIMITED && m_llSizeLimit > 0) {
        // Counts packet bytes without the 20-byte heads. With a limit of 10 and packets of 4, the
        // count runs 4, 8, 12, so the third packet restarts the file and becomes its first record.
        m_llWritten += length;
        if (m_llWritten >= m_llSizeLimit) {
            ZoftLogPrintf(2, __FILE__, __LINE__, " CQTFile -- Write, File is too large.\n");
            const std::string path = m_strPath;
            if (OpenWrite(path.c_str(), m_nMode, m_llSizeLimit) != 0) return -1;
        }
    }

    std::array<uint8_t, QTFILE_RECORD_HEAD_SIZE> head{};
    // A negative time keeps its two's complement bits: -1 becomes eight FF bytes.
    PutLE(head.data(), static_cast<uint64_t>(time), 8);
    PutLE(head.data() + 8, first, 4);
    PutLE(head.data() + 12, second, 4);
    PutLE(head.data() + 16, static_cast<uint32_t>(length), 4);
    const size_t len = static_cast<size_t>(length);
    if (std::fwrite(head.data(), 1, head.size(), m_pFile.get()) != head.size() ||
        (len > 0 && std::fwrite(packet, 1, len, m_pFile.get()) != len)) {
        // A half-written record would shift every later one: stop dumping instead.
        Close();
        return -1;
    }
    return 0;
}

}  // namespace TE
