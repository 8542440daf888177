/*
 * Keeps one process-wide sink pointer in an atomic; the release store pairs with the acquire load,
 * so a reader sees the sink as built before installation.
 */
#include "engine/codec/encoded_stream_sink.h"

#include <atomic>

namespace TE {

namespace {
std::atomic<CEncodedStreamSink*> g_sink{nullptr};
}

void SetEncodedStreamSink(CEncodedStreamSink* sink) {
    g_sink.store(sink, std::memory_order_release);
}

CEncodedStreamSink* GetEncodedStreamSink() {
    return g_sink.load(std::memory_order_acquire);
}

}  // namespace TE
