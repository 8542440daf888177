/*
 * Stores a response body in memory or appends it to a file. SetDest picks the mode and comes
 * first; Write then counts the bytes and passes them to WriteMemory or WriteFile. In file mode
 * small pieces gather in m_cache, and Flush moves them to the end of the file. Flush or CloseFile
 * has to run before the object goes away, because destruction does not write out the cache.
 */
#include "runtime/net/http_data_writer.h"

#include <cstring>
#include <new>

#include "runtime/base/xp_syslog.h"
#include "runtime/base/xp_time.h"

namespace korvane::av {

namespace {
constexpr const char* kTag = "Http.DataWriter";
using ull = unsigned long long;
// File-cache sizes tried in order (bytes).
constexpr uint32_t s_buf_cache_len_ar_of_writer[] = {512000, 204800, 102400, 51200, 10240};
}  // namespace

int CDataWriter::SetDest(bool toFile, const char* path) {
    m_toFile = toFile;
    m_written = 0;
    m_firstTick = 0;
    if (!toFile) return 1;
    if (path) m_fileName = path;
    m_file = std::make_unique<xp::io::CFile>();
    if (m_file->Open(m_fileName.c_str(), "ab")) {
        xpsyslog(esyslog_debug, kTag, __LINE__, "Id[%llu] HttpResponseDataWriter Open File [%s]", ull(m_id),
                 m_fileName.c_str());
        return 1;
    }
    // Without a file object, later file writes fail at the first check in WriteFile.
    m_file.reset();
    xpsyslog(esyslog_error, kTag, __LINE__, "Id[%llu] Open file Fail [%s]", ull(m_id), m_fileName.c_str());
    return 0;
}

bool CDataWriter::Write(const uint8_t* data, uint32_t n) {
    if (!data || n == 0) return false;
    m_written += n;
    m_speed.AddTransferLen(n);
    if (m_firstTick == 0) m_firstTick = static_cast<uint32_t>(xp_gettickcount());
    return m_toFile ? WriteFile(data, n) : WriteMemory(data, n);
}

bool CDataWriter::WriteMemory(const uint8_t* data, uint32_t n) {
    const uint64_t length = m_memory.size();
    if (length + n > kMaxMemory) {
        xpsyslog(esyslog_notice, kTag, __LINE__, "Id[%llu] Recv Buf Len[%u] > MAX[%d],FAIL ", ull(m_id),
                 static_cast<unsigned>(length + n), static_cast<int>(kMaxMemory));
        return false;
    }
    const uint64_t spare = m_memory.capacity() - length;
    // The first piece reserves just its own size, as a body may arrive whole. Later a small piece
    // that does not leave spare room adds 102400 bytes: 10 bytes and then 20 reserve 10 and then
    // 102410. A piece of 102400 bytes or more reserves just what it needs.
    if (m_memory.empty() && m_memory.capacity() == 0) {
        m_memory.reserve(n);
    } else if (!(n < kGrowStep && n < spare)) {
        m_memory.reserve(n >= kGrowStep ? length + n : length + kGrowStep);
    }
    m_memory.insert(m_memory.end(), data, data + n);
    return true;
}

bool CDataWriter::WriteFile(const uint8_t* data, uint32_t n) {
    if (!m_file || !m_file->IsOpened()) return false;
    if (!m_cache) {
        for (uint32_t size : s_buf_cache_len_ar_of_writer) {
            m_cache.reset(new (std::nothrow) uint8_t[size]);
            if (m_cache) {
                m_cacheSize = size;
                xpsyslog(esyslog_notice, kTag, __LINE__, "Id[%llu] m_dwFileCacheBufLen =[%d]", ull(m_id),
                         static_cast<int>(size));
                break;
            }
        }
        if (!m_cache) {
            xpsyslog(esyslog_error, kTag, __LINE__, "Id[%llu] malloc m_pFileCacheBuf fail", ull(m_id));
            return false;
        }
    }
    if (n <= m_cacheSize - m_cacheFill) {
        std::memcpy(m_cache.get() + m_cacheFill, data, n);
        m_cacheFill += n;
        return true;
    }
    // What does not fit goes straight to the file, after the cached bytes so that the order holds.
    // With 3 bytes cached in 512000, a piece of 600000 first flushes the 3 and is then written
    // directly.
    if (!Flush()) return false;
    return m_file->Write(data, n) == static_cast<int64_t>(n);
}

bool CDataWriter::Flush() {
    if (!m_toFile || m_cacheFill == 0) return true;
    if (!m_file || !m_file->Seek(0, xp::io::CFile::SeekEnd)) return false;
    const bool ok = m_file->Write(m_cache.get(), m_cacheFill) == static_cast<int64_t>(m_cacheFill);
    // The cache is emptied even after a short write, so those bytes are not tried again.
    m_cacheFill = 0;
    return ok;
}

uint64_t CDataWriter::GetLength() {
    if (!m_toFile) return m_memory.size();
    const int64_t size = m_file ? m_file->GetSize() : 0;
    // The cached bytes are not in the file yet, so they are added to its size.
    return (size > 0 ? static_cast<uint64_t>(size) : 0) + m_cacheFill;
}

bool CDataWriter::SetLength0() {
    if (!m_toFile) {
        m_memory.clear();
        return true;
    }
    m_cacheFill = 0;
    if (m_file && m_file->SetSize(0) && m_file->GetSize() == 0) return true;
    m_file.reset();
    xpsyslog(esyslog_error, kTag, __LINE__, "Id[%llu]SetLength0 FAIL [%s]", ull(m_id), m_fileName.c_str());
    return false;
}

bool CDataWriter::GetBuffer(const uint8_t*& data, uint32_t& n) const {
    if (m_memory.empty()) return false;
    data = m_memory.data();
    n = static_cast<uint32_t>(m_memory.size());
    return true;
}

void CDataWriter::CloseFile() {
    // Cached bytes are written first: closing must not lose the end of the body.
    Flush();
    if (m_file) m_file->Close();
}

uint64_t CDataWriter::GetSpeed(uint64_t& recent) {
    recent = 0;
    const uint32_t now = static_cast<uint32_t>(xp_gettickcount());
    // Returning before the calculator is asked leaves its count of recent bytes for the next
    // query, and a zero time span gives 0.
    if (m_firstTick == 0 || now <= m_firstTick) return 0;
    return m_speed.GetTransferSpeed(now, recent);
}

}  // namespace korvane::av
