// A chunked body cut into random pieces decodes exactly as when fed whole: the same result, the
// same end and the same data, with and without trailer reading.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/net/http_chunker.h"
#include "runtime/net/http_data_writer.h"

using namespace korvane::av;

namespace {
void Check(bool condition) {
    if (!condition) std::abort();
}

// The defaulted equality compares all three members, so two runs agree only if the last result,
// the end flag and the written bytes agree.
struct Outcome {
    // Starts non-zero because Decode's loop runs only while the result is non-zero.
    int result = 1;
    bool complete = false;
    std::string data;
    bool operator==(const Outcome&) const = default;
};

// Feeds body to a fresh chunker piece by piece and stops at a zero result or at completion, so
// bytes after the end of the body are not offered.
Outcome Decode(const std::string& body, bool trailer, const std::vector<size_t>& cuts) {
    CHttpChunker chunker;
    CDataWriter writer;
    writer.SetDest(false, nullptr);
    Outcome out;
    size_t at = 0;
    for (size_t i = 0; at < body.size() && out.result && !out.complete; ++i) {
        // Once cuts runs out, the piece is whatever remains: 10 bytes with cuts {3, 4} go in as 3,
        // 4, 3, and empty cuts feed everything in one call.
        const size_t n = std::min(body.size() - at, i < cuts.size() ? cuts[i] : body.size());
        out.result = chunker.CheckBuffer(trailer, reinterpret_cast<const uint8_t*>(body.data() + at),
                                         static_cast<uint32_t>(n), &writer, out.complete);
        at += n;
    }
    const uint8_t* data = nullptr;
    uint32_t n = 0;
    if (writer.GetBuffer(data, n)) out.data.assign(reinterpret_cast<const char*>(data), n);
    return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const bool trailer = input.ConsumeBool();
    std::vector<size_t> cuts(input.ConsumeIntegralInRange<size_t>(0, 32));
    // At least 1, so each piece moves the position forward.
    for (size_t& cut : cuts) cut = input.ConsumeIntegralInRange<size_t>(1, 64);
    const std::string body = input.ConsumeRemainingBytesAsString();
    if (body.empty()) return 0;
    Check(Decode(body, trailer, cuts) == Decode(body, trailer, {}));
    return 0;
}
