/*
 * Decodes an HTTP chunked body that arrives in arbitrary pieces and passes the chunk data to a
 * writer. CheckBuffer runs the step for the current state until the piece is used up, the body is
 * complete or a step fails. The states cycle through size digits, rest of the size line, data and
 * the line end after it; a size of 0 leaves the cycle. Digits, remaining length and previous byte
 * live in members, so a piece may end anywhere.
 */
#include "runtime/net/http_chunker.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "runtime/base/xp_number.h"
#include "runtime/base/xp_syslog.h"
#include "runtime/net/http_data_writer.h"

namespace korvane::av {

namespace {
constexpr const char* kTag = "Http";
using ull = unsigned long long;
}  // namespace

bool CHttpChunker::IsHexDigit(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

int CHttpChunker::CheckBuffer(bool readTrailer, const uint8_t* data, uint32_t n, CDataWriter* writer,
                              bool& complete) {
    // Refused arguments return 0 and leave complete untouched. A result of 1 only means the piece
    // was accepted; complete tells whether the body has ended.
    if (!data || n == 0 || !writer) return 0;
    complete = false;
    uint32_t pos = 0;
    // Each step consumes bytes, changes state, completes or fails, so the loop can't stall. Bytes
    // after the end of the body stay unread.
    while (pos < n && !complete) {
        bool ok = true;
        switch (m_state) {
            case kSizeDigits:
                ok = GetHexSize(readTrailer, data, n, pos, complete);
                break;
            case kSizeLineEnd:
                ok = GetHexSizeEnd(data, n, pos);
                break;
            case kData:
                ok = ReadData(data, n, pos, writer);
                break;
            case kDataEnd:
                ok = GetDataEnd(data, n, pos);
                break;
            case kTrailer:
                ok = ReadTrailer(data, n, pos, complete);
                break;
            default:
                ok = false;
                break;
        }
        if (!ok) return 0;
    }
    return 1;
}

bool CHttpChunker::GetHexSize(bool readTrailer, const uint8_t* data, uint32_t n, uint32_t& pos,
                              bool& complete) {
    while (pos < n && IsHexDigit(data[pos])) {
        // The count runs across pieces and includes leading zeros.
        if (m_digitCount == kMaxDigits) {
            xpsyslog(esyslog_notice, kTag, __LINE__, "Id[%llu] Chunker HexDigit > MAXNUM_SIZE[%d]", ull(m_id),
                     static_cast<int>(kMaxDigits));
            return false;
        }
        m_digits[m_digitCount++] = static_cast<char>(data[pos++]);
    }
    // For a size "1A" split after the 1, the digit stays stored and the next piece adds the A.
    // Only a non-digit ends the number, giving "0x1A" = 26.
    if (pos == n) return true;  // the size may go on in the next piece
    if (m_digitCount == 0) {
        xpsyslog(esyslog_notice, kTag, __LINE__, "Id[%llu] Chunker HexDigitLen = 0 [%d]", ull(m_id), 0);
        return false;
    }
    m_digits[m_digitCount] = '\0';
    const std::string hex = std::string("0x") + m_digits;
    uint32_t size = 0;
    // A size beyond 32 bits cannot be a body this client takes.
    if (!xp_str2uint32(hex.c_str(), &size)) return false;
    // m_chunkLeft counts down as data is written, while m_chunkSize stays so that GetDataEnd can
    // tell a data chunk from the last one.
    m_chunkSize = m_chunkLeft = size;
    m_digitCount = 0;
    xpsyslog(esyslog_debug, kTag, __LINE__, "Id[%llu] Chunker HexDigitLen = [%u]", ull(m_id), size);
    if (size > 0) {
        m_state = kSizeLineEnd;
    } else if (readTrailer) {
        // The rest of the "0" line is still unread. GetDataEnd skips it and, seeing size 0, moves
        // on to the trailer.
        m_state = kDataEnd;
    } else {
        // Without a trailer the body ends at the digit itself; the line end after it is not
        // consumed.
        complete = true;
    }
    return true;
}

bool CHttpChunker::SkipLine(const uint8_t* data, uint32_t n, uint32_t& pos) {
    while (pos < n) {
        const uint8_t c = data[pos++];
        // The previous byte is a member, so a CR ending one piece pairs with an LF starting the
        // next. A lone LF does not end the line.
        if (m_prevByte == '\r' && c == '\n') {
            m_prevByte = 0;
            return true;
        }
        m_prevByte = c;
    }
    return false;
}

bool CHttpChunker::GetHexSizeEnd(const uint8_t* data, uint32_t n, uint32_t& pos) {
    if (SkipLine(data, n, pos)) m_state = kData;
    return true;
}

bool CHttpChunker::ReadData(const uint8_t* data, uint32_t n, uint32_t& pos, CDataWriter* writer) {
    // With 10 bytes left and 4 in the piece, 4 are written and 6 remain for the next call.
    const uint32_t take = std::min(m_chunkLeft, n - pos);
    if (!writer->Write(data + pos, take)) {
        xpsyslog(esyslog_notice, kTag, __LINE__, "Id[%llu] Error Chunker Write Fail,dwLen=[%u]", ull(m_id),
                 take);
        return false;
    }
    pos += take;
    m_chunkLeft -= take;
    if (m_chunkLeft == 0) m_state = kDataEnd;
    return true;
}

bool CHttpChunker::GetDataEnd(const uint8_t* data, uint32_t n, uint32_t& pos) {
    if (!SkipLine(data, n, pos)) return true;
    if (m_chunkSize > 0) {
        m_chunkSize = 0;
        m_state = kSizeDigits;
    } else {
        m_state = kTrailer;
    }
    return true;
}

// Collects the trailer byte by byte, so the end is found even when split between pieces. After
// "0\r\n" a bare "\r\n" ends it at 2 bytes; "A: b\r\n\r\n" ends it at 8.
bool CHttpChunker::ReadTrailer(const uint8_t* data, uint32_t n, uint32_t& pos, bool& complete) {
    if (!m_trailer) m_trailer = std::make_unique<char[]>(kTrailerCap + 1);
    while (pos < n) {
        // Tested before storing, so a trailer of exactly kTrailerCap bytes still fits, with the
        // extra allocated byte holding the terminator.
        if (m_trailerLen == kTrailerCap) {
            xpsyslog(esyslog_notice, kTag, __LINE__,
                     "Id[%llu] Error Chunker dwToReadData[%u] > m_dwTrailerBufTotalLen[%u],Let bComplete",
                     ull(m_id), m_trailerLen + (n - pos), kTrailerCap);
            return false;
        }
        m_trailer[m_trailerLen++] = static_cast<char>(data[pos++]);
        m_trailer[m_trailerLen] = '\0';
        // An empty line ends the trailer: right after the size-0 line, or after the last field.
        const bool emptyFirst = m_trailerLen == 2 && std::memcmp(m_trailer.get(), "\r\n", 2) == 0;
        const bool endOfFields =
            m_trailerLen >= 4 && std::memcmp(m_trailer.get() + m_trailerLen - 4, "\r\n\r\n", 4) == 0;
        if (emptyFirst || endOfFields) {
            complete = true;
            xpsyslog(esyslog_notice, kTag, __LINE__, "Find \r\n\r\n,Trailer End,bComplete[%d]", 1);
            return true;
        }
    }
    return true;
}

// The text keeps its line ends and may be partial while the trailer is still arriving. On false,
// text is unchanged.
bool CHttpChunker::GetTrailer(xp::strutf16& text) const {
    if (!m_trailer || m_trailerLen == 0) return false;
    text = xp::strutf16(m_trailer.get(), m_trailerLen);
    return true;
}

}  // namespace korvane::av
