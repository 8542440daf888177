#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "engine/fec/fec_dec_parser.h"
#include "engine/fec/fec_enc_parser.h"
#include "engine/fec/fec_test_util.h"
#include "engine/graph/par_ctx.h"
#include "engine/graph/test_nodes.h"
#include "engine/net/arq_history_answer.h"
#include "engine/net/dmx.h"
#include "engine/net/net_sink.h"
#include "engine/net/net_src.h"
#include "engine/os/tick_count.h"
#include "engine/stat/engine_stat.h"

namespace {

using namespace TE;
using namespace TE::fectest;
using TE::testing::EngineLogCapture;

bool Logged(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// Whether thread `tid` of this process sleeps (is blocked in the kernel) rather than runs or waits
// for a processor.
bool ThreadSleeps(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t nameEnd = text.rfind(')');
    return nameEnd != std::string::npos && nameEnd + 2 < text.size() && text[nameEnd + 2] == 'S';
}

template <typename Pred>
bool WaitFor(Pred pred) {
    for (int i = 0; i < 400; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

struct Collect : CNetworkSink {
    int SendNetPacket(unsigned char* data, int length, int, unsigned tick) override {
        std::lock_guard guard(lock);
        packets.emplace_back(data, data + length);
        ticks.push_back(tick);
        policy = sched_getscheduler(0);
        return 0;
    }
    int SendEOS(int) override { return 0; }
    size_t Count() {
        std::lock_guard guard(lock);
        return packets.size();
    }
    std::mutex lock;
    std::vector<Bytes> packets;
    std::vector<unsigned> ticks;
    int policy = -1;  // the scheduling policy of the thread that sent the last packet
};

CRefPtr<CDatBuf> EosBuf() {
    CRefPtr<CDatBuf> b = Buf(Bytes{0x10, 0x03, 0x40, 4, 0, 0, 0, 1, 0});
    b->m_nFlags = DBF_EOS;
    return b;
}

// A send node wired to a pool and a collecting network sink.
class NetSink : public ::testing::Test {
protected:
    NetSink() {
        sink.SetParserNotify(&notify);
        sink.SetNetworkSink(&out);
    }
    PoolNotify notify;
    Collect out;
    CNetSink sink;
};

TEST_F(NetSink, EndOfStreamIsNeverAmongTheFirstSixPacketsSent) {
    EngineLogCapture log;
    for (uint16_t s = 0; s < 5; ++s) sink.ProcessInput(0, VoiceBuf(s));
    sink.ProcessInput(0, EosBuf());  // sixth: held back
    sink.ProcessInput(0, VoiceBuf(5));
    sink.ProcessInput(0, EosBuf());  // eighth: sent
    ASSERT_EQ(sink.StartParser(), 0);
    ASSERT_TRUE(WaitFor([&] { return out.Count() == 7; }));
    sink.StopParser();
    EXPECT_EQ(Decode(out.packets[6]).cmd, FMT_CMD_EOS);
    EXPECT_EQ(sink.GetTotalAudCnt(), 8);
    EXPECT_TRUE(
        Logged(EngineLogCapture::Take(), "Ignore First 6 packet include EOS Packet, sendPacketCnt: 6"));
    EXPECT_NE(out.ticks[0], 0u);  // the engine tick stands in for a missing stamp

    // The sink registered itself with the engine statistics, whose status text reads its count.
    CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
    stat->m_bEnableStatText = true;
    std::vector<char> text(4096);
    stat->getAudioEngineStat(text.data(), static_cast<int>(text.size()));
    EXPECT_NE(std::string(text.data()).find("NetSend : TotalAudCnt: 8 "), std::string::npos) << text.data();
}

TEST_F(NetSink, RetransmissionPacketsGoAheadOfQueuedVoice) {
    sink.ProcessInput(0, VoiceBuf(1));
    sink.ProcessInput(0, VoiceBuf(2));
    uint8_t record[36] = {};
    const uint32_t requested = 0x00012345;
    std::memcpy(record, &requested, 4);
    sink.SendArqRequest(30, record, 0);
    sink.SendArqRequestAck(36, record, 0);
    sink.SendArqRequestAck(2, record, 0);  // too short to hold the requested sequence: nothing
    ASSERT_EQ(sink.StartParser(), 0);
    ASSERT_TRUE(WaitFor([&] { return out.Count() == 4; }));
    sink.StopParser();
    const zoft_fmt_desc ack = Decode(out.packets[0]);
    const zoft_fmt_desc req = Decode(out.packets[1]);
    EXPECT_EQ(ack.kind, FMT_KIND_ARQ);
    EXPECT_EQ(ack.flags, 0x0E);
    EXPECT_EQ(ack.seq, 0x2345);
    EXPECT_EQ(req.kind, FMT_KIND_ARQ_REQ);
    EXPECT_EQ(req.seq, 0);
    EXPECT_EQ(Decode(out.packets[2]).seq, 1);
    const uint8_t* frame = nullptr;
    int len = 0;
    zoft_fmt_desc r = req;
    ASSERT_EQ(zoft_fmt_payload(&r, &frame, &len), 0);
    EXPECT_EQ(len, 30);
}

// The capture thread that queues a packet must not lose its core to the send thread it wakes: the
// send thread is a batch thread, and the thread that queued stays as it was.
TEST_F(NetSink, SendsOnABatchThreadAndLeavesTheQueuingThreadsPolicy) {
    const int ownPolicy = sched_getscheduler(0);
    ASSERT_EQ(sink.StartParser(), 0);
    sink.ProcessInput(0, VoiceBuf(1));
    ASSERT_TRUE(WaitFor([&] { return out.Count() == 1; }));
    sink.StopParser();
    std::lock_guard guard(out.lock);
    EXPECT_EQ(out.policy, SCHED_BATCH);
    EXPECT_EQ(sched_getscheduler(0), ownPolicy);
}

struct PushLog : PoolNotify {
    explicit PushLog(int size) : PoolNotify(size) {}
    int NotifyBuffer(int, CDatBuf* buf) override {
        std::lock_guard guard(lock);
        if (buf) {
            bufs.emplace_back(buf);
            threads.push_back(std::this_thread::get_id());
        } else {
            emptyAt.push_back(std::chrono::steady_clock::now());
        }
        return 0;
    }
    size_t Count() {
        std::lock_guard guard(lock);
        return bufs.size();
    }
    size_t Empties() {
        std::lock_guard guard(lock);
        return emptyAt.size();
    }
    std::mutex lock;
    std::vector<CRefPtr<CDatBuf>> bufs;
    std::vector<std::thread::id> threads;                        // the thread that pushed each of bufs
    std::vector<std::chrono::steady_clock::time_point> emptyAt;  // the empty buffers' pushes
};

TEST(NetSrc, ReceiveFormsQueueOnlyWhatTheyMay) {
    EngineLogCapture log;
    PushLog notify(100000);
    CNetSrc src;
    src.SetParserNotify(&notify);
    const Bytes pkt = VoicePacket(9);
    EXPECT_EQ(src.Receive(pkt.data(), static_cast<int>(pkt.size()), 1, 2, nullptr, 7, 3), 0);
    EXPECT_TRUE(Logged(EngineLogCapture::Take(), "Not Started CNetSrc::Receive will throw data"));
    ASSERT_EQ(src.AfterStartParser(), 0);
    int delay = -1;
    EXPECT_EQ(src.Receive(pkt.data(), static_cast<int>(pkt.size()), 0x11, 0x22, &delay, 77, 12345), 0);
    EXPECT_EQ(delay, 0);                                                  // no entered channel of that sender
    EXPECT_EQ(src.Receive(pkt.data(), static_cast<int>(pkt.size())), 0);  // no sender id: dropped
    src.SetAcceptStreamIdSenders(true);
    EXPECT_EQ(src.Receive(pkt.data(), static_cast<int>(pkt.size())), 0);
    EXPECT_EQ(src.ReceiveEOS(0x11, 0x22), 0);
    ASSERT_TRUE(WaitFor([&] { return notify.Count() == 3; }));
    notify.empty = true;
    EXPECT_EQ(src.Receive(pkt.data(), static_cast<int>(pkt.size()), 1, 2, nullptr, 7),
              static_cast<int>(0xFFFFFFFF));
    EXPECT_EQ(src.GetModuleFlags(), CNetSrc::MODULE_NO_BUFFER);
    src.BeforeStopParser();

    const CDatBuf* a = notify.bufs[0];
    EXPECT_EQ(BytesOf(a), pkt);
    EXPECT_EQ(a->m_nFlags, 0x2308u);
    EXPECT_EQ(a->m_nUidLo, 0x11u);
    EXPECT_EQ(a->m_nUidHi, 0x22u);
    EXPECT_EQ(a->m_nStamp, 77u);
    EXPECT_EQ(a->m_nAux11, 12345u);
    EXPECT_EQ(notify.bufs[1]->m_nFlags, 0x8u);
    EXPECT_EQ(notify.bufs[1]->m_nRecvNo, a->m_nRecvNo + 1);
    const CDatBuf* eos = notify.bufs[2];
    EXPECT_EQ(eos->m_nFlags, 0x308u);
    const zoft_fmt_desc d = Decode(BytesOf(eos));
    EXPECT_EQ(d.flags, 0x40);
    EXPECT_EQ(d.cmd, FMT_CMD_EOS);
}

// The source asks its link for one buffer large enough for any datagram, so every packet the
// network can carry goes on whole; a packet longer than the buffer it is given is cut to it, and
// the packets after it go on as before.
TEST(NetSrc, APacketIsTakenWholeUpToItsBufferAndCutBeyondIt) {
    EngineLogCapture log;
    CNetSrc src;
    ParBufReq_t req{};
    ASSERT_EQ(src.GetOutputBufReq(0, &req), 0);
    EXPECT_EQ(req.nCount, 1);
    constexpr int kLargestDatagram = 65507;
    EXPECT_GE(req.nSize, kLargestDatagram);
    struct Case {
        int poolBytes;
        int packetBytes;
        int takenBytes;
    };
    const Case cases[] = {
        {req.nSize, 1, 1},
        {req.nSize, 2049, 2049},  // more than one Ethernet frame carries
        {req.nSize, kLargestDatagram, kLargestDatagram},
        {req.nSize, req.nSize + 1, req.nSize},
        {300, 300, 300},
        {300, 301, 300},
        {300, 5000, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "pool " << c.poolBytes << ", packet " << c.packetBytes);
        PushLog notify(c.poolBytes);
        CNetSrc node;
        node.SetParserNotify(&notify);
        ASSERT_EQ(node.AfterStartParser(), 0);
        Bytes pkt(static_cast<size_t>(c.packetBytes));
        for (size_t i = 0; i < pkt.size(); ++i) pkt[i] = static_cast<uint8_t>(i * 7 + 3);
        EXPECT_EQ(node.Receive(pkt.data(), static_cast<int>(pkt.size()), 1, 2, nullptr, 7, 9), 0);
        const Bytes small = VoicePacket(9);
        EXPECT_EQ(node.Receive(small.data(), static_cast<int>(small.size()), 1, 2, nullptr, 7, 10), 0);
        ASSERT_TRUE(WaitFor([&] { return notify.Count() == 2u; }));
        node.BeforeStopParser();
        EXPECT_EQ(BytesOf(notify.bufs[0]), Bytes(pkt.begin(), pkt.begin() + c.takenBytes));
        EXPECT_EQ(notify.bufs[0]->m_nAux11, 9u);
        EXPECT_EQ(BytesOf(notify.bufs[1]), small);
        EXPECT_EQ(node.GetTotalAudCnt(), 2);
    }
}

// Holds the receive thread inside its first push until let go.
struct GatedPushLog : PushLog {
    GatedPushLog() : PushLog(100000) {}
    int NotifyBuffer(int pin, CDatBuf* buf) override {
        {
            std::unique_lock guard(gateLock);
            entered = true;
            gateCv.notify_all();
            gateCv.wait(guard, [&] { return open; });
        }
        return PushLog::NotifyBuffer(pin, buf);
    }
    void WaitEntered() {
        std::unique_lock guard(gateLock);
        gateCv.wait(guard, [&] { return entered; });
    }
    void Open() {
        std::lock_guard guard(gateLock);
        open = true;
        gateCv.notify_all();
    }
    std::mutex gateLock;
    std::condition_variable gateCv;
    bool entered = false, open = false;
};

// Every received packet goes through the graph on the node's thread, never on the receiving one,
// and in the order received: the thread holds the first packet inside its push while eight more are
// queued, and pushes them after it.
TEST(NetSrc, PacketsGoThroughOnTheNodesThreadInOrderAndARestartDeliversAtOnce) {
    GatedPushLog notify;
    CNetSrc src;
    src.SetParserNotify(&notify);
    ASSERT_EQ(src.AfterStartParser(), 0);
    const Bytes pkt = VoicePacket(9);
    auto receive = [&](CNetSrc& on, uint32_t sender) {
        return on.Receive(pkt.data(), static_cast<int>(pkt.size()), sender, 0, nullptr, 7);
    };
    ASSERT_EQ(receive(src, 1), 0);
    notify.WaitEntered();
    for (uint32_t s = 2; s <= 9; ++s) ASSERT_EQ(receive(src, s), 0);
    notify.Open();
    ASSERT_TRUE(WaitFor([&] { return notify.Count() == 9; }));
    for (size_t i = 0; i < notify.bufs.size(); ++i) {
        EXPECT_EQ(notify.bufs[i]->m_nUidLo, i + 1) << i;
        EXPECT_NE(notify.threads[i], std::this_thread::get_id()) << i;
        EXPECT_EQ(notify.threads[i], notify.threads[0]) << i;
    }
    src.BeforeStopParser();

    // A stop while the thread is held in a push with a packet queued behind it waits for the push
    // and empties the queue; after the next start a packet goes through at once, not after the
    // thread's long wait.
    GatedPushLog held;
    CNetSrc again;
    again.SetParserNotify(&held);
    ASSERT_EQ(again.AfterStartParser(), 0);
    ASSERT_EQ(receive(again, 1), 0);
    held.WaitEntered();
    ASSERT_EQ(receive(again, 2), 0);
    std::atomic<pid_t> stopTid{0};
    std::thread stop([&] {
        stopTid = gettid();
        again.BeforeStopParser();
    });
    // Let the push go once the stop's thread sleeps in its wait for the node's thread (a fixed pause
    // let the push go first when a loaded machine ran the stop late, and the queued packet then
    // rightly went through).
    ASSERT_TRUE(WaitFor([&] { return stopTid != 0 && ThreadSleeps(stopTid); }));
    held.Open();
    stop.join();
    ASSERT_EQ(held.Count(), 1u);
    PushLog later(100000);
    again.SetParserNotify(&later);
    ASSERT_EQ(again.AfterStartParser(), 0);
    ASSERT_EQ(receive(again, 3), 0);
    // Well under the thread's 8 s wait (WaitFor gives up after 2 s).
    ASSERT_TRUE(WaitFor([&] { return later.Count() == 1; }));
    EXPECT_EQ(later.bufs.back()->m_nUidLo, 3u);
    again.BeforeStopParser();
}

// The thread's wait for packets runs out only kWaitMs after the last packet: packets a few times a
// second for longer than the wait, and no empty buffer (the stages' tidying up) nor time-out
// meanwhile; then one, about kWaitMs after the last packet.
TEST(NetSrc, TheThreadTimesOutOnlyAfterItsWaitWithoutPackets) {
    PushLog notify(100000);
    CNetSrc src;
    src.SetParserNotify(&notify);
    ASSERT_EQ(src.AfterStartParser(), 0);
    const Bytes pkt = VoicePacket(9);
    const auto start = std::chrono::steady_clock::now();
    auto last = start;
    uint32_t n = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(CNetSrc::kWaitMs + 1500)) {
        ASSERT_EQ(src.Receive(pkt.data(), static_cast<int>(pkt.size()), 1, 0, nullptr, ++n), 0);
        last = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_EQ(notify.Empties(), 0u);
    EXPECT_EQ(src.GetTimeoutCount(), 0);
    EXPECT_EQ(notify.Count(), n);
    for (int i = 0; i < 2 * CNetSrc::kWaitMs / 100 && notify.Empties() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(notify.Empties(), 1u);
    EXPECT_EQ(src.GetTimeoutCount(), 1);
    const auto after =
        std::chrono::duration_cast<std::chrono::milliseconds>(notify.emptyAt[0] - last).count();
    EXPECT_GE(after, CNetSrc::kWaitMs - 50);
    EXPECT_LE(after, CNetSrc::kWaitMs + 1000);
    src.BeforeStopParser();
}

// Keeps only the arrival numbers of the pushed packets, so that a long run holds no buffers.
struct RecvNoLog : PoolNotify {
    RecvNoLog() : PoolNotify(256) {}
    int NotifyBuffer(int, CDatBuf* buf) override {
        std::lock_guard guard(lock);
        if (buf) numbers.push_back(buf->m_nRecvNo);
        return 0;
    }
    size_t Count() {
        std::lock_guard guard(lock);
        return numbers.size();
    }
    std::mutex lock;
    std::vector<int32_t> numbers;
};

TEST(NetSrc, SourcesOfTwoEnginesReceivingAtOnceNeverShareAnArrivalNumber) {
    constexpr int kPerSource = 4000;
    RecvNoLog logA, logB;
    CNetSrc a, b;
    a.SetParserNotify(&logA);
    b.SetParserNotify(&logB);
    ASSERT_EQ(a.AfterStartParser(), 0);
    ASSERT_EQ(b.AfterStartParser(), 0);
    const Bytes pkt = VoicePacket(3);
    auto feed = [&](CNetSrc& src, uint32_t sender) {
        for (int i = 0; i < kPerSource; ++i)
            src.Receive(pkt.data(), static_cast<int>(pkt.size()), sender, 0, nullptr,
                        static_cast<uint32_t>(i));
    };
    std::thread ta(feed, std::ref(a), 1u), tb(feed, std::ref(b), 2u);
    ta.join();
    tb.join();
    ASSERT_TRUE(WaitFor([&] { return logA.Count() == kPerSource && logB.Count() == kPerSource; }));
    a.BeforeStopParser();
    b.BeforeStopParser();
    std::set<int32_t> seen(logA.numbers.begin(), logA.numbers.end());
    seen.insert(logB.numbers.begin(), logB.numbers.end());
    EXPECT_EQ(seen.size(), static_cast<size_t>(2 * kPerSource));
    // Each source still numbers its own packets in arrival order.
    EXPECT_TRUE(std::is_sorted(logA.numbers.begin(), logA.numbers.end()));
    EXPECT_TRUE(std::is_sorted(logB.numbers.begin(), logB.numbers.end()));
}

// Drives the dmx with packets of senders at chosen arrival times (ms).
struct DmxFixture {
    CParCtx ctx;
    CDmx dmx;
    DmxFixture() {
        dmx.SetCtx(&ctx);
        dmx.StartParser();
    }
    int Send(uint64_t uid, int64_t ms, bool eos = false) {
        CRefPtr<CDatBuf> b = eos ? Buf(Bytes{0x10, 0x03, 0x40, 4, 0, 0, 0, 1, 0}) : Buf(VoicePacket(1));
        b->m_nFlags = DBF_NET_ENTRY & ~DBF_EOS;
        b->m_nUidLo = static_cast<uint32_t>(uid);
        b->m_nUidHi = static_cast<uint32_t>(uid >> 32);
        b->m_llSysTime = ms * 10000;
        return dmx.ProcessInput(0, b);
    }
    int SlotOf(uint64_t uid) const {
        const auto& s = dmx.Slots();
        for (size_t i = 0; i < s.size(); ++i)
            if (s[i].nState == CDmx::SLOT_ACTIVE && s[i].llUid == uid) return static_cast<int>(i);
        return -1;
    }
    // Pulls channel ch: the results and flags of each output.
    std::vector<std::pair<int, uint32_t>> Pull(int ch) {
        std::vector<std::pair<int, uint32_t>> out;
        for (;;) {
            CRefPtr<CDatBuf> o = MakeRefObj<CDatBuf>();
            const int rc = dmx.ProcessOutput(ch, o);
            if (rc == static_cast<int>(0xFFFFFFFF)) break;
            out.emplace_back(rc, o->m_nFlags);
            if (rc != QT_S_MORE_ITEMS) break;
        }
        return out;
    }
};

TEST(Dmx, FirstPullIsAnEmptyMarkerThenThePacket) {
    DmxFixture f;
    EXPECT_EQ(f.Send(100, 1000), PARSER_INPUT_EOS);
    const auto out = f.Pull(0);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], std::make_pair(int{QT_S_MORE_ITEMS}, DBF_EOS));
    EXPECT_EQ(out[1].first, QT_S_NO_MORE_ITEM);
    EXPECT_TRUE(f.Pull(0).empty());
    EXPECT_EQ(f.dmx.ProcessOutput(99, MakeRefObj<CDatBuf>()), QT_E_INVALID_ARG);
}

TEST(Dmx, QuietSendersAreRetiredAndComeBackToTheirSlot) {
    DmxFixture f;
    f.Send(1, 0);
    f.Send(2, 10);
    f.Send(2, 5000);
    EXPECT_EQ(f.SlotOf(1), 0);
    f.Send(2, 5001);  // 5001 ms after sender 1's last packet: retired
    EXPECT_EQ(f.SlotOf(1), -1);
    EXPECT_EQ(f.dmx.Slots()[0].nState, CDmx::SLOT_LEFT);
    f.Send(1, 5100);  // the first left slot met held it: taken back although slots are free
    EXPECT_EQ(f.SlotOf(1), 0);
    // An end of stream shortens the quiet time by 4800 minus the target jitter delay.
    CZOFTEngineStat::GetEngineStatInstance()->setTargetJitterMs(2, 300);
    EXPECT_EQ(f.Send(2, 5002, true), PARSER_INPUT_EOS);
    EXPECT_EQ(f.dmx.Slots()[1].nDelayEOS, 4500);
    f.Send(1, 5501);  // 500 ms after sender 2's last packet
    EXPECT_EQ(f.SlotOf(2), 1);
    f.Send(1, 5502);
    EXPECT_EQ(f.SlotOf(2), -1);
    // An end of stream of a sender without a channel is consumed.
    EXPECT_EQ(f.Send(77, 6600, true), PARSER_INPUT_NO_PUSH);
}

TEST(Dmx, SeventhSenderWaitsUntilTheOldestIsQuietForASecond) {
    DmxFixture f;
    for (uint64_t s = 1; s <= 6; ++s) f.Send(s, static_cast<int64_t>(s));
    for (int ch = 0; ch < 6; ++ch) f.Pull(ch);
    EXPECT_EQ(f.Send(7, 1001), PARSER_INPUT_EOS);
    EXPECT_EQ(f.dmx.GetCurrentChannel(), -1);
    EXPECT_EQ(f.SlotOf(7), -1);
    f.Send(7, 1002);  // sender 1 has been quiet for 1001 ms: taken over
    EXPECT_EQ(f.SlotOf(7), 0);
    const auto out = f.Pull(0);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].second, DBF_EOS);  // the channel's decoders restart first
}

// Records what a node pushes: channel, flags and length of each buffer.
class ChannelRecorder : public PoolNotify {
public:
    int NotifyBuffer(int pin, CDatBuf* buf) override {
        if (buf) got.push_back({pin, buf->m_nFlags, buf->m_nLength});
        return 0;
    }
    struct Out {
        int channel;
        uint32_t flags;
        int length;
        bool operator==(const Out&) const = default;
    };
    std::vector<Out> got;
};

TEST(Dmx, PushesWhatAPassOverEveryChannelGives) {
    // The same packets go to a node that pushes its channels itself and to one whose every channel
    // is asked in channel order after each packet, as the graph asks a node that does not push
    // itself: both hand on the same buffers in the same order. Senders come and go, end their
    // streams, take over channels and are retired by a quiet spell or a timed-out wait.
    DmxFixture self, asked;
    ChannelRecorder pushed;
    self.dmx.SetParserNotify(&pushed);
    std::vector<ChannelRecorder::Out> expected;
    std::mt19937 rng(7);
    int64_t ms = 0;
    for (int n = 0; n < 3000; ++n) {
        ms += rng() % 4 == 0 ? 700 + rng() % 1500 : rng() % 30;
        const uint64_t uid = 1 + rng() % 9;
        int a = 0, b = 0;
        if (rng() % 200 == 0) {
            a = self.dmx.ProcessInput(0, nullptr);
            b = asked.dmx.ProcessInput(0, nullptr);
        } else {
            const bool eos = rng() % 25 == 0;
            a = self.Send(uid, ms, eos);
            b = asked.Send(uid, ms, eos);
        }
        ASSERT_EQ(a, b) << "packet " << n;
        if (b != PARSER_INPUT_EOS) continue;
        for (int ch = 0; ch < 6; ++ch) {
            for (;;) {
                CRefPtr<CDatBuf> o = MakeRefObj<CDatBuf>();
                o->m_pBlk = Buf({}, 2560)->m_pBlk;
                const int rc = asked.dmx.ProcessOutput(ch, o);
                if (rc >= 0 && rc != QT_S_NEED_INPUT) expected.push_back({ch, o->m_nFlags, o->m_nLength});
                if (rc != QT_S_MORE_ITEMS) break;
            }
        }
        ASSERT_EQ(pushed.got.size(), expected.size()) << "packet " << n;
    }
    EXPECT_EQ(pushed.got, expected);
    // Every channel was used, and markers came without packets too (a retired channel's restart).
    std::set<int> channels;
    int markers = 0;
    for (const auto& o : expected) {
        channels.insert(o.channel);
        markers += o.flags == DBF_EOS;
    }
    EXPECT_EQ(channels.size(), 6u);
    EXPECT_GT(markers, 6);
}

}  // namespace

namespace {

TEST(ArqHistoryAnswer, CarriesTheRequestedPacketToThePeersDecoder) {
    EngineLogCapture log;
    PoolNotify encNotify;
    CFECEncParser enc;
    enc.SetParserNotify(&encNotify);
    enc.StartParser();
    for (uint16_t s = 0; s < 8; ++s) enc.ProcessInput(0, VoiceBuf(s, s == 6 ? 600 : 40));
    PoolNotify sinkNotify;
    Collect out;
    CNetSink sink;
    sink.SetParserNotify(&sinkNotify);
    sink.SetNetworkSink(&out);

    uint8_t request[30] = {};
    const uint32_t seq = 5, tick = 1234, extra[4] = {11, 22, 33, 44};
    std::memcpy(request, &seq, 4);
    std::memcpy(request + 4, &tick, 4);
    std::memcpy(request + 14, extra, 16);
    EXPECT_EQ(AnswerArqRequest(ARQ_SUBTYPE_PACKET, request, 5000, &enc, &sink), 0);
    const uint32_t missing = 99, tooLong = 6;
    std::memcpy(request, &missing, 4);
    EXPECT_EQ(AnswerArqRequest(ARQ_SUBTYPE_PACKET, request, 5000, &enc, &sink), -1);
    std::memcpy(request, &tooLong, 4);
    EXPECT_EQ(AnswerArqRequest(ARQ_SUBTYPE_PACKET, request, 5000, &enc, &sink), -1);
    EXPECT_EQ(AnswerArqRequest(ARQ_SUBTYPE_RECORD, request, 5000, &enc, &sink), 0);
    const auto lines = EngineLogCapture::Take();
    EXPECT_TRUE(Logged(lines, "[ERROR][CarryAudioHistoryPacket :99 not found, Send list: 8."));
    EXPECT_TRUE(Logged(lines, "Decode audio cached data error"));
    ASSERT_EQ(sink.StartParser(), 0);
    ASSERT_TRUE(WaitFor([&] { return out.Count() == 2; }));
    sink.StopParser();

    // Front of the queue: the later record first, then the answer with the packet.
    EXPECT_EQ(Decode(out.packets[0]).kind, FMT_KIND_ARQ_REQ);
    const Bytes answer = out.packets[1];
    zoft_fmt_desc d = Decode(answer);
    ASSERT_EQ(d.kind, FMT_KIND_ARQ);
    EXPECT_EQ(d.seq, 5);
    const uint8_t* frame = nullptr;
    int len = 0;
    ASSERT_EQ(zoft_fmt_payload(&d, &frame, &len), 0);
    const Bytes five = VoicePacket(5, 40);
    ASSERT_EQ(len, 36 + static_cast<int>(five.size()));
    uint16_t type = 0;
    uint32_t answerTick = 0, back[4] = {};
    std::memcpy(&type, frame + 8, 2);
    std::memcpy(&answerTick, frame + 10, 4);
    std::memcpy(back, frame + 14, 16);
    EXPECT_EQ(type, 6);
    EXPECT_EQ(answerTick, 5000u);
    EXPECT_EQ(back[3], 44u);
    EXPECT_TRUE(std::equal(five.begin(), five.end(), frame + 36));

    // The peer's decoder with retransmission on takes the carried packet as an audio packet.
    PoolNotify decNotify;
    CFECDecParser dec;
    dec.SetParserNotify(&decNotify);
    dec.StartParser();
    dec.EnableZoftArq(true);
    CRefPtr<CDatBuf> in = Buf(answer, 2560);
    in->m_nFlags = DBF_NET_ENTRY;
    dec.ProcessInput(0, in);
    CRefPtr<CDatBuf> o = MakeRefObj<CDatBuf>();
    ASSERT_EQ(dec.ProcessOutput(0, o), QT_S_NO_MORE_ITEM);
    EXPECT_EQ(BytesOf(o), five);
}

}  // namespace

namespace {

TEST(NetSrc, DumpsReceivedPacketsOnlyWithTheSettingAndTheMarker) {
    char tmpl[] = "/tmp/vyx_netdump_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    setenv("VYX_DATA_DIR", dir.c_str(), 1);
    setenv("VYX_DEBUG_DUMPS", "1", 1);
    auto dumps = [&] {
        std::vector<std::string> names;
        if (DIR* d = opendir((dir + "/ZOFT_DBG_DUMP").c_str())) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name).rfind("NetSrcDump--", 0) == 0) names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    };
    { CNetSrc without; }  // no marker: no dump
    EXPECT_TRUE(dumps().empty());
    FILE* marker = std::fopen((dir + "/zoft_net_src.config").c_str(), "w");
    ASSERT_NE(marker, nullptr);
    std::fclose(marker);
    {
        PushLog notify(100000);
        CNetSrc src;
        src.SetParserNotify(&notify);
        ASSERT_EQ(src.AfterStartParser(), 0);
        const Bytes pkt = VoicePacket(3);
        src.Receive(pkt.data(), static_cast<int>(pkt.size()), 1, 2, nullptr, 0, 0);
        src.BeforeStopParser();
    }
    const auto names = dumps();
    ASSERT_EQ(names.size(), 1u);
    struct stat st {};
    ASSERT_EQ(stat((dir + "/ZOFT_DBG_DUMP/" + names[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 12 + 20 + static_cast<long>(VoicePacket(3).size()));  // header, one record
    std::filesystem::remove_all(dir);
}

}  // namespace
