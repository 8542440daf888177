/*
 * Drives the media engine bridge from both ends: a scripted engine below it and a recording
 * session sink above it, with the SDK log captured as a third place to look. Calls made on the
 * bridge show up as named calls on the fake engine, while packets and notifications raised by the
 * engine come out in the sink. Each case gets its own fake, bridge and sink, but the singleton
 * holding the engine instance, the module configuration, the scene value and the test clock are
 * process-wide, so a case that changes them must restore them or set them before relying on them.
 * Results that depend on time use a clock the case moves by hand.
 */
#include "room/session/multi_media_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "room/session/audio_quality.h"
#include "room/session/fake_zoft_engine_test_util.h"
#include "room/session/multi_audio_config.h"
#include "room/session/zoft_singleton_helper.h"
#include "runtime/base/xp_thread_id.h"
#include "runtime/base/xp_time.h"
#include "runtime/sdk/av_context_parameters.h"
#include "runtime/sdk/log_capture_test_util.h"

namespace korvane::av {
namespace {

using testing::FakeZoftEngine;
using testing::FakeZoftFactory;

// The session's side: records packets and events; a resume restarts the bridge's engine at once.
class RecordingSink : public IMediaEngineSink {
public:
    // Holds copies of both buffers, so a case can examine a packet after the sender's storage has
    // been reused or freed.
    struct Packet {
        std::vector<uint8_t> head;
        std::vector<uint8_t> data;
        uint32_t stamp;
    };
    void OnMESendStreamData(uint8_t* head, uint32_t headLen, uint8_t* data, uint32_t len, uint32_t stamp,
                            uint8_t* sent) override {
        packets.push_back({{head, head + headLen}, {data, data + len}, stamp});
        *sent = 1;
    }
    void OnMEEvent(uint32_t, uint32_t event, uint32_t, uint64_t param1) override {
        events.push_back(event);
        // For this event param1 carries the address of two 32-bit words, low half first. They are
        // joined here at once because nothing says the address is good after the call: {42, 3}
        // becomes 3 << 32 | 42.
        if (event == kMEEventMemberSpeaking) {
            const auto* id = reinterpret_cast<const uint32_t*>(param1);
            speaker = uint64_t{id[1]} << 32 | id[0];
        }
    }
    void OnMEArqRequest(uint64_t member, uint32_t kind, uint32_t* list, uint32_t count) override {
        // Keeps the first sequence number and the count test guards the read, so an empty list is
        // recorded as 0 without touching the pointer.
        arq.push_back({member, kind, count > 0 ? list[0] : 0});
    }
    struct Arq {
        uint64_t member;
        uint32_t kind;
        uint32_t first;
        // Lets EXPECT_EQ compare a whole vector of requests at once.
        bool operator==(const Arq&) const = default;
    };
    std::vector<Arq> arq;
    // Counts the request before looking at the bridge. A restart that the bridge then refuses
    // therefore still shows as a resume, which is how the pause case tells "asked" from "started".
    void OnAsyResumeZOFT() override {
        ++resumes;
        if (bridge) bridge->StartEngineInternal();
    }

    std::vector<Packet> packets;
    std::vector<uint32_t> events;
    uint64_t speaker = 0;
    int resumes = 0;
    // Not owned. It is used only to restart the engine, and without it a resume is just counted.
    IMultiMediaEngine* bridge = nullptr;
};

// Shared by all cases and not reset between them, so a case that installs FixedClock must also set
// its own starting time.
uint64_t g_now = 0;
uint64_t FixedClock() {
    return g_now;
}

std::vector<std::string> g_engineLog;
// Plays the engine's log registration: it receives the bridge's log function and calls it once
// straight away, so one engine line is logged as soon as the registration happens. The text
// contains %d with no argument to match, which makes any use of it as a format visible in the log.
int CaptureLogFunc(void (*fn)(int, const char*, const char*)) {
    fn(2, "ignored", "[Jitter] delay %d ms");
    return 0;
}

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake and the factory must be in place before the bridge is created, because the
        // bridge's construction already creates the engine instance.
        FakeZoftFactory::Install(&engine);
        ZoftSingletonHelper::SetFactory(
            {&FakeZoftFactory::Create, &FakeZoftFactory::Destroy, &CaptureLogFunc});
        IMultiMediaEngine* created = nullptr;
        ASSERT_TRUE(CreateMultiMediaEngine("room", &created, 0, 0, 0, false));
        // The concrete type is needed for the clock, the counters and other members the cases read
        // directly.
        bridge = static_cast<CMultiMediaEngine*>(created);
        // Lives on the heap and is given up with Release in TearDown, not with delete.
        sink = new RecordingSink;
        sink->bridge = bridge;
        bridge->SetMediaEngineSink(sink);
    }
    void TearDown() override {
        // The sink is detached first, so the bridge no longer points at it while the two are
        // released one after the other.
        bridge->SetMediaEngineSink(nullptr);
        bridge->Release();
        sink->Release();
        // The helper is a singleton that outlives the fixture, while the fake engine is a fixture
        // member. Both user categories are given back here so that no instance stays held when the
        // fake is destroyed.
        ZoftSingletonHelper::GetInstance()->uninitZoft(kStartEngineCategoryOther);
        ZoftSingletonHelper::GetInstance()->uninitZoft(kStartEngineCategoryRoom);
    }
    // An incoming packet: head (stamp, media type, 1) and payload bytes.
    static std::vector<uint8_t> Packet(uint32_t payload, uint8_t type = 1, uint32_t stamp = 1000) {
        // Six head bytes and then the payload, which stays 0xAB: Packet(10) is 16 bytes long, with
        // the stamp in bytes 0 to 3, the type in byte 4 and the constant 1 in byte 5.
        std::vector<uint8_t> p(6 + payload, 0xAB);
        std::memcpy(p.data(), &stamp, 4);
        p[4] = type;
        p[5] = 1;
        return p;
    }
    // Takes the packet by value because ReceiveNetData wants a writable buffer. The sender is
    // member 0x100000002, high half 1 and low half 2, and the last argument 0 means no override of
    // the sequence. The returned value is the call's own; the out parameter is dropped.
    int Receive(std::vector<uint8_t> p, uint32_t seq = 1) {
        int result = 0;
        return bridge->ReceiveNetData(0, 0x100000002ull, seq, p.data(), static_cast<uint32_t>(p.size()),
                                      &result, 0);
    }

    // Declared first, so it is constructed before SetUp runs and destroyed after the other
    // members. Lines logged while the bridge is being created are therefore captured too.
    testing::SdkLogCapture log;
    // The factory is given this object's address, so a case can change its switches and values at
    // any moment, also after the bridge has been initialised.
    FakeZoftEngine engine;
    CMultiMediaEngine* bridge = nullptr;
    RecordingSink* sink = nullptr;
};

TEST_F(BridgeTest, InitRegistersTheCallbacksOnceAndEngineLogIsLiteral) {
    // Written during SetUp by CaptureLogFunc. Finding the %d unchanged shows that the engine's
    // text is logged as data.
    EXPECT_EQ(log.Count("[Jitter] delay %d ms"), 1);
    bridge->SetUserID(0x0000000500000007ull);
    ASSERT_TRUE(bridge->InitAudEngine());
    // The 64-bit id is split for the engine, low half first: 0x0000000500000007 arrives as 7 and
    // 5.
    EXPECT_EQ(engine.Count("SetUserID(7,5)"), 1);
    TE::CNetworkSink* firstSink = engine.network;
    TE::CSpeechNotify* firstNotify = engine.notify;
    ASSERT_NE(firstSink, nullptr);
    ASSERT_NE(firstNotify, nullptr);
    // A second run registers the same objects again: an engine thread may still be using them.
    ASSERT_TRUE(bridge->InitAudEngine());
    EXPECT_EQ(engine.network, firstSink);
    EXPECT_EQ(engine.notify, firstNotify);
    // Device changes reach the session as event 17 with the data flow and the id text.
    ASSERT_NE(engine.device, nullptr);
    TE::IDeviceNotification* device = engine.device;
    device->OnDefaultDeviceChanged(TE::eZoftDataFlowCapture, "Mic", "12");
    EXPECT_EQ(sink->events, (std::vector<uint32_t>{kMEEventDevice}));
    // Still one although InitAudEngine ran twice: the second run repeats the registrations but
    // does not start the engine again.
    EXPECT_EQ(engine.Count("InitEngine"), 1);
    EXPECT_EQ(bridge->UnInitAudEngine(), 0);
    EXPECT_EQ(engine.Count("UninitEngine"), 1);
    EXPECT_EQ(ZoftSingletonHelper::GetInstance()->GetCZOFTInstance(), nullptr);

    // Without the engine's main interface the initialisation fails before touching it.
    engine.hasSpeechEngine = false;
    // The successful runs above recorded a SetUserID call, so the list is emptied to let the count
    // below speak for the failing run alone.
    engine.ClearCalls();
    EXPECT_FALSE(bridge->InitAudEngine());
    EXPECT_EQ(engine.Count("SetUserID(7,5)"), 0);
    EXPECT_EQ(bridge->SetAudioMixCount(4), 0);
    EXPECT_EQ(ZoftSingletonHelper::GetInstance()->GetCZOFTInstance(), nullptr)
        << "no user is left holding it";
}

// An engine line is in the log file when the engine's call returns, written by the thread that
// logged it (an audio thread of the engine's here): its id is in the line's thread field.
TEST_F(BridgeTest, EngineLinesAreWrittenOnTheLoggingThread) {
    // Discards what SetUp logged, so that the text taken inside the thread starts with this case's
    // own output.
    log.Take();
    const std::string text = "engine line from one of its own threads";
    std::string written;
    uint64_t threadId = 0;
    std::thread audio([&] {
        ZOFTLog(2, "ZOFT", text.c_str());
        // Taken on the logging thread, directly after the call. If another thread wrote the line
        // later, it could be absent here, and that is what the case has to detect.
        written = log.Take();
        threadId = xpthread_selfid();
    });
    // The join comes before any use of written and threadId, which the thread fills without a
    // lock.
    audio.join();
    const size_t at = written.find(text);
    ASSERT_NE(at, std::string::npos) << "not in the file when the call returned";
    // Looks back from the text to the start of its line. With no newline before it the line is the
    // first one and starts at offset 0.
    const size_t newline = written.rfind('\n', at);
    const std::string line = written.substr(newline == std::string::npos ? 0 : newline + 1);
    // time | level | thread | tag | location | message
    std::vector<std::string> fields;
    // Collects the pieces that end in a bar. What follows the last bar, the message, is not
    // pushed, so a line of the six parts named above gives five fields.
    for (size_t from = 0, bar; (bar = line.find('|', from)) != std::string::npos; from = bar + 1)
        fields.push_back(line.substr(from, bar - from));
    ASSERT_GE(fields.size(), 5u) << line;
    // The thread field holds at most five characters: an id of 1234567 is compared as 12345. The
    // id is cut to 32 bits before it is turned into digits.
    const std::string id = std::to_string(static_cast<uint32_t>(threadId)).substr(0, 5);
    // Short ids are padded on the left, so the blanks are skipped before comparing.
    EXPECT_EQ(fields[2].substr(fields[2].find_first_not_of(' ')), id) << line;
    EXPECT_EQ(fields[3].substr(0, 4), "ZOFT") << line;
}

TEST_F(BridgeTest, OutgoingPacketsGetTheMediaHeadAndTheMeters) {
    ASSERT_TRUE(bridge->InitAudEngine());
    TE::CNetworkSink* net = engine.network;
    ASSERT_NE(net, nullptr);
    // The engine knows the object only as a network sink; the concrete type gives access to the
    // clock and the meters.
    auto* imp = static_cast<CNetWorkSinkImp*>(net);
    // With time standing still, all the packets below fall at the same instant, and the rates
    // depend on the byte counts alone.
    g_now = 50000;
    imp->clock = &FixedClock;
    // One byte more than the largest accepted packet, so every length used below can be sent from
    // this one buffer.
    std::vector<uint8_t> data(2049, 0x5A);
    // The result is -1 for this packet although it is delivered, and also for the oversized one
    // further down. The return value thus says nothing about acceptance; the sink's packet list
    // does.
    EXPECT_EQ(net->SendNetPacket(data.data(), 10, 0, 0x01020304), static_cast<int>(0xFFFFFFFF));
    ASSERT_EQ(sink->packets.size(), 1u);
    // The stamp 0x01020304 goes out least significant byte first, followed by the media type 1 and
    // the constant 1. This is the layout that Packet builds for the incoming direction.
    EXPECT_EQ(sink->packets[0].head, (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01, 0x01, 0x01}));
    EXPECT_EQ(sink->packets[0].data.size(), 10u);
    EXPECT_EQ(sink->packets[0].stamp, 0x01020304u);
    // Twenty packets of 10 bytes: the payload meter gets 0 each, the packet meter 58 each.
    for (int i = 1; i < 20; ++i) net->SendNetPacket(data.data(), 10, 0, 1);
    EXPECT_EQ(imp->ulGetAudioBr(), 0u);
    // 58 is 48 more than the 10 bytes handed in. The total of 1160 bytes gives 3.3, cut to 3
    // before the multiplication by 8, so the rate moves in steps of 8 and reads 24.
    EXPECT_EQ(imp->ulGetAudioPktBr(), 8u * 3);  // 20 x 58 / 409.6 + 0.5 = 3.3
    // The size limit.
    EXPECT_EQ(net->SendNetPacket(data.data(), 2048, 0, 1), static_cast<int>(0xFFFFFFFF));
    EXPECT_EQ(net->SendNetPacket(data.data(), 2049, 0, 1), static_cast<int>(0xFFFFFFFF));
    EXPECT_EQ(sink->packets.size(), 21u);
    EXPECT_EQ(sink->packets.back().data.size(), 2048u);
    EXPECT_EQ(imp->SentPackets(), 21u);
    // No session sink: dropped.
    bridge->SetMediaEngineSink(nullptr);
    net->SendNetPacket(data.data(), 10, 0, 1);
    EXPECT_EQ(sink->packets.size(), 21u);
}

TEST_F(BridgeTest, IncomingPacketsBySizeTypeAndEngineState) {
    // Engine not initialised: counted, result 1, nothing delivered.
    EXPECT_EQ(Receive(Packet(10)), 1);
    // A result of 1 does not mean that the engine got the packet, so each check of the result is
    // paired with a look at the fake.
    EXPECT_EQ(engine.Count("ReceiveNetPacket"), 0);
    EXPECT_EQ(bridge->ReceivedPackets(), 1u);

    ASSERT_TRUE(bridge->InitAudEngine());
    // Two different values, so that a swap of capture and play would be noticed.
    engine.synchroCapture = 111;
    engine.synchroPlay = 222;
    struct Case {
        uint32_t size;  // whole packet, head included
        int result;
        int delivered;  // payload length the engine got, -1 none
    };
    // Both edges of the accepted range, each with its neighbour outside. 6 bytes are a head with
    // an empty payload and are still delivered, with length 0; 1500 bytes leave 1494 for the
    // engine; 5 and 1501 are refused with 0.
    const Case cases[] = {{5, 0, -1}, {6, 1, 0}, {1500, 1, 1494}, {1501, 0, -1}};
    uint32_t seq = 10;
    for (const Case& c : cases) {
        // Reset for each size, because otherwise a refused packet would show the length of the
        // delivery before it.
        engine.lastPacketLength = -1;
        std::vector<uint8_t> p(c.size, 0);
        // The subtraction is unsigned, so for 5 bytes it would wrap to a huge payload size. Such a
        // packet stays a plain block of zeros.
        if (c.size >= 6) p = Packet(c.size - 6);
        int result = 0;
        // Each packet gets a fresh sequence number, 11 to 14, so none of them repeats an earlier
        // one.
        EXPECT_EQ(bridge->ReceiveNetData(0, 7, ++seq, p.data(), c.size, &result, 0), c.result) << c.size;
        EXPECT_EQ(engine.lastPacketLength, c.delivered) << c.size;
    }
    EXPECT_EQ(log.Count("nDataLen:not right 1501 "), 1);
    // The last delivery was the packet of 1500 bytes, built with the default stamp of 1000; the
    // refused one after it left the fake's record alone.
    EXPECT_EQ(engine.lastPacketStamp, 1000u);  // the head stamp
    Receive(Packet(4, 1, 4321), 20);
    EXPECT_EQ(engine.lastPacketStamp, 4321u);
    uint32_t capture = 0, play = 0;
    // This member has just had a packet delivered, so the two values set on the fake come back for
    // it.
    bridge->GetTATimeStamp(0x100000002ull, &capture, &play);
    EXPECT_EQ(capture, 111u);
    EXPECT_EQ(play, 222u);
    // 9 is neither of the fake's values, so an unchanged 9 proves that nothing was written for the
    // unknown member.
    capture = play = 9;
    bridge->GetTATimeStamp(99, &capture, &play);  // unknown sender: unchanged
    EXPECT_EQ(capture, 9u);

    // Media type 2: result 1 and nothing delivered.
    const int before = engine.Count("ReceiveNetPacket");
    EXPECT_EQ(Receive(Packet(10, 2), 21), 1);
    EXPECT_EQ(engine.Count("ReceiveNetPacket"), before);

    // A busy engine lock: result 1, counted, not delivered.
    const uint32_t counted = bridge->ReceivedPackets();
    // The test's thread holds the lock and another thread receives. Receiving on the holding
    // thread would prove nothing, since a lock that its owner may take again would not look busy.
    ZoftSingletonHelper::GetInstance()->lockEnginelock();
    std::thread media([&] { EXPECT_EQ(Receive(Packet(10), 22), 1); });
    // The lock is released only after the join, so the packet certainly meets it while it is held.
    // The receive must return without waiting, or this join would never end.
    media.join();
    ZoftSingletonHelper::GetInstance()->unlockEnginelock();
    EXPECT_EQ(bridge->BusyDrops(), 1u);
    // A packet lost to the busy lock still counts as received; BusyDrops is what sets it apart
    // from a delivered one.
    EXPECT_EQ(bridge->ReceivedPackets(), counted + 1);
    EXPECT_EQ(engine.Count("ReceiveNetPacket"), before);
}

TEST_F(BridgeTest, ReliableUdpSwitchPassesTheSequence) {
    ASSERT_TRUE(bridge->InitAudEngine());
    bridge->SetUdtSwitch(1);
    // Same value again: no change, hence no second log line.
    bridge->SetUdtSwitch(1);
    EXPECT_EQ(log.Count("MultiME: SetUdtSwitch 1"), 1) << "logged on a change only";
    auto p = Packet(8);
    int result = 0;
    // The packet carries sequence 5 and the override 9. While the switch is on, the engine is
    // entered through ReceiveNetPacket7, which takes a sequence.
    EXPECT_EQ(bridge->ReceiveNetData(0, 3, 5, p.data(), static_cast<uint32_t>(p.size()), &result, 9), 1);
    EXPECT_EQ(engine.Count("ReceiveNetPacket7"), 1);
    EXPECT_EQ(engine.lastPacketSeq, 9u);  // the override wins
    EXPECT_EQ(engine.lastPacketLength, 8);
    bridge->SetUdtSwitch(0);
    EXPECT_EQ(bridge->ReceiveNetData(0, 3, 6, p.data(), static_cast<uint32_t>(p.size()), &result, 0), 1);
    // Exactly one, although two packets were received: the first was counted under the other
    // entry's name alone.
    EXPECT_EQ(engine.Count("ReceiveNetPacket"), 1);
}

TEST_F(BridgeTest, ReceiveMeterRateOverItsWindow) {
    // The engine is not initialised in this case. Packets are metered even when they cannot be
    // delivered, so the receive rate works without it.
    bridge->clock = &FixedClock;
    g_now = 70000;
    // Ten packets of 52 bytes, counted with 48 bytes each of transport: 1000 bytes.
    for (int i = 0; i < 10; ++i) Receive(Packet(46), 30 + i);
    // 10 x (52 + 48) = 1000 bytes give 2.9, cut to 2 and multiplied by 8, so the rate reads 16.
    // The six head bytes are part of the 52.
    EXPECT_EQ(bridge->ReceiveBitRate(), 8u * 2);  // 1000 / 409.6 + 0.5 = 2.9
}

TEST_F(BridgeTest, AudioStatisticsFromTheMetersAndTheAlert) {
    tagMEAudioStatDef stat;
    EXPECT_FALSE(bridge->GetAudioStat(&stat, true)) << "no initialised engine";
    ASSERT_TRUE(bridge->InitAudEngine());
    EXPECT_FALSE(bridge->GetAudioStat(nullptr, true));
    bridge->clock = &FixedClock;
    g_now = xp_gettickcount() + 5000;  // after the transport statistics' construction tick
    // Sequences 1 to 10 without a gap, which is why expected and received both come out as 10
    // below.
    for (int i = 0; i < 10; ++i) Receive(Packet(46), 1 + i);
    bridge->SetAudioBandwidth(300);
    bridge->SetAudioNetStatus(2);
    bridge->OnHelloEnd(45, 7);
    const std::vector<MEUserUpLinkState> states{{100, 200}, {300, 400}};
    bridge->OnRoomUserNetStateNotify(&states);
    // The up-link values are averages over the listed users: (100 + 300) / 2 = 200 for the loss
    // and (200 + 400) / 2 = 300 for the delay.
    EXPECT_EQ(bridge->UpLinkLoss(), 200u);
    EXPECT_EQ(bridge->UpLinkDelay(), 300u);

    // With true the figures are worked out again; with false the caller gets those of the last
    // refresh. The alert check further down depends on this difference.
    ASSERT_TRUE(bridge->GetAudioStat(&stat, true));
    // The unary plus passes a value to the macro, which would otherwise bind a reference to the
    // field itself; it also widens small integer fields so that they print as numbers.
    EXPECT_EQ(+stat.expected, 10u);
    EXPECT_EQ(+stat.received, 10u);
    EXPECT_EQ(+stat.recvBitRate, 16u);
    EXPECT_EQ(+stat.helloValue, 7u);
    EXPECT_EQ(+stat.helloRtt, 45u);
    EXPECT_EQ(+stat.bandwidth, 300u);
    EXPECT_EQ(+stat.netStatus, 2u);
    // The alert below rests on this 350: twice the threshold is 700, and the delay of 701 is the
    // first whole value above it.
    EXPECT_EQ(+stat.threshold2[1], 350);
    EXPECT_EQ(+stat.alert, 0);

    // An up-link delay above twice the second threshold raises the alert on the next refresh only.
    const std::vector<MEUserUpLinkState> slow{{0, 701}};
    bridge->OnRoomUserNetStateNotify(&slow);
    // Not a refresh, so the new delay has not been judged yet and the alert still reads 0.
    ASSERT_TRUE(bridge->GetAudioStat(&stat, false));
    EXPECT_EQ(+stat.alert, 0);
    ASSERT_TRUE(bridge->GetAudioStat(&stat, true));
    EXPECT_EQ(+stat.alert, 1);
    EXPECT_EQ(log.Count("!!!Alert!!! [Down Loss]: 0 , [Up Loss]: 0 , [Up Delay]: 701"), 1);
    bridge->OnRoomUserNetStateNotify(nullptr);
    EXPECT_EQ(bridge->UpLinkDelay(), 701u) << "an absent list changes nothing";
    const std::vector<MEUserUpLinkState> none;
    // An empty list differs from an absent one: it is taken as "no users" and sets the averages to
    // 0 instead of keeping the old ones.
    bridge->OnRoomUserNetStateNotify(&none);
    EXPECT_EQ(bridge->UpLinkDelay(), 0u);

    // Silent for 6001 ms with no packet since the previous refresh: the receive rate reads 0.
    g_now += 6000;
    ASSERT_TRUE(bridge->GetAudioStat(&stat, true));
    EXPECT_EQ(+stat.recvBitRate, 16u) << "6000 ms is not yet silent";
    g_now += 1;
    ASSERT_TRUE(bridge->GetAudioStat(&stat, true));
    EXPECT_EQ(+stat.recvBitRate, 0u);
    // Only the reported figure is forced to 0. The meter itself is not reset by the refresh and
    // still holds 16.
    EXPECT_EQ(bridge->ReceiveBitRate(), 16u) << "the meter keeps its last rate";
    // Packets since the previous refresh keep the rate even when they are old by now.
    for (int i = 0; i < 10; ++i) Receive(Packet(46), 11 + i);
    // Older than the 6000 ms limit, yet the rate stays. Both conditions must hold for a 0: the
    // silence and no packet since the previous refresh.
    g_now += 7000;
    ASSERT_TRUE(bridge->GetAudioStat(&stat, true));
    EXPECT_EQ(+stat.recvBitRate, 16u);
}

// Engine entries of a member: receive report, jitter entry, retransmission entry, speech breaks.
TE::SERReport_t RrEntry(uint32_t lo, uint32_t hi, uint32_t maxJitter) {
    // Positional, so the order must follow the engine's structure. Besides the id and the jitter
    // the values are fixed fillers; the final 9 is looked for in the last word of the copied
    // report to show that the copy reaches the end.
    return {lo, hi, maxJitter, 2000, 3, 120, 150, 9};
}
// The fixed numbers are chosen to be told apart in the joined report: 20 appears as the estimated
// jitter and the final 14 as the loss rate, while the target comes from the argument.
TE::JITTERInfo_t JitterEntry(uint32_t lo, uint32_t hi, uint32_t target) {
    return {lo, hi, 20, target, 60, 11, 12, 13, 14};
}
// Builds every figure from base, so that a value names its own place: with base 10 the eight
// summary words are 10 to 17 and the two later ones 90 and 94. The id is written into both halves
// of the entry.
TE::ArqReport_t ArqEntry(uint32_t lo, uint32_t hi, uint32_t base) {
    TE::ArqReport_t a{};
    a.common = {lo,       hi,       base, base + 1, base + 2, base + 3, base + 4, base + 5,
                base + 6, base + 7, 0,    0,        0,        0,        0};
    a.special = {lo, hi, 0, 0, 0, base + 80, base + 84, 0, 0, 0};
    return a;
}
TE::QTSTSpeechBreakStat BreakEntry(uint32_t lo, uint32_t hi, int weight, uint32_t large, uint32_t small,
                                   uint32_t bitRate) {
    // Packs both counts into one word, large from bit 16 and small from bit 8: 4 and 6 give
    // 0x00040600. A small count above 255 would run into the large one.
    return {large << 16 | small << 8, weight, lo, hi, bitRate, 48000};
}

TEST_F(BridgeTest, MemberReportsJoinTheEngineEntriesByMemberAndComeBackLastFirst) {
    ASSERT_TRUE(bridge->InitAudEngine());
    // The middle member has a non-zero high half, 2/7. It is the one that a comparison of low
    // halves alone would mix up with the jitter entry for 2/0.
    engine.rrEntries = {RrEntry(1, 0, 31), RrEntry(2, 7, 32), RrEntry(3, 0, 33)};
    // Jitter entries in another order, one of a member without a receive report; the two halves of
    // the id are both compared (2/0 is not 2/7).
    engine.jitterEntries = {JitterEntry(9, 0, 99), JitterEntry(2, 0, 98), JitterEntry(2, 7, 72),
                            JitterEntry(1, 0, 71)};
    engine.breakEntries = {BreakEntry(2, 7, 1, 0, 0, 24000)};
    tagMEAudParam param;
    param.codecType = kAudioCodecOpus;
    ASSERT_EQ(bridge->SetAudParam(param), 1u);

    tagMEAudioStatDef stat;
    ASSERT_TRUE(bridge->GetAudioStat(&stat, true));
    ASSERT_EQ(+stat.reportCount, 3u);
    // The engine listed 1, 2/7, 3, and the reports come back in the opposite order. An index into
    // reports is therefore not an index into the engine's array.
    const uint64_t order[] = {3, uint64_t{7} << 32 | 2, 1};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(stat.reports[i].MemberId(), order[i]) << i;
    const MEReportDef& b = stat.reports[1];
    EXPECT_EQ(+b.nJitterms, 32);
    EXPECT_EQ(+b.rrRest[2], 9u) << "the whole receive report";
    EXPECT_EQ(+b.nEstJitterMs, 20);
    // 72 belongs to 2/7; a match on the low half alone would have found the 98 of 2/0, which
    // stands earlier in the list.
    EXPECT_EQ(+b.nTgtJitterMs, 72);
    EXPECT_EQ(+b.nLossRate, 14);
    EXPECT_EQ(+b.audio_qualityeva, 43u) << "no breaks";
    EXPECT_GT(+b.audio_quality, 0u);
    EXPECT_EQ(+stat.reports[2].nTgtJitterMs, 71);
    // A member without a jitter entry keeps its report, with these fields at 0. The reverse does
    // not hold: member 9/0 has jitter but no receive report, and gets no place in the list.
    EXPECT_EQ(+stat.reports[0].nTgtJitterMs, 0) << "no jitter entry for member 3";
    EXPECT_EQ(+stat.reports[0].audio_qualityeva, 0u) << "no speech-break entry for member 3";

    // More entries than the bridge holds are cut to ten: it never asks for more.
    engine.rrEntries.assign(12, RrEntry(4, 0, 1));
    engine.jitterEntries.assign(11, JitterEntry(4, 0, 1));
    engine.arqEntries.assign(11, ArqEntry(4, 0, 1));
    ASSERT_TRUE(bridge->GetAudioStat(&stat, true));
    EXPECT_EQ(+stat.reportCount, 10u);
    // The fake remembers the largest count it was asked for. This shows that the limit is applied
    // to the request itself and not just to the result.
    EXPECT_EQ(engine.largestRequest, 10);
    // The log gives the number of entries the engine has, 12, and not the ten that were taken.
    EXPECT_EQ(log.Count("nSize = 12\n"), 1);
    engine.rrEntries.clear();
    ASSERT_TRUE(bridge->GetAudioStat(&stat, true));
    EXPECT_EQ(+stat.reportCount, 0u);
    EXPECT_EQ(stat.reports[0].MemberId(), 0u) << "reports past the count are cleared";
}

TEST_F(BridgeTest, SpeechBreaksScoreTheRoomAndAccumulate) {
    ASSERT_TRUE(bridge->InitAudEngine());
    tagMEAudParam param;
    // The codec score checked below belongs to this codec, so the record has to be stored before
    // the first refresh.
    param.codecType = kAudioCodecOpus;
    ASSERT_EQ(bridge->SetAudParam(param), 1u);
    tagMEAudioStatDef stat;

    // One member without breaks: the room break score is 43 and valid.
    engine.breakEntries = {BreakEntry(1, 0, 1, 0, 0, 64000)};
    ASSERT_TRUE(bridge->GetAudioStat(&stat, true));
    EXPECT_EQ(+stat.breakScore, 43u);
    EXPECT_GT(+stat.codecScore, 0u);
    EXPECT_EQ(+stat.scoreValid, 1);
    EXPECT_EQ(bridge->QualityCounters().Samples(), 1u);

    // Counted members add half their breaks, averaged over the counted ones: the first adds 4 / 2
    // large and 6 / 2 small. A member with weight but no bit rate is scored, not counted; one with
    // neither is not scored.
    engine.breakEntries = {BreakEntry(1, 0, 1, 4, 6, 24000), BreakEntry(2, 0, 1, 20, 20, 0),
                           BreakEntry(3, 0, 0, 30, 30, 0)};
    // Refreshed twice with the same entries, since the breaks add up over refreshes: each run adds
    // 4 / 2 = 2 large and 6 / 2 = 3 small, which makes 4 and 6.
    ASSERT_TRUE(bridge->GetAudioStat(&stat, true));
    ASSERT_TRUE(bridge->GetAudioStat(&stat, true));
    uint32_t large = 0, small = 0;
    bridge->GetAudioBreakNum(large, small);
    EXPECT_EQ(large, 4u);
    EXPECT_EQ(small, 6u);
    // The logged totals are those before halving, and only member 1 is in them. Had member 2 been
    // counted, its 20 and 20 would show here and the count would be 2.
    EXPECT_EQ(log.Count("=XS= nTotalNum arSB_large[i] = 4, arSB_small[i] = 6, nBreakCount = 1"), 2);
    EXPECT_LT(+stat.breakScore, 43u);
    // One sample from the refresh without breaks and one from each of the two after it.
    EXPECT_EQ(bridge->QualityCounters().Samples(), 3u);

    // The error summary carries the breaks and the engine's group failures.
    engine.fecEntries = 3;
    engine.fecGroupFail = 17;
    tagMEAudioErrorInfoDef error;
    // Reads the accumulated breaks, not those of the latest refresh, hence the same 4 and 6 as
    // above.
    EXPECT_EQ(bridge->GetAudioErrorInfo(&error), 1u);
    EXPECT_EQ(error.errorCode, 0u);
    EXPECT_EQ(error.rsGroupFail, 17u);
    EXPECT_EQ(error.largeBreaks, 4u);
    EXPECT_EQ(error.smallBreaks, 6u);
    EXPECT_EQ(bridge->GetAudioErrorInfo(nullptr), 0u);
    engine.fecEntries = 0;
    EXPECT_EQ(bridge->GetRSGroupFail(), 0u) << "no entries";
    engine.fecEntries = 3;
    // Two different ways to have no figure, an engine without entries and an engine without the
    // view, and both read as 0. The entries are put back first so that only the missing view can
    // be the cause.
    engine.hasRsFec = false;
    EXPECT_EQ(bridge->GetRSGroupFail(), 0u) << "no view";

    // Without the view the room score is 0 and nothing is counted; a new engine run restarts the
    // accumulated breaks.
    engine.hasBreaks = false;
    ASSERT_TRUE(bridge->GetAudioStat(&stat, true));
    EXPECT_EQ(+stat.breakScore, 0u);
    EXPECT_EQ(+stat.scoreValid, 0);
    EXPECT_EQ(bridge->QualityCounters().Samples(), 3u);
    // The accumulated breaks last as long as one engine run. Stopping and starting the engine on
    // the same bridge is enough to begin again at 0.
    bridge->UnInitAudEngine();
    ASSERT_TRUE(bridge->InitAudEngine());
    bridge->GetAudioBreakNum(large, small);
    EXPECT_EQ(large + small, 0u);
}

TEST_F(BridgeTest, EngineStateRetransmissionSummaryAndSnapshots) {
    ASSERT_TRUE(bridge->InitAudEngine());
    engine.engineInfo = {.nSwitch = 3,
                         .bLoopback = true,
                         .nDevState = 2,
                         .nScene = 7,
                         .bPaused = true,
                         .bStreamSwitch = true,
                         .nCapMeter = 100,
                         .nRndMeter = 200,
                         .nOutRoute = 4,
                         .nDevErrCode = -5,
                         .nPLCKind = 1};
    // The first retransmission entry naming a member gives the summary.
    engine.arqEntries = {ArqEntry(0, 0, 500), ArqEntry(6, 0, 10), ArqEntry(7, 0, 900)};
    tagMEAudioStatDef stat;
    ASSERT_TRUE(bridge->GetAudioStat(&stat, true));
    EXPECT_EQ(+stat.engineSwitch, 3u);
    EXPECT_EQ(+stat.engineLoopback, 1u);
    EXPECT_EQ(+stat.engineDevState, 2u);
    EXPECT_EQ(+stat.engineScene, 7u);
    EXPECT_EQ(+stat.enginePaused, 1u);
    EXPECT_EQ(+stat.engineStreamSwitch, 1u);
    EXPECT_EQ(+stat.engineMeters[0], 100u);
    EXPECT_EQ(+stat.engineMeters[2], 4u);
    // The slot is unsigned, so the engine's negative error code has to be cast back before it can
    // be compared.
    EXPECT_EQ(static_cast<int32_t>(stat.engineMeters[3]), -5);
    EXPECT_EQ(+stat.engineEntryCount, 0u) << "the engine's block ends before the arrays";
    const uint32_t summary[8] = {10, 11, 12, 13, 14, 15, 16, 17};
    EXPECT_EQ(std::memcmp(stat.arqSummary, summary, sizeof summary), 0);
    // These two come from the second part of the same entry: 10 + 80 and 10 + 84.
    EXPECT_EQ(+stat.arqWord80, 90u);
    EXPECT_EQ(+stat.arqWord84, 94u);
    // The signal-processing and device figures are read into the bridge with their sizes.
    EXPECT_EQ(engine.dspReads,
              (std::vector<std::string>{"AGCinfo/32", "VADinfo/8", "antiDTX_CNGinfo/8", "howlinginfo/4"}));
    EXPECT_EQ(engine.aecReads, 1);
    EXPECT_EQ(engine.devStateReads, 1);

    // An engine that cannot give its block leaves the copied fields; no retransmission entry
    // naming a member clears the summary; missing views are logged.
    engine.engineInfoResult = -1;
    // Changed together with the failing result, so that a scene of 7 in the next figures can only
    // be the copy from the earlier refresh.
    engine.engineInfo.nScene = 2;
    engine.arqEntries = {ArqEntry(0, 0, 500)};
    engine.hasAec = false;
    engine.hasDsp = false;
    ASSERT_TRUE(bridge->GetAudioStat(&stat, true));
    // The two blocks treat missing data differently: the engine's state keeps its last good copy,
    // while the retransmission summary is cleared.
    EXPECT_EQ(+stat.engineScene, 7u);
    EXPECT_EQ(+stat.arqSummary[0], 0u);
    EXPECT_EQ(+stat.arqWord84, 0u);
    EXPECT_EQ(log.Count("MultiMediaEngine::UpdateAudioDSPStatistic pAecCtrl == NULL"), 1);
    EXPECT_EQ(log.Count("MultiMediaEngine::UpdateAudioDSPStatistic pDSPCtrl == NULL"), 1);
    engine.hasStat = false;
    ASSERT_TRUE(bridge->GetAudioStat(&stat, true));
    EXPECT_EQ(log.Count("CMultiMediaEngine::UpdateAudioDeviceStatistic pEngieStatInterface is NULL"), 1);
}

// The application's pause, the push-to-talk interruption and the system interruption are separate
// conditions, and the engine starts again only when none is left. The sink answers a resume by
// calling StartEngineInternal at once, so a blocked restart shows as one more resume without a
// StartEngine call on the fake.
TEST_F(BridgeTest, PauseFlagsBlockTheRestartUntilAllAreCleared) {
    ASSERT_TRUE(bridge->InitAudEngine());
    engine.ClearCalls();
    EXPECT_EQ(bridge->PauseEngine(), 0u);  // the engine's result
    EXPECT_TRUE(bridge->GetClientPauseState());
    bridge->InterruptPauseForPtt();
    bridge->InterruptResumeForPtt();  // the application's pause is still in force
    // The bridge does ask the session to resume; it is the restart coming back from the sink that
    // is turned away.
    EXPECT_EQ(sink->resumes, 1);
    EXPECT_EQ(engine.Count("StartEngine"), 0);
    // Clears the application's pause and goes the same way through the sink. With nothing left in
    // force, the restart now reaches the engine.
    bridge->StartEngine();
    EXPECT_EQ(sink->resumes, 2);
    EXPECT_EQ(engine.Count("StartEngine"), 1);
    // One from PauseEngine and one from InterruptPauseForPtt: the second pause is passed on
    // although the engine was already paused.
    EXPECT_EQ(engine.Count("PauseEngine"), 2);

    // A system interruption set alone also blocks.
    bridge->ChagenInterrtptPauseFlages();
    bridge->StartEngine();
    EXPECT_EQ(engine.Count("StartEngine"), 1);
    // Clears the interruption and leads to the restart by itself, with no further StartEngine
    // needed.
    bridge->InterruptResume();
    EXPECT_EQ(engine.Count("StartEngine"), 2);

    // No instance: 0xFFFFFFFF, the flag is set all the same.
    bridge->UnInitAudEngine();
    EXPECT_EQ(bridge->PauseEngine(), 0xFFFFFFFFu);
    EXPECT_TRUE(bridge->GetClientPauseState());
}

TEST_F(BridgeTest, DevicesAndMemberVolumes) {
    // Before the engine is initialised: kept, and 100 for an unknown member.
    EXPECT_EQ(bridge->GetSpeakerVolumeByOpenID(5), 100);
    // Member 9 is set before member 5, and twice, so the list handed to the engine can show two
    // things: it is ordered by open id, not by time, and the later 60 has replaced the 30.
    EXPECT_EQ(bridge->SetSpeakerVolumeByOpenID(9, 30), 0);
    EXPECT_EQ(bridge->SetSpeakerVolumeByOpenID(5, 40), 0);
    EXPECT_EQ(bridge->SetSpeakerVolumeByOpenID(9, 60), 0);
    EXPECT_EQ(bridge->GetSpeakerVolumeByOpenID(9), 60);
    // Selecting by id initialises the engine, which receives the kept volumes in open id order.
    EXPECT_EQ(bridge->SelectDevice(1, xp::strutf16("12")), 1u);
    // The id "12" belongs to the fake's second device, so the selection is index 1.
    EXPECT_EQ(engine.speaker.selected, 1);
    EXPECT_EQ(engine.speaker.volumes, (std::vector<std::pair<uint64_t, int>>{{5, 40}, {9, 60}}));
    EXPECT_EQ(bridge->GetSpeakerVolumeByOpenID(9), 60);
    EXPECT_EQ(bridge->SelectDevice(1, xp::strutf16("99")), 0u);
    // An id that matches no device is answered with 0 and leaves the earlier selection as it was.
    EXPECT_EQ(engine.speaker.selected, 1);
    EXPECT_EQ(bridge->SelectDevice(1, xp::strutf16()), 1u);
    EXPECT_EQ(engine.speaker.selected, -1);  // index 0xFFFFFFFF
    // No microphone control: selection by index answers 1 and does nothing.
    EXPECT_EQ(bridge->SelectDevice(0, 3u), 1u);
}

TEST_F(BridgeTest, DeviceReadersVolumesAndReselection) {
    // Before the engine exists there is no control: readers 0, setters 1.
    xp::strutf16 id;
    uint32_t value = 9;
    int count = 0;
    EXPECT_EQ(bridge->GetAudioMetrics(8, &id), 0u);
    EXPECT_EQ(bridge->GetVolumn(1, &value), 0u);
    // The setters answer 1 even when nothing could be set, so their result does not prove that the
    // volume arrived. The readers do report the missing control, with 0.
    EXPECT_EQ(bridge->SetVolumn(1, 500), 1u);
    EXPECT_EQ(bridge->GetAudioDeviceCount(1, &count), 0u);
    ASSERT_TRUE(bridge->InitAudEngine());

    EXPECT_EQ(bridge->GetAudioDeviceCount(1, &count), 1u);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(bridge->GetAudioDeviceCount(1, nullptr), 0u);
    EXPECT_EQ(bridge->GetAudioDeviceCount(0, &count), 0u) << "no microphone control";
    xp::strutf16 name;
    EXPECT_EQ(bridge->GetAudioDeviceName(1, 1, &name, &id, 0), 1u);
    EXPECT_EQ(name, xp::strutf16("USB"));
    EXPECT_EQ(id, xp::strutf16("12"));
    // The fake has two devices, so index 2 is the first one past the end.
    EXPECT_EQ(bridge->GetAudioDeviceName(1, 2, &name, &id, 0), 0u) << "no such device";
    EXPECT_EQ(bridge->GetAudioDeviceName(0, 0, &name, &id, 0), 0u) << "no microphone control";
    EXPECT_EQ(bridge->GetAudioDeviceName(1, 0, nullptr, &id, 0), 0u);
    EXPECT_EQ(bridge->SetVolumn(1, 30000), 1u);
    EXPECT_EQ(bridge->GetVolumn(1, &value), 1u);
    EXPECT_EQ(value, 30000u);
    EXPECT_EQ(bridge->SetDeviceVolumn(1, 70), 1u);
    EXPECT_EQ(bridge->GetDeviceVolumn(1, &value), 1u);
    EXPECT_EQ(value, 70u);
    // SetVolumn wrote 30000 and SetDeviceVolumn wrote 70 afterwards; the first value is untouched.
    EXPECT_EQ(engine.speaker.volume, 30000u) << "the hardware volume is a separate value";
    engine.speaker.level = 1234;
    EXPECT_EQ(bridge->GetDynamicVolumn(1, &value), 1u);
    EXPECT_EQ(value, 1234u);
    EXPECT_EQ(bridge->GetDynamicVolumn(1, nullptr), 0u);

    // The current device's id by metric: 8 the speaker, 7 the (missing) microphone, others none.
    EXPECT_EQ(bridge->GetAudioMetrics(8, &id), 0u) << "nothing selected yet";
    ASSERT_EQ(bridge->SelectDevice(1, 1u), 1u);
    EXPECT_EQ(bridge->GetAudioMetrics(8, &id), 1u);
    EXPECT_EQ(id, xp::strutf16("12"));
    EXPECT_EQ(bridge->GetAudioMetrics(7, &id), 0u);
    EXPECT_EQ(bridge->GetAudioMetrics(9, &id), 0u);
    EXPECT_EQ(bridge->GetAudioMetrics(8, nullptr), 0u);

    // Reselection selects the current device by its id (the second, "12", in use) and applies the
    // stored record again.
    tagMEAudParam param;
    param.sampleRate = 16000;
    param.codecType = 4102;
    param.channels = 1;
    param.audioMtu = 900;
    // Stored now, so that the reselection has a record to apply. The unusual MTU of 900 is the
    // mark by which its calls are recognised.
    ASSERT_EQ(bridge->SetAudParam(param), 1u);
    // Drops the calls made while the record was applied for the first time, so that the count
    // below belongs to the reselection.
    engine.ClearCalls();
    EXPECT_EQ(bridge->ReselectAudioDevice(1), 1u);
    EXPECT_EQ(engine.speaker.selected, 1);
    EXPECT_EQ(engine.Count("SetSEAudioMTU(900)"), 1);
    EXPECT_EQ(log.Count("SelectDevice index: 1 1"), 1);
}

TEST_F(BridgeTest, SceneIsSetAndTheStoredParametersSubmitted) {
    // Before the speech engine is initialised the scene reaches the instance; the stored record is
    // not applied.
    EXPECT_EQ(bridge->SetScene(2), 0u);
    // The scene is also kept in a process-wide variable, which is written even while the speech
    // engine is not initialised.
    EXPECT_EQ(gAudioCategory, 2);
    EXPECT_EQ(engine.Count("SetScene(2)"), 1);
    EXPECT_EQ(log.Count("[INFO] audio Param is same"), 0);

    ASSERT_TRUE(bridge->InitAudEngine());
    tagMEAudParam param;
    param.sampleRate = 48000;
    param.codecType = 4129;
    param.channels = 1;
    ASSERT_EQ(bridge->SetAudParam(param), 1u);
    // SetAudParam has already set the codec once; without this the count of SetCodec below would
    // not be 0.
    engine.ClearCalls();
    EXPECT_EQ(bridge->SetScene(7), 0u);
    EXPECT_EQ(gAudioCategory, 7);
    EXPECT_EQ(engine.Count("SetScene(7)"), 1);
    // The submitted record equals the stored one, so it is recognised as unchanged and goes no
    // further. This log line is the only trace of the submission, and no codec call follows.
    EXPECT_EQ(log.Count("[INFO] audio Param is same"), 1) << "the stored record was submitted";
    EXPECT_EQ(engine.Count("SetCodec"), 0);

    // The engine's refusal is returned as it is, and nothing is submitted.
    engine.methodResult = 5;
    EXPECT_EQ(bridge->SetScene(3), 5u);
    EXPECT_EQ(log.Count("[INFO] audio Param is same"), 1);
    engine.methodResult = 0;
    // Without the method interface there is no engine result to pass on. The call answers 0 and
    // the scene value is updated all the same.
    engine.hasMethods = false;
    EXPECT_EQ(bridge->SetScene(4), 0u);
    EXPECT_EQ(gAudioCategory, 4);
}

TEST_F(BridgeTest, EngineStatusTextAndLevels) {
    ASSERT_NE(bridge->GetZoftInstance(), nullptr) << "the bridge's construction creates the instance";
    char text[32] = {};
    EXPECT_TRUE(bridge->GetEngineStat(text, sizeof text));
    EXPECT_STREQ(text, "engine ok");
    // 43 is 3 + 40, the two halves of the id added up, so a lost half would show in the result.
    EXPECT_EQ(bridge->GetDynamicVolume((uint64_t{3} << 32) | 40), 43u);
    engine.sendLevel = 9;
    EXPECT_EQ(bridge->GetSendDynamicVolume(), 9u);
    engine.hasStat = false;
    // Cleared by hand, because the call below succeeds without writing any text and the earlier
    // one would otherwise remain.
    text[0] = 0;
    EXPECT_TRUE(bridge->GetEngineStat(text, sizeof text)) << "an instance without statistics";
    EXPECT_STREQ(text, "");
    // The two levels report missing statistics differently: 0xFFFFFFFF for a member and 0 for the
    // own sending level. A caller cannot test both in the same way.
    EXPECT_EQ(bridge->GetDynamicVolume(5), 0xFFFFFFFFu);
    EXPECT_EQ(bridge->GetSendDynamicVolume(), 0u);
    // One line for each of the three readers called above without the statistics interface.
    EXPECT_GE(log.Count("no pEngieStatInterface"), 3);

    EXPECT_EQ(bridge->EnableLoopback(true), 1u);
    EXPECT_TRUE(engine.loopback.on);
    EXPECT_EQ(bridge->EnableLoopback(false), 1u);
    EXPECT_FALSE(engine.loopback.on);
    engine.hasLoopback = false;
    EXPECT_EQ(bridge->EnableLoopback(true), 0u);
    EXPECT_FALSE(engine.loopback.on);
}

TEST_F(BridgeTest, AbilityBlobsAreReadAtConstructionAndCopied) {
    stMediaEngineAbilityDef table;
    // Filled beforehand, so that an empty result proves the table was overwritten and not just
    // left alone.
    table.encoderAbility = {9};
    EXPECT_EQ(bridge->GetLocalAbilityTable(&table), 1u);
    EXPECT_TRUE(table.encoderAbility.empty()) << "the engine reported no abilities";
    EXPECT_EQ(bridge->GetLocalAbilityTable(nullptr), 0u);

    // The fixture's bridge has already read its abilities. Only a bridge constructed after this
    // line sees the new ones, which is why a second is created.
    engine.encAbility = {1, 2, 3};
    engine.decAbility = {4, 5};
    IMultiMediaEngine* created = nullptr;
    ASSERT_TRUE(CreateMultiMediaEngine("second", &created, 0, 0, 0, false));
    auto* second = static_cast<CMultiMediaEngine*>(created);
    EXPECT_EQ(second->GetLocalAbilityTable(&table), 1u);
    EXPECT_EQ(table.encoderAbility, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(table.decoderAbility, (std::vector<uint8_t>{4, 5}));
    engine.encAbility.clear();
    second->Release();
    EXPECT_EQ(table.encoderAbility.size(), 3u) << "the copy outlives the bridge";
}

TEST_F(BridgeTest, ModuleConfigurationSetsTheThresholdsOfLaterBridges) {
    MediaEngineMobileConfig flags;
    flags.flags[5] = 1;
    EXPECT_EQ(configMultiMediaEngineParams(flags), 1);
    EXPECT_EQ(gZoftConfig.flags[5], 1);
    EXPECT_EQ(gZoftConfig.flags[33], 0) << "the whole record is copied";
    // The configuration is process-wide, so it is put back to its initial state before other cases
    // run.
    gZoftConfig = ZoftConfig();
    EXPECT_EQ(SetSharpConfigPayloadForMulti("a=1"), 1);
    EXPECT_EQ(log.Count("SharpConfigPayload = [a=1], len = 3"), 1);

    // The fixture's bridge was created before this configuration and is not used to check it; the
    // thresholds are read from a second bridge.
    tagMultiAudioParam record;
    const int32_t first[4] = {100, 2000, 5, 95};
    const int32_t second[4] = {500, 300, 2, 10};
    std::copy(std::begin(first), std::end(first), record.firstGroup);
    std::copy(std::begin(second), std::end(second), record.secondGroup);
    EXPECT_EQ(configMultiAudioParams(record), 1);
    IMultiMediaEngine* created = nullptr;
    ASSERT_TRUE(CreateMultiMediaEngine("second", &created, 0, 0, 0, false));
    auto* second_bridge = static_cast<CMultiMediaEngine*>(created);
    ASSERT_TRUE(second_bridge->InitAudEngine());
    tagMEAudioStatDef stat;
    ASSERT_TRUE(second_bridge->GetAudioStat(&stat, true));
    const std::vector<int32_t> group1(stat.threshold1, stat.threshold1 + 4);
    const std::vector<int32_t> group2(stat.threshold2, stat.threshold2 + 4);
    // The groups change places, and values that are too large are cut: the second group becomes
    // threshold1 with 500 cut to 450, and the first becomes threshold2 with 2000 cut to 1050 and
    // 95 to 90. The other values pass unchanged.
    EXPECT_EQ(group1, (std::vector<int32_t>{450, 300, 2, 10}));
    EXPECT_EQ(group2, (std::vector<int32_t>{100, 1050, 5, 90}));
    second_bridge->Release();
    // Puts process-wide thresholds back for bridges created later. The statistics case relies on
    // the 350 here for its alert limit.
    configMultiAudioParams(tagMultiAudioParam{{150, 350, 3, 30}, 0, "", {150, 350, 3, 30}, 0, ""});
}

TEST_F(BridgeTest, SwitchesMethodsAndRetransmissionRequests) {
    engine.hasSpeechEngine = false;
    // The switches initialise the engine when they need it. Without the main interface that fails,
    // and the failure is returned as 0xFFFFFFFF.
    EXPECT_EQ(bridge->EnableSend(true), 0xFFFFFFFFu);
    EXPECT_EQ(bridge->EnableMixPlayout(true), 0xFFFFFFFFu);
    engine.hasSpeechEngine = true;
    EXPECT_EQ(bridge->EnableSend(true), 0u);
    EXPECT_EQ(bridge->EnableRecv(true), 0u);
    EXPECT_EQ(bridge->EnableMixPlayout(true), 0u);
    EXPECT_EQ(engine.Count("EnableMic(1)"), 1);
    EXPECT_EQ(engine.Count("EnableNetStream(1)"), 1);
    EXPECT_EQ(engine.Count("EnableSpeaker(1)"), 1);
    // Three switches were set, but only the first successful one had to start the engine.
    EXPECT_EQ(engine.Count("InitEngine"), 1) << "the engine is initialised once";
    EXPECT_EQ(bridge->ResetJitterBuffer(), 0u);
    EXPECT_EQ(engine.Count("ResetJitterBuffer"), 1);
    engine.hasMethods = false;
    EXPECT_EQ(bridge->GetScene(), 0xFFFFFFFFu);

    uint32_t lo = 2, hi = 1, count = 1, seqs[1] = {77};
    // The callback is a static function, so the bridge travels as its last argument. The id
    // arrives in halves, 2 and 1, and reaches the sink joined as 1 << 32 | 2.
    EXPECT_EQ(CMultiMediaEngine::FECARQ_CBFunction(&lo, &hi, &count, seqs, nullptr, bridge), 0);
    EXPECT_EQ(sink->arq, (std::vector<RecordingSink::Arq>{{(uint64_t{1} << 32) | 2, 1, 77}}));
    // A missing count is refused before the sink is called, so no second request is recorded.
    EXPECT_EQ(CMultiMediaEngine::FECARQ_CBFunction(&lo, &hi, nullptr, seqs, nullptr, bridge),
              static_cast<int>(0xFFFFFFFF));
    bridge->SetMediaEngineSink(nullptr);
    // Having no sink is not an error for the callback: it answers 0 and the request is dropped.
    EXPECT_EQ(CMultiMediaEngine::FECARQ_CBFunction(&lo, &hi, &count, seqs, nullptr, bridge), 0);
    EXPECT_EQ(sink->arq.size(), 1u);
}

// The client configuration as the protocol object serves it.
class FixedConfig : public IConfigPBProtocol {
public:
    // Handed out by value on each query, so a case sets the fields before the bridge asks. The
    // other members do nothing or report failure.
    ConfigSysInfoNew info;
    int Init(uint64_t, const AVEngineCommon::tagTerminalInfo&) override { return 0; }
    int GetConfigRequest(char*&, unsigned&) override { return -1; }
    int UnpackPBConfigInfo(const char*, int) override { return -1; }
    void UpdateSelfUIN(uint64_t) override {}
    ConfigSysInfoNew GetConfigSysInfoNew() override { return info; }
    void registerConfigPush(ConfigPushFunc) override {}
    void unregisterConfigPush(ConfigPushFunc) override {}
    void loadLocalConfig(AVCallback*) override {}
};

// Installs itself as the process-wide parameter source for as long as it exists, and the
// destructor takes it out again. A local object thus limits its effect to one case.
class Params : public AVContextParameters {
public:
    Params() { SetInstance(this); }
    ~Params() override { SetInstance(nullptr); }
    std::string GetParameter(const std::string& key) override {
        // Only this one key has a value; every other key reads as empty, so no other parameter is
        // forced.
        return key == "AECFlag" ? aec : std::string();
    }
    std::string GetParameterStorage(const std::string&) override { return std::string(); }
    std::string aec;
};

TEST_F(BridgeTest, AudioParametersAreAppliedOnceAndForcedFlagsWin) {
    tagMEAudParam param;
    param.sampleRate = 48000;
    param.codecType = 4129;
    param.channels = 1;
    param.bitRate = 32000;
    param.audioMtu = 1200;
    param.aec = 1;
    param.ns = 1;
    // The bytes 0x0A and 0x03 are 10 and 3, and the low half 0x0BB8 is 3000. The DSP calls
    // expected below show 10.000, 3.000 and 3.000.
    param.dspWord = 0x0A030BB8;
    param.arqOn = 1;
    param.arqMode = 2;
    param.kalmanThreshold = 77;
    param.rateControlType = 2;
    // Without an initialised engine nothing is applied.
    EXPECT_EQ(bridge->SetAudParam(param), 0u);

    Params params;
    params.aec = "0";  // forces echo cancellation off whatever the record says
    FixedConfig config;
    config.info.m_SwitchInfo.bIsBeConfig = true;
    config.info.m_SwitchInfo.m_isHowlingEnable = true;
    config.info.m_SwitchInfo.m_isRNNEnable = true;
    // Set on the class and not on one bridge, while config is a local object. The reset to null
    // further down is therefore also needed so that no pointer to it remains after the case.
    CMultiMediaEngine::SetConfigProtocol(&config);
    ASSERT_TRUE(bridge->InitAudEngine());
    engine.ClearCalls();
    // This is the record that was refused above. The refusal did not store it, or it would now be
    // taken as unchanged and skipped.
    EXPECT_EQ(bridge->SetAudParam(param), 1u);
    for (const char* call :
         {"EnableAEC(0)", "EnableNS(1)", "EnableAGC(0)", "SetSEAudioMTU(1200)", "SetCodecRateControlType(2)",
          "DSP1.0.preAGCdy=10.000/2", "DSP1.0.preVADkind=3.000/2", "DSP1.0.preAGCvvolmax=3.000/2",
          "DSP1.0.howlingOn=1.000/0", "EnableRnn(1)", "EnableZoftArq(1)", "SetZoftArqMode(2)",
          "RegisterARQFunc(fn)", "SetZoftArqParam"})
        EXPECT_EQ(engine.Count(call), 1) << call;
    EXPECT_EQ(engine.arqParam.ulCurJitterVarTh, 2500u);
    EXPECT_EQ(engine.arqParam.ulArqJitterListATh, 2000u);
    EXPECT_EQ(bridge->GetKalmanThreshold(), 77u);
    // The threshold can be changed on its own afterwards, without submitting a record.
    bridge->SetKalmanThreshold(5);
    EXPECT_EQ(bridge->GetKalmanThreshold(), 5u);

    // The same record again: not applied; a reset applies it all the same.
    engine.ClearCalls();
    EXPECT_EQ(bridge->SetAudParam(param), 0u);
    EXPECT_EQ(log.Count("[INFO] audio Param is same"), 1);
    EXPECT_TRUE(engine.Calls().empty());
    // Skips the comparison with the stored record, so the calls are repeated. The forced AECFlag
    // wins here again, although the record asks for 1.
    EXPECT_EQ(bridge->ResetAudParam(param), 1u);
    EXPECT_EQ(engine.Count("EnableAEC(0)"), 1);

    // Without a configuration nothing is switched by it.
    CMultiMediaEngine::SetConfigProtocol(nullptr);
    engine.ClearCalls();
    EXPECT_EQ(bridge->ResetAudParam(param), 1u);
    EXPECT_EQ(engine.Count("DSP1.0.howlingOn=1.000/0"), 0);
    EXPECT_EQ(engine.Count("EnableRnn(1)"), 0);

    // The inequality operator ignores the DSP word, the Kalman threshold and the ARQ fields.
    tagMEAudParam other = param;
    // These fields can change without the record counting as different, so a change in them alone
    // would be skipped by SetAudParam as the same record.
    other.dspWord = 1;
    other.kalmanThreshold = 1;
    other.arq[3] = 1;
    EXPECT_FALSE(other != param);
    // A field that does take part in the comparison, which shows that the operator still tells
    // records apart.
    other.jitterMinDelay = 5;
    EXPECT_TRUE(other != param);
    // A release zeroes the stored record, so the next room's first record always applies.
    bridge->UnInitAudEngine();
    ASSERT_TRUE(bridge->InitAudEngine());
    EXPECT_EQ(bridge->SetAudParam(param), 1u);
}

TEST_F(BridgeTest, SpeechNotificationsBecomeEvents) {
    ASSERT_TRUE(bridge->InitAudEngine());
    TE::CSpeechNotify* notify = engine.notify;
    ASSERT_NE(notify, nullptr);
    struct Case {
        uint32_t type;
        uint32_t value;
        std::vector<uint32_t> events;
    };
    // Type 3 gives an event only for a non-zero value, and type 9 gives none. Type 2 is the one
    // whose value matters beyond that: it is the low half of the speaking member's id, and the
    // third argument is the high half.
    const Case cases[] = {{3, 0, {}},   {3, 1, {14}}, {6, 0, {18}}, {4, 0, {19}},
                          {5, 0, {20}}, {7, 0, {21}}, {9, 0, {}},   {2, 42, {13}}};
    for (const Case& c : cases) {
        // Emptied for each case so that the comparison sees the events of one notification alone.
        sink->events.clear();
        EXPECT_EQ(notify->SpeechNotify(c.type, c.value, 3), 0);
        EXPECT_EQ(sink->events, c.events) << c.type << "/" << c.value;
    }
    // Left by the last case, value 42 with the third argument 3, and joined by the sink from the
    // two words it was given.
    EXPECT_EQ(sink->speaker, (uint64_t{3} << 32) | 42);
    bridge->SetMediaEngineSink(nullptr);
    // Unlike the retransmission callback, a notification without a session sink is answered with
    // -1.
    EXPECT_EQ(notify->SpeechNotify(6, 0, 0), static_cast<int>(0xFFFFFFFF));
}

}  // namespace
}  // namespace korvane::av
