// Reads arbitrary bytes as bundle and array documents; a document that reads must write back and
// read again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/bin/bi_bundle.h"

namespace {

template <typename T>
void RoundTrip(T* c, const uint8_t* data, size_t size) {
    if (!c->set_doc(data, uint32_t(size))) return;
    uint8_t* doc = nullptr;
    uint32_t n = 0;
    if (!c->get_doc(&doc, &n)) abort();
    if (!c->set_doc(doc, n)) abort();
    uint8_t* again = nullptr;
    uint32_t m = 0;
    if (!c->get_doc(&again, &m) || m != n || std::memcmp(doc, again, n) != 0) abort();
    std::free(doc);
    std::free(again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvane::av;
    bi_bundler* b = nullptr;
    bi_create_bundler(&b);
    RoundTrip(b, data, size);
    b->Release();
    bi_array* a = nullptr;
    bi_create_array(&a);
    RoundTrip(a, data, size);
    a->Release();
    return 0;
}
