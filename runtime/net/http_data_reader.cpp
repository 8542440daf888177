/*
 * Hands out the bytes of a request body in order, from a memory copy, a file or a caller's stream
 * reader. SetFileName or SetBuffer chooses the source; the sender then repeats GetBuf, which only
 * offers bytes, and MoveSendPos, which consumes as many as were sent. m_sent is the position in
 * the whole body, while m_blockPos and m_blockFill bound what is left of the read-ahead block.
 */
#include "runtime/net/http_data_reader.h"

#include <algorithm>
#include <new>

#include "runtime/base/xp_syslog.h"
#include "runtime/base/xp_time.h"

namespace korvane::av {

namespace {
constexpr const char* kTag = "Http.DataReader";
using ull = unsigned long long;
// Read-ahead sizes tried in order (bytes).
constexpr uint32_t s_buf_cache_len_ar_of_reader[] = {524288, 262144, 131072, 65536, 32768, 16384};
}  // namespace

CDataReader::~CDataReader() {
    CloseFile();
    delete m_reader;
}

bool CDataReader::SetFileName(const char* path, IXPStreamReader* reader) {
    if (!path) return false;
    if (m_file && m_file->IsOpened()) {
        xpsyslog(esyslog_error, kTag, __LINE__, "CDataReader::SetFileName,close file, %s",
                 m_fileName.c_str());
        m_file->Close();
    }
    if (m_reader) {
        m_reader->Close();
        delete m_reader;
        m_reader = nullptr;
    }
    int64_t size = 0;
    if (reader) {
        size = reader->Size();
        // From here the stream reader belongs to this object, so an empty one is closed and
        // deleted before failing. After a null path the caller still owns it.
        if (size < 1) {
            reader->Close();
            delete reader;
            return false;
        }
        m_reader = reader;
    } else {
        m_file = std::make_unique<xp::io::CFile>();
        if (!m_file->Open(path, "rb")) {
            xpsyslog(esyslog_error, kTag, __LINE__, "Id[%llu] OpenFile Fail FileName[%s]", ull(m_id), path);
            m_file.reset();
            return false;
        }
        size = m_file->GetSize();
        if (size < 1) {
            xpsyslog(esyslog_error, kTag, __LINE__, "Id[%llu] OpenFile but len is 0,let's fail [%s]",
                     ull(m_id), path);
            m_file.reset();
            return false;
        }
    }
    m_fileName = path;
    m_fromMemory = false;
    m_length = static_cast<uint64_t>(size);
    m_blockPos = m_blockFill = 0;
    Reset();
    return true;
}

bool CDataReader::SetBuffer(const uint8_t* data, uint32_t n) {
    if (!data || n == 0) return false;
    m_memory.assign(data, data + n);
    m_fromMemory = true;
    m_length = n;
    return true;
}

bool CDataReader::CreateBufTmp() {
    if (m_block) return true;
    // The nothrow new gives null instead of throwing, so each failure moves on to the next smaller
    // size, from 524288 down to 16384.
    for (uint32_t size : s_buf_cache_len_ar_of_reader) {
        m_block.reset(new (std::nothrow) uint8_t[size]);
        if (m_block) {
            m_blockSize = size;
            xpsyslog(esyslog_notice, kTag, __LINE__, "Id[%llu] m_bufTmpMaxLen =[%d]", ull(m_id),
                     static_cast<int>(size));
            return true;
        }
    }
    xpsyslog(esyslog_error, kTag, __LINE__, "Id[%llu] malloc m_pFileCacheBuf fail", ull(m_id));
    return false;
}

bool CDataReader::GetBuf(const uint8_t*& data, uint32_t& n) {
    if (m_sent >= m_length) return false;
    if (m_firstTick == 0) m_firstTick = static_cast<uint32_t>(xp_gettickcount());
    if (m_fromMemory) {
        data = m_memory.data() + m_sent;
        n = static_cast<uint32_t>(std::min<uint64_t>(m_length - m_sent, kMemoryPiece));
        return true;
    }
    // The source is read again only when the block is used up: after 70000 bytes of a full
    // 524288-byte block, the other 454288 are offered without a read. Each read seeks to m_sent
    // first.
    if (m_blockPos >= m_blockFill) {
        if (!CreateBufTmp()) return false;
        int64_t got = 0;
        if (m_reader) {
            if (m_reader->Seek(static_cast<int64_t>(m_sent), 0))
                got = m_reader->Read(m_block.get(), m_blockSize);
        } else if (m_file && m_file->Seek(static_cast<int64_t>(m_sent), xp::io::CFile::SeekBegin)) {
            got = m_file->Read(m_block.get(), m_blockSize);
        }
        if (got <= 0) return false;
        m_blockPos = 0;
        m_blockFill = static_cast<uint32_t>(got);
    }
    data = m_block.get() + m_blockPos;
    n = m_blockFill - m_blockPos;
    return true;
}

bool CDataReader::MoveSendPos(uint32_t n) {
    if (m_sent + n > m_length) return false;
    m_sent += n;
    m_batchSent += n;
    // The cap at m_blockFill means that a step past the block's end marks it used up, and the next
    // GetBuf reads at the new m_sent.
    m_blockPos = std::min(m_blockPos + n, m_blockFill);
    m_speed.AddTransferLen(n);
    return true;
}

void CDataReader::Reset() {
    m_sent = 0;
    m_batchSent = 0;
    m_firstTick = 0;
    m_blockPos = m_blockFill = 0;
}

void CDataReader::CloseFile() {
    if (m_file) m_file->Close();
    // Closing keeps the reader object; the destructor or the next SetFileName deletes it.
    if (m_reader) m_reader->Close();
}

uint64_t CDataReader::GetSpeed(uint64_t& recent) {
    return m_speed.GetTransferSpeed(static_cast<uint32_t>(xp_gettickcount()), recent);
}

}  // namespace korvane::av
