#include "app/cli/mouth_to_ear.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vyx::cli {
namespace {

// Quality tips as the SDK lays them out, cut to the lines the estimate reads (-1: the figure is absent).
std::string Tips(long play, long age, long send, long hold, long device, long packMs = 20, long rtt = 130) {
    char text[1024];
    std::snprintf(
        text, sizeof text,
        "net info:\n Send[kbps_send=31, loss_rate=0, loss_rate_udt=0 udt_unsend=0 sendq=0 mode=0] \n "
        "Recv[kbps_recv=30, loss_rate=15, loss_rate_udt=0 recvq=0 mode=0]\n "
        "network[clientIP=127.0.0.1, interfaceIP=127.0.0.1:0, isTcp:1, isOc:0, RTT=%ld, "
        "UDTEnable=0]\nqos:[CodecType=4, SampleRate=48000, BR=32000,VAD=0, AEC=1, "
        "AGC=1,PackMS=0,FEC NM=0+0,JC=0[0,0], DS=0], Arq=0\naudio custom:========\nT:12s Mix:off "
        "PLAY:%ld ",
        rtt, play);
    std::string tips = text;
    tips += "CAP:0 E:0 Ref:1 A:0x1\n";
    // The capture line's own "delay:" is its processing figure, not the devices'.
    tips += "CAP:   hw:48000,1 sr:48000,1, gain:1.00 delay:7\nBufStatistic:\nFEC:[0]\ndelay:" +
            std::to_string(device) + "ms 7_\nAU:0,Mode:0\n";
    // The engine's own figures, on the line that ends its text.
    if (age >= 0) tips += "AGE:" + std::to_string(age) + " ";
    tips += "SEND:" + std::to_string(send) + "\n";
    tips += "figures:[udt_hold=" + std::to_string(hold) + ", packed_ms=" + std::to_string(packMs) + "]\n";
    return tips;
}

// What a member shows: the round trips the room reported, one per hello (a negative one: no report
// yet; kClear: the room was entered again), then the estimate from the tips of that moment.
constexpr long kClear = -100;

long Estimate(const std::vector<long>& roundTrips, const std::string& tips) {
    PathRoundTrip path;
    for (long ms : roundTrips) {
        if (ms == kClear)
            path.Clear();
        else
            path.Add(ms);
    }
    return MouthToEarMs(tips, path.Ms());
}

// The engine's age holds what each packet met on the way beyond the fastest one; only the path's own
// time is to be added, once, as half the least round trip of the last thirty seconds. A single hello's
// round trip over a lossy stream holds the jitter and the re-sending waits the age already counts, and
// over a narrow link the queue, which the age counts as long as the round trips' span.
TEST(MouthToEarTest, CountsEachPartOfThePathOnce) {
    struct Case {
        const char* what;
        std::vector<long> roundTrips;
        std::string tips;
        long expectedMs;
    };
    const std::string tcp = Tips(70, 150, 20, 0, 0);  // 20 send + 150 age
    const Case cases[] = {
        {"the last hello waited for a re-sent segment", {0, 0, 45, 257, 130}, tcp, 20 + 22 + 150},
        {"the last hello met the path's jitter", {60, 84, 160}, tcp, 20 + 30 + 150},
        {"a hello that took over a second", {59, 130, 1382}, tcp, 20 + 29 + 150},
        {"the fast hello has left the thirty seconds",
         {40, 200, 210, 220, 230, 240, 250, 260, 270, 280, 290, 300, 310, 320, 330, 340},
         tcp,
         20 + 100 + 150},
        {"a queue that held twelve seconds, the clear path before it",
         {30, 32, 900, 850, 800, 700, 600, 500},
         tcp,
         20 + 15 + 150},
        {"the room's zeros before its first answer", {0, 0, 0, 80, 90}, tcp, 20 + 40 + 150},
        {"a path under a millisecond", {0, 0, 0, 0}, tcp, 20 + 150},
        {"an answered path of under a millisecond", {80, 0, 90}, tcp, 20 + 150},
        {"no report yet", {}, tcp, 20 + 150},
        {"the room entered again on a longer path", {30, 40, kClear, 0, 120, 140}, tcp, 20 + 60 + 150},
        {"the transport's hold and the devices' delay",
         {50, 70},
         Tips(70, 150, 20, 8, 24),
         20 + 25 + 8 + 150 + 24},
        {"no age yet: the buffer and the packet length",
         {50, 70},
         Tips(70, -1, 20, 0, 0, 40),
         20 + 25 + 70 + 40},
        {"no playout yet", {50, 70}, Tips(0, -1, 20, 0, 0), -1},
    };
    for (const Case& c : cases) EXPECT_EQ(Estimate(c.roundTrips, c.tips), c.expectedMs) << c.what;
}

TEST(MouthToEarTest, ReadsTheTipsFigures) {
    const std::string tips = Tips(64, 171, 20, 3, 12, 40, 257);
    EXPECT_EQ(TipsFigure(tips, "udt_hold"), 3);
    EXPECT_EQ(TipsFigure(tips, "RTT"), 257);
    EXPECT_EQ(TipsFigure(tips, "packed_ms"), 40);
    EXPECT_EQ(TipsFigure(tips, "PackMS"), 0);  // the room's parameter, left unset
    EXPECT_EQ(TipsFigure(tips, "absent"), -1);
    EXPECT_EQ(TipsNumberAfter(tips, "PLAY:"), 64);
    EXPECT_EQ(TipsNumberAfter(tips, "AGE:"), 171);
    EXPECT_EQ(TipsNumberAfter(tips, "\ndelay:"), 12);
    EXPECT_EQ(TipsNumberAfter(tips, "Mix:"), -1);  // followed by a word, not a number
}

}  // namespace
}  // namespace vyx::cli
