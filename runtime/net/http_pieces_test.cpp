/*
 * Checks the HTTP building blocks one after another without a network: head building and parsing,
 * chunk decoding, the body writer and reader, the speed counter and the cookie helpers. The chunk
 * tests decode into a CDataWriter in memory mode and read it back through GetBuffer, so they also
 * rest on the writer. The file tests use temporary files with the process id in their names, which
 * keeps parallel runs apart. Where a log text matters, LogCapture is cleared just before the step
 * that should write it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/net/http_chunker.h"
#include "runtime/net/http_cookie_read_writer.h"
#include "runtime/net/http_data_reader.h"
#include "runtime/net/http_data_writer.h"
#include "runtime/net/http_info_parser.h"
#include "runtime/net/http_speed_calc.h"
#include "runtime/task/task_test_util.h"

namespace korvane::av {
namespace {

using testing::LogCapture;

std::string Str(const xp::strutf8& text) {
    return std::string(text.view());
}

std::string Memory(const CDataWriter& writer) {
    const uint8_t* data = nullptr;
    uint32_t n = 0;
    // An empty writer gives an empty string, so a case that decodes nothing can be compared with
    // "".
    if (!writer.GetBuffer(data, n)) return {};
    return std::string(reinterpret_cast<const char*>(data), n);
}

TEST(HttpInfoParserTest, ResponseHeads) {
    // Start 100 of 1000 leaves 900 bytes, the last at position 999, so both the range line and the
    // length show the offset.
    EXPECT_EQ(Str(CHttpInfoParser::MakeSvrResHead(206, "", 1000, true, false, 100)),
              "HTTP/1.1 206 OK \r\nServer: JX/1.0.0 (Korvane) \r\n"
              "Content-Range: bytes 100-999/1000\r\nContent-Length: 900\r\n"
              "Connection: keep-alive\r\n\r\n");
    // With start 0 there is no Content-Range line. The expected text also fixes the order:
    // encoding, length, extra headers, then Connection with the blank line.
    EXPECT_EQ(Str(CHttpInfoParser::MakeSvrResHead(404, "X-A: 1\r\n", 10, false, true, 0)),
              "HTTP/1.1 404 Error \r\nServer: JX/1.0.0 (Korvane) \r\nContent-Encoding: gzip\r\n"
              "Content-Length: 10\r\nX-A: 1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(Str(CHttpInfoParser::MakeSvrResHead(200, 5, true, false, 0)),
              Str(CHttpInfoParser::MakeSvrResHead(200, "", 5, true, false, 0)));
}

TEST(HttpInfoParserTest, QueryInfoMatchesHeaderLinesIgnoringCase) {
    // The first line looks like a Content-Length header on purpose: it has no line feed before it,
    // so the search must pass over it and find the lower-case one with 42. The last line has no CR
    // LF, which brings in the ";" rule.
    const xp::strutf8 head =
        "Content-Length: 7 / first line\r\nHost: a\r\ncontent-length:  42 \r\nX-Spaced : v\r\nLast: tail;x";
    xp::strutf8 value;
    uint32_t number = 0;
    ASSERT_TRUE(CHttpInfoParser::QueryInfo(head, "Content-Length", number));
    EXPECT_EQ(number, 42u);  // the first line never matches
    ASSERT_TRUE(CHttpInfoParser::QueryInfo(head, "x-spaced", value));
    EXPECT_EQ(Str(value), "v");
    ASSERT_TRUE(CHttpInfoParser::QueryInfo(head, "Last", value));  // no line end: up to ";"
    EXPECT_EQ(Str(value), "tail");
    EXPECT_FALSE(CHttpInfoParser::QueryInfo(head, "Missing", value));
    // This value ends with neither a line feed nor ";", so it counts as cut off and the lookup
    // fails although the name is there.
    EXPECT_FALSE(CHttpInfoParser::QueryInfo(xp::strutf8("A\r\nB: x"), "B", value));
    // Host is found as text, but "a" does not convert, so the numeric form fails.
    EXPECT_FALSE(CHttpInfoParser::QueryInfo(head, "Host", number));  // not a number
}

TEST(HttpInfoParserTest, HeadInfoRangesAndNames) {
    const std::string plain = "POST / HTTP/1.1\r\nContent-Length: 12\r\n\r\nbody";
    // The offset starts at 99 so that the expected 0 can only come from the call.
    uint32_t offset = 99, headLen = 0, length = 0;
    xp::strutf8 boundary;
    ASSERT_TRUE(CHttpInfoParser::GetHttpHeadInfo(plain.data(), static_cast<uint32_t>(plain.size()), offset,
                                                 headLen, length, boundary));
    EXPECT_EQ(offset, 0u);
    // The first line takes 17 bytes and the length header 18, which puts the blank line at 35 and
    // the body at 39.
    EXPECT_EQ(headLen, plain.find("body"));
    EXPECT_EQ(length, 12u);
    // The first 20 bytes stop before the blank line, so the head is incomplete.
    EXPECT_FALSE(CHttpInfoParser::GetHttpHeadInfo(plain.data(), 20, offset, headLen, length, boundary));
    // A vector of characters has no closing null, so measuring it as a C string would run past its
    // end; a length of 0 must be refused before that.
    const std::vector<char> unterminated(plain.begin(), plain.end());
    EXPECT_FALSE(CHttpInfoParser::GetHttpHeadInfo(unterminated.data(), 0, offset, headLen, length, boundary));

    const std::string multi =
        "POST / HTTP/1.1\r\nContent-Type: multipart/form-data; boundary= XyZ\r\nContent-Length: 100\r\n\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nDATA";
    ASSERT_TRUE(CHttpInfoParser::GetHttpHeadInfo(multi.data(), static_cast<uint32_t>(multi.size()), offset,
                                                 headLen, length, boundary));
    EXPECT_EQ(Str(boundary), "XyZ");
    // The part's head length counts from the offset, so their sum is where the part's data begins:
    // 90 + 51 = 141.
    EXPECT_EQ(offset + headLen, multi.find("DATA"));
    // Content-Length loses the distance between the outer and the part's blank line.
    const size_t outerEnd = multi.find("\r\n\r\n");
    const size_t partEnd = multi.find("\r\n\r\n", outerEnd + 4);
    EXPECT_EQ(offset, outerEnd + 4);
    // The blank lines stand at 86 and 137, so 100 - 51 leaves 49.
    EXPECT_EQ(length, 100u - (partEnd - outerEnd));
    // The boundary parameter is there but empty, which must fail rather than search for a bare
    // "--" line.
    const std::string noBoundary = "POST / HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=\r\n\r\n";
    EXPECT_FALSE(CHttpInfoParser::GetHttpHeadInfo(noBoundary.data(), static_cast<uint32_t>(noBoundary.size()),
                                                  offset, headLen, length, boundary));

    uint64_t start = 0;
    // "Bytes" with a capital shows that the unit is matched ignoring case; another unit such as
    // "items" is refused.
    EXPECT_TRUE(CHttpInfoParser::GetRange("GET / HTTP/1.1\r\nRange: Bytes=300-\r\n", start));
    EXPECT_EQ(start, 300u);
    EXPECT_FALSE(CHttpInfoParser::GetRange("GET / HTTP/1.1\r\nRange: items=3-\r\n", start));

    xp::strutf8 name;
    EXPECT_TRUE(CHttpInfoParser::GetDispositionFileName(
        "X\r\nContent-Disposition: attachment; FileName=\"a b.txt\"\r\n", name));
    EXPECT_EQ(Str(name), "a b.txt");
    // Without a closing quote the end of the name is unknown, so the call fails.
    EXPECT_FALSE(CHttpInfoParser::GetDispositionFileName(
        "X\r\nContent-Disposition: attachment; filename=\"open\r\n", name));
    struct PathCase {
        const char* path;
        const char* name;
    };
    // Both kinds of slash count as separators, a path without one is its own name, and "dir/"
    // succeeds with an empty name.
    for (const PathCase& c : {PathCase{"/a/b/c.txt", "c.txt"}, PathCase{"C:\\dir\\f.bin", "f.bin"},
                              PathCase{"plain", "plain"}, PathCase{"dir/", ""}}) {
        ASSERT_TRUE(CHttpInfoParser::GetPureFileName(c.path, name)) << c.path;
        EXPECT_EQ(Str(name), c.name) << c.path;
    }
    EXPECT_FALSE(CHttpInfoParser::GetPureFileName("", name));
}

// Feeds body whole and one byte per call; the writer's text and whether the end was seen.
struct Decoded {
    int result;
    bool complete;
    std::string data;
};
Decoded Feed(const std::string& body, bool trailer, size_t piece) {
    CHttpChunker chunker(1);
    CDataWriter writer(1);
    writer.SetDest(false, nullptr);
    // The result starts at 1 so that the loop runs its first round; after that it holds what the
    // last CheckBuffer call returned.
    Decoded out{1, false, {}};
    // Feeding stops at the first failure or once the body is complete. One chunker serves all the
    // pieces, because its state has to carry over when a size line or a CR LF is split.
    for (size_t at = 0; at < body.size() && !out.complete && out.result; at += piece) {
        const size_t n = std::min(piece, body.size() - at);
        out.result = chunker.CheckBuffer(trailer, reinterpret_cast<const uint8_t*>(body.data() + at),
                                         static_cast<uint32_t>(n), &writer, out.complete);
    }
    out.data = Memory(writer);
    return out;
}

TEST(HttpChunkerTest, DecodesWholeOrByteByByte) {
    struct Case {
        const char* name;
        std::string body;
        bool trailer;
        int result;
        bool complete;
        std::string data;
    };
    // The third case has an extension after the size, which is skipped, and the size A, which is
    // 10 bytes. In the unfinished case the 3 bytes that came are already in the writer while
    // complete stays false. Sixteen zeros and a 1 make 17 digits and fail, but fifteen zeros and a
    // 2 make 16 and pass. The size 100000000 is 2 to the power 32, one more than 32 bits hold.
    // With the trailer off, the line "0" alone ends the body.
    const Case cases[] = {
        {"plain", "5\r\nhello\r\n0\r\n\r\n", false, 1, true, "hello"},
        {"trailer on, empty trailer", "5\r\nhello\r\n0\r\n\r\n", true, 1, true, "hello"},
        {"trailer fields", "3;ext=1\r\nabc\r\nA\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n", true, 1, true,
         "abc0123456789"},
        {"unfinished", "5\r\nhel", false, 1, false, "hel"},
        {"16 digits are the most", std::string(16, '0') + "1\r\n", false, 0, false, ""},
        {"16 zero digits", std::string(15, '0') + "2\r\nhi\r\n0\r\n", false, 1, true, "hi"},
        {"no digits", "\r\nhello", false, 0, false, ""},
        {"size beyond 32 bits", "100000000\r\n", false, 0, false, ""},
    };
    for (const Case& c : cases) {
        // A piece as long as the body feeds it in one call; a piece of 1 splits every size line
        // and CR LF between calls. Both must give the same result.
        for (size_t piece : {c.body.size(), size_t{1}}) {
            SCOPED_TRACE(std::string(c.name) + (piece == 1 ? " byte by byte" : " whole"));
            const Decoded got = Feed(c.body, c.trailer, piece);
            EXPECT_EQ(got.result, c.result);
            EXPECT_EQ(got.complete, c.complete);
            EXPECT_EQ(got.data, c.data);
        }
    }
}

TEST(HttpChunkerTest, TrailerIsKeptAndLimited) {
    CHttpChunker chunker(2);
    CDataWriter writer(2);
    writer.SetDest(false, nullptr);
    bool complete = false;
    xp::strutf16 trailer;
    // No trailer has been read yet, so there is none to give.
    EXPECT_FALSE(chunker.GetTrailer(trailer));
    const std::string body = "0\r\nX-Sum: 9\r\n\r\n";
    ASSERT_EQ(chunker.CheckBuffer(true, reinterpret_cast<const uint8_t*>(body.data()),
                                  static_cast<uint32_t>(body.size()), &writer, complete),
              1);
    EXPECT_TRUE(complete);
    ASSERT_TRUE(chunker.GetTrailer(trailer));
    // The trailer keeps its line ends, including those of the blank line that closes it.
    EXPECT_EQ(Str(xp::strutf8(trailer)), "X-Sum: 9\r\n\r\n");

    CHttpChunker big(3);
    LogCapture::Get().Clear();
    // After the zero-size line come 2103 trailer bytes, over the limit of 2048, so the call fails
    // and logs once.
    const std::string huge = "0\r\nX: " + std::string(2100, 'a');
    EXPECT_EQ(big.CheckBuffer(true, reinterpret_cast<const uint8_t*>(huge.data()),
                              static_cast<uint32_t>(huge.size()), &writer, complete),
              0);
    EXPECT_EQ(LogCapture::Get().Count("Http", "Error Chunker dwToReadData"), 1);
    // The last three calls each leave out one argument: the data, its length or the writer.
    EXPECT_EQ(big.CheckBuffer(true, nullptr, 3, &writer, complete), 0);
    EXPECT_EQ(big.CheckBuffer(true, reinterpret_cast<const uint8_t*>("0"), 0, &writer, complete), 0);
    EXPECT_EQ(big.CheckBuffer(true, reinterpret_cast<const uint8_t*>("0"), 1, nullptr, complete), 0);
}

TEST(HttpDataWriterTest, MemoryGrowsAndRefusesTooMuch) {
    CDataWriter writer(5);
    EXPECT_EQ(writer.SetDest(false, nullptr), 1);
    const std::vector<uint8_t> ten(10, 'a'), twenty(20, 'b');
    // The first write reserves 10 bytes, so the second has no room and makes the buffer grow; the
    // text check shows that the old bytes survive the move.
    ASSERT_TRUE(writer.Write(ten.data(), 10));
    ASSERT_TRUE(writer.Write(twenty.data(), 20));
    EXPECT_EQ(writer.GetLength(), 30u);
    EXPECT_EQ(Memory(writer), std::string(10, 'a') + std::string(20, 'b'));
    EXPECT_FALSE(writer.Write(nullptr, 3));
    EXPECT_FALSE(writer.Write(ten.data(), 0));

    LogCapture::Get().Clear();
    // With 30 bytes stored, this block fills the memory to exactly 102400000, which is still
    // allowed. One byte more is refused, and the length stays as it was.
    std::vector<uint8_t> block(CDataWriter::kMaxMemory - 30, 'c');
    ASSERT_TRUE(writer.Write(block.data(), static_cast<uint32_t>(block.size())));
    EXPECT_FALSE(writer.Write(ten.data(), 1));
    EXPECT_TRUE(LogCapture::Get().HasExact("Http.DataWriter",
                                           "Id[5] Recv Buf Len[102400001] > MAX[102400000],FAIL "));
    EXPECT_EQ(writer.GetLength(), CDataWriter::kMaxMemory);
    EXPECT_TRUE(writer.SetLength0());
    EXPECT_EQ(writer.GetLength(), 0u);
    const uint8_t* data = nullptr;
    uint32_t n = 0;
    EXPECT_FALSE(writer.GetBuffer(data, n));
}

TEST(HttpDataWriterTest, FileModeAppendsThroughTheCacheAndTruncates) {
    const std::string path = ::testing::TempDir() + "/writer_" + std::to_string(getpid()) + ".bin";
    // The writer opens its file for appending, so a file left over from an earlier run would add
    // to the sizes checked below.
    std::remove(path.c_str());
    {
        CDataWriter writer(6);
        ASSERT_EQ(writer.SetDest(true, path.c_str()), 1);
        ASSERT_TRUE(writer.Write(reinterpret_cast<const uint8_t*>("abc"), 3));
        EXPECT_EQ(writer.GetLength(), 3u);  // cached
        // At 600000 bytes the piece is larger than the largest cache of 512000, so it takes the
        // direct path whichever cache size was allocated.
        std::vector<uint8_t> large(600000, 'z');
        ASSERT_TRUE(writer.Write(large.data(), static_cast<uint32_t>(large.size())));  // flushes, then direct
        EXPECT_EQ(writer.GetLength(), 600003u);
        // These 3 bytes wait in the cache until CloseFile writes them; the size on disk then is 3
        // + 600000 + 3.
        ASSERT_TRUE(writer.Write(reinterpret_cast<const uint8_t*>("end"), 3));
        writer.CloseFile();
        EXPECT_EQ(std::filesystem::file_size(path), 600006u);
        EXPECT_EQ(writer.GetWritenLen(), 600006u);
    }
    {
        // A second writer on the same path starts from the old content, which SetLength0 then cuts
        // to nothing.
        CDataWriter writer(7);
        ASSERT_EQ(writer.SetDest(true, path.c_str()), 1);
        EXPECT_EQ(writer.GetLength(), 600006u);  // appends to what is there
        EXPECT_TRUE(writer.SetLength0());
        EXPECT_EQ(writer.GetLength(), 0u);
    }
    CDataWriter missing(8);
    EXPECT_EQ(missing.SetDest(true, "/nonexistent-dir/x.bin"), 0);
    // The failed SetDest left file mode on without a file, so the write is refused.
    EXPECT_FALSE(missing.Write(reinterpret_cast<const uint8_t*>("a"), 1));
    std::remove(path.c_str());
}

TEST(HttpDataReaderTest, MemoryAndFileSourcesHandOutTheirBytesInOrder) {
    std::vector<uint8_t> bytes(100000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    CDataReader reader(9);
    EXPECT_FALSE(reader.SetBuffer(nullptr, 4));
    ASSERT_TRUE(reader.SetBuffer(bytes.data(), static_cast<uint32_t>(bytes.size())));
    const uint8_t* data = nullptr;
    uint32_t n = 0;
    ASSERT_TRUE(reader.GetBuf(data, n));
    // Memory is offered in pieces of at most 65536, so 100000 bytes come as 65536 and 34464.
    EXPECT_EQ(n, 65536u);
    EXPECT_TRUE(reader.MoveSendPos(65536));
    ASSERT_TRUE(reader.GetBuf(data, n));
    EXPECT_EQ(n, 34464u);
    EXPECT_EQ(data[0], bytes[65536]);
    // One byte more than is left is refused without moving, so the exact step on the next line
    // still works.
    EXPECT_FALSE(reader.MoveSendPos(34465));
    EXPECT_TRUE(reader.MoveSendPos(34464));
    EXPECT_TRUE(reader.IsAllSent());
    EXPECT_FALSE(reader.GetBuf(data, n));

    const std::string path = ::testing::TempDir() + "/reader_" + std::to_string(getpid()) + ".bin";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::vector<uint8_t> file(600000);
        // The pattern repeats every 251 bytes, which divides none of the read-ahead sizes, so a
        // block read from the wrong block start would show. At 600000 bytes the file needs more
        // than one read even with the 524288 block.
        for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i % 251);
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }
    CDataReader fileReader(10);
    ASSERT_TRUE(fileReader.SetFileName(path.c_str(), nullptr));
    EXPECT_EQ(fileReader.GetLength(), 600000u);
    uint64_t at = 0;
    bool inOrder = true;
    while (fileReader.GetBuf(data, n)) {
        // Steps of 70000 do not line up with the blocks: seven of them leave 34288 bytes of a full
        // 524288 block, which must be offered before the next read.
        const uint32_t step = std::min<uint32_t>(n, 70000);
        for (uint32_t i = 0; i < step; ++i)
            inOrder = inOrder && data[i] == static_cast<uint8_t>((at + i) % 251);
        ASSERT_TRUE(fileReader.MoveSendPos(step));
        at += step;
    }
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(at, 600000u);
    // Reset goes back to the start, so the same body can be sent again without naming the file
    // again.
    fileReader.Reset();
    ASSERT_TRUE(fileReader.GetBuf(data, n));
    EXPECT_EQ(data[0], 0);
    EXPECT_EQ(data[1], 1);
    std::remove(path.c_str());
    EXPECT_FALSE(fileReader.SetFileName(nullptr, nullptr));
    EXPECT_FALSE(CDataReader(11).SetFileName(path.c_str(), nullptr));  // gone
}

TEST(HttpSpeedAndCookieTest, SpeedCountsAndCookieHelpers) {
    CHttpSpeedCalc speed;
    speed.AddTransferLen(3000);
    uint64_t recent = 0;
    // No time has passed at the start tick, so the rate is 0, yet the 3000 bytes are still
    // reported as recent.
    EXPECT_EQ(speed.GetTransferSpeed(speed.StartTick(), recent), 0u);
    EXPECT_EQ(recent, 3000u);
    speed.AddTransferLen(1000);
    // The rate covers everything since the start, 4000 bytes in 2000 ms, while recent holds just
    // the 1000 added after the last query.
    EXPECT_EQ(speed.GetTransferSpeed(speed.StartTick() + 2000, recent), 2000u);
    EXPECT_EQ(recent, 1000u);

    CHttpCookieReadWriter cookies(12);
    // The old text shows that a successful GetCookie really clears the value.
    xp::strutf8 value = "old";
    EXPECT_FALSE(cookies.GetCookie(nullptr, "a", value));
    EXPECT_TRUE(cookies.GetCookie("http://x", "a", value));
    EXPECT_TRUE(value.empty());
    EXPECT_FALSE(cookies.SetRawCookie("http://x", nullptr));
    EXPECT_TRUE(cookies.SetRawCookie("http://x", "a=b"));
    xp::strutf16 out;
    EXPECT_TRUE(CHttpCookieReadWriter::QueryInfo(xp::strutf16("k= v1 k=v2"), xp::strutf16("k="), out, true));
    EXPECT_EQ(Str(xp::strutf8(out)), "v1");
    // The key repeats at once, so the text between is empty and the lookup fails.
    EXPECT_FALSE(CHttpCookieReadWriter::QueryInfo(xp::strutf16("k=k="), xp::strutf16("k="), out, true));
    xp::strutf8 name;
    EXPECT_TRUE(CHttpCookieReadWriter::QueryCookieName("sid=abc", name));
    EXPECT_EQ(Str(name), "sid");
    EXPECT_FALSE(CHttpCookieReadWriter::QueryCookieName("novalue", name));
}

}  // namespace
}  // namespace korvane::av
