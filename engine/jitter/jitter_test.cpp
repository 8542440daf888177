#include "engine/jitter/jitter.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/codec/codec_ids.h"
#include "engine/graph/par_ctx.h"
#include "engine/os/tick_count.h"
#include "engine/stat/engine_stat.h"

namespace {

using namespace TE;

uint32_t g_now = 1000000;
uint32_t FakeTick() {
    return g_now;
}

constexpr int kRate = 8000;
constexpr int kFrame = 160;  // samples per 20 ms
constexpr uint64_t kSender = 0x0000000700000009ull;

int16_t SampleAt(int n) {
    return static_cast<int16_t>(8000 * std::sin(2 * M_PI * 200.0 * n / kRate));
}

CRefPtr<CDatBuf> Packet(uint16_t seq, uint32_t ts, int codec = CODEC_ID_PCM, uint64_t sender = kSender) {
    CRefPtr<CDatBuf> buf = MakeRefObj<CDatBuf>();
    CRefPtr<CDatBlk> blk = MakeRefObj<CDatBlk>();
    blk->Alloc(kFrame * 2);
    auto* s = reinterpret_cast<int16_t*>(blk->GetData());
    for (int i = 0; i < kFrame; ++i) s[i] = SampleAt(static_cast<int>(ts) + i);
    buf->m_pBlk = blk;
    buf->m_nLength = kFrame * 2;
    CParStrmType* type = nullptr;
    CParStrmType::CreateAudio(&type, codec, kRate, 1, 16, 200000, 0);
    buf->m_pStrmType.Attach(type);
    buf->m_llAux9 = ts;
    buf->m_nPktSeq = seq;
    buf->m_nAux2 = 1;
    buf->m_nUidHi = static_cast<uint32_t>(sender >> 32);
    buf->m_nUidLo = static_cast<uint32_t>(sender);
    buf->m_nFlags = DBF_NET_ENTRY;
    return buf;
}

CRefPtr<CDatBuf> OutBuf() {
    CRefPtr<CDatBuf> buf = MakeRefObj<CDatBuf>();
    CRefPtr<CDatBlk> blk = MakeRefObj<CDatBlk>();
    blk->Alloc(3840);
    buf->m_pBlk = blk;
    return buf;
}

class Delegate : public IJitterNackDelegate {
public:
    int JitterUpdateVolume(unsigned long long) override { return volume; }
    void JitterBufferEmptyCallBack(unsigned hi, unsigned lo) override {
        ++empties;
        lastEmpty = (static_cast<uint64_t>(hi) << 32) | lo;
    }
    void UpdateLastDecodedPacketCallBack(unsigned, unsigned, unsigned, unsigned) override { ++decoded; }
    int volume = 100;
    int empties = 0;
    uint64_t lastEmpty = 0;
    int decoded = 0;
};

class JitterTest : public ::testing::Test {
protected:
    void SetUp() override {
        CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
        stat->m_bRouteChangeRecvNetStream = true;
        stat->m_bNeedResetJitter = false;
        // The statistics keep the target a sender's buffer reached for the next buffer of that
        // sender: each test starts with none from the tests before it.
        stat->setTargetJitterMs(kSender, 0);
        jitter.SetDelegate(&delegate);
        ASSERT_EQ(jitter.StartParser(), 0);
    }
    void TearDown() override { jitter.StopParser(); }

    int Push(uint16_t seq) { return jitter.ProcessInput(0, Packet(seq, seq * kFrame)); }
    // A packet whose retransmission took ms.
    int PushWithArqDelay(uint16_t seq, int ms) {
        CRefPtr<CDatBuf> p = Packet(seq, seq * kFrame);
        p->m_nAux10 = ms;
        return jitter.ProcessInput(0, p);
    }
    // One render pull 20 ms later.
    int Pull(CRefPtr<CDatBuf>& out) {
        g_now += 20;
        return jitter.ProcessOutput(0, out);
    }
    std::span<const int16_t> Samples(const CRefPtr<CDatBuf>& out) {
        return {reinterpret_cast<const int16_t*>(out->m_pBlk->GetData()),
                static_cast<size_t>(out->m_nLength / 2)};
    }

    Delegate delegate;
    CJitter jitter{FakeTick};
};

TEST_F(JitterTest, NeverReceivedGivesEmptyEndOfStreamMarkers) {
    CRefPtr<CDatBuf> out = OutBuf();
    out->m_nLength = 99;
    EXPECT_EQ(static_cast<uint32_t>(jitter.ProcessOutput(0, out)), CJitter::kNoOutput);
    EXPECT_EQ(out->m_nFlags, DBF_EOS);
    EXPECT_EQ(out->m_nLength, 0);
}

class PlayDelaySlot : public has_slots {
public:
    void OnPlayDelay(int) { ++calls; }
    int calls = 0;
};

// Every pull keeps the statistics' play delay current; the play-delay signal, whose slots run on the
// pulling thread under the signal's lock, goes out only with the buffer's periodic reports. The
// packets come three at a time every third frame, so the buffer's level, and with it the figure,
// moves from pull to pull: a figure kept only by the reports would change no more often than they come.
TEST_F(JitterTest, PullsKeepThePlayDelayCurrentAndSignalItOnlyWithTheirReports) {
    CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
    PlayDelaySlot slot;
    stat->m_sigPlayDelay.connect(&slot, &PlayDelaySlot::OnPlayDelay);
    CRefPtr<CDatBuf> out = OutBuf();
    constexpr int kPulls = 1000;  // 20 s
    int played = 0, changes = 0, last = -1;
    for (uint16_t seq = 1; seq <= kPulls; ++seq) {
        if (seq % 3 == 1)
            for (uint16_t s = seq; s < seq + 3; ++s) ASSERT_EQ(Push(s), 0);
        if (Pull(out) != 0) continue;
        ++played;
        // The buffered audio, less the decoder's delay the statistics add on top.
        const int buffered = stat->m_nPlayDelay.Load() - stat->m_nJitterDelay.Load();
        ASSERT_GE(buffered, 0) << seq;
        ASSERT_LT(buffered, 1000) << seq;
        if (played > 50 && buffered != last) ++changes;
        last = buffered;
    }
    EXPECT_GT(played, kPulls - 100);
    EXPECT_GE(slot.calls, 1);
    // A report every 4 s of the 20, the start-up's among them.
    EXPECT_LE(slot.calls, kPulls * 20 / 4000 + 3);
    EXPECT_GT(changes, 4 * (kPulls * 20 / 4000 + 3)) << "the figure follows the pulls, not the reports";
    stat->m_sigPlayDelay.disconnect(&slot);
}

TEST_F(JitterTest, IntakeDropsDuplicatesAndShedsTheOldest) {
    ASSERT_EQ(Push(1), 0);
    ASSERT_EQ(Push(2), 0);
    ASSERT_EQ(Push(2), 0);  // same time stamp: dropped
    EXPECT_EQ(jitter.PacketList().Count(), 2);
    EXPECT_EQ(jitter.RowIndex(), 0);
    EXPECT_EQ(jitter.CurrentSender(), kSender);
    // More buffered than the maximum delay (2 s by default): each new packet pushes out the oldest.
    for (uint16_t seq = 3; seq <= 300; ++seq) ASSERT_EQ(Push(seq), 0);
    EXPECT_EQ(jitter.PacketList().Count(), 101);
    EXPECT_EQ(jitter.PacketList().Oldest()->nSeq, 200u);
    EXPECT_LE(jitter.BufferedMs(), 2020);
    // A smaller maximum set for the stream: the next packet leaves no more than that buffered.
    jitter.SetJitterMaxDelayThreshold(400, 1000, 100);
    ASSERT_EQ(Push(301), 0);
    EXPECT_EQ(jitter.PacketList().Count(), 51);
    EXPECT_EQ(jitter.PacketList().Oldest()->nSeq, 251u);
    EXPECT_LE(jitter.BufferedMs(), 1020);
    // Bad pins and missing stream types are refused.
    EXPECT_EQ(jitter.ProcessInput(1, Packet(400, 400 * kFrame)), static_cast<int>(0x80000002u));
    CRefPtr<CDatBuf> untyped = Packet(401, 401 * kFrame);
    untyped->m_pStrmType = nullptr;
    EXPECT_EQ(jitter.ProcessInput(0, untyped), -1);
}

TEST_F(JitterTest, SettersClampAndDefault) {
    jitter.SetJitterMinDelay(50);
    EXPECT_EQ(jitter.MinDelayMs(), 80);
    jitter.SetJitterMinDelay(300);
    EXPECT_EQ(jitter.MinDelayMs(), 300);
    jitter.SetJitterMaxDelayThreshold(1000, 0, 50);
    EXPECT_EQ(jitter.MaxDelayThreshold(0), 1600);
    EXPECT_EQ(jitter.MaxDelayThreshold(1), 2000);
    EXPECT_EQ(jitter.MaxDelayThreshold(2), 100);
    JitterArqThresholds big{999999, 999999, 999, 999999, 999, 999, 999, 999999, 999999};
    jitter.SetZoftArqParam(&big);
    EXPECT_EQ(jitter.ArqThresholds().ulCurJitterVarTh, 175000u);
    EXPECT_EQ(jitter.ArqThresholds().ulJitterVarFactor, 25u);
    EXPECT_EQ(jitter.ArqThresholds().ulMaxArqDelayTh, 10000u);
    EXPECT_EQ(jitter.ArqThresholds().ulNackPacketMissGapTh, 10u);
    EXPECT_EQ(jitter.ArqThresholds().ulArqJitterListBTh, 100000u);
    jitter.SetZoftArqParam(nullptr);
}

TEST_F(JitterTest, RetransmissionDelayRisesInSteps) {
    jitter.EnableZoftArq(true);
    PushWithArqDelay(1, 20);
    EXPECT_EQ(jitter.MaxArqDelayMs(), 100);
    PushWithArqDelay(2, 900);  // a jump of 800 over the maximum enters as 100 + 100
    EXPECT_EQ(jitter.MaxArqDelayMs(), 280);
    PushWithArqDelay(3, 900);  // maximum above 159: + 150
    EXPECT_EQ(jitter.MaxArqDelayMs(), 280 + 150 + 80);
    // The list holds 20 s of 20 ms packets: once the large delays have fallen out of it, the
    // maximum comes back down to what is left.
    for (uint16_t seq = 4; seq < 1003; ++seq) PushWithArqDelay(seq, 20);
    EXPECT_EQ(jitter.MaxArqDelayMs(), 280 + 150 + 80);  // the last large one is still listed
    PushWithArqDelay(1003, 20);
    EXPECT_EQ(jitter.MaxArqDelayMs(), 20 + 80);
}

TEST_F(JitterTest, RetransmissionDelayHeldUntilTheLastEntryOfItLeaves) {
    jitter.EnableZoftArq(true);
    // Two entries hold the largest delay, then a long run of equal smaller ones fills the 20 s list.
    PushWithArqDelay(1, 150);
    PushWithArqDelay(2, 150);
    for (uint16_t seq = 3; seq <= 1000; ++seq) PushWithArqDelay(seq, 20);
    EXPECT_EQ(jitter.MaxArqDelayMs(), 150 + 80);
    PushWithArqDelay(1001, 20);  // the first 150 falls out, the second is still listed
    EXPECT_EQ(jitter.MaxArqDelayMs(), 150 + 80);
    PushWithArqDelay(1002, 20);
    EXPECT_EQ(jitter.MaxArqDelayMs(), 20 + 80);
    // A list of one value throughout keeps it as the maximum while its entries come and go.
    for (uint16_t seq = 1003; seq <= 2100; ++seq) PushWithArqDelay(seq, 20);
    EXPECT_EQ(jitter.MaxArqDelayMs(), 20 + 80);
    PushWithArqDelay(2101, 40);
    EXPECT_EQ(jitter.MaxArqDelayMs(), 40 + 80);
}

TEST_F(JitterTest, LatePacketsAndTheTenthInARowResets) {
    for (uint16_t seq = 1000; seq < 1010; ++seq) Push(seq);
    CRefPtr<CDatBuf> out = OutBuf();
    for (int i = 0; i < 30; ++i) Pull(out);
    ASSERT_GT(jitter.PacketList().LastTimeStamp(), 1000u * kFrame);
    // Packets far behind the played position (more than 32000 samples) are late and counted.
    for (uint16_t seq = 1; seq <= 10; ++seq) {
        EXPECT_EQ(Push(seq), 0);
        EXPECT_EQ(jitter.PacketList().TsGapDetectCnt(), seq);
    }
    EXPECT_EQ(jitter.RowIndex(), 0);
    Push(11);  // the next packet resets the channel and starts over with it
    EXPECT_EQ(jitter.PacketList().TsGapDetectCnt(), 0);
    EXPECT_EQ(jitter.PacketList().Count(), 1);
    EXPECT_EQ(jitter.PacketList().Oldest()->nSeq, 11u);
}

TEST_F(JitterTest, SteadyStreamPlaysTheAudioBackAndVolumeScales) {
    CRefPtr<CDatBuf> out = OutBuf();
    uint16_t seq = 1;
    // Prime the buffer with the minimum delay, then one packet per pull.
    for (int i = 0; i < 6; ++i) Push(seq++);
    int played = 0;
    std::vector<int16_t> heard;
    for (int i = 0; i < 200; ++i) {
        Push(seq++);
        if (Pull(out) == 0) {
            ++played;
            const auto s = Samples(out);
            heard.insert(heard.end(), s.begin(), s.end());
            EXPECT_EQ(out->m_nFlags & DBF_UID_VALID, DBF_UID_VALID);
            EXPECT_EQ(out->m_nUidLo, 9u);
        }
    }
    EXPECT_GE(played, 190);
    // Every played frame is a run of the sent tone (time scaling keeps the waveform): its peak
    // matches the tone and nothing was concealed.
    int peak = 0;
    for (int16_t v : heard) peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_NEAR(peak, 8000, 100);
    EXPECT_EQ(jitter.AdaptiveBuffer()->m_nLongPlcRuns, 0);
    // The output peak the statistics take is that of the played frames, and taking it clears it.
    EXPECT_EQ(jitter.TakeMaxOutputSample(), peak);
    EXPECT_EQ(jitter.TakeMaxOutputSample(), 0);

    // Volume 50 halves every sample, truncating towards zero.
    jitter.SetSpeakerVolumeByOpenID(kSender, 50);
    Push(seq++);
    ASSERT_EQ(Pull(out), 0);
    const auto half = Samples(out);
    int halfPeak = 0;
    for (int16_t v : half) halfPeak = std::max(halfPeak, std::abs(static_cast<int>(v)));
    EXPECT_NEAR(halfPeak, 4000, 60);
    // Volumes above 200 are held at 200 and the product saturates.
    jitter.SetSpeakerVolumeByOpenID(kSender, 1000);
    EXPECT_EQ(jitter.Volume(), 200);
}

// Every pull that plays publishes the sender's playout delay to the first statistics slot the sender
// entered, and the played frame's capture tick and play time to its slots still receiving; the slots
// of other senders stay as they were.
TEST_F(JitterTest, PullPublishesTheSendersPlayoutDelayAndPlayTimesToItsSlots) {
    CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
    constexpr uint64_t kOther = 0x0000000500000003ull;
    stat->addDeleteDecChannel(2, true, kSender);
    stat->addDeleteDecChannel(5, true, kOther);
    const auto slot = [&](int i) {
        std::lock_guard<std::mutex> guard(stat->m_decSlotLock);
        return stat->m_decSlots[i];
    };
    CRefPtr<CDatBuf> out = OutBuf();
    uint16_t seq = 1;
    const auto push = [&] {
        CRefPtr<CDatBuf> p = Packet(seq, seq * kFrame);
        p->m_nStamp = 500000u + seq * 20u;  // the sender's capture tick, ms
        ++seq;
        return jitter.ProcessInput(0, p);
    };
    for (int i = 0; i < 6; ++i) push();
    const uint32_t before = static_cast<uint32_t>(xc_tick_count());
    int played = 0;
    for (int i = 0; i < 50; ++i) {
        push();
        played += Pull(out) == 0;
    }
    const uint32_t after = static_cast<uint32_t>(xc_tick_count());
    ASSERT_GT(played, 40);
    const DecChannelSlot_t mine = slot(2);
    EXPECT_GE(mine.nPlayoutDelayMs, 20);
    EXPECT_LE(mine.nPlayoutDelayMs, 400);
    EXPECT_EQ(stat->getPlayoutDelayMs(kSender), mine.nPlayoutDelayMs);
    // The last frame played was captured a few packets before the last one pushed.
    EXPECT_GT(mine.nLastPlayMeCapTimeStamp, 500000u);
    EXPECT_LT(mine.nLastPlayMeCapTimeStamp, 500000u + seq * 20u);
    EXPECT_GE(mine.nLastPlaySysTimeStamp, before);
    EXPECT_LE(mine.nLastPlaySysTimeStamp, after);
    const DecChannelSlot_t other = slot(5);
    EXPECT_EQ(other.nPlayoutDelayMs, 0);
    EXPECT_EQ(other.nLastPlayMeCapTimeStamp, 0u);
    EXPECT_EQ(other.nLastPlaySysTimeStamp, 0u);

    // A stopped stream keeps the play times of its last frame.
    stat->setRecvStopped(kSender, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int i = 0; i < 5; ++i) {
        push();
        Pull(out);
    }
    EXPECT_EQ(slot(2).nLastPlaySysTimeStamp, mine.nLastPlaySysTimeStamp);
    EXPECT_EQ(slot(2).nLastPlayMeCapTimeStamp, mine.nLastPlayMeCapTimeStamp);
    stat->addDeleteDecChannel(2, false, kSender);
    stat->addDeleteDecChannel(5, false, kOther);
}

TEST_F(JitterTest, ConcealsAtMostFivePullsThenSilenceThenResets) {
    jitter.EnableZoftArq(true);
    CRefPtr<CDatBuf> out = OutBuf();
    uint16_t seq = 1;
    for (int i = 0; i < 6; ++i) Push(seq++);
    for (int i = 0; i < 40; ++i) {
        Push(seq++);
        Pull(out);
    }
    // Packets keep coming but decode to nothing: the buffered audio plays out, then at most five
    // pulls in a row are concealed, then the output is silent.
    std::vector<char> kinds;  // 'a' audio or concealment, 's' silence
    for (int i = 0; i < 30; ++i) {
        CRefPtr<CDatBuf> empty = Packet(seq, seq * kFrame);
        ++seq;
        empty->m_nLength = 0;
        jitter.ProcessInput(0, empty);
        ASSERT_EQ(Pull(out), 0);
        const auto s = Samples(out);
        kinds.push_back(std::all_of(s.begin(), s.end(), [](int16_t v) { return v == 0; }) ? 's' : 'a');
    }
    const auto firstSilent = std::find(kinds.begin(), kinds.end(), 's');
    ASSERT_NE(firstSilent, kinds.end());
    EXPECT_TRUE(std::all_of(firstSilent, kinds.end(), [](char k) { return k == 's'; }));
    const CJbmPcmAdaptiveBuffer* pcm = jitter.AdaptiveBuffer();
    // Every pull since the audio ran out counts as concealed; the audible ones are at most five (the
    // concealment itself fades to silence after six lost 10 ms blocks).
    const int silentPulls = static_cast<int>(kinds.end() - firstSilent);
    const int audibleConcealed = pcm->m_nConsecutivePlc - silentPulls;
    EXPECT_GE(audibleConcealed, 1);
    EXPECT_LE(audibleConcealed, 5);
    EXPECT_EQ(pcm->m_nLongPlcRuns, 1);
    EXPECT_GE(jitter.TakeGapCount(), 0);

    // The sender stops: 25 empty pulls reset the channel once and tell the retransmission side.
    int none = 0;
    for (int i = 0; i < 40; ++i) none += Pull(out) != 0;
    EXPECT_GE(none, 25);
    EXPECT_EQ(delegate.empties, 1);
    EXPECT_EQ(delegate.lastEmpty, kSender);
    EXPECT_EQ(jitter.RowIndex(), -1);
}

constexpr int kOpusRate = 16000, kOpusFrame = 320;  // the rate calls code Opus at, 20 ms

// Packet seq of one 20-ms Opus frame from enc.
CRefPtr<CDatBuf> OpusPacket(OpusEncoder* enc, uint16_t seq) {
    CRefPtr<CDatBuf> p = Packet(seq, seq * kOpusFrame);
    CParStrmType* type = nullptr;
    CParStrmType::CreateAudio(&type, CODEC_ID_OPUS, kOpusRate, 1, 16, 30000, 0);
    p->m_pStrmType.Attach(type);
    p->m_pBlk->Alloc(kOpusFrame * 2);
    std::vector<int16_t> pcm(kOpusFrame);
    for (int i = 0; i < kOpusFrame; ++i) pcm[i] = SampleAt(seq * kOpusFrame + i);
    const int n = opus_encode(enc, pcm.data(), kOpusFrame, p->m_pBlk->GetData(), kOpusFrame * 2);
    p->m_nLength = std::max(n, 0);
    return p;
}

// The capture tick the audio synchronisation report gets is that of the slot played last, moved on by
// the ms the time modifier removed from it or back by the ms it added; a slot the decoder concealed
// keeps the tick before it, so the report never names a packet that did not come. Packets carry
// capture ticks a second apart, so a reported tick tells the packet it came from (n) and how far it
// was moved (d, with the decoder's delay taken off). The sender stalls now and then and sends what it
// held at once (the buffer lengthens, then shortens), and every seventh packet is lost (the decoder
// conceals it).
TEST_F(JitterTest, TheSyncReportCarriesThePlayedSlotsTickByTheStretchedMs) {
    CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
    stat->addDeleteDecChannel(2, true, kSender);
    const auto reported = [&] {
        std::lock_guard<std::mutex> guard(stat->m_decSlotLock);
        return stat->m_decSlots[2].nLastPlayMeCapTimeStamp;
    };
    constexpr uint32_t kTickZero = 500000;  // the sender's capture tick of packet 0, ms
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(kOpusRate, 1, OPUS_APPLICATION_VOIP, &err);
    ASSERT_EQ(err, OPUS_OK);
    std::vector<bool> sent(1, false);
    uint16_t seq = 1;
    auto send = [&] {
        CRefPtr<CDatBuf> p = OpusPacket(enc, seq);
        p->m_nStamp = kTickZero + 1000u * seq;
        const bool lost = seq % 7 == 0;
        if (!lost) jitter.ProcessInput(0, p);
        sent.push_back(!lost);
        ++seq;
    };
    for (int i = 0; i < 6; ++i) send();
    CRefPtr<CDatBuf> out = OutBuf();
    const CJbmPcmAdaptiveBuffer* pcm = jitter.AdaptiveBuffer();
    uint32_t last = reported();
    int shortened = 0, lengthened = 0;
    for (int pull = 0; pull < 900; ++pull) {
        // Every 3 s the sender holds 10 packets back and then sends them together.
        if (pull % 150 < 140) {
            send();
            if (pull % 150 == 139)
                for (int i = 0; i < 10; ++i) send();
        }
        if (Pull(out) != 0 || reported() == last) continue;
        const uint32_t tick = last = reported();
        const int delay = stat->m_nJitterDelay.Load();
        const uint32_t n = (tick + static_cast<uint32_t>(delay) - kTickZero + 500) / 1000;
        ASSERT_LT(n, sent.size()) << pull;
        // A concealed slot's tick never reaches the report: the packet was one that came.
        EXPECT_TRUE(sent[n]) << "pull " << pull << " reported lost packet " << n;
        const int d = static_cast<int>(tick - (kTickZero + 1000 * n - static_cast<uint32_t>(delay)));
        const int stretchedMs = pcm->m_nStretched * 1000 / kOpusRate;  // this pull's slots together
        if (d > 0) {
            ++shortened;
            EXPECT_LE(d, stretchedMs) << pull;
        } else if (d < 0) {
            ++lengthened;
            EXPECT_GE(d, stretchedMs) << pull;
        }
    }
    opus_encoder_destroy(enc);
    std::printf("reported ticks: %d shortened, %d lengthened\n", shortened, lengthened);
    EXPECT_GT(shortened, 0);
    EXPECT_GT(lengthened, 0);
    stat->addDeleteDecChannel(2, false, kSender);
}

// A packet lost for good is concealed once and counted once in the concealment figure the jitter
// report gives, however many steps the concealed frame passes on its way to the speaker.
TEST_F(JitterTest, ALostPacketCountsAsOneConcealedFrame) {
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(kOpusRate, 1, OPUS_APPLICATION_VOIP, &err);
    ASSERT_EQ(err, OPUS_OK);
    auto opusPacket = [&](uint16_t seq) { return OpusPacket(enc, seq); };
    CRefPtr<CDatBuf> out = OutBuf();
    uint16_t seq = 1;
    for (int i = 0; i < 6; ++i) ASSERT_EQ(jitter.ProcessInput(0, opusPacket(seq++)), 0);
    for (int i = 0; i < 40; ++i) {
        CRefPtr<CDatBuf> p = opusPacket(seq);
        if (seq != 30) jitter.ProcessInput(0, p);  // 30 never arrives
        ++seq;
        Pull(out);
    }
    opus_encoder_destroy(enc);
    const CJbmPcmAdaptiveBuffer* pcm = jitter.AdaptiveBuffer();
    EXPECT_EQ(pcm->m_nLost, kOpusFrame);
    EXPECT_EQ(pcm->m_nPlcDecoder + pcm->m_nPlcPlayout, kOpusFrame);
}

// Through a sender's whole life (nothing yet, first packets, steady audio, a stop, the reset, an end
// of stream with audio left, a stopped node), wherever the probe says a pull gives nothing, the pull
// gives nothing and leaves every observable thing as it was; and it says so only where that holds.
TEST_F(JitterTest, PullProbeSaysNothingOnlyWhereAPullChangesNothing) {
    jitter.EnableZoftArq(true);
    CRefPtr<CDatBuf> out = OutBuf();
    int idleChecks = 0;
    // One pull, checked against the probe's answer beforehand.
    auto pull = [&] {
        if (!jitter.PullGivesNothing()) return Pull(out);
        ++idleChecks;
        const int buffered = jitter.BufferedMs(), row = jitter.RowIndex(), empties = delegate.empties,
                  decoded = delegate.decoded;
        const uint64_t sender = jitter.CurrentSender();
        const int rc = Pull(out);
        EXPECT_EQ(static_cast<uint32_t>(rc), CJitter::kNoOutput);
        EXPECT_EQ(jitter.BufferedMs(), buffered);
        EXPECT_EQ(jitter.RowIndex(), row);
        EXPECT_EQ(jitter.CurrentSender(), sender);
        EXPECT_EQ(delegate.empties, empties);
        EXPECT_EQ(delegate.decoded, decoded);
        EXPECT_TRUE(jitter.PullGivesNothing());
        return rc;
    };
    // Nothing received yet.
    EXPECT_TRUE(jitter.PullGivesNothing());
    for (int i = 0; i < 5; ++i) pull();
    // One packet wakes the channel at once, before any pull.
    uint16_t seq = 1;
    Push(seq++);
    EXPECT_FALSE(jitter.PullGivesNothing());
    for (int i = 0; i < 5; ++i) Push(seq++);
    int played = 0;
    for (int i = 0; i < 50; ++i) {
        Push(seq++);
        EXPECT_FALSE(jitter.PullGivesNothing());
        played += pull() == 0;
    }
    EXPECT_GE(played, 45);
    // The sender stops: the pulls go on (playing out, concealing, counting empty pulls) until the
    // channel resets and tells the retransmission side; only then is it idle.
    int pullsToIdle = 0;
    while (!jitter.PullGivesNothing() && pullsToIdle < 100) {
        pull();
        ++pullsToIdle;
    }
    EXPECT_GE(pullsToIdle, 25);
    EXPECT_EQ(delegate.empties, 1);
    for (int i = 0; i < 5; ++i) pull();
    // A new stream, then its end while decoded audio is left: that audio is still pulled.
    for (int i = 0; i < 8; ++i) Push(seq++);
    for (int i = 0; i < 10; ++i) {
        Push(seq++);
        pull();
    }
    CRefPtr<CDatBuf> eos = Packet(seq, seq * kFrame);
    eos->m_nFlags = DBF_EOS;
    jitter.ProcessInput(0, eos);
    const bool audioLeft =
        jitter.AdaptiveBuffer()->m_nFramesHeld > 0 || jitter.AdaptiveBuffer()->m_nLeftBytes > 0;
    EXPECT_EQ(jitter.PullGivesNothing(), !audioLeft);
    for (int i = 0; i < 40 && !jitter.PullGivesNothing(); ++i) pull();
    EXPECT_TRUE(jitter.PullGivesNothing());
    // Stopped: nothing either, whatever came before.
    Push(seq++);
    EXPECT_FALSE(jitter.PullGivesNothing());
    jitter.StopParser();
    EXPECT_TRUE(jitter.PullGivesNothing());
    pull();
    EXPECT_GE(idleChecks, 11);
}

TEST_F(JitterTest, DeviceSwitchResetAndRouteChange) {
    Push(1);
    CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
    stat->m_bNeedResetJitter = true;
    EXPECT_EQ(Push(2), 0);  // dropped, the channel reset, the shared flag cleared
    EXPECT_FALSE(stat->m_bNeedResetJitter.load());
    EXPECT_EQ(jitter.PacketList().Count(), 0);
    stat->m_bRouteChangeRecvNetStream = false;
    EXPECT_EQ(Push(3), 0);
    EXPECT_EQ(jitter.PacketList().Count(), 0);
    stat->m_bRouteChangeRecvNetStream = true;
    CRefPtr<CDatBuf> dropped = Packet(4, 4 * kFrame);
    dropped->m_nFlags |= DBF_JITTER_DROPPED;
    EXPECT_EQ(jitter.ProcessInput(0, dropped), 0);
    EXPECT_EQ(jitter.PacketList().Count(), 0);
    // End of stream resets too.
    Push(5);
    CRefPtr<CDatBuf> eos = Packet(6, 6 * kFrame);
    eos->m_nFlags = DBF_EOS;
    EXPECT_EQ(jitter.ProcessInput(0, eos), 0);
    EXPECT_EQ(jitter.PacketList().Count(), 0);
}

// The statistics' age of the played audio is how long it waited since its capture beyond the
// fastest transit of a complete packet of its sender (from when the packet's last sample was captured
// to its arrival), whatever the sender's clock reads (here it wraps during the call) and however many
// frames a packet holds (a frame waits for the rest of its packet to be captured: the first of a
// 100 ms packet 80 ms longer than the last), and it is the age of the frame's first sample, the first
// the speaker plays: packets leave a sender's queue late (in order, as a queue releases them) or
// never arrive, after the time modifier stretched a slot the frame starts with what was left over of
// the slot before, and a concealed or recovered frame stands in for the packet it replaces. Every
// sample holds its capture time (a ramp of 1 ms steps, which a splice of the modifier keeps as
// times), so each played frame tells its true age: the pull's time less that capture time and the
// fastest transit, both known to the test. Frames that start with concealed audio tell nothing and
// are left out. A packet's stamp is its last frame's capture time, as a sender stamps it.
// Packet n of frames 20 ms frames (the audio from capture time 20 frames n ms), each sample holding
// its capture time in ms plus base.
CRefPtr<CDatBuf> TimedPacket(uint16_t n, int base, int frames = 1) {
    const int samples = kFrame * frames;
    CRefPtr<CDatBuf> p = Packet(n, n * samples);
    p->m_pBlk->Alloc(samples * 2);
    auto* s = reinterpret_cast<int16_t*>(p->m_pBlk->GetData());
    for (int i = 0; i < samples; ++i) s[i] = static_cast<int16_t>(base + 20 * frames * n + i * 1000 / kRate);
    p->m_nLength = samples * 2;
    p->m_nAux2 = static_cast<uint32_t>(frames);
    return p;
}

// The capture time (ms) of the first sample a pull played, from samples made by TimedPacket, when it
// is real audio: real audio moves on by about a frame a pull from the last real time (previous, kept
// here), or past a lost packet of packetMs, where concealment's output does not hold times. Times
// past latest are not kept.
std::optional<int> PlayedCapture(std::span<const int16_t> heard, int base, int latest, int* previous,
                                 int packetMs = 20) {
    if (heard.empty()) return std::nullopt;
    const int captured = heard.front() - base;
    const bool real = captured > *previous && captured < *previous + 100 + packetMs;
    if (captured > 0 && captured < latest) *previous = real || *previous < 0 ? captured : *previous;
    return real ? std::optional<int>(captured) : std::nullopt;
}

// The median age of the pulls played in [from, to) ms of a run, from (pull time, age) pairs; a window
// needs more than ten pulls.
int MedianAge(const std::vector<std::pair<uint32_t, int>>& ages, uint32_t from, uint32_t to) {
    std::vector<int> in;
    for (const auto& [t, age] : ages)
        if (t >= from && t < to) in.push_back(age);
    EXPECT_GT(in.size(), 10u) << from;
    if (in.empty()) return 0;
    std::sort(in.begin(), in.end());
    return in[in.size() / 2];
}

struct PlayedAgeCase {
    const char* name;
    int dropEvery;         // every so many packets never arrives (0: none)
    int maxLateMs;         // packets leave the sender late by 0 to this, in order
    int frames;            // 20 ms frames a packet holds
    uint32_t queueMs = 0;  // from kQueueFromMs to the end every packet waits this much longer
};

// When a queue that lasts the rest of the run begins (ms of the sender's audio): the played age is
// measured from 8 s on, and the queue holds far longer than that, as a narrow link's queue does.
constexpr uint32_t kQueueFromMs = 3000;

class JitterPlayedAgeTest : public JitterTest, public ::testing::WithParamInterface<PlayedAgeCase> {};

TEST_P(JitterPlayedAgeTest, IsTheAgeOfTheFirstSamplePlayed) {
    CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
    jitter.ResetJitter("test", true);
    const PlayedAgeCase& c = GetParam();
    constexpr int kBase = 1000;                     // sample value of capture time 0
    constexpr uint32_t kSenderClock = 0xFFFFF000u;  // the sender's clock at capture time 0
    const uint32_t start = g_now, transit = 5;
    uint32_t seed = 777, lastRelease = 0;
    struct Sent {
        uint32_t arrival;
        uint16_t number;
    };
    std::vector<Sent> queue;
    // A packet leaves once its last frame is captured.
    const uint32_t packetMs = 20u * static_cast<uint32_t>(c.frames);
    const int packets = 1400 / c.frames;
    for (uint16_t n = 1; n <= packets; ++n) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t late = c.maxLateMs == 0 ? 0 : (seed >> 16) % (c.maxLateMs + 1);
        const uint32_t queued = packetMs * (n + 1u) >= kQueueFromMs ? c.queueMs : 0;
        lastRelease = std::max(lastRelease, start + packetMs * (n + 1u) + late + queued);
        if (c.dropEvery == 0 || n % c.dropEvery != 0) queue.push_back({lastRelease + transit, n});
    }
    CRefPtr<CDatBuf> out = OutBuf();
    size_t next = 0;
    double trueSum = 0, reportedSum = 0;
    int measured = 0, previous = -1000;
    uint32_t fastest = UINT32_MAX;
    for (int pull = 0; pull < 1350; ++pull) {
        g_now += 20;
        for (; next < queue.size() && queue[next].arrival <= g_now; ++next) {
            const uint16_t n = queue[next].number;
            CRefPtr<CDatBuf> p = TimedPacket(n, kBase, c.frames);
            p->m_nStamp = kSenderClock + packetMs * (n + 1u) - 20u;
            fastest = std::min(fastest, g_now - (start + packetMs * (n + 1u)));
            ASSERT_EQ(jitter.ProcessInput(0, p), 0);
        }
        if (jitter.ProcessOutput(0, out) != 0) continue;
        const std::optional<int> played =
            PlayedCapture(Samples(out), kBase, 20 * 1400, &previous, static_cast<int>(packetMs));
        if (!played || pull < 400) continue;
        const int captured = *played;
        trueSum += static_cast<double>(g_now) - (start + captured + fastest);
        reportedSum += stat->m_nPlayedAgeMs.Load();
        ++measured;
    }
    ASSERT_GT(measured, 500);
    const double truth = trueSum / measured, reported = reportedSum / measured;
    std::printf("%s: played age %.1f ms, reported %.1f ms over %d frames\n", c.name, truth, reported,
                measured);
    EXPECT_NEAR(reported, truth, 3);
}

INSTANTIATE_TEST_SUITE_P(
    LossAndLateness, JitterPlayedAgeTest,
    ::testing::Values(PlayedAgeCase{"steady", 0, 0, 1}, PlayedAgeCase{"late", 0, 100, 1},
                      PlayedAgeCase{"loss", 5, 0, 1}, PlayedAgeCase{"lossAndLate", 5, 100, 1},
                      PlayedAgeCase{"steady40ms", 0, 0, 2}, PlayedAgeCase{"lossAndLate40ms", 5, 100, 2},
                      PlayedAgeCase{"steady100ms", 0, 0, 5}, PlayedAgeCase{"lossAndLate100ms", 5, 100, 5},
                      PlayedAgeCase{"standingQueue", 0, 0, 1, 300},
                      PlayedAgeCase{"standingQueue100ms", 0, 20, 5, 500}),
    [](const ::testing::TestParamInfo<PlayedAgeCase>& info) { return std::string(info.param.name); });

// The sender stalls now and then (its thread ran late) and then sends what it held all at once. The
// buffer runs dry and conceals; the packets whose time was concealed then come too late. Playing them
// would leave the call that much later for good, or until the time modifier has sped the surplus
// away, which a listener hears as a warble. What is too late is dropped instead, as long as the
// burst leaves the buffer its level: the audio after the stall plays as old as before it, and the
// modifier does no more than on a steady stream. A stall shorter than what the buffer holds needs
// no concealment: the buffer only stretches its last frames and may go on holding that much more
// (it stays within its band). A stall that is only a slower path (the packets then come one by one,
// late) leaves nothing to drop, and the buffer plays them later as it must.
// Each sample holds its capture time (see above); the played age is the pull's time less it.
struct StallCase {
    const char* name;
    int stallMs;         // the sender holds its packets this long, once every two seconds
    bool burst;          // then sends them at once; else every packet from the stall on is that late
    int minAgeStepMs;    // how much later the audio after a stall plays than before it, at least
    int maxAgeStepMs;    // and at most
    int maxAccelerated;  // frames the modifier may shorten over the run
};

class JitterStallTest : public JitterTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(JitterStallTest, AudioAfterAStallPlaysAsOldAsBefore) {
    jitter.ResetJitter("test", true);
    const StallCase& c = GetParam();
    constexpr int kBase = 1000;  // sample value of capture time 0
    constexpr int kPackets = 1100, kPeriodMs = 2000, kFirstStallMs = 3010;
    const uint32_t start = g_now, transit = 5;
    std::vector<std::pair<uint32_t, uint16_t>> queue;  // arrival, packet number
    for (uint16_t n = 1; n <= kPackets; ++n) {
        const uint32_t sent = 20u * n;
        uint32_t release = sent;
        if (sent >= kFirstStallMs) {
            const uint32_t intoPeriod = (sent - kFirstStallMs) % kPeriodMs;
            if (!c.burst)
                release = sent + c.stallMs;
            else if (intoPeriod < static_cast<uint32_t>(c.stallMs))
                release = sent - intoPeriod + c.stallMs;
        }
        queue.push_back({start + release + transit, n});
    }
    CRefPtr<CDatBuf> out = OutBuf();
    size_t next = 0;
    int previous = -1000;
    std::vector<std::pair<uint32_t, int>> ages;  // pull time less start, age
    const double accelerated0 = jitter.AdaptiveBuffer()->m_fAccelerateAcc;
    for (int pull = 0; pull < kPackets - 20; ++pull) {
        g_now += 20;
        for (; next < queue.size() && queue[next].first <= g_now; ++next) {
            const uint16_t n = queue[next].second;
            CRefPtr<CDatBuf> p = TimedPacket(n, kBase);
            p->m_nStamp = 20u * n;
            ASSERT_EQ(jitter.ProcessInput(0, p), 0);
        }
        if (jitter.ProcessOutput(0, out) != 0) continue;
        if (const std::optional<int> played = PlayedCapture(Samples(out), kBase, 20 * kPackets, &previous))
            ages.push_back({g_now - start, static_cast<int>(g_now - start) - *played});
    }
    auto medianAge = [&](uint32_t from, uint32_t to) { return MedianAge(ages, from, to); };
    const int before = medianAge(1500, 3000);
    std::printf("%s: age before the stalls %d ms, after each:", c.name, before);
    for (uint32_t stall = kFirstStallMs; stall + kPeriodMs < 20u * (kPackets - 40); stall += kPeriodMs) {
        // From 300 ms after the stall to the next one.
        const int after = medianAge(stall + 300, stall + kPeriodMs);
        std::printf(" %d", after);
        EXPECT_GE(after - before, c.minAgeStepMs) << "stall at " << stall;
        EXPECT_LE(after - before, c.maxAgeStepMs) << "stall at " << stall;
    }
    const double accelerated = (jitter.AdaptiveBuffer()->m_fAccelerateAcc - accelerated0) / 1.33;
    std::printf(", %.0f frames accelerated\n", accelerated);
    EXPECT_LE(accelerated, c.maxAccelerated);
}

INSTANTIATE_TEST_SUITE_P(
    SenderStalls, JitterStallTest,
    ::testing::Values(StallCase{"none", 0, true, -3, 3, 5}, StallCase{"burst60", 60, true, -5, 20, 5},
                      StallCase{"burst100", 100, true, -5, 5, 5}, StallCase{"burst160", 160, true, -5, 5, 5},
                      StallCase{"slower120", 120, false, 40, 125, 5}),
    [](const ::testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

// A render device whose first pull comes late (a member that enters while another speaks, on a
// sound server slow to start its stream): playback starts with everything that came meanwhile, from
// the stream's first packet on, and catches up by shortening frames until it plays the audio as old
// as a call whose device pulled from the first packet on. A steady sender, each sample holding its
// capture time (see TimedPacket).
TEST_F(JitterTest, AudioThatCameBeforeTheFirstPullIsPlayedWholeAndCaughtUp) {
    struct Start {
        int firstPlayed = -1;    // capture time (ms) of the first audio played
        int firstAgeMs = 0;      // how old it was then
        int settledAgeMs = 0;    // the median age over the run's last two seconds
        double accelerated = 0;  // frames the modifier shortened over the run
    };
    auto run = [&](uint32_t firstPullMs, uint32_t runMs) {
        jitter.ResetJitter("test", true);
        constexpr int kBase = 1000;
        const uint32_t start = g_now, transit = 5;
        const double accelerated0 = jitter.AdaptiveBuffer()->m_fAccelerateAcc;
        CRefPtr<CDatBuf> out = OutBuf();
        int previous = -1000;
        Start result;
        std::vector<std::pair<uint32_t, int>> ages;
        uint16_t n = 1;
        for (uint32_t t = 20; t <= runMs; t += 20) {
            g_now = start + t;
            // Packet n leaves once its frame (capture time 20 n ms) is complete.
            for (; 20u * (n + 1u) + transit <= t; ++n) {
                CRefPtr<CDatBuf> p = TimedPacket(n, kBase);
                p->m_nStamp = 20u * n;
                EXPECT_EQ(jitter.ProcessInput(0, p), 0);
            }
            if (t < firstPullMs || jitter.ProcessOutput(0, out) != 0) continue;
            const std::optional<int> played = PlayedCapture(Samples(out), kBase, 20 * n, &previous);
            if (!played) continue;
            if (result.firstPlayed < 0) {
                result.firstPlayed = *played;
                result.firstAgeMs = static_cast<int>(t) - *played;
            }
            ages.emplace_back(t, static_cast<int>(t) - *played);
        }
        result.settledAgeMs = MedianAge(ages, runMs - 2000, runMs + 1);
        result.accelerated = (jitter.AdaptiveBuffer()->m_fAccelerateAcc - accelerated0) / 1.33;
        return result;
    };
    // Shortening takes a quarter of each frame it plays: a backlog of b ms is gone after 4 b ms.
    const auto runFor = [](uint32_t lateMs) { return lateMs * 5 + 4000; };
    const Start onTime = run(20, runFor(1800));
    std::printf("pulls from the first packet on: first played %d ms, settled at %d ms, %.0f frames shortened\n",
                onTime.firstPlayed, onTime.settledAgeMs, onTime.accelerated);
    ASSERT_GT(onTime.firstPlayed, 0);
    for (const uint32_t lateMs : {300u, 1000u, 1800u}) {
        const Start late = run(lateMs, runFor(lateMs));
        std::printf("first pull %u ms late: first played %d ms, %d ms old, settled at %d ms, %.0f frames shortened\n",
                    lateMs, late.firstPlayed, late.firstAgeMs, late.settledAgeMs, late.accelerated);
        // Nothing that came before the first pull was left out.
        EXPECT_EQ(late.firstPlayed, onTime.firstPlayed) << lateMs;
        // Caught up to within the level filter's band (two frames) of the on-time call.
        EXPECT_LE(std::abs(late.settledAgeMs - onTime.settledAgeMs), 40) << lateMs;
        // What was caught up was shortened away, a quarter of a frame for each frame shortened.
        const double caughtUpMs = late.firstAgeMs - late.settledAgeMs;
        EXPECT_GE(late.accelerated - onTime.accelerated, caughtUpMs / 5 * 0.8) << lateMs;
    }
}

// A stream that starts after the end of the one before comes at its own pace, a packet every 20 ms,
// at any phase against the pulls, on time or with its fourth packet held back to come with the
// fifth. Playback waits for the start level and then begins with the stream's first packet, which
// holds its first word, however old that packet is by then.
TEST_F(JitterTest, AStreamStartsWithItsFirstPacketWhateverThePullPhase) {
    constexpr int kBase = 1000;
    for (const bool held : {false, true}) {
        for (const uint32_t phaseMs : {0u, 5u, 10u, 15u, 19u}) {
            SCOPED_TRACE(testing::Message() << "pulls at " << phaseMs << " ms past a packet, fourth packet held: "
                                            << held);
            jitter.ResetJitter("Receive DBF_EOS", false);
            CRefPtr<CDatBuf> out = OutBuf();
            const uint32_t start = g_now;
            // Packet n holds the audio captured from 20 n ms and arrives at 20 n ms after the start.
            const auto arrival = [&](uint16_t n) { return held && n == 4 ? 100u : 20u * n; };
            uint16_t n = 1;
            int firstPlayed = -1;
            for (uint32_t t = 1; t <= 400 && firstPlayed < 0; ++t) {
                g_now = start + t;
                while (t == arrival(n)) EXPECT_EQ(jitter.ProcessInput(0, TimedPacket(n++, kBase)), 0);
                if (t % 20 == phaseMs && jitter.ProcessOutput(0, out) == 0)
                    firstPlayed = Samples(out).front() - kBase;
            }
            EXPECT_EQ(firstPlayed, 20);
        }
    }
}

// A talker's sender goes quiet for a while and then sends longer packets (fewer and smaller, as a
// member the room does not listen to does), then speaks again in its usual packets. The packets
// leave its queue late by 30 ms plus 0 to maxLateMs drawn evenly (in order, as a queue releases
// them), and a share of them never arrives. While the long packets come the buffer holds more (a
// packet's worth at least); once the usual packets are back, the call must play as old as before
// the quiet within half a second, not hold the long packets' level for seconds more.
// The same stream without the quiet is the reference for what the lateness itself needs, and it
// is seldom concealed.
struct PacketSwitchCase {
    const char* name;
    int frames;           // 20 ms frames a usual packet holds
    int quietFrames;      // frames a packet holds while quiet (0: never quiet)
    int lossPercent;      // packets that never arrive
    int maxLateMs;        // lateness drawn evenly beyond the 30 ms every packet takes
    int maxAgeStepMs;     // how much later the call plays from 1.5 s after the quiet than before it
    double maxConcealed;  // share of the pulls concealed, at most, beyond the lost share
};

class JitterPacketSwitchTest : public JitterTest, public ::testing::WithParamInterface<PacketSwitchCase> {
protected:
    static constexpr int kBase = 1000, kCallMs = 20000, kQuietFromMs = 6000, kQuietToMs = 9000;
    // Packet seq holding frames 20 ms frames captured from startMs on, stamped in samples, each
    // sample holding its capture time in ms plus kBase.
    static CRefPtr<CDatBuf> PacketAt(uint16_t seq, uint32_t startMs, int frames) {
        const int samples = kFrame * frames;
        CRefPtr<CDatBuf> p = Packet(seq, startMs * (kRate / 1000));
        p->m_pBlk->Alloc(samples * 2);
        auto* s = reinterpret_cast<int16_t*>(p->m_pBlk->GetData());
        for (int i = 0; i < samples; ++i)
            s[i] = static_cast<int16_t>(kBase + static_cast<int>(startMs) + i * 1000 / kRate);
        p->m_nLength = samples * 2;
        p->m_nAux2 = static_cast<uint32_t>(frames);
        p->m_nStamp = startMs + 20u * static_cast<uint32_t>(frames) - 20u;
        return p;
    }
    struct Outcome {
        int before = 0, after = 0;  // median played age over 2-5.5 s and over 0.5-3 s after the quiet, ms
        double concealed = 0;       // share of pulls concealed outside the quiet
    };
    Outcome Play(const PacketSwitchCase& c, int quietFrames) {
        jitter.ResetJitter("test", true);
        const uint32_t start = g_now;
        uint32_t seed = 4242, lastRelease = 0;
        struct Sent {
            uint32_t arrival;
            uint16_t seq;
            uint32_t startMs;
            int frames;
        };
        std::vector<Sent> queue;
        uint16_t seq = 1;
        for (uint32_t t = 20; t < kCallMs; ++seq) {
            const bool quiet = quietFrames > 0 && t >= kQuietFromMs && t < kQuietToMs;
            const int frames = quiet ? quietFrames : c.frames;
            const uint32_t length = 20u * static_cast<uint32_t>(frames);
            seed = seed * 1103515245u + 12345u;
            const uint32_t late = 30 + (c.maxLateMs == 0 ? 0 : (seed >> 16) % (c.maxLateMs + 1));
            seed = seed * 1103515245u + 12345u;
            const bool lost = static_cast<int>((seed >> 16) % 100) < c.lossPercent;
            // A packet leaves once its last frame is captured.
            lastRelease = std::max(lastRelease, start + t + length + late);
            if (!lost) queue.push_back({lastRelease, seq, t, frames});
            t += length;
        }
        CRefPtr<CDatBuf> out = OutBuf();
        size_t next = 0;
        int previous = -1000, pulls = 0, concealed = 0;
        std::vector<std::pair<uint32_t, int>> ages;  // pull time less start, age
        for (int pull = 0; pull < kCallMs / 20 - 10; ++pull) {
            g_now += 20;
            for (; next < queue.size() && queue[next].arrival <= g_now; ++next) {
                const Sent& p = queue[next];
                EXPECT_EQ(jitter.ProcessInput(0, PacketAt(p.seq, p.startMs, p.frames)), 0);
            }
            const int64_t plcBefore = jitter.AdaptiveBuffer()->m_nPlcPlayout;
            if (jitter.ProcessOutput(0, out) != 0) continue;
            const uint32_t at = g_now - start;
            if (at >= 2000 && (at < kQuietFromMs || at >= kQuietToMs + 1500)) {
                ++pulls;
                if (jitter.AdaptiveBuffer()->m_nPlcPlayout != plcBefore) ++concealed;
            }
            // Played audio is told from concealment across up to three lost packets in a row.
            const std::optional<int> played = PlayedCapture(Samples(out), kBase, kCallMs, &previous,
                                                            4 * 20 * std::max(c.frames, quietFrames));
            if (played) ages.push_back({at, static_cast<int>(at) - *played});
        }
        Outcome o;
        o.before = MedianAge(ages, 2000, kQuietFromMs - 500);
        o.after = MedianAge(ages, kQuietToMs + 500, kQuietToMs + 3000);
        o.concealed = pulls > 0 ? static_cast<double>(concealed) / pulls : 1;
        return o;
    }
};

TEST_P(JitterPacketSwitchTest, PlaysAsOldAsBeforeSoonAfterTheLongPackets) {
    const PacketSwitchCase& c = GetParam();
    const Outcome reference = Play(c, 0);
    const Outcome run = Play(c, c.quietFrames);
    std::printf(
        "%s: steady stream age %d then %d ms (%.1f %% concealed); with the quiet %d then %d ms "
        "(%.1f %% concealed)\n",
        c.name, reference.before, reference.after, 100 * reference.concealed, run.before, run.after,
        100 * run.concealed);
    const double lost = c.lossPercent / 100.0;
    EXPECT_LE(reference.concealed, lost + c.maxConcealed);
    EXPECT_LE(run.concealed, lost + c.maxConcealed);
    EXPECT_LE(run.after - run.before, c.maxAgeStepMs);
    EXPECT_LE(run.after - reference.after, c.maxAgeStepMs);
}

INSTANTIATE_TEST_SUITE_P(LateAndLost, JitterPacketSwitchTest,
                         ::testing::Values(PacketSwitchCase{"steady", 2, 5, 0, 0, 10, 0.02},
                                           PacketSwitchCase{"late", 2, 5, 0, 100, 30, 0.05},
                                           PacketSwitchCase{"lost", 2, 5, 28, 0, 40, 0.05},
                                           PacketSwitchCase{"lateAndLost", 2, 5, 28, 100, 40, 0.05},
                                           PacketSwitchCase{"lateAndLost20ms", 1, 5, 28, 100, 40, 0.05}),
                         [](const ::testing::TestParamInfo<PacketSwitchCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(JitterTest, UnknownCodecIsRefusedWithoutADecoder) {
    EXPECT_EQ(jitter.ProcessInput(0, Packet(1, kFrame, 9999)), static_cast<int>(0x80000002u));
    EXPECT_EQ(jitter.RowIndex(), -1);
}

// More than the stream's maximum delay (1 s here, as a room sets it) comes in while the playout
// falls behind: the render thread is held up while packets keep coming, or a server stopped for
// five seconds sends the packets it held at once, the first of them (those its socket kept) ahead
// of a gap and then the live ones. The buffer sheds its oldest packets down to the limit. The
// playout goes on after them as though they were played: it conceals nothing for them or for a
// gap before them (before, it concealed each packet shed in front of it, and with concealed audio
// the time modifier does not speed up, so that at the limit every packet that came pushed out the
// next to play: half the call's packets were lost until the timing happened to break the cycle),
// and the time modifier brings the buffer back to its level within a few seconds.
// Each sample holds its capture time (see above); a pull whose samples are no rising run of capture
// times spanning 10 to 40 ms is concealment or silence.
struct OverLimitCase {
    const char* name;
    int heldUpMs;      // the render thread is held up this long
    int outageMs;      // the server stops this long
    int keptMs;        // of the packets sent while it stopped, those of the first keptMs come at its end,
    int spreadMs;      // over this long
    int pullLateMs;    // each pull comes up to this late (at random)
    int maxConcealed;  // pulls played without their audio from the event on, at most (the gap a server's
                       // socket left costs up to ten, as any loss does before the playout gives up on it)
};

class JitterOverLimitTest : public JitterTest, public ::testing::WithParamInterface<OverLimitCase> {};

TEST_P(JitterOverLimitTest, ShedAudioLeavesNoGapToConceal) {
    jitter.ResetJitter("test", true);
    jitter.SetJitterMaxDelayThreshold(400, 1000, 100);
    const OverLimitCase& c = GetParam();
    constexpr int kBase = 1000;  // sample value of capture time 0
    constexpr int kPackets = 1000;
    constexpr uint32_t kEventMs = 3010;
    const uint32_t outage = static_cast<uint32_t>(c.outageMs), kept = static_cast<uint32_t>(c.keptMs);
    const uint32_t start = g_now, transit = 5;
    std::vector<std::pair<uint32_t, uint16_t>> queue;  // arrival, packet number
    for (uint16_t n = 1; n <= kPackets; ++n) {
        const uint32_t sent = 20u * n;
        uint32_t release = sent;
        if (sent >= kEventMs && sent < kEventMs + outage) {
            if (sent >= kEventMs + kept) continue;
            release = kEventMs + outage + (sent - kEventMs) * static_cast<uint32_t>(c.spreadMs) / kept;
        }
        queue.push_back({start + release + transit, n});
    }
    CRefPtr<CDatBuf> out = OutBuf();
    size_t next = 0;
    uint32_t seed = 99, due = start;
    std::vector<std::pair<uint32_t, int>> ages;  // pull time less start, age
    int concealed = 0;
    const uint32_t resumed = kEventMs + static_cast<uint32_t>(std::max(c.heldUpMs, c.outageMs));
    while (g_now < start + 20u * (kPackets - 20)) {
        due += 20;
        seed = seed * 1103515245u + 12345u;
        g_now = std::max(g_now, due + (c.pullLateMs == 0 ? 0 : (seed >> 16) % (c.pullLateMs + 1)));
        for (; next < queue.size() && queue[next].first <= g_now; ++next) {
            CRefPtr<CDatBuf> p = TimedPacket(queue[next].second, kBase);
            p->m_nStamp = 20u * queue[next].second;
            ASSERT_EQ(jitter.ProcessInput(0, p), 0);
        }
        const uint32_t t = g_now - start;
        if (t >= kEventMs && t < kEventMs + static_cast<uint32_t>(c.heldUpMs)) continue;
        if (jitter.ProcessOutput(0, out) != 0) continue;
        const std::span<const int16_t> heard = Samples(out);
        bool rising = !heard.empty() && heard.front() > kBase;
        for (size_t i = 1; rising && i < heard.size(); ++i)
            rising = heard[i] >= heard[i - 1] && heard[i] - heard[i - 1] <= 8;
        const int span = heard.empty() ? 0 : heard.back() - heard.front();
        if (rising && span >= 10 && span <= 40)
            ages.push_back({t, static_cast<int>(t) - (heard.front() - kBase)});
        else if (t >= resumed)
            ++concealed;
    }
    auto medianAge = [&](uint32_t from, uint32_t to) { return MedianAge(ages, from, to); };
    const int before = medianAge(1000, kEventMs), atFirst = medianAge(resumed, resumed + 1000),
              settled = medianAge(resumed + 4000, 20u * (kPackets - 20));
    std::printf(
        "%s: age before %d ms, first second after %d ms, from 4 s after on %d ms; %d pulls concealed\n",
        c.name, before, atFirst, settled, concealed);
    EXPECT_LE(concealed, c.maxConcealed);
    EXPECT_GT(atFirst - before, 500) << "the buffer went on from its limit";
    EXPECT_LE(settled - before, 40);
    EXPECT_GE(settled - before, -20);
}

INSTANTIATE_TEST_SUITE_P(HeldUpAndOutages, JitterOverLimitTest,
                         ::testing::Values(OverLimitCase{"heldUp1200", 1200, 0, 0, 0, 0, 1},
                                           OverLimitCase{"heldUp2000LatePulls", 2000, 0, 0, 0, 10, 1},
                                           OverLimitCase{"serverStopped", 0, 5000, 3800, 50, 0, 10}),
                         [](const ::testing::TestParamInfo<OverLimitCase>& info) {
                             return std::string(info.param.name);
                         });

// The packet list's owner for the cases below: the format is known, the clock stands at 50 ms, and
// `holds` says whether decoded audio is still left to play; gaps ended are counted.
struct ListOwner : IJitterBufferOwner {
    bool JBFormatKnown() override { return true; }
    bool JBHoldsPcmFrame() override { return holds; }
    CDatBuf* JBRecoverInBand(CDatBuf*) override { return nullptr; }
    void JBGapEnded() override { ++gaps; }
    uint32_t JBNowMs() override { return 50; }
    bool holds = false;
    int gaps = 0;
};

// Packet seq of 160 samples, stamped in samples, arrived at 10 ms.
tagJBDataItem ListItem(uint32_t seq) {
    tagJBDataItem it;
    it.nSeq = seq;
    it.nTimeStamp = seq * 160;
    it.nLength = 160;
    it.nArrival = 10;
    it.pBuf = MakeRefObj<CDatBuf>();
    return it;
}

// A packet list, its owner, and where a take puts the packet and its figures.
class JitterBufferTest : public ::testing::Test {
protected:
    static tagJBDataItem item(uint32_t seq) { return ListItem(seq); }
    ListOwner owner;
    CJitterBuffer list{&owner};
    CDatBuf* out = nullptr;
    unsigned delay = 0, tick = 0;
    int gap = 0;
};

TEST_F(JitterBufferTest, MissingPacketWaitsWhilePcmRemainsThenConceals) {
    owner.holds = true;
    EXPECT_EQ(list.GetFromBuffer(nullptr, &delay, &gap, &tick, false), CJitterBuffer::kNullArg);
    EXPECT_EQ(list.GetFromBuffer(&out, &delay, &gap, &tick, false), CJitterBuffer::kEmpty);
    ASSERT_TRUE(list.Insert(item(1)));
    ASSERT_EQ(list.GetFromBuffer(&out, &delay, &gap, &tick, false), CJitterBuffer::kTaken);
    EXPECT_EQ(delay, 40u);
    out->Release();
    ASSERT_TRUE(list.Insert(item(3)));  // 2 is missing
    EXPECT_EQ(list.GetFromBuffer(&out, &delay, &gap, &tick, false), CJitterBuffer::kWait);
    owner.holds = false;
    EXPECT_EQ(list.GetFromBuffer(&out, &delay, &gap, &tick, false), CJitterBuffer::kConceal);
    EXPECT_EQ(gap, 160);
    ASSERT_EQ(list.GetFromBuffer(&out, &delay, &gap, &tick, false), CJitterBuffer::kTaken);
    out->Release();
    // After ten concealments in a row the list plays on from the oldest packet and counts a gap.
    ASSERT_TRUE(list.Insert(item(30)));
    int conceals = 0;
    int result = 0;
    while ((result = list.GetFromBuffer(&out, &delay, &gap, &tick, false)) == CJitterBuffer::kConceal)
        ++conceals;
    EXPECT_EQ(conceals, 10);
    ASSERT_EQ(result, CJitterBuffer::kTaken);
    out->Release();
    EXPECT_EQ(owner.gaps, 1);
}

// A packet is skipped unplayed only when it is the one after the last taken; the list then goes on
// from it as though it was played, and anything else leaves the list as it was.
TEST_F(JitterBufferTest, SkipsOnlyThePacketThatFollowsTheLastTaken) {
    EXPECT_FALSE(list.SkipNext());  // empty
    ASSERT_TRUE(list.Insert(item(1)));
    EXPECT_FALSE(list.SkipNext());  // nothing taken yet: nothing to follow
    ASSERT_EQ(list.GetFromBuffer(&out, &delay, &gap, &tick, false), CJitterBuffer::kTaken);
    out->Release();
    for (uint32_t seq : {2u, 3u, 5u}) ASSERT_TRUE(list.Insert(item(seq)));
    const CRefPtr<CDatBuf> second = list.SkipNext();
    ASSERT_TRUE(second);
    EXPECT_TRUE(list.SkipNext());
    EXPECT_EQ(list.LastTimeStamp(), 3u * 160);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.TotalSamples(), 160u);
    EXPECT_FALSE(list.SkipNext());  // 4 is missing: 5 does not follow
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.LastTimeStamp(), 3u * 160);
    // Playing goes on after the skipped packets: 4 is concealed, then 5 is taken.
    EXPECT_EQ(list.GetFromBuffer(&out, &delay, &gap, &tick, false), CJitterBuffer::kConceal);
    ASSERT_EQ(list.GetFromBuffer(&out, &delay, &gap, &tick, false), CJitterBuffer::kTaken);
    out->Release();
    EXPECT_EQ(list.LastTimeStamp(), 5u * 160);
}

// A sender changes its packets' length (a member the room stops listening to sends fewer, longer
// packets, and its usual ones again once it is heard). The packet after the last one taken follows on
// where that one's audio ends, whatever its own length: nothing is concealed then. Packets lost at the
// change are concealed for the audio they held, once, not for the length the next packet has, and
// the one after plays where it belongs.
struct LengthChangeCase {
    const char* name;
    uint32_t first;      // samples in the packet taken first
    uint32_t next;       // samples in each packet after it
    int lost;            // packets lost right after the first
    int conceals;        // concealments the playout meets before the next packet plays
    uint32_t concealed;  // samples those concealments stand for
};

class JitterBufferLengthTest : public JitterBufferTest,
                               public ::testing::WithParamInterface<LengthChangeCase> {};

TEST_P(JitterBufferLengthTest, NextPacketFollowsWhereTheLastOneEnds) {
    const LengthChangeCase& c = GetParam();
    auto packet = [](uint32_t seq, uint32_t ts, uint32_t length) {
        tagJBDataItem it = ListItem(seq);
        it.nTimeStamp = ts;
        it.nLength = length;
        return it;
    };
    ASSERT_TRUE(list.Insert(packet(1, 1000, c.first)));
    ASSERT_EQ(list.GetFromBuffer(&out, &delay, &gap, &tick, false), CJitterBuffer::kTaken);
    out->Release();
    const uint32_t seq = 2 + static_cast<uint32_t>(c.lost), ts = 1000 + c.first + c.next * c.lost;
    ASSERT_TRUE(list.Insert(packet(seq, ts, c.next)));
    ASSERT_TRUE(list.Insert(packet(seq + 1, ts + c.next, c.next)));
    // Skipping goes by the same rule: the packet that follows on may be skipped, no other.
    {
        CJitterBuffer other{&owner};
        ASSERT_TRUE(other.Insert(packet(1, 1000, c.first)));
        ASSERT_EQ(other.GetFromBuffer(&out, &delay, &gap, &tick, false), CJitterBuffer::kTaken);
        out->Release();
        ASSERT_TRUE(other.Insert(packet(seq, ts, c.next)));
        EXPECT_EQ(static_cast<bool>(other.SkipNext()), c.lost == 0);
    }
    int conceals = 0, result = 0;
    uint32_t concealed = 0;
    while ((result = list.GetFromBuffer(&out, &delay, &gap, &tick, false)) == CJitterBuffer::kConceal &&
           conceals < 20) {
        ++conceals;
        concealed += static_cast<uint32_t>(gap);
    }
    ASSERT_EQ(result, CJitterBuffer::kTaken);
    out->Release();
    EXPECT_EQ(conceals, c.conceals);
    EXPECT_EQ(concealed, c.concealed);
    EXPECT_EQ(list.LastTimeStamp(), ts);
    // And the one after it follows on.
    ASSERT_EQ(list.GetFromBuffer(&out, &delay, &gap, &tick, false), CJitterBuffer::kTaken);
    out->Release();
}

INSTANTIATE_TEST_SUITE_P(PacketLengths, JitterBufferLengthTest,
                         ::testing::Values(LengthChangeCase{"longToShort", 1600, 320, 0, 0, 0},
                                           LengthChangeCase{"longToShortOneLost", 1600, 320, 1, 1, 320},
                                           LengthChangeCase{"longToShortTwoLost", 1600, 320, 2, 2, 640},
                                           LengthChangeCase{"shortToLong", 320, 1600, 0, 0, 0},
                                           LengthChangeCase{"shortToLongOneLost", 320, 1600, 1, 1, 1600},
                                           LengthChangeCase{"sameLengthOneLost", 320, 320, 1, 1, 320}),
                         [](const ::testing::TestParamInfo<LengthChangeCase>& info) {
                             return std::string(info.param.name);
                         });

// The list sheds its oldest packet: before anything was taken it is only gone; once playing began the
// list goes on after it as though it was played, over a gap before it too, and hands it back.
TEST_F(JitterBufferTest, ShedPacketCountsAsPassedOncePlayingBegan) {
    EXPECT_EQ(list.DropOldest(), 0u);  // empty
    for (uint32_t seq : {1u, 2u}) ASSERT_TRUE(list.Insert(item(seq)));
    CRefPtr<CDatBuf> passed;
    EXPECT_EQ(list.DropOldest(&passed), 160u);
    EXPECT_FALSE(passed);
    EXPECT_EQ(list.LastTimeStamp(), 0u);
    ASSERT_EQ(list.GetFromBuffer(&out, &delay, &gap, &tick, false), CJitterBuffer::kTaken);  // 2
    out->Release();
    for (uint32_t seq : {5u, 6u, 7u}) ASSERT_TRUE(list.Insert(item(seq)));  // 3 and 4 are missing
    EXPECT_EQ(list.DropOldest(&passed), 160u);
    ASSERT_TRUE(passed);
    EXPECT_EQ(list.LastTimeStamp(), 5u * 160);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.TotalSamples(), 320u);
    EXPECT_EQ(list.DropOldest(), 160u);  // 6, without asking for it back
    EXPECT_EQ(list.LastTimeStamp(), 6u * 160);
    // Nothing waits or is concealed: 7 follows on.
    ASSERT_EQ(list.GetFromBuffer(&out, &delay, &gap, &tick, false), CJitterBuffer::kTaken);
    out->Release();
    EXPECT_EQ(gap, 0);
    EXPECT_EQ(list.LastTimeStamp(), 7u * 160);
}

}  // namespace

namespace {

TEST(JitterThreadsTest, IntakeAndPlayoutOnTwoThreads) {
    CZOFTEngineStat::GetEngineStatInstance()->m_bRouteChangeRecvNetStream = true;
    CJitter jitter;  // the engine clock
    ASSERT_EQ(jitter.StartParser(), 0);
    std::atomic<bool> done{false};
    std::thread network([&] {
        for (uint16_t seq = 1; seq <= 300; ++seq) {
            jitter.ProcessInput(0, Packet(seq, seq * kFrame));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        done = true;
    });
    CRefPtr<CDatBuf> out = OutBuf();
    int played = 0;
    while (!done) {
        played += jitter.ProcessOutput(0, out) == 0;
        jitter.SetSpeakerVolumeByOpenID(kSender, 80);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    network.join();
    EXPECT_GT(played, 0);
    jitter.StopParser();
}

}  // namespace
