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
// signal, over delays of minDelayMs to maxDelayMs (0 to 2 s by default), with the delay of the peak in
// ms. The three loudest seconds of B's recording after its first second (and played from fromMs on,
// wall clock, when given) are tried (a dropped packet inside one second can spoil that second alone);
// one second keeps the jitter buffer's time stretching from smearing the match.
struct Peak {
    double correlation = 0;
    double delayMs = 0;
};
Peak Correlate(const std::vector<int16_t>& spoken, int spokenRate, double micStart,
               const std::vector<int16_t>& heard, int heardRate, double speakerStart, double fromMs = 0,
               int minDelayMs = 0, int maxDelayMs = 2000) {
    constexpr int kRate = 8000;
    const std::vector<int16_t> a = vyx::testing::ResampleSinc(spoken, spokenRate, kRate);
    const std::vector<int16_t> b = vyx::testing::ResampleSinc(heard, heardRate, kRate);
    const size_t count = kRate;
    Peak best;
    if (a.empty() || b.size() < 2 * count) return best;
    std::vector<std::pair<double, size_t>> windows;  // energy, first sample
    for (size_t s = count; s + count <= b.size(); s += count) {
        if (speakerStart + 1000.0 * static_cast<double>(s) / kRate < fromMs) continue;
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
        for (int d = minDelayMs * kRate / 1000; d <= maxDelayMs * kRate / 1000; ++d) {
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

class TwoMembersTest : public ::testing::Test {
protected:
    static std::string MakeDir(const std::string& name) {
        const std::string dir = server.Dir() + "/" + name;
        std::filesystem::create_directories(dir);
        return dir;
    }
    // Runs B and A in room, both speaking and recording; A leaves first. A's data folder gets injury
    // when given; A's command line gets extraA, and the two stay the given seconds.
    void Run(const std::string& room, const std::string& injury, const std::vector<std::string>& extraA = {},
             int secondsA = 6) {
        ASSERT_NE(server.appPort, 0) << server.Log();
        const std::string dirA = MakeDir(room + "-a"), dirB = MakeDir(room + "-b");
        if (!injury.empty()) std::ofstream(dirA + "/injury_config.xml") << injury;
        heardByA = dirA + "/heard.wav";
        heardByB = dirB + "/heard.wav";
        // B stays four seconds longer than A, so that A's departure reaches it on a loaded machine.
        auto b = Spawn({VYX_CLI_BIN, "--uin", "1002", "--name", "B", "--room", room, "--seconds",
                        std::to_string(secondsA + 4), "--speak", VYX_SPEECH_WAV, "--record", heardByB},
                       dirB, server.appPort);
        std::vector<std::string> argsA = {VYX_CLI_BIN, "--uin",   "1001",         "--name",
                                          "A",         "--room",  room,           "--seconds",
                                          std::to_string(secondsA), "--speak", VYX_SPEECH_WAV, "--record",
                                          heardByA};
        argsA.insert(argsA.end(), extraA.begin(), extraA.end());
        auto a = Spawn(argsA, dirA, server.appPort);
        EXPECT_EQ(a.Wait(), 0);
        EXPECT_EQ(b.Wait(), 0);
        outA = ReadFile(a.out);
        outB = ReadFile(b.out);
    }
    // The correlation of what listener recorded (its output listenerOut, file heardPath) with what
    // speaker said (its output speakerOut).
    // Only what was played from fromMs on counts when given; then the delay searched reaches from -2 s
    // to 3 s, since a paused member's devices stop for the pause and its recording or microphone
    // signal no longer lines up with the wall clock by about that second.
    void ExpectHeard(const char* what, const std::string& speakerOut, const std::string& listenerOut,
                     const std::string& heardPath, double fromMs = 0) {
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
        const Peak peak = fromMs > 0 ? Correlate(spoken, speechRate, micStart, heard, rate, speakerStart, fromMs,
                                                 -2000, 3000)
                                     : Correlate(spoken, speechRate, micStart, heard, rate, speakerStart);
        std::printf("%s: correlation peak %.3f at a delay of %.1f ms\n", what, peak.correlation,
                    peak.delayMs);
        EXPECT_GT(peak.correlation, 0.5) << listenerOut;
    }
    void ExpectBothHeard(const std::string& what, double fromMs = 0) {
        EXPECT_NE(outB.find("[B] entered room: 0"), std::string::npos) << outB;
        EXPECT_NE(outA.find("[A] speaker on: 0, microphone on: 0"), std::string::npos) << outA;
        EXPECT_TRUE(Printed(outA, "[A] joined:", "1002")) << "A sees B\n" << outA;
        EXPECT_TRUE(Printed(outB, "[B] joined:", "1001")) << "B sees A\n" << outB;
        EXPECT_TRUE(Printed(outB, "[B] left:", "1001")) << "A's departure reaches B\n" << outB;
        ExpectHeard((what + ", A to B").c_str(), outA, outB, heardByB, fromMs);
        ExpectHeard((what + ", B to A").c_str(), outB, outA, heardByA, fromMs);
    }

    static inline vyx::server::testing::VyxServerProcess server{VYX_SERVER_BIN, {}};
    std::string outA, outB, heardByA, heardByB;
};

TEST_F(TwoMembersTest, EachHearsTheOther) {
    Run("clean", "");
    ExpectBothHeard("no loss");
}

TEST_F(TwoMembersTest, SpeechIsHeardWhileAFifthOfAsPacketsAreDropped) {
    Run("lossy",
        "<config><injury_type>1</injury_type><injury_direction>0</injury_direction><const_injury>"
        "<random_drop>20</random_drop><delay>0</delay><jitter>0</jitter><throttle>0</throttle>"
        "<continuous_drop><interval_num>0</interval_num><drop_num></drop_num></continuous_drop>"
        "</const_injury><change_injury></change_injury></config>");
    ExpectBothHeard("20 % random drop");
}

// A pauses the context for a second in the middle of the call and resumes it: from then on each
// hears the other again.
TEST_F(TwoMembersTest, EachHearsTheOtherAfterAPauseAndAResume) {
    Run("paused", "", {"--pause-at", "2.5"}, 9);
    EXPECT_NE(outA.find("[A] paused: 0"), std::string::npos) << outA;
    const double resumed = StartTime(outA, "[A] resumed: 0 at ");
    ASSERT_GT(resumed, 0) << outA;
    ExpectBothHeard("after the resume", resumed + 500);
}

// The same when A has also recorded a voice message in the middle of the call before the pause: the
// message is recorded and the call's audio goes on both ways.
TEST_F(TwoMembersTest, EachHearsTheOtherAfterAVoiceMessageAndAPause) {
    const std::string message = server.Dir() + "/message-a/message.silk";
    Run("message", "", {"--message-at", "1.5", "--message", message, "--pause-at", "3.5"}, 10);
    EXPECT_NE(outA.find("[A] voice message started: 0 0"), std::string::npos) << outA;
    EXPECT_NE(outA.find("[A] voice message recorded: 0"), std::string::npos) << outA;
    const double resumed = StartTime(outA, "[A] resumed: 0 at ");
    ASSERT_GT(resumed, 0) << outA;
    ExpectBothHeard("after the voice message and the resume", resumed + 500);
}

}  // namespace
