/*
 * Appends message bodies as base64 lines to one of four files, reusing a single buffer for the
 * encoding. SetDir has to supply the paths, SetSelfTinyID the buffer and SetReportLevel the debug
 * level before WritePBDate writes anything. One mutex covers the paths and the buffer for the
 * whole of a write, so lines from several threads do not mix; the level is atomic and read outside
 * it.
 */
#include "report/two_second_report.h"

#include <cstdio>
#include <new>

#include "runtime/sdk/file_util.h"
#include "runtime/sdk/oi_base64.h"
#include "runtime/sdk/singleton_object_manager.h"

namespace korvane::av {

namespace {
// Bytes of the base64 text of n bytes (without terminator).
int64_t Base64Length(int n) {
    // Every started group of three bytes takes four characters: 3 bytes give 4, 4 bytes give 8.
    // The 64-bit type keeps a length near INT32_MAX from overflowing.
    return 4 * ((int64_t{n} + 2) / 3);
}
}  // namespace

TwoSecondReport::~TwoSecondReport() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_buffer.clear();
    m_buffer.shrink_to_fit();
}

bool TwoSecondReport::GetInstance(TwoSecondReport** out) {
    if (!out) return false;
    AVScopePtr<TwoSecondReport> held;
    // The scoped pointer holds the reference until Detach passes it to the caller, who must
    // release it.
    if (!SingletonObjectManager::GetObject(kSingletonTwoSecondReport, held) || !held) return false;
    *out = held.Detach();
    return true;
}

bool TwoSecondReport::CreateInstance(TwoSecondReport** out) {
    if (!out) return false;
    *out = new TwoSecondReport();
    return true;
}

const char* TwoSecondReport::FileNameOf(int type) {
    switch (type) {
        case kHelloAnswer:
            return "KEVSDK2SRes.dat";
        case kControlPush:
            return "KEVSDK2SAbility.dat";
        case kAbilitySpecialParam:
            return "KEVSDK2SSpec.dat";
        default:
            return "KEVSDK2SReq.dat";
    }
}

void TwoSecondReport::SetDir(std::string dir) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_dir = std::move(dir);
    for (int type = 1; type <= 4; ++type) {
        std::string& path = m_paths[type - 1];
        path.clear();
        // With an empty directory the paths stay empty, and no file is deleted.
        if (m_dir.empty()) continue;
        path = m_dir;
        if (path.back() != '/') path += '/';
        path += FileNameOf(type);
        // Writes append, so old files must go here or earlier lines would stay in front of the new
        // ones.
        std::remove(path.c_str());
    }
}

void TwoSecondReport::SetSelfTinyID(unsigned long long id) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_selfTinyId = id;
    // Swapping with a temporary gives the storage back, which clear() alone need not do. Capacity
    // 0 and an empty buffer then remain together if the allocation below fails.
    std::vector<char>().swap(m_buffer);
    m_capacity = 0;
    try {
        m_buffer.resize(kInitialBufferBytes);
        m_capacity = kInitialBufferBytes;
    } catch (const std::bad_alloc&) {
        std::vector<char>().swap(m_buffer);
    }
}

std::string TwoSecondReport::GetPath(int type) const {
    if (type < 1 || type > 4) return {};
    std::lock_guard<std::mutex> guard(m_lock);
    return m_paths[type - 1];
}

int TwoSecondReport::GetBufferCapacity() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_capacity;
}

bool TwoSecondReport::WritePBDate(const char* /*name*/, int type, const char* body, int length) {
    // Checked before the lock, so calls below debug level cost one atomic read.
    if (m_reportLevel.load() < REPORT_LEVEL_DEBUG) return false;
    std::lock_guard<std::mutex> guard(m_lock);
    if (length <= 0 || !body || m_buffer.empty()) return false;
    // The line: base64 text, CR LF, and the encoder's terminating zero byte.
    const int64_t needed = Base64Length(length) + 3;
    // A body over half the capacity grows the buffer even if its line would fit: 40000 bytes need
    // only 53339 of 65536, yet the capacity doubles to 131072.
    if (m_capacity / 2 < length || needed > m_capacity) {
        // Grow to twice the capacity, or to the line itself when even that is too small.
        int64_t grown = int64_t{m_capacity} * 2;
        if (grown < needed) grown = needed;
        // The old contents are not needed, so they are freed before the larger block is requested.
        // If growing fails, the buffer stays empty and later writes return false until
        // SetSelfTinyID allocates again.
        std::vector<char>().swap(m_buffer);
        m_capacity = 0;
        if (grown > INT32_MAX) return false;
        try {
            m_buffer.resize(static_cast<size_t>(grown));
            m_capacity = static_cast<int>(grown);
        } catch (const std::bad_alloc&) {
            std::vector<char>().swap(m_buffer);
            return false;
        }
    }
    // Goes in as the room available and comes back as the number of characters encoded.
    int textLength = m_capacity;
    if (OI_base64_encode(reinterpret_cast<const unsigned char*>(body), length, m_buffer.data(),
                         &textLength) != 0)
        return false;
    // CR takes the place of the encoder's terminating zero; the bytes are written by length, so no
    // terminator is needed.
    m_buffer[static_cast<size_t>(textLength)] = '\r';
    m_buffer[static_cast<size_t>(textLength) + 1] = '\n';
    if (type < 1 || type > 4) return false;
    // Binary mode keeps CR LF as it is, and opening per line means no handle stays open between
    // calls.
    std::FILE* file = util::vyx_fopen(m_paths[type - 1].c_str(), "ab");
    if (!file) return false;
    const size_t lineLength = static_cast<size_t>(textLength) + 2;
    const bool written = std::fwrite(m_buffer.data(), 1, lineLength, file) == lineLength;
    std::fclose(file);
    return written;
}

}  // namespace korvane::av
