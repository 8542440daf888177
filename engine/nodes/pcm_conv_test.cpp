/*
 * Pushes PCM frames into the conversion node and pulls finished frames back, checking lengths,
 * flags, times and signal level. Small helpers build the types and buffers, and the fixture sets
 * both types and both stream modes before it starts the node. The signal tests drain the node
 * after each input and compare either exact samples or the RMS of a tone. Buffer lengths are in
 * bytes while the vectors hold 16-bit samples, hence the factors of 2.
 */
#include "engine/nodes/pcm_conv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "testing/signals.h"

namespace {

using namespace TE;

// CreateAudio fills a raw pointer and Attach takes over that reference, so no Release is needed
// here.
CRefPtr<CParStrmType> Pcm(int rate, int channels) {
    CParStrmType* raw = nullptr;
    CParStrmType::CreateAudio(&raw, 4097, rate, channels, 16, 200000, 0);
    CRefPtr<CParStrmType> t;
    t.Attach(raw);
    return t;
}

CRefPtr<CDatBuf> Buf(const std::vector<int16_t>& samples, int64_t ts = 0) {
    CRefPtr<CDatBuf> buf = MakeRefObj<CDatBuf>();
    const int bytes = static_cast<int>(samples.size() * 2);
    CRefPtr<CDatBlk> blk = MakeRefObj<CDatBlk>();
    // At least 3840 bytes are allocated even for no samples, so Buf({}) still has a block and is
    // empty only through its zero m_nLength.
    blk->Alloc(std::max(bytes, CPCMConv::kFrameBytes));
    if (bytes > 0) std::memcpy(blk->GetData(), samples.data(), static_cast<size_t>(bytes));
    buf->m_pBlk = blk;
    buf->m_nLength = bytes;
    buf->m_llTS = ts;
    return buf;
}

// 1920 samples make 3840 bytes, room for the largest frame the node hands out (48000 Hz stereo).
CRefPtr<CDatBuf> OutBuf() {
    return Buf(std::vector<int16_t>(CPCMConv::kFrameBytes / 2), 0);
}

struct Conv {
    CPCMConv node;
    Conv(int inRate, int inCh, int outRate, int outCh) {
        EXPECT_EQ(node.SetInputType(0, Pcm(inRate, inCh)), 0);
        EXPECT_EQ(node.SetOutputType(0, Pcm(outRate, outCh)), 0);
        node.SetInputStreamMode(0, STREAM_MODE_PUSH);
        node.SetOutputStreamMode(0, STREAM_MODE_PUSH);
        EXPECT_EQ(node.StartParser(), 0);
    }
    // Every frame ready now, concatenated.
    std::vector<int16_t> Pull(std::vector<int64_t>* times = nullptr, int* frames = nullptr) {
        std::vector<int16_t> out;
        for (;;) {
            // A new buffer per call keeps the flags, type and time of one frame out of the next.
            // An end of stream stops the loop and is not counted as a frame.
            CRefPtr<CDatBuf> b = OutBuf();
            if (node.ProcessOutput(0, b) != 0 || (b->m_nFlags & DBF_EOS)) break;
            const auto* s = reinterpret_cast<const int16_t*>(b->Payload().data());
            out.insert(out.end(), s, s + b->m_nLength / 2);
            if (times) times->push_back(b->m_llTS);
            if (frames) ++*frames;
        }
        return out;
    }
};

TEST(PCMConv, SameFormatPassesFramesWithTheirTimes) {
    Conv c(48000, 2, 48000, 2);
    std::vector<int64_t> times;
    for (int i = 0; i < 3; ++i) {
        std::vector<int16_t> frame(1920);
        for (size_t k = 0; k < frame.size(); ++k)
            frame[k] = static_cast<int16_t>(i * 1000 + static_cast<int>(k));
        ASSERT_EQ(c.node.ProcessInput(0, Buf(frame, 1000000 + 200000LL * i)), 0);
        const std::vector<int16_t> out = c.Pull(&times);
        EXPECT_EQ(out, frame);
    }
    // 200000 units of 100 ns are 20 ms, the length of 1920 interleaved stereo samples at 48000 Hz
    // (960 per channel).
    EXPECT_EQ(times, (std::vector<int64_t>{1000000, 1200000, 1400000}));
}

TEST(PCMConv, DownToSixteenKMono) {
    Conv c(48000, 2, 16000, 1);
    const std::vector<int16_t> tone = vyx::testing::Tone(48000, 400.0, 48000, 8000.0);
    std::vector<int16_t> stereo;
    for (int16_t s : tone) {
        stereo.push_back(s);
        stereo.push_back(s);
    }
    std::vector<int16_t> out;
    int frames = 0;
    // 3840 samples are 1920 per channel, or 40 ms, so each input holds two output frames; one
    // second of tone gives 25 inputs and at most 50 frames.
    for (size_t pos = 0; pos + 3840 <= stereo.size(); pos += 3840) {
        std::vector<int16_t> frame(stereo.begin() + static_cast<long>(pos),
                                   stereo.begin() + static_cast<long>(pos) + 3840);
        ASSERT_EQ(c.node.ProcessInput(0, Buf(frame)), 0);
        std::vector<int16_t> got = c.Pull(nullptr, &frames);
        out.insert(out.end(), got.begin(), got.end());
    }
    EXPECT_GE(frames, 48);  // one frame of delay at most from the filter history
    // The first 1600 samples, 100 ms at 16000 Hz, are left out so that the filter's start does not
    // pull down the RMS. The expected value is about 5657, the RMS of a sine with peak 8000.
    std::vector<int16_t> settled(out.begin() + 1600, out.end());
    EXPECT_NEAR(vyx::testing::Rms(settled), 8000.0 / std::sqrt(2.0), 300.0);
}

TEST(PCMConv, EightKMonoToFortyEightKStereoDuplicates) {
    Conv c(8000, 1, 48000, 2);
    const std::vector<int16_t> tone = vyx::testing::Tone(8000, 300.0, 8000, 6000.0);
    std::vector<int16_t> out;
    // 160 mono samples are 20 ms at 8000 Hz and become 1920 interleaved samples at 48000 Hz
    // stereo.
    for (size_t pos = 0; pos + 160 <= tone.size(); pos += 160) {
        std::vector<int16_t> frame(tone.begin() + static_cast<long>(pos),
                                   tone.begin() + static_cast<long>(pos) + 160);
        ASSERT_EQ(c.node.ProcessInput(0, Buf(frame)), 0);
        std::vector<int16_t> got = c.Pull();
        out.insert(out.end(), got.begin(), got.end());
    }
    ASSERT_GT(out.size(), 40u * 1920);
    for (size_t i = 0; i < out.size(); i += 2) ASSERT_EQ(out[i], out[i + 1]);
    std::vector<int16_t> left;
    // Starting at an even index keeps to the left channel, and 20000 skips about 208 ms of
    // start-up.
    for (size_t i = 20000; i < out.size(); i += 2) left.push_back(out[i]);
    EXPECT_NEAR(vyx::testing::Rms(left), 6000.0 / std::sqrt(2.0), 250.0);
}

// A mono frame at 48000 Hz is 1920 bytes, so half is 960. The 1000 waiting bytes pass that mark
// and come out padded to a full frame, followed by the end of stream; 800 bytes are dropped and
// the end of stream comes first.
TEST(PCMConv, EndOfStreamPadsHalfFramesOnly) {
    for (int waiting : {1000, 800}) {
        Conv c(48000, 1, 48000, 1);
        ASSERT_EQ(c.node.ProcessInput(0, Buf(std::vector<int16_t>(static_cast<size_t>(waiting / 2), 77))), 0);
        CRefPtr<CDatBuf> none = OutBuf();
        EXPECT_EQ(c.node.ProcessOutput(0, none), QT_S_NEED_INPUT);
        CRefPtr<CDatBuf> eos = Buf({});
        eos->m_nFlags = DBF_EOS;
        ASSERT_EQ(c.node.ProcessInput(0, eos), 0);
        CRefPtr<CDatBuf> first = OutBuf();
        ASSERT_EQ(c.node.ProcessOutput(0, first), 0);
        if (waiting == 1000) {
            ASSERT_EQ(first->m_nLength, 1920);
            EXPECT_FALSE(first->m_nFlags & DBF_EOS);
            const auto* s = reinterpret_cast<const int16_t*>(first->Payload().data());
            // 1000 bytes are 500 samples: index 499 is the last real one and 500 the first of the
            // padding.
            EXPECT_EQ(s[499], 77);
            EXPECT_EQ(s[500], 0);
            CRefPtr<CDatBuf> second = OutBuf();
            ASSERT_EQ(c.node.ProcessOutput(0, second), 0);
            EXPECT_EQ(second->m_nFlags, DBF_EOS);
        } else {
            EXPECT_EQ(first->m_nFlags, DBF_EOS);
        }
    }
}

TEST(PCMConv, TypesAndErrors) {
    CPCMConv node;
    CParStrmType* t = nullptr;
    // Six formats are offered, so index 6 is the first past the end.
    EXPECT_EQ(node.GetInputType(0, 6, &t), QT_S_NO_MORE_ITEM);
    ASSERT_EQ(node.GetOutputType(0, 3, &t), 0);
    EXPECT_EQ(t->GetDetails()->nSampleRate, 16000);
    EXPECT_EQ(t->GetDetails()->nChannels, 1);
    t->Release();
    EXPECT_EQ(node.CheckInputType(Pcm(44100, 2)), -1);
    EXPECT_EQ(node.CheckInputType(Pcm(8000, 2)), 0);
    EXPECT_EQ(node.CheckInputType(nullptr), 0);
    ParBufReq_t req;
    EXPECT_EQ(node.GetInputBufReq(1, &req), QT_E_INVALID_ARG);
    ASSERT_EQ(node.GetOutputBufReq(0, &req), 0);
    EXPECT_EQ(req.nSize, 3840);

    Conv c(16000, 1, 48000, 1);
    EXPECT_EQ(c.node.ProcessInput(0, nullptr), QT_E_POINTER);
    // An empty buffer without DBF_EOS is refused like a null one; with the flag it is valid input,
    // as the end-of-stream test shows.
    EXPECT_EQ(c.node.ProcessInput(0, Buf({})), QT_E_POINTER);
}

TEST(PCMConv, RequestedOutputFormatIsAnnouncedOnTheNextFrame) {
    Conv c(48000, 2, 48000, 2);
    // The request comes before any input, so the first input applies it and the first frame out
    // already carries the new type. Its 640 bytes are 320 mono samples, 20 ms at 16000 Hz.
    c.node.RequestOutputFormat(16000, 1, 200000);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(c.node.ProcessInput(0, Buf(std::vector<int16_t>(1920, 500))), 0);
    CRefPtr<CDatBuf> out = OutBuf();
    ASSERT_EQ(c.node.ProcessOutput(0, out), 0);
    EXPECT_EQ(out->m_nLength, 640);
    EXPECT_TRUE(out->m_nFlags & DBF_TYPE_CHANGED);
    ASSERT_TRUE(out->m_pStrmType);
    EXPECT_EQ(out->m_pStrmType->GetDetails()->nSampleRate, 16000);
}

}  // namespace
