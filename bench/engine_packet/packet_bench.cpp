// Voice packets: writing and reading, the DAvur decoder per packet, and one 20 ms Opus frame
// through the decoder wrapper.
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <cstring>
#include <vector>

#include "engine/buffer/dat_blk.h"
#include "engine/buffer/dat_buf.h"
#include "engine/codec/opus_dec.h"
#include "engine/nodes/qt_dec.h"
#include "engine/os/zoft_log.h"
#include "engine/packet/zoft_fmt.h"
#include "testing/signals.h"

namespace {

void QuietLog(int, const char*, const char*) {}

zoft_fmt_param VoiceParam() {
    // Zeroes the fields not set below, among them seq, which BM_PacketWrite then counts up.
    zoft_fmt_param p{};
    p.size = sizeof p;
    p.flags = 0xBF;
    p.channels = 1;
    p.mode = 7;
    p.codec = 14;
    p.duration = 1;
    p.energy_present = 1;
    p.energy = 1234;
    p.ts = 48000;
    p.sid = 99;
    return p;
}

// Builds a packet with the writer's sequence of begin, payload and end. Only begin is given the
// buffer and its size; the later calls work through ctx, so buf must not be reallocated until end
// has returned the length. The three 80-byte frames make 240 bytes of payload, well inside the
// 512, and the resize cuts the unused tail.
std::vector<uint8_t> ThreeFramePacket() {
    zoft_fmt_param p = VoiceParam();
    std::vector<uint8_t> buf(512);
    zoft_fmt_enc_ctx ctx;
    zoft_fmt_enc_begin_v3(&p, buf.data(), 512, &ctx);
    const uint8_t frame[80] = {};
    for (int i = 0; i < 3; ++i) zoft_fmt_enc_payload_v3(&ctx, frame, 80);
    int len = 0;
    zoft_fmt_enc_end_v3(&ctx, &len);
    buf.resize(static_cast<size_t>(len));
    return buf;
}

void BM_PacketWrite(benchmark::State& state) {
    zoft_fmt_param p = VoiceParam();
    uint8_t buf[512];
    const uint8_t frame[80] = {};
    for (auto _ : state) {
        zoft_fmt_enc_ctx ctx;
        p.seq++;
        zoft_fmt_enc_begin_v3(&p, buf, sizeof buf, &ctx);
        for (int i = 0; i < 3; ++i) zoft_fmt_enc_payload_v3(&ctx, frame, 80);
        int len = 0;
        benchmark::DoNotOptimize(zoft_fmt_enc_end_v3(&ctx, &len));
        benchmark::DoNotOptimize(len);
    }
}
BENCHMARK(BM_PacketWrite);

void BM_PacketRead(benchmark::State& state) {
    const std::vector<uint8_t> pkt = ThreeFramePacket();
    for (auto _ : state) {
        zoft_fmt_desc d;
        // Decoding again in each iteration resets the descriptor that the payload loop walks; a
        // used-up one would yield no more frames.
        zoft_fmt_decode(pkt.data(), static_cast<int>(pkt.size()), &d);
        const uint8_t* f;
        int n;
        while (zoft_fmt_payload(&d, &f, &n) == 0) benchmark::DoNotOptimize(f);
    }
}
BENCHMARK(BM_PacketRead);

void BM_QTDecPerPacket(benchmark::State& state) {
    TE::CZOFTExtLog::SetLogMethodEx(QuietLog);
    const std::vector<uint8_t> pkt = ThreeFramePacket();
    TE::CQTDec dec;
    dec.StartParser();
    TE::CRefPtr<TE::CDatBuf> in = TE::MakeRefObj<TE::CDatBuf>();
    TE::CRefPtr<TE::CDatBlk> blk = TE::MakeRefObj<TE::CDatBlk>();
    blk->Alloc(static_cast<int>(pkt.size()));
    std::memcpy(blk->GetData(), pkt.data(), pkt.size());
    in->m_pBlk = blk;
    in->m_nLength = static_cast<int>(pkt.size());
    TE::CRefPtr<TE::CDatBuf> out = TE::MakeRefObj<TE::CDatBuf>();
    for (auto _ : state) {
        dec.ProcessInput(0, in);
        // Drains the decoder before the next input: the loop goes on while a call reports more
        // items.
        while (dec.ProcessOutput(0, out) == TE::QT_S_MORE_ITEMS) {
        }
    }
}
BENCHMARK(BM_QTDecPerPacket);

void BM_OpusFrameThroughWrapper(benchmark::State& state) {
    const std::vector<int16_t> tone = vyx::testing::Tone(48000, 440.0, 960 * 50, 8000.0);
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
    std::vector<std::vector<uint8_t>> packets;
    // One second of tone becomes 50 packets of 960 samples. 440 Hz makes 440 whole periods in that
    // time, so the tone runs on without a jump when the decode loop wraps from the last packet to
    // the first.
    for (size_t pos = 0; pos + 960 <= tone.size(); pos += 960) {
        std::vector<uint8_t> p(1500);
        // The packet starts at the 1500 bytes offered to the encoder and shrinks to the length it
        // returns.
        p.resize(static_cast<size_t>(opus_encode(enc, &tone[pos], 960, p.data(), 1500)));
        packets.push_back(p);
    }
    opus_encoder_destroy(enc);
    // Packets are copied into engine buffers up front, so the timed loop spends no time on that
    // copying.
    std::vector<TE::CRefPtr<TE::CDatBuf>> bufs;
    for (const auto& p : packets) {
        TE::CRefPtr<TE::CDatBuf> b = TE::MakeRefObj<TE::CDatBuf>();
        TE::CRefPtr<TE::CDatBlk> blk = TE::MakeRefObj<TE::CDatBlk>();
        blk->Alloc(static_cast<int>(p.size()));
        std::memcpy(blk->GetData(), p.data(), p.size());
        b->m_pBlk = blk;
        b->m_nLength = static_cast<int>(p.size());
        bufs.push_back(b);
    }
    TE::COPUSDec dec;
    dec.CreateDec(48000, 1);
    uint8_t out[1920];
    TE::StatSyncData_t sync{};
    size_t i = 0;
    for (auto _ : state) {
        // Decode takes the packet and GetFrame fetches the PCM: 1920 bytes are 960 mono samples of
        // 16 bits, one 20 ms frame.
        dec.Decode(bufs[i++ % bufs.size()]);
        benchmark::DoNotOptimize(dec.GetFrame(out, 1920, &sync));
    }
}
BENCHMARK(BM_OpusFrameThroughWrapper);

}  // namespace
