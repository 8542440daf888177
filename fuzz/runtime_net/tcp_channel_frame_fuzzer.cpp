// The TCP command channel's frame intake: its default framing (a 2-byte big-endian total, frames of
// at most 0x1400 bytes) cuts arbitrary streams arriving in arbitrary pieces, and every frame is
// handed through the channel to its sink once, unchanged.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/runtime_net/stream_feeder.h"
#include "runtime/net/bi_tcp_channel.h"
#include "runtime/net/packet_combiner.h"

namespace {

using namespace korvane::av;

class RecordingSink : public CBIIChannelSink {
public:
    void OnConnect(bool) override { ++others; }
    void OnRecv(const uint8_t* data, int len) override {
        ++frames;
        last.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
    }
    void OnTimeOut(uint32_t, int) override { ++others; }
    void OnClose() override { ++others; }

    int frames = 0;
    int others = 0;
    std::string last;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One channel for the whole run: it is never connected, only its intake is driven.
    static RecordingSink* const sink = new RecordingSink();
    static CBIIChannel* const channel = [] {
        CBIIChannel* created = nullptr;
        vyx::fuzz::Check(CBITCPChannel::CreateInstance(&created, nullptr));
        created->SetSink(sink);
        return created;
    }();
    CXPICombineTCPSocketSink* const intake = static_cast<CBITCPChannel*>(channel);

    FuzzedDataProvider input(data, size);
    CXPPacketCombiner combiner;
    vyx::fuzz::Check(combiner.Configure(CBITCPChannel::kDefaultHeadLength,
                                        &CBITCPChannel::DefaultGetPacketLength,
                                        CBITCPChannel::kDefaultMaxPacketLength));
    vyx::fuzz::FeedStream(
        input, combiner, CBITCPChannel::kDefaultHeadLength, &CBITCPChannel::DefaultGetPacketLength,
        [&](const uint8_t* frame, uint32_t length) {
            vyx::fuzz::Check(length <= CBITCPChannel::kDefaultMaxPacketLength);
            const int before = sink->frames;
            intake->OnRecv(frame, length, nullptr);
            vyx::fuzz::Check(sink->frames == before + 1 && sink->others == 0);
            vyx::fuzz::Check(sink->last == std::string(reinterpret_cast<const char*>(frame), length));
        });
    return 0;
}
