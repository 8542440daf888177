#pragma once
// CHttpChunker: decodes a chunked transfer body fed in pieces of any size, writing the chunk data
// to a CDataWriter and, when asked, collecting the trailer. The state carries across calls, so a
// size line or a CR LF may be split between them.

#include <cstdint>
#include <memory>

#include "runtime/base/strutf16.h"

namespace korvane::av {

class CDataWriter;

class CHttpChunker {
public:
    enum State : uint32_t { kSizeDigits = 0, kSizeLineEnd = 1, kData = 2, kDataEnd = 3, kTrailer = 4 };
    // Most size digits (a 17th fails) and trailer bytes.
    static constexpr uint32_t kMaxDigits = 16;
    static constexpr uint32_t kTrailerCap = 2048;

    explicit CHttpChunker(uint64_t id = 0) : m_id(id) {}

    static bool IsHexDigit(uint8_t c);
    // Feeds the next n bytes. 0 on a format error, a failed write or missing arguments, else 1;
    // complete is set once the body has ended (bytes after its end are left unread).
    int CheckBuffer(bool readTrailer, const uint8_t* data, uint32_t n, CDataWriter* writer, bool& complete);
    // The collected trailer; false when there is none.
    bool GetTrailer(xp::strutf16& text) const;

private:
    // The state steps; each takes bytes from data[pos..n) and advances pos. False on failure.
    bool GetHexSize(bool readTrailer, const uint8_t* data, uint32_t n, uint32_t& pos, bool& complete);
    bool GetHexSizeEnd(const uint8_t* data, uint32_t n, uint32_t& pos);
    bool ReadData(const uint8_t* data, uint32_t n, uint32_t& pos, CDataWriter* writer);
    bool GetDataEnd(const uint8_t* data, uint32_t n, uint32_t& pos);
    bool ReadTrailer(const uint8_t* data, uint32_t n, uint32_t& pos, bool& complete);
    // Consumes bytes up to and including a CR LF; whether it was found.
    bool SkipLine(const uint8_t* data, uint32_t n, uint32_t& pos);

    uint32_t m_state = kSizeDigits;
    char m_digits[kMaxDigits + 1] = {};
    uint32_t m_digitCount = 0;
    uint32_t m_chunkSize = 0;
    uint32_t m_chunkLeft = 0;
    uint8_t m_prevByte = 0;
    std::unique_ptr<char[]> m_trailer;
    uint32_t m_trailerLen = 0;
    uint64_t m_id;
};

}  // namespace korvane::av
