// Two members through the local backend, each its own process running the command-line client, which
// uses the public API alone, with the audio engine on virtual devices: each speaks a speech file and
// records what it hears. Each recording must carry the other's speech (normalised cross-correlation
// after the codec), also while the network emulator drops a fifth of A's packets at random.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/http/http_transfer.h"
#include "sdk/member_process_test_util.h"
#include "server/server_process_test_util.h"
#include "testing/spoken_text.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A client process with its own data folder, talking to the app host on appPort.
korvane::av::testing::Member Spawn(const std::vector<std::string>& args, const std::string& dataDir,
                                   uint16_t appPort) {
    return korvane::av::testing::SpawnMember(args, dataDir,
                                             {{"VYX_APP_HOST", "127.0.0.1:" + std::to_string(appPort)}});
}

// Whether the client printed a line beginning with prefix that names member id.
bool Printed(const std::string& out, const std::string& prefix, const std::string& id) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) == 0 && (line + " ").find(" " + id + " ") != std::string::npos) return true;
    }
    return false;
}

// The wall-clock ms a client printed after marker ("microphone started at"), or 0.
double StartTime(const std::string& out, const std::string& marker) {
    const size_t at = out.find(marker);
    return at == std::string::npos ? 0 : std::atof(out.c_str() + at + marker.size());
}

// The best normalised cross-correlation of one second of what B heard with A's looping microphone
// signal, over delays of 0 to 2 s, with the delay of the peak in ms. The three loudest seconds of B's
// recording after its first second are tried (a dropped packet inside one second can spoil that
// second alone); one second keeps the jitter buffer's time stretching from smearing the match.
struct Peak {
    double correlation = 0;
    double delayMs = 0;
};
Peak Correlate(const std::vector<int16_t>& spoken, int spokenRate, double micStart,
               const std::vector<int16_t>& heard, int heardRate, double speakerStart) {
    constexpr int kRate = 8000;
    const std::vector<int16_t> a = vyx::testing::ResampleSinc(spoken, spokenRate, kRate);
    const std::vector<int16_t> b = vyx::testing::ResampleSinc(heard, heardRate, kRate);
    const size_t count = kRate;
    Peak best;
    if (a.empty() || b.size() < 2 * count) return best;
    std::vector<std::pair<double, size_t>> windows;  // energy, first sample
    for (size_t s = count; s + count <= b.size(); s += count) {
        double e = 0;
        for (size_t j = 0; j < count; ++j) e += double(b[s + j]) * b[s + j];
        windows.push_back({e, s});
    }
    std::sort(windows.rbegin(), windows.rend());
    windows.resize(std::min<size_t>(windows.size(), 3));
    const auto L = static_cast<long>(a.size());
    for (const auto& [bEnergy, first] : windows) {
        // B's sample first + j was played at speakerStart + (first + j) / rate; A's sample i was
        // captured at micStart + i / rate (the file loops).
        const double offset = (speakerStart - micStart) * kRate / 1000.0 + static_cast<double>(first);
        for (int d = 0; d <= 2 * kRate; ++d) {
            const long start = std::lround(offset) - d;
            if (start < 0) continue;
            double dot = 0, aEnergy = 0;
            for (size_t j = 0; j < count; ++j) {
                const double x = a[static_cast<size_t>((start + static_cast<long>(j)) % L)];
                dot += x * b[first + j];
                aEnergy += x * x;
            }
            if (aEnergy <= 0 || bEnergy <= 0) continue;
            const double c = dot / std::sqrt(aEnergy * bEnergy);
            if (c > best.correlation) best = {c, 1000.0 * d / kRate};
        }
    }
    return best;
}

// The losses (percent) a member printed on its once-a-second lines while the other member was in the
// room.
std::vector<double> LossesWithTheOtherPresent(const std::string& out, const std::string& name) {
    std::vector<double> losses;
    std::istringstream lines(out);
    const std::string prefix = "[" + name + "] state in-room members 1 |";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) != 0) continue;
        const size_t at = line.find(" lost ");
        if (at != std::string::npos) losses.push_back(std::atof(line.c_str() + at + 6));
    }
    return losses;
}

// The value of key (" key=") in a report line, as text.
std::string Field(const std::string& line, const std::string& key) {
    const size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return "";
    const size_t from = at + key.size() + 2;
    return line.substr(from, line.find(' ', from) - from);
}
// The eight bucket shares of a histogram field.
std::vector<long> Shares(const std::string& line, const std::string& key) {
    std::vector<long> shares;
    std::istringstream parts(Field(line, key));
    for (std::string part; std::getline(parts, part, ',');) shares.push_back(std::atol(part.c_str()));
    return shares;
}
long Sum(const std::vector<long>& v) {
    long sum = 0;
    for (long x : v) sum += x;
    return sum;
}

class TwoMembersTest : public ::testing::Test {
protected:
    static std::string MakeDir(const std::string& name) {
        const std::string dir = server.Dir() + "/" + name;
        std::filesystem::create_directories(dir);
        return dir;
    }
    // Runs B and A in room, both speaking and recording; A leaves first. A's data folder gets injury
    // when given.
    void Run(const std::string& room, const std::string& injury) {
        ASSERT_NE(server.appPort, 0) << server.Log();
        const std::string dirA = MakeDir(room + "-a"), dirB = MakeDir(room + "-b");
        if (!injury.empty()) std::ofstream(dirA + "/injury_config.xml") << injury;
        heardByA = dirA + "/heard.wav";
        heardByB = dirB + "/heard.wav";
        // B stays four seconds longer than A, so that A's departure reaches it on a loaded machine; A
        // stays long enough for four quality periods.
        auto b = Spawn({VYX_CLI_BIN, "--uin", "1002", "--name", "B", "--room", room, "--seconds", "14",
                        "--speak", VYX_SPEECH_WAV, "--record", heardByB},
                       dirB, server.appPort);
        auto a = Spawn({VYX_CLI_BIN, "--uin", "1001", "--name", "A", "--room", room, "--seconds", "10",
                        "--speak", VYX_SPEECH_WAV, "--record", heardByA},
                       dirA, server.appPort);
        EXPECT_EQ(a.Wait(), 0);
        EXPECT_EQ(b.Wait(), 0);
        outA = ReadFile(a.out);
        outB = ReadFile(b.out);
    }
    // The correlation of what listener recorded (its output listenerOut, file heardPath) with what
    // speaker said (its output speakerOut).
    void ExpectHeard(const char* what, const std::string& speakerOut, const std::string& listenerOut,
                     const std::string& heardPath) {
        SCOPED_TRACE(what);
        int rate = 0;
        const std::string wav = ReadFile(heardPath);
        const std::vector<int16_t> heard =
            vyx::testing::ParseWav(std::vector<uint8_t>(wav.begin(), wav.end()), &rate);
        const std::string speech = ReadFile(VYX_SPEECH_WAV);
        int speechRate = 0;
        const std::vector<int16_t> spoken =
            vyx::testing::ParseWav(std::vector<uint8_t>(speech.begin(), speech.end()), &speechRate);
        ASSERT_GT(speechRate, 0);
        const double micStart = StartTime(speakerOut, "microphone started at ");
        const double speakerStart = StartTime(listenerOut, "speaker started at ");
        ASSERT_GT(micStart, 0) << speakerOut;
        ASSERT_GT(speakerStart, 0) << listenerOut;
        const Peak peak = Correlate(spoken, speechRate, micStart, heard, rate, speakerStart);
        std::printf("%s: correlation peak %.3f at a delay of %.1f ms\n", what, peak.correlation,
                    peak.delayMs);
        EXPECT_GT(peak.correlation, 0.5) << listenerOut;
    }
    void ExpectBothHeard(const std::string& what) {
        EXPECT_NE(outB.find("[B] entered room: 0"), std::string::npos) << outB;
        EXPECT_NE(outA.find("[A] speaker on: 0, microphone on: 0"), std::string::npos) << outA;
        EXPECT_TRUE(Printed(outA, "[A] joined:", "1002")) << "A sees B\n" << outA;
        EXPECT_TRUE(Printed(outB, "[B] joined:", "1001")) << "B sees A\n" << outB;
        EXPECT_TRUE(Printed(outB, "[B] left:", "1001")) << "A's departure reaches B\n" << outB;
        ExpectHeard((what + ", A to B").c_str(), outA, outB, heardByB);
        ExpectHeard((what + ", B to A").c_str(), outB, outA, heardByA);
    }

    // The last end-of-room report the server received from member id, as served by the server.
    static std::string EndOfRoomReport(const std::string& id) {
        vyx::http::HttpRequest get;
        get.url = server.BaseUrl() + "/reports/end-of-room";
        const vyx::http::HttpResponse reply = vyx::http::Perform(get);
        std::istringstream lines(std::string(reply.body.begin(), reply.body.end()));
        std::string last;
        for (std::string line; std::getline(lines, line);)
            if (line.size() > id.size() + 12 && line.ends_with(" identifier=" + id)) last = line;
        return last;
    }
    // Both members' end-of-room reports name the same room, the enter request and the start, and carry
    // audio bit-rate histograms; A's report holds its up-link loss (1/10000) as the server measured it
    // within [low, high] on average, and its loss histogram agrees.
    void ExpectEndOfRoomReports(long lowLoss, long highLoss) {
        const std::string a = EndOfRoomReport("1001"), b = EndOfRoomReport("1002");
        ASSERT_FALSE(a.empty()) << server.Log();
        ASSERT_FALSE(b.empty()) << server.Log();
        for (const std::string* r : {&a, &b}) {
            SCOPED_TRACE(*r);
            EXPECT_NE(Field(*r, "room"), "0");
            EXPECT_EQ(Field(*r, "errcode"), "10200");
            EXPECT_EQ(Field(*r, "startmark"), "1");
            EXPECT_GT(Sum(Shares(*r, "sendbr")), 0);
            EXPECT_GT(Sum(Shares(*r, "recvbr")), 0);
            EXPECT_GT(Sum(Shares(*r, "sendloss")), 0);
        }
        EXPECT_EQ(Field(a, "room"), Field(b, "room"));
        // Both spoke: some period of each carried audio above 10 kbit/s.
        for (const std::string* r : {&a, &b}) {
            const std::vector<long> send = Shares(*r, "sendbr");
            ASSERT_EQ(send.size(), 8u);
            EXPECT_GT(send[2] + send[3] + send[4], 0) << *r;
        }
        const long avgLoss = std::atol(Field(a, "avgsendloss").c_str());
        EXPECT_GE(avgLoss, lowLoss) << a;
        EXPECT_LE(avgLoss, highLoss) << a;
        // The audio-video loss histogram of A (bounds 0, 200, 500, 1000, 1500, 2000, 3000 in 1/10000):
        // most periods fall in the band of the average.
        const std::vector<long> loss = Shares(a, "avsendloss");
        ASSERT_EQ(loss.size(), 8u);
        const long inBand = highLoss == 0 ? loss[0] : loss[3] + loss[4] + loss[5] + loss[6];
        EXPECT_GT(inBand * 2, Sum(loss)) << a;
    }

    static inline vyx::server::testing::VyxServerProcess server{VYX_SERVER_BIN, {}};
    std::string outA, outB, heardByA, heardByB;
};

TEST_F(TwoMembersTest, EachHearsTheOther) {
    Run("clean", "");
    ExpectBothHeard("no loss");
    // Nothing is lost: every quality figure and the room's report say so.
    for (const auto& [name, out] : {std::pair{"A", &outA}, std::pair{"B", &outB}}) {
        const std::vector<double> losses = LossesWithTheOtherPresent(*out, name);
        EXPECT_FALSE(losses.empty()) << *out;
        for (double loss : losses) EXPECT_EQ(loss, 0.0) << *out;
    }
    ExpectEndOfRoomReports(0, 0);
}

TEST_F(TwoMembersTest, SpeechIsHeardWhileAFifthOfAsPacketsAreDropped) {
    Run("lossy",
        "<config><injury_type>1</injury_type><injury_direction>0</injury_direction><const_injury>"
        "<random_drop>20</random_drop><delay>0</delay><jitter>0</jitter><throttle>0</throttle>"
        "<continuous_drop><interval_num>0</interval_num><drop_num></drop_num></continuous_drop>"
        "</const_injury><change_injury></change_injury></config>");
    ExpectBothHeard("20 % random drop");
    // B measures what it receives of A: the mean of its per-second figures, once the first report
    // period with A's audio has closed, is the emulator's fifth within the noise of some 200 packets.
    std::vector<double> losses = LossesWithTheOtherPresent(outB, "B");
    losses.erase(losses.begin(), std::find_if(losses.begin(), losses.end(), [](double l) { return l > 0; }));
    ASSERT_FALSE(losses.empty()) << "B never reported a loss\n" << outB;
    double mean = 0;
    for (double loss : losses) mean += loss / static_cast<double>(losses.size());
    std::printf("B's received loss: mean %.1f %% of %zu figures\n", mean, losses.size());
    EXPECT_GE(mean, 12.0) << outB;
    EXPECT_LE(mean, 30.0) << outB;
    // What A receives from B is whole.
    for (double loss : LossesWithTheOtherPresent(outA, "A")) EXPECT_EQ(loss, 0.0) << outA;
    ExpectEndOfRoomReports(1200, 3000);
}

}  // namespace
