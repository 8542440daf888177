// Two members through the local backend, each its own process running the command-line client, which
// uses the public API alone, with the audio engine on virtual devices: each speaks a speech file and
// records what it hears. Each recording must carry the other's speech (normalised cross-correlation
// after the codec), also while the network emulator drops a fifth of A's packets at random.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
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

// The best normalised cross-correlation of one second of heard audio with any stretch of the
// looping spoken signal (both at kRate): a coarse search over every offset at a quarter of the rate,
// refined at the full rate around the best coarse offsets. Used where the recording cannot be lined
// up by the clock (the member's devices stopped and started again with its room).
double CorrelateAnywhere(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t first,
                         size_t count) {
    const size_t L = a.size();
    if (L < count || first + count > b.size()) return 0;
    auto ncc = [&](size_t start, size_t step) {
        double dot = 0, aEnergy = 0, bEnergy = 0;
        for (size_t j = 0; j < count; j += step) {
            const double x = a[(start + j) % L], y = b[first + j];
            dot += x * y;
            aEnergy += x * x;
            bEnergy += y * y;
        }
        return aEnergy > 0 && bEnergy > 0 ? dot / std::sqrt(aEnergy * bEnergy) : 0.0;
    };
    std::vector<std::pair<double, size_t>> coarse;  // correlation, offset
    for (size_t start = 0; start < L; start += 4) coarse.push_back({ncc(start, 4), start});
    std::partial_sort(coarse.begin(), coarse.begin() + std::min<size_t>(8, coarse.size()), coarse.end(),
                      std::greater<>());
    double best = 0;
    for (size_t k = 0; k < std::min<size_t>(8, coarse.size()); ++k) {
        for (long d = -6; d <= 6; ++d) {
            const long start = static_cast<long>(coarse[k].second) + d;
            best = std::max(best, ncc(static_cast<size_t>((start + static_cast<long>(L)) % static_cast<long>(L)), 1));
        }
    }
    return best;
}

// The best correlation, over the three loudest seconds among the last tailSeconds of what a member
// heard (its recording heardPath), with the spoken file.
double HeardAtTheEnd(const std::string& heardPath, int tailSeconds) {
    constexpr int kRate = 8000;
    const std::string wav = ReadFile(heardPath);
    int rate = 0;
    const std::vector<int16_t> heard = vyx::testing::ParseWav(std::vector<uint8_t>(wav.begin(), wav.end()), &rate);
    const std::string speech = ReadFile(VYX_SPEECH_WAV);
    int speechRate = 0;
    const std::vector<int16_t> spoken =
        vyx::testing::ParseWav(std::vector<uint8_t>(speech.begin(), speech.end()), &speechRate);
    if (rate <= 0 || speechRate <= 0) return 0;
    const std::vector<int16_t> a = vyx::testing::ResampleSinc(spoken, speechRate, kRate);
    const std::vector<int16_t> b = vyx::testing::ResampleSinc(heard, rate, kRate);
    const size_t tail = static_cast<size_t>(tailSeconds) * kRate;
    if (b.size() < tail + kRate) return 0;
    std::vector<std::pair<double, size_t>> windows;  // energy, first sample
    for (size_t s = b.size() - tail; s + kRate <= b.size(); s += kRate / 2) {
        double e = 0;
        for (size_t j = 0; j < kRate; ++j) e += double(b[s + j]) * b[s + j];
        windows.push_back({e, s});
    }
    std::sort(windows.rbegin(), windows.rend());
    double best = 0;
    for (size_t w = 0; w < std::min<size_t>(3, windows.size()); ++w)
        best = std::max(best, CorrelateAnywhere(a, b, windows[w].second, kRate));
    return best;
}

// The wall-clock ms after marker on the first line of out that has it, or 0.
double PrintedTime(const std::string& out, const std::string& marker) {
    return StartTime(out, marker);
}

// Polls the member's output until it holds text (true) or timeoutS passes.
bool WaitForText(const korvane::av::testing::Member& m, const std::string& text, int timeoutS) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutS);
    while (std::chrono::steady_clock::now() < deadline) {
        if (m.Output().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The lines of the SDK's log files under a member's data folder that hold text.
std::string SdkLogLines(const std::string& dir, const std::string& text) {
    std::string found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ignored)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".wav") continue;
        std::istringstream lines(ReadFile(entry.path().string()));
        for (std::string line; std::getline(lines, line);)
            if (line.find(text) != std::string::npos) found += line + "\n";
    }
    return found;
}

double NowWallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A lying room server on a TCP port: every frame a client sends is answered with a bad one, in turn a
// frame whose length claims far more than follows, a well-formed frame of junk padded with more junk,
// and a frame cut short after which the connection is closed.
class HostileRoomServer {
public:
    explicit HostileRoomServer(uint16_t port) {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(m_listen, 8) == 0;
        if (m_ok) m_thread = std::thread([this] { Run(); });
    }
    ~HostileRoomServer() {
        m_stop = true;
        shutdown(m_listen, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        close(m_listen);
    }
    bool Ok() const { return m_ok; }
    int Connections() const { return m_connections.load(); }

private:
    void Run() {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const int fd = accept(m_listen, nullptr, nullptr);
            if (fd < 0) continue;
            ++m_connections;
            Serve(fd);
            close(fd);
        }
    }
    void Serve(int fd) {
        for (int turn = 0; !m_stop; ++turn) {
            pollfd p{fd, POLLIN, 0};
            const int ready = poll(&p, 1, 100);
            if (ready == 0) continue;
            uint8_t buf[4096];
            if (ready < 0 || read(fd, buf, sizeof buf) <= 0) return;
            std::vector<uint8_t> reply;
            switch (turn % 3) {
                case 0:  // inflated: a length far beyond what follows
                    reply = {0x02, 0xFF, 0xF0, 0, 0, 0, 1, 0x01, 0x0A, 9, 9, 9};
                    break;
                case 1: {  // padded: a frame of the right length full of junk, then more junk
                    reply = {0x02, 0x00, 0x18};
                    for (int i = 0; i < 20; ++i) reply.push_back(static_cast<uint8_t>(0xA5 ^ i));
                    reply.push_back(0x03);
                    for (int i = 0; i < 64; ++i) reply.push_back(static_cast<uint8_t>(i * 37));
                    break;
                }
                default:  // cut: the frame stops half way and the connection goes
                    reply = {0x28, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x10, 1, 2, 3};
                    (void)!write(fd, reply.data(), reply.size());
                    return;
            }
            (void)!write(fd, reply.data(), reply.size());
        }
    }

    int m_listen = -1;
    bool m_ok = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

// An application server that takes connections and never answers.
class SilentServer {
public:
    SilentServer() {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m_listen, 64) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port = ntohs(addr.sin_port);
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd p{m_listen, POLLIN, 0};
                if (poll(&p, 1, 100) <= 0) continue;
                const int fd = accept(m_listen, nullptr, nullptr);
                if (fd >= 0) m_held.push_back(fd);
            }
        });
    }
    ~SilentServer() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        for (int fd : m_held) close(fd);
        close(m_listen);
    }
    uint16_t port = 0;

private:
    int m_listen = -1;
    std::atomic<bool> m_stop{false};
    std::vector<int> m_held;
    std::thread m_thread;
};

TEST(SilentApplicationServerTest, AClientThatCannotEnterExitsCleanlyWithExchangesInFlight) {
    SilentServer silent;
    ASSERT_NE(silent.port, 0);
    char pattern[] = "/tmp/vyx-cli-silent-XXXXXX";
    const std::string root = mkdtemp(pattern);
    // Several clients at once: each gives up entering and stops the SDK with its requests unanswered.
    std::vector<korvane::av::testing::Member> members;
    for (int i = 0; i < 4; ++i) {
        const std::string dir = root + "/" + std::to_string(i);
        std::filesystem::create_directories(dir);
        members.push_back(korvane::av::testing::SpawnMember(
            {VYX_CLI_BIN, "--uin", std::to_string(2001 + i), "--room", "silent", "--quiet"}, dir,
            {{"VYX_APP_HOST", "127.0.0.1:" + std::to_string(silent.port)}}));
    }
    for (auto& m : members) {
        EXPECT_EQ(m.Wait(), 1) << m.Output();
        const std::string out = m.Output();
        EXPECT_NE(out.find("could not enter"), std::string::npos) << out;
        for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error", "ThreadSanitizer"})
            EXPECT_EQ(out.find(report), std::string::npos) << out;
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

// Two members in a call on a server of their own that the test stops, kills and starts again.
class ServerFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The servers made here point VYX_CA_FILE at their own files; the other tests keep theirs.
        if (const char* ca = getenv("VYX_CA_FILE")) savedCaFile = ca;
        server = std::make_unique<vyx::server::testing::VyxServerProcess>(VYX_SERVER_BIN,
                                                                          std::vector<std::string>{});
        ASSERT_TRUE(server->Ready()) << server->Log();
        caFile = server->Dir() + "/ca.pem";
        heardByA = server->Dir() + "/a/heard.wav";
        heardByB = server->Dir() + "/b/heard.wav";
        std::filesystem::create_directories(server->Dir() + "/a");
        std::filesystem::create_directories(server->Dir() + "/b");
        const std::vector<std::pair<std::string, std::string>> env = {
            {"VYX_APP_HOST", "127.0.0.1:" + std::to_string(server->appPort)}, {"VYX_CA_FILE", caFile}};
        b = korvane::av::testing::SpawnMember({VYX_CLI_BIN, "--uin", "1002", "--name", "B", "--room", "fault",
                                               "--seconds", "90", "--speak", VYX_SPEECH_WAV, "--record",
                                               heardByB, "--quiet"},
                                              server->Dir() + "/b", env);
        a = korvane::av::testing::SpawnMember({VYX_CLI_BIN, "--uin", "1001", "--name", "A", "--room", "fault",
                                               "--seconds", "90", "--speak", VYX_SPEECH_WAV, "--record",
                                               heardByA, "--quiet"},
                                              server->Dir() + "/a", env);
        ASSERT_TRUE(WaitForText(a, "[A] joined: 1002", 60)) << a.Output();
        ASSERT_TRUE(WaitForText(b, "[B] joined: 1001", 60)) << b.Output();
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    void TearDown() override {
        for (auto* m : {&a, &b}) {
            if (m->pid > 0) kill(m->pid, SIGKILL);
            m->Wait();
        }
        if (restarted) restarted->Stop();
        setenv("VYX_CA_FILE", savedCaFile.c_str(), 1);
    }
    // Lets both members talk for talkS seconds, then asks them to leave; both must end cleanly.
    void TalkAndLeave(int talkS) {
        std::this_thread::sleep_for(std::chrono::seconds(talkS));
        kill(a.pid, SIGTERM);
        kill(b.pid, SIGTERM);
        EXPECT_EQ(a.Wait(), 0) << a.Output();
        EXPECT_EQ(b.Wait(), 0) << b.Output();
        outA = a.Output();
        outB = b.Output();
    }
    void ExpectBothHearTheOtherAtTheEnd(int tailS) {
        const double byB = HeardAtTheEnd(heardByB, tailS), byA = HeardAtTheEnd(heardByA, tailS);
        std::printf("correlation at the end: A to B %.3f, B to A %.3f\n", byB, byA);
        EXPECT_GT(byB, 0.5) << outB;
        EXPECT_GT(byA, 0.5) << outA;
    }

    std::unique_ptr<vyx::server::testing::VyxServerProcess> server, restarted;
    std::string savedCaFile, caFile, heardByA, heardByB, outA, outB;
    korvane::av::testing::Member a, b;
};

TEST_F(ServerFaultTest, KilledServerRestartedOnTheSamePortsTheMembersEnterAgainAndHearEachOther) {
    const std::vector<std::string> samePorts = {
        "--app-port",      std::to_string(server->appPort), "--room-tcp-port", std::to_string(server->roomTcp),
        "--room-udp-port", std::to_string(server->roomUdp), "--asr-port",      std::to_string(server->asrPort),
        "--ca-file",       caFile};
    ASSERT_TRUE(server->Signal(SIGKILL));
    server->WaitExit(10000);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    restarted = std::make_unique<vyx::server::testing::VyxServerProcess>(VYX_SERVER_BIN, samePorts);
    ASSERT_TRUE(restarted->Ready()) << restarted->Log();
    ASSERT_EQ(restarted->appPort, server->appPort);
    const double back = NowWallMs();

    ASSERT_TRUE(WaitForText(a, "[A] back in the room at", 40)) << a.Output();
    ASSERT_TRUE(WaitForText(b, "[B] back in the room at", 40)) << b.Output();
    for (const auto* m : {&a, &b}) {
        const std::string out = m->Output();
        EXPECT_NE(out.find("room lost:"), std::string::npos) << out;
        const double again = PrintedTime(out, "back in the room at ");
        EXPECT_LT(again - back, 30000) << "entered again within 30 s of the server's return\n" << out;
    }
    ASSERT_TRUE(WaitForText(a, "[A] joined: 1002", 20)) << a.Output();
    TalkAndLeave(10);
    ExpectBothHearTheOtherAtTheEnd(8);
    for (const std::string& dir : {server->Dir() + "/a", server->Dir() + "/b"})
        EXPECT_EQ(SdkLogLines(dir, "AV_ASSERT_NO_MESSAGE"), "") << dir;
}

TEST_F(ServerFaultTest, ALyingRoomServerEndsInRoomLostAndAGoodServerIsEnteredAgain) {
    const std::vector<std::string> samePorts = {
        "--app-port",      std::to_string(server->appPort), "--room-tcp-port", std::to_string(server->roomTcp),
        "--room-udp-port", std::to_string(server->roomUdp), "--asr-port",      std::to_string(server->asrPort),
        "--ca-file",       caFile};
    ASSERT_TRUE(server->Signal(SIGKILL));
    server->WaitExit(10000);
    {
        HostileRoomServer liar(server->roomTcp);
        ASSERT_TRUE(liar.Ok());
        ASSERT_TRUE(WaitForText(a, "[A] room lost:", 60)) << a.Output();
        ASSERT_TRUE(WaitForText(b, "[B] room lost:", 60)) << b.Output();
        EXPECT_GT(liar.Connections(), 0) << "the members tried the lying server";
    }
    restarted = std::make_unique<vyx::server::testing::VyxServerProcess>(VYX_SERVER_BIN, samePorts);
    ASSERT_TRUE(restarted->Ready()) << restarted->Log();
    ASSERT_TRUE(WaitForText(a, "[A] back in the room at", 40)) << a.Output();
    ASSERT_TRUE(WaitForText(b, "[B] back in the room at", 40)) << b.Output();
    TalkAndLeave(10);
    ExpectBothHearTheOtherAtTheEnd(8);
    for (const std::string& dir : {server->Dir() + "/a", server->Dir() + "/b"})
        EXPECT_EQ(SdkLogLines(dir, "AV_ASSERT_NO_MESSAGE"), "") << dir;
}

TEST_F(ServerFaultTest, AServerStoppedForFiveSecondsKeepsTheCall) {
    ASSERT_TRUE(server->Signal(SIGSTOP));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    ASSERT_TRUE(server->Signal(SIGCONT));
    // The five seconds held up arrive at once; the members' playout takes a while to settle again.
    TalkAndLeave(20);
    EXPECT_EQ(outA.find("room lost"), std::string::npos) << outA;
    EXPECT_EQ(outB.find("room lost"), std::string::npos) << outB;
    EXPECT_NE(outA.find("[A] left room: 0"), std::string::npos) << outA;
    ExpectBothHearTheOtherAtTheEnd(6);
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
        // B stays four seconds longer than A, so that A's departure reaches it on a loaded machine.
        auto b = Spawn({VYX_CLI_BIN, "--uin", "1002", "--name", "B", "--room", room, "--seconds", "10",
                        "--speak", VYX_SPEECH_WAV, "--record", heardByB},
                       dirB, server.appPort);
        auto a = Spawn({VYX_CLI_BIN, "--uin", "1001", "--name", "A", "--room", room, "--seconds", "6",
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

}  // namespace
