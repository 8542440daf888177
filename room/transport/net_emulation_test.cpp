/*
 * Runs the manager and the real emulator together, from an XML file to the packets a delegate
 * receives, with a clock the tests advance by hand. The fixture writes the file, Config and Values
 * build its text, and RecordingDelegate notes the first byte of each packet, so a test numbers its
 * packets by that byte. Since packets are released only when another is handed in, moving m_now
 * alone delivers nothing. Each delegate is cleared at the end of its scope, because it is
 * destroyed before the manager that points to it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "room/transport/net_emulation_manage.h"

namespace korvane::av {
namespace {

// Records what leaves the emulator, as the first byte of each packet.
class RecordingDelegate : public INetEmulationDelegate {
public:
    // at(0) throws on an empty packet, so the tests hand in packets of at least one byte.
    void SendDataEx(std::vector<uint8_t> data) override { sent.push_back(data.at(0)); }
    void RecvDataEx(std::vector<uint8_t> data) override { received.push_back(data.at(0)); }
    std::vector<uint8_t> sent, received;
};

// A configuration file in the temporary directory, removed with the fixture.
class NetEmulationTest : public ::testing::Test {
protected:
    void TearDown() override { std::remove(m_path.c_str()); }
    std::string Write(const std::string& xml) {
        std::ofstream(m_path) << xml;
        return m_path;
    }
    // const_injury and change_injury are written even when empty, since the loader rejects a file
    // without them; a type 1 file therefore needs no steps.
    static std::string Config(const std::string& type, const std::string& fixed,
                              const std::string& direction = "0", const std::string& steps = "") {
        return "<config><injury_type>" + type + "</injury_type><injury_direction>" + direction +
               "</injury_direction><const_injury>" + fixed + "</const_injury><change_injury>" + steps +
               "</change_injury></config>";
    }
    static std::string Values(int drop, int delay, int jitter, int throttle, int interval,
                              const std::string& nums) {
        return "<random_drop>" + std::to_string(drop) + "</random_drop><delay>" + std::to_string(delay) +
               "</delay><jitter>" + std::to_string(jitter) + "</jitter><throttle>" +
               std::to_string(throttle) + "</throttle><continuous_drop><interval_num>" +
               std::to_string(interval) + "</interval_num><drop_num>" + nums +
               "</drop_num></continuous_drop>";
    }
    // The process id keeps test processes running at the same time from sharing a file.
    std::string m_path = ::testing::TempDir() + "injury_config_" + std::to_string(getpid()) + ".xml";
    uint64_t m_now = 1000;
    // Reads m_now at each call, so a test moves time for an emulator already built.
    std::function<uint64_t()> m_clock = [this] { return m_now; };
};

// The first five cases fail in the loader and leave m_info at zero. The last two load: type 3 is
// turned into 0 by SetNetEmulation, and a single step of 0 s makes InitializeDynamic return false.
TEST_F(NetEmulationTest, MissingOrIncompleteFilesLeaveItOff) {
    const struct {
        const char* name;
        std::string xml;
    } cases[] = {
        {"no file", ""},
        {"not xml", "<config"},
        {"no type", "<config><injury_direction>0</injury_direction></config>"},
        {"no change_injury", "<config><injury_type>1</injury_type><const_injury>" +
                                 Values(50, 0, 0, 0, 0, "") + "</const_injury></config>"},
        {"const value missing", Config("1", "<random_drop>5</random_drop>")},
        {"type 3", Config("3", Values(50, 0, 0, 0, 0, ""))},
        {"steps without duration",
         Config("2", Values(0, 0, 0, 0, 0, ""), "0",
                "<injury_step><time>0</time>" + Values(100, 0, 0, 0, 0, "") + "</injury_step>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's file, so that an empty xml really means no file.
        std::remove(m_path.c_str());
        if (!c.xml.empty()) Write(c.xml);
        CNetEmulationManage manage(m_path, m_clock);
        EXPECT_EQ(manage.GetActiveInjuryType(), 0u);
        EXPECT_FALSE(manage.IsUseInjury(0));
        EXPECT_FALSE(manage.IsUseInjury(1));
    }
}

TEST_F(NetEmulationTest, DropRulesDropByPatternAndAtRandom) {
    // 150 % counts as 100 %: everything is lost.
    {
        CNetEmulationManage manage(Write(Config("1", Values(150, 0, 0, 0, 0, ""))), m_clock);
        RecordingDelegate out;
        manage.SetEmulationDelegate(&out);
        ASSERT_TRUE(manage.IsUseInjury(0));
        EXPECT_FALSE(manage.IsUseInjury(1));
        for (int i = 0; i < 50; ++i) manage.SendStream({static_cast<uint8_t>(i)});
        EXPECT_TRUE(out.sent.empty());
        manage.SetEmulationDelegate(nullptr);
    }
    // Positions 2 and 3 of every ten are dropped, incoming direction.
    {
        CNetEmulationManage manage(Write(Config("1", Values(0, 0, 0, 0, 10, "2,3"), "1")), m_clock);
        RecordingDelegate out;
        manage.SetEmulationDelegate(&out);
        ASSERT_TRUE(manage.IsUseInjury(1));
        // Thirty packets make three cycles: 2, 3, 12, 13, 22 and 23 are lost and 24 arrive.
        for (int i = 1; i <= 30; ++i) manage.RecvStream({static_cast<uint8_t>(i)});
        std::vector<uint8_t> expected;
        for (int i = 1; i <= 30; ++i) {
            if (i % 10 != 2 && i % 10 != 3) expected.push_back(static_cast<uint8_t>(i));
        }
        EXPECT_EQ(out.received, expected);
        EXPECT_TRUE(out.sent.empty());
        manage.SetEmulationDelegate(nullptr);
    }
}

TEST_F(NetEmulationTest, DelayedPacketsLeaveWithTheFirstPacketAfterTheirDueTime) {
    CNetEmulationManage manage(Write(Config("1", Values(0, 100, 0, 0, 0, ""))), m_clock);
    RecordingDelegate out;
    manage.SetEmulationDelegate(&out);
    // Due at 1100, as the clock starts at 1000; packets 2 and 3 fall due at 1199 and 1200.
    manage.SendStream({1});
    m_now += 99;
    manage.SendStream({2});
    EXPECT_TRUE(out.sent.empty());
    m_now += 1;  // 100 ms after the first
    manage.SendStream({3});
    EXPECT_EQ(out.sent, (std::vector<uint8_t>{1}));
    // At 1300 packets 2 and 3 are both due and leave in order; packet 4, due at 1400, stays
    // queued.
    m_now += 200;
    manage.SendStream({4});
    EXPECT_EQ(out.sent, (std::vector<uint8_t>{1, 2, 3}));
    manage.SetEmulationDelegate(nullptr);
}

TEST_F(NetEmulationTest, ThrottleQueueHoldsTwentyPacketsAndReleasesAsTokensAllow) {
    // 8 kbit/s = 1024 bytes per second; 500-byte packets every 10 ms.
    CNetEmulationManage manage(Write(Config("1", Values(0, 0, 0, 8, 0, ""))), m_clock);
    RecordingDelegate out;
    manage.SetEmulationDelegate(&out);
    for (int i = 0; i < 100; ++i) {
        // The fill value is the packet's number, read back as its first byte.
        manage.SendStream(std::vector<uint8_t>(500, static_cast<uint8_t>(i)));
        m_now += 10;
    }
    // One second of tokens lets one packet through (a second needs more than 1000 bytes); 21..99 were lost.
    ASSERT_EQ(out.sent.size(), 1u);
    EXPECT_EQ(out.sent[0], 0);
    // Ten seconds at 1024 bytes add 10240 bytes, enough for twenty packets of 500 bytes (10000).
    m_now += 10000;
    manage.SendStream(std::vector<uint8_t>(500, 200));
    // The bucket refilled: the twenty queued packets leave in order (1..19, then the one that took the
    // slot packet 0 freed); the new one found the queue full and was lost.
    ASSERT_EQ(out.sent.size(), 21u);
    for (uint8_t i = 0; i < 20; ++i) EXPECT_EQ(out.sent[i], i);
    // Which packet took the freed slot depends on when the tokens sufficed, so only its range is
    // checked; 200, the last one handed in, must not appear.
    EXPECT_GT(out.sent[20], 20);
    EXPECT_LT(out.sent[20], 100);
    manage.SetEmulationDelegate(nullptr);
}

TEST_F(NetEmulationTest, ChangingEmulationMovesThroughItsStepsByElapsedTime) {
    const std::string steps = "<injury_step><time>1</time>" + Values(0, 0, 0, 0, 0, "") +
                              "</injury_step><injury_step><time>1</time>" + Values(100, 0, 0, 0, 0, "") +
                              "</injury_step>";
    // The fixed values are not applied for type 2, but the loader requires them.
    CNetEmulationManage manage(Write(Config("2", Values(0, 0, 0, 0, 0, ""), "0", steps)), m_clock);
    ASSERT_EQ(manage.GetActiveInjuryType(), 2u);
    RecordingDelegate out;
    manage.SetEmulationDelegate(&out);
    manage.SendStream({1});  // round starts, step 1 passes everything
    m_now += 1001;
    // The step changes before the packet is handed over, so packet 2 already meets the 100 % drop.
    manage.SendStream({2});  // step 2 drops everything
    m_now += 999;            // 2000 ms into the round: still step 2
    manage.SendStream({3});
    m_now += 1;  // past the last step: back to step 1
    manage.SendStream({4});
    EXPECT_EQ(out.sent, (std::vector<uint8_t>{1, 4}));
    manage.SetEmulationDelegate(nullptr);
}

}  // namespace
}  // namespace korvane::av
