// Two members through the local backend, each its own process running the command-line client, which
// uses the public API alone, with the audio engine on virtual devices: each speaks a speech file and
// records what it hears. Each recording must carry the other's speech (normalised cross-correlation
// after the codec), also while the network emulator drops a fifth of A's packets at random.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/cli/room_entry.h"
#include "platform/http/http_transfer.h"
#include "platform/settings/settings.h"
#include "ptt/jx_silk_codec.h"
#include "ptt/jx_silk_file.h"
#include "sdk/member_process_test_util.h"
#include "server/room_test_client.h"
#include "server/server_process_test_util.h"
#include "testing/build_tree.h"
#include "testing/call_format.h"
#include "testing/delayed_uplink.h"
#include "testing/echo_line.h"
#include "testing/pipe_microphone.h"
#include "testing/pulse_daemon.h"
#include "testing/scoped_env.h"
#include "testing/signals.h"
#include "testing/spoken_text.h"
#include "testing/wav_file.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A client process with its own data folder, talking to server's app host and trusting its CA.
// extraEnv comes first: its settings win over the defaults.
korvane::av::testing::Member Spawn(const std::vector<std::string>& args, const std::string& dataDir,
                                   const vyx::server::testing::VyxServerProcess& server,
                                   std::vector<std::pair<std::string, std::string>> extraEnv = {}) {
    extraEnv.emplace_back("VYX_APP_HOST", "127.0.0.1:" + std::to_string(server.appPort));
    extraEnv.emplace_back("VYX_CA_FILE", server.Dir() + "/ca.pem");
    return korvane::av::testing::SpawnMember(args, dataDir, extraEnv);
}

// The sum of the numbers that follow marker on the lines of text that hold prefix.
long SumAfter(const std::string& text, const std::string& prefix, const std::string& marker) {
    long sum = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(prefix) == std::string::npos) continue;
        const size_t at = line.find(marker);
        if (at != std::string::npos) sum += std::atol(line.c_str() + at + marker.size());
    }
    return sum;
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
    double levelDb = -200;
    double silentShare = 1;  // filled by SilentShare
    double playedMs = 0;     // wall clock when the window began to play (WindowPeaks)
};
// Only seconds of B's recording that begin at or after fromMs (wall clock) are tried, and when toMs
// is given, only those that end by then.
Peak Correlate(const std::vector<int16_t>& spoken, int spokenRate, double micStart,
               const std::vector<int16_t>& heard, int heardRate, double speakerStart, double fromMs = 0,
               int minDelayMs = 0, int maxDelayMs = 2000, double toMs = 0) {
    constexpr int kRate = 8000;
    const std::vector<int16_t> a = vyx::testing::ResampleSinc(spoken, spokenRate, kRate);
    const std::vector<int16_t> b = vyx::testing::ResampleSinc(heard, heardRate, kRate);
    const size_t count = kRate;
    Peak best;
    if (a.empty() || b.size() < 2 * count) return best;
    std::vector<std::pair<double, size_t>> windows;  // energy, first sample
    for (size_t s = count; s + count <= b.size(); s += count) {
        if (speakerStart + 1000.0 * static_cast<double>(s) / kRate < fromMs) continue;
        if (toMs > 0 && speakerStart + 1000.0 * static_cast<double>(s + count) / kRate > toMs) continue;
        double e = 0;
        for (size_t j = 0; j < count; ++j) e += double(b[s + j]) * b[s + j];
        windows.push_back({e, s});
    }
    std::sort(windows.rbegin(), windows.rend());
    windows.resize(std::min<size_t>(windows.size(), 3));
    const auto L = static_cast<long>(a.size());
    // The looping signal unrolled far enough that any second of it is contiguous, and the running
    // energy of its samples. Sums of products of 16-bit samples over one second stay exact in 64-bit
    // integers (and in doubles), so the sums below equal a sample-by-sample loop over the looping file.
    std::vector<int64_t> looped(static_cast<size_t>(L) + count);
    for (size_t i = 0; i < looped.size(); ++i) looped[i] = a[i % static_cast<size_t>(L)];
    std::vector<int64_t> energyBefore(looped.size() + 1, 0);
    for (size_t i = 0; i < looped.size(); ++i) energyBefore[i + 1] = energyBefore[i] + looped[i] * looped[i];
    for (const auto& [bEnergy, first] : windows) {
        // B's sample first + j was played at speakerStart + (first + j) / rate; A's sample i was
        // captured at micStart + i / rate (the file loops).
        const double offset = (speakerStart - micStart) * kRate / 1000.0 + static_cast<double>(first);
        const int16_t* heardSecond = b.data() + first;
        for (int d = minDelayMs * kRate / 1000; d <= maxDelayMs * kRate / 1000; ++d) {
            const long start = std::lround(offset) - d;
            if (start < 0) continue;
            const size_t from = static_cast<size_t>(start % L);
            const int64_t* spokenSecond = looped.data() + from;
            int64_t dotSum = 0;
            for (size_t j = 0; j < count; ++j) dotSum += spokenSecond[j] * heardSecond[j];
            const double dot = static_cast<double>(dotSum);
            const double aEnergy = static_cast<double>(energyBefore[from + count] - energyBefore[from]);
            if (aEnergy <= 0 || bEnergy <= 0) continue;
            const double c = dot / std::sqrt(aEnergy * bEnergy);
            if (c > best.correlation) best = {c, 1000.0 * d / kRate, best.levelDb};
            best.levelDb =
                std::max(best.levelDb, 20.0 * std::log10(std::max(std::abs(dot) / aEnergy, 1e-10)));
        }
    }
    return best;
}

// The audio of a voice message file (16 kHz), its frames decoded one after the other; empty when the
// file is no voice message.
std::vector<int16_t> DecodeVoiceMessage(const std::string& path) {
    const std::string file = ReadFile(path);
    std::vector<int16_t> pcm;
    if (file.compare(0, vyx::ptt::kSilkHeaderBytes, vyx::ptt::kSilkHeader) != 0) return pcm;
    vyx::ptt::JXSilkCodec codec;
    codec.silkSampleRate = 16000;
    if (!codec.setDecodeParam()) return pcm;
    for (size_t at = vyx::ptt::kSilkHeaderBytes; at + 2 <= file.size();) {
        const size_t length = static_cast<uint8_t>(file[at]) | static_cast<uint8_t>(file[at + 1]) << 8;
        at += 2;
        if (length == 0 || at + length > file.size()) break;
        const auto samples =
            codec.decode({reinterpret_cast<const uint8_t*>(file.data() + at), length}, false);
        if (samples) pcm.insert(pcm.end(), samples->begin(), samples->end());
        at += length;
    }
    return pcm;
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

// What a member receives of the other on a clean path reads whole. The receive path never waits for
// the engine: a packet that arrives while the engine is held (being started, its microphone switched)
// is dropped, and on a busy machine one such packet after the first the engine took shows as about
// 1 % in the figure of the period that holds it. So the figures read at most 2 % (two packets of a
// period) and 0.5 % on average; a loss the path itself makes, or one counted where none was, reads
// more in every period.
void ExpectReceivedWhole(const std::string& out, const std::string& name) {
    SCOPED_TRACE(name + " receives whole");
    const std::vector<double> losses = LossesWithTheOtherPresent(out, name);
    ASSERT_FALSE(losses.empty()) << out;
    double mean = 0;
    for (double loss : losses) {
        EXPECT_LE(loss, 2.0) << out;
        mean += loss / static_cast<double>(losses.size());
    }
    EXPECT_LE(mean, 0.5) << out;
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

// The root-mean-square level of each whole 20 ms block of x.
std::vector<double> BlockLevels(const std::vector<int16_t>& x, int rate) {
    const size_t block = static_cast<size_t>(rate / 50);
    std::vector<double> rms;
    for (size_t s = 0; block > 0 && s + block <= x.size(); s += block) {
        double e = 0;
        for (size_t j = 0; j < block; ++j) e += double(x[s + j]) * x[s + j];
        rms.push_back(std::sqrt(e / static_cast<double>(block)));
    }
    return rms;
}

// The share of the listener's 20 ms blocks that are near silence between its first and its last loud
// block, that is while the other member was speaking: speech pauses count alike in every call of the
// same speech, packets lost and not concealed add to them.
double SilentShare(const std::vector<int16_t>& heard, int heardRate) {
    const std::vector<double> rms = BlockLevels(heard, heardRate);
    size_t first = rms.size(), last = 0;
    for (size_t i = 0; i < rms.size(); ++i) {
        if (rms[i] > 300) {
            first = std::min(first, i);
            last = i;
        }
    }
    if (first >= last) return 1;
    size_t silent = 0;
    for (size_t i = first; i <= last; ++i) silent += rms[i] < 30;
    return static_cast<double>(silent) / static_cast<double>(last - first + 1);
}

// The network emulator's setting in A's data folder: a fifth of A's packets dropped at random.
constexpr char kFifthOfAsPacketsDropped[] =
    "<config><injury_type>1</injury_type><injury_direction>0</injury_direction><const_injury>"
    "<random_drop>20</random_drop><delay>0</delay><jitter>0</jitter><throttle>0</throttle>"
    "<continuous_drop><interval_num>0</interval_num><drop_num></drop_num></continuous_drop>"
    "</const_injury><change_injury></change_injury></config>";
// The same drop on the way into B, from two seconds after the first packet B receives on; the steps
// repeat after 1000 s.
constexpr char kFifthIntoBAfterTwoSeconds[] =
    "<config><injury_type>2</injury_type><injury_direction>1</injury_direction><const_injury>"
    "<random_drop>0</random_drop><delay>0</delay><jitter>0</jitter><throttle>0</throttle>"
    "<continuous_drop><interval_num>0</interval_num><drop_num></drop_num></continuous_drop>"
    "</const_injury><change_injury>"
    "<injury_step><time>2</time><random_drop>0</random_drop><delay>0</delay><jitter>0</jitter>"
    "<throttle>0</throttle><continuous_drop><interval_num>0</interval_num><drop_num></drop_num>"
    "</continuous_drop></injury_step>"
    "<injury_step><time>1000</time><random_drop>20</random_drop><delay>0</delay><jitter>0</jitter>"
    "<throttle>0</throttle><continuous_drop><interval_num>0</interval_num><drop_num></drop_num>"
    "</continuous_drop></injury_step></change_injury></config>";
// The best normalised cross-correlation of one second of heard audio with any stretch of the
// looping spoken signal (both at kRate): a coarse search over every offset at a quarter of the rate,
// refined at the full rate around the best coarse offsets. Used where the recording cannot be lined
// up by the clock (the member's devices stopped and started again with its room).
double CorrelateAnywhere(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t first,
                         size_t count) {
    const size_t L = a.size();
    if (L < count || first + count > b.size()) return 0;
    // The looping signal unrolled by one window, so that a window starting anywhere in it is contiguous.
    std::vector<int16_t> looped(a);
    looped.insert(looped.end(), a.begin(), a.begin() + static_cast<long>(count));
    auto ncc = [&](size_t start, size_t step) {
        double dot = 0, aEnergy = 0, bEnergy = 0;
        for (size_t j = 0; j < count; j += step) {
            const double x = looped[start + j], y = b[first + j];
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
            best = std::max(
                best, ncc(static_cast<size_t>((start + static_cast<long>(L)) % static_cast<long>(L)), 1));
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
    const std::vector<int16_t> heard =
        vyx::testing::ParseWav(std::vector<uint8_t>(wav.begin(), wav.end()), &rate);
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

// The wall-clock time a member printed at the end of its first line that holds marker ("... at T ms");
// 0 without one.
double TimeAtEndOfLine(const std::string& out, const std::string& marker) {
    const size_t line = out.find(marker);
    if (line == std::string::npos) return 0;
    const size_t at = out.rfind(" at ", out.find('\n', line));
    return at == std::string::npos || at < line ? 0 : std::atof(out.c_str() + at + 4);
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
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// How long (ms) after sinceMs m printed text past the first `from` bytes of its output, polling every
// 5 ms for at most limitMs (limitMs or more: not printed in time).
double MsUntilPrinted(const korvane::av::testing::Member& m, const std::string& text, size_t from, double sinceMs,
                      double limitMs) {
    while (m.Output().find(text, from) == std::string::npos && NowWallMs() - sinceMs < limitMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return NowWallMs() - sinceMs;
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
        m_ok =
            bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(m_listen, 8) == 0;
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
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(m_listen, 64) != 0 || getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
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
        StartOnPortsOfItsOwn();
        ASSERT_TRUE(server->Ready()) << server->Log();
        caFile = server->Dir() + "/ca.pem";
        heardByA = server->Dir() + "/a/heard.wav";
        heardByB = server->Dir() + "/b/heard.wav";
        std::filesystem::create_directories(server->Dir() + "/a");
        std::filesystem::create_directories(server->Dir() + "/b");
        const std::vector<std::pair<std::string, std::string>> env = {
            {"VYX_APP_HOST", "127.0.0.1:" + std::to_string(server->appPort)}, {"VYX_CA_FILE", caFile}};
        const auto args = [&](const char* uin, const char* name, const std::string& heard) {
            std::vector<std::string> line = {VYX_CLI_BIN,    "--uin",    uin,         "--name", name,
                                             "--room",       "fault",    "--seconds", "90",     "--speak",
                                             VYX_SPEECH_WAV, "--record", heard};
            if (quiet) line.push_back("--quiet");
            return line;
        };
        b = korvane::av::testing::SpawnMember(args("1002", "B", heardByB), server->Dir() + "/b", env);
        a = korvane::av::testing::SpawnMember(args("1001", "A", heardByA), server->Dir() + "/a", env);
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
    // A server's arguments that take the first server's ports and certificate authority.
    std::vector<std::string> SamePorts() const {
        std::vector<std::string> args = {"--app-port",      std::to_string(server->appPort),
                                         "--room-tcp-port", std::to_string(server->roomTcp),
                                         "--room-udp-port", std::to_string(server->roomUdp),
                                         "--asr-port",      std::to_string(server->asrPort),
                                         "--ca-file",       caFile};
        args.insert(args.end(), transportArgs.begin(), transportArgs.end());
        return args;
    }
    // Starts the first server on four ports below the range the system hands out to sockets that
    // ask for any port: a port of that range, free while the server is away, may be taken meanwhile
    // by any socket on the machine (a member's, a test's beside this one) and held for the rest of
    // its call. Ports another test took first make the server say it cannot listen: another four.
    void StartOnPortsOfItsOwn() {
        int ephemeralLow = 32768, ephemeralHigh = 60999;
        std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeralLow >> ephemeralHigh;
        std::mt19937 pick(std::random_device{}());
        std::uniform_int_distribution<int> base(10000, std::max(10001, ephemeralLow - 4) - 1);
        for (int attempt = 0;; ++attempt) {
            const int port = base(pick);
            std::vector<std::string> args = {
                "--app-port",      std::to_string(port),     "--room-tcp-port", std::to_string(port + 1),
                "--room-udp-port", std::to_string(port + 2), "--asr-port",      std::to_string(port + 3)};
            args.insert(args.end(), transportArgs.begin(), transportArgs.end());
            server = std::make_unique<vyx::server::testing::VyxServerProcess>(VYX_SERVER_BIN, args);
            if (server->Ready() || server->Log().find("cannot ") == std::string::npos || attempt == 20)
                return;
            std::printf("ports %d-%d taken, trying others: %s", port, port + 3, server->Log().c_str());
        }
    }
    // Starts a server on the first server's ports. Another test's server may have taken them while
    // this one was away (it picks at random too): the start is tried again while the server says it
    // cannot listen or serve, for up to 10 s.
    void RestartOnTheSamePorts() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            restarted = std::make_unique<vyx::server::testing::VyxServerProcess>(VYX_SERVER_BIN, SamePorts());
            if (restarted->Ready() || restarted->Log().find("cannot ") == std::string::npos ||
                std::chrono::steady_clock::now() >= end)
                return;
            std::printf("restart refused, tried again: %s", restarted->Log().c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    void ExpectBothHearTheOtherAtTheEnd(int tailS) {
        const double byB = HeardAtTheEnd(heardByB, tailS), byA = HeardAtTheEnd(heardByA, tailS);
        std::printf("correlation at the end: A to B %.3f, B to A %.3f\n", byB, byA);
        EXPECT_GT(byB, 0.5) << outB;
        EXPECT_GT(byA, 0.5) << outA;
    }

    std::vector<std::string> transportArgs;  // the backend's room transport order (its default when empty)
    bool quiet = true;                       // the members print no figure lines
    std::unique_ptr<vyx::server::testing::VyxServerProcess> server, restarted;
    // The servers made here point VYX_CA_FILE at their own files; the other tests keep theirs.
    const vyx::testing::ScopedEnv restoreCaFile{"VYX_CA_FILE"};
    std::string caFile, heardByA, heardByB, outA, outB;
    korvane::av::testing::Member a, b;
};

TEST_F(ServerFaultTest, KilledServerRestartedOnTheSamePortsTheMembersEnterAgainAndHearEachOther) {
    ASSERT_TRUE(server->Signal(SIGKILL));
    server->WaitExit(10000);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    RestartOnTheSamePorts();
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

// The same with the members' lines of figures, as a user watching the outage sees them.
class ServerOutageOutputTest : public ServerFaultTest {
protected:
    ServerOutageOutputTest() { quiet = false; }
};

// While the server is away a member says what its SDK reports as it happens (the connection being
// made again, the room lost, the enter again) and prints no figures of the connection that is gone;
// once back, its figure lines come at most one a second, never a burst making up for the seconds its
// enter waited.
TEST_F(ServerOutageOutputTest, AMemberShowsTheOutageAsItHappensAndItsFiguresOnlyWhileFresh) {
    // A's output read every 50 ms: the most figure lines that appeared between two reads beyond one
    // for each whole second between them (a loaded machine may hold the reader up).
    std::atomic<bool> watching{true};
    std::atomic<long> excess{0};
    std::thread watcher([&] {
        const auto count = [&] {
            const std::string out = a.Output();
            long lines = 0;
            for (size_t at = out.find("[A] state "); at != std::string::npos;
                 at = out.find("[A] state ", at + 1))
                ++lines;
            return lines;
        };
        long seen = count();
        auto last = std::chrono::steady_clock::now();
        while (watching) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const long lines = count();
            const auto now = std::chrono::steady_clock::now();
            const long allowed = 1 + std::chrono::duration_cast<std::chrono::seconds>(now - last).count();
            excess = std::max(excess.load(), lines - seen - allowed);
            seen = lines;
            last = now;
        }
    });
    // A failed assertion below leaves the test at once: the watcher is stopped on the way out.
    struct Joined {
        std::atomic<bool>& watching;
        std::thread& watcher;
        ~Joined() {
            watching = false;
            if (watcher.joinable()) watcher.join();
        }
    } joined{watching, watcher};
    ASSERT_TRUE(server->Signal(SIGKILL));
    server->WaitExit(10000);
    ASSERT_TRUE(WaitForText(a, "[A] reconnecting:", 40)) << a.Output();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    RestartOnTheSamePorts();
    ASSERT_TRUE(restarted->Ready()) << restarted->Log();
    ASSERT_TRUE(WaitForText(a, "[A] back in the room at", 60)) << a.Output();
    ASSERT_TRUE(WaitForText(a, "[A] joined: 1002", 30)) << a.Output();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    watching = false;
    watcher.join();
    TalkAndLeave(0);

    EXPECT_LE(excess.load(), 0) << outA;
    // From the connection's loss to the enter that brought A back, no line of figures.
    const size_t lostAt = outA.find("[A] reconnecting:");
    const size_t backAt = outA.find("[A] back in the room at");
    ASSERT_LT(lostAt, backAt) << outA;
    EXPECT_EQ(outA.substr(lostAt, backAt - lostAt).find("[A] state "), std::string::npos) << outA;
    EXPECT_NE(outA.substr(lostAt, backAt - lostAt).find("[A] room lost:"), std::string::npos) << outA;
    EXPECT_NE(outA.find("[A] entering again in "), std::string::npos) << outA;
    EXPECT_NE(outA.find("[A] state in-room", backAt), std::string::npos) << "figures again once back\n"
                                                                         << outA;
}

// The members' room connection is on TCP, where the lying server answers.
class LyingRoomServerTest : public ServerFaultTest {
protected:
    LyingRoomServerTest() { transportArgs = {"--room-transport", "tcp"}; }
};

TEST_F(LyingRoomServerTest, ALyingRoomServerEndsInRoomLostAndAGoodServerIsEnteredAgain) {
    ASSERT_TRUE(server->Signal(SIGKILL));
    server->WaitExit(10000);
    {
        HostileRoomServer liar(server->roomTcp);
        ASSERT_TRUE(liar.Ok());
        ASSERT_TRUE(WaitForText(a, "[A] room lost:", 60)) << a.Output();
        ASSERT_TRUE(WaitForText(b, "[B] room lost:", 60)) << b.Output();
        EXPECT_GT(liar.Connections(), 0) << "the members tried the lying server";
    }
    RestartOnTheSamePorts();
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

// A room server that goes away while two members talk: killed with their connection on TCP, whose
// close each member sees at once, or stopped with their connection on UDP, which tells them nothing.
struct OutageCase {
    const char* name;
    const char* transport;  // the backend's room transport order
    bool killed;            // killed and started again on its ports after kKilledDownS; else stopped
                            // until both members have reported the outage, then continued
    double reportFromMs;    // the earliest and latest a member may report the outage (ms after it)
    double reportByMs;
};

void PrintTo(const OutageCase& c, std::ostream* os) {
    *os << c.name;
}

class ServerOutageTest : public ServerFaultTest, public ::testing::WithParamInterface<OutageCase> {
protected:
    ServerOutageTest() { transportArgs = {"--room-transport", GetParam().transport}; }
    static constexpr int kKilledDownS = 8;
};

// Each member's SDK reports that the connection is being made again (event 11) when its breakup
// rule says so: a closed connection at once; a silent one at the first hello after 30 s without a
// decoded packet (hellos every 2 s), so 30 to 32 s after the server stopped, and a busy machine's
// lateness on top. Once the server is back the member hears of the return (the connection made
// again, event 12, or the room lost and entered again) and the call goes on.
TEST_P(ServerOutageTest, TheOutageIsReportedWhenTheBreakupRuleSaysAndTheReturnToo) {
    const OutageCase& c = GetParam();
    const double faultAt = NowWallMs();
    ASSERT_TRUE(server->Signal(c.killed ? SIGKILL : SIGSTOP));
    if (c.killed) server->WaitExit(10000);
    for (auto [m, name] : {std::pair{&a, "A"}, std::pair{&b, "B"}}) {
        const std::string line = std::string("[") + name + "] reconnecting:";
        ASSERT_TRUE(WaitForText(*m, line, static_cast<int>(c.reportByMs / 1000) + 10)) << m->Output();
        const std::string out = m->Output();
        const double reportedAt = TimeAtEndOfLine(out, line);
        std::printf("%s told of the outage after %.0f ms\n", name, reportedAt - faultAt);
        EXPECT_GE(reportedAt - faultAt, c.reportFromMs) << out;
        EXPECT_LT(reportedAt - faultAt, c.reportByMs) << out;
    }
    if (c.killed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(
            std::max<long>(0, std::lround(faultAt + kKilledDownS * 1000 - NowWallMs()))));
        RestartOnTheSamePorts();
        ASSERT_TRUE(restarted->Ready()) << restarted->Log();
    } else {
        ASSERT_TRUE(server->Signal(SIGCONT));
    }
    const size_t outageA = a.Output().size(), outageB = b.Output().size();
    const auto returned = [&](const korvane::av::testing::Member& m, size_t from, const char* name) {
        const std::string out = m.Output();
        return out.find(std::string("[") + name + "] reconnected:", from) != std::string::npos ||
               out.find(std::string("[") + name + "] back in the room at", from) != std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (!(returned(a, outageA, "A") && returned(b, outageB, "B")) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(returned(a, outageA, "A")) << a.Output();
    EXPECT_TRUE(returned(b, outageB, "B")) << b.Output();
    TalkAndLeave(12);
    ExpectBothHearTheOtherAtTheEnd(6);
    for (const std::string& dir : {server->Dir() + "/a", server->Dir() + "/b"})
        EXPECT_EQ(SdkLogLines(dir, "AV_ASSERT_NO_MESSAGE"), "") << dir;
}

INSTANTIATE_TEST_SUITE_P(RoomTransports, ServerOutageTest,
                         ::testing::Values(OutageCase{"tcp_killed", "tcp", true, 0, 5000},
                                           OutageCase{"udp_stopped", "udp", false, 30000, 40000}),
                         [](const ::testing::TestParamInfo<OutageCase>& info) { return info.param.name; });

class TwoMembersTest : public ::testing::Test {
protected:
    // The backend the members meet on.
    virtual vyx::server::testing::VyxServerProcess& Server() { return useBackend ? *useBackend : server; }
    std::string MakeDir(const std::string& name) {
        const std::string dir = Server().Dir() + "/" + name;
        std::filesystem::create_directories(dir);
        return dir;
    }
    // The samples of a recording; its rate in *rate.
    static std::vector<int16_t> HeardSamples(const std::string& path, int* rate) {
        const std::string wav = ReadFile(path);
        return vyx::testing::ParseWav(std::vector<uint8_t>(wav.begin(), wav.end()), rate);
    }
    // B's recording of a call with A's microphone start and B's speaker start (wall-clock ms, 0 where
    // a member did not print it).
    struct RecordingOfB {
        double micA = 0, earB = 0;
        int rate = 0;
        std::vector<int16_t> samples;
    };
    RecordingOfB RecordedByB() const {
        RecordingOfB r;
        r.micA = StartTime(outA, "microphone started at ");
        r.earB = StartTime(outB, "speaker started at ");
        r.samples = HeardSamples(heardByB, &r.rate);
        return r;
    }
    // The median delay of the seconds that matched the speech at minCorrelation or more; 0 when none did.
    static double MedianMatchedDelayMs(const std::vector<Peak>& seconds, double minCorrelation) {
        std::vector<double> delays;
        for (const Peak& p : seconds)
            if (p.correlation >= minCorrelation) delays.push_back(p.delayMs);
        if (delays.empty()) return 0;
        std::sort(delays.begin(), delays.end());
        return delays[delays.size() / 2];
    }
    // Runs B and A in room, both recording and A speaking, B too unless it only listens (as the
    // listening member of the demo run does); A leaves first. A's data folder gets injury when given;
    // A's command line gets extraA, and A stays secondsA (B four seconds longer).
    // B speaks the speech backwards: each member's echo canceller then never sees its own speech
    // come back from the other, as it would with one file spoken by both.
    void Run(const std::string& room, const std::string& injury, bool bSpeaks = true,
             const std::vector<std::string>& extraA = {}, int secondsA = 10) {
        ASSERT_NE(Server().appPort, 0) << Server().Log();
        const std::string dirA = MakeDir(room + "-a"), dirB = MakeDir(room + "-b");
        if (!injury.empty()) std::ofstream(dirA + "/injury_config.xml") << injury;
        heardByA = dirA + "/heard.wav";
        heardByB = dirB + "/heard.wav";
        // B stays four seconds longer than A, so that A's departure reaches it on a loaded machine; A
        // stays long enough for four quality periods.
        std::vector<std::string> argsB = {VYX_CLI_BIN, "--uin",     "1002",
                                          "--name",    "B",         "--room",
                                          room,        "--seconds", std::to_string(secondsA + 4)};
        const std::string speechB = dirB + "/speech.wav";
        int rate = 0;
        const std::vector<int16_t> forward = Speech(&rate);
        ASSERT_TRUE(vyx::testing::WriteWav(speechB, rate, 1, Backward(forward)));
        if (bSpeaks) argsB.insert(argsB.end(), {"--speak", speechB});
        argsB.insert(argsB.end(), {"--record", heardByB});
        auto b = Spawn(argsB, dirB, Server());
        std::vector<std::string> argsA = {VYX_CLI_BIN,
                                          "--uin",
                                          "1001",
                                          "--name",
                                          "A",
                                          "--room",
                                          room,
                                          "--seconds",
                                          std::to_string(secondsA),
                                          "--speak",
                                          VYX_SPEECH_WAV,
                                          "--record",
                                          heardByA};
        argsA.insert(argsA.end(), extraA.begin(), extraA.end());
        auto a = Spawn(argsA, dirA, Server());
        EXPECT_EQ(a.Wait(), 0) << a.Output();
        EXPECT_EQ(b.Wait(), 0) << b.Output();
        outA = ReadFile(a.out);
        outB = ReadFile(b.out);
        logDirA = dirA;
        logDirB = dirB;
    }
    // The correlation of what listener recorded (its output listenerOut, file heardPath) with what
    // speaker said (its output speakerOut).
    // Only what was played from fromMs on counts when given; then the delay searched reaches from -2 s
    // to 3 s, since a paused member's devices stop for the pause and its recording or microphone
    // signal no longer lines up with the wall clock by about that second.
    Peak ExpectHeard(const char* what, const std::string& speakerOut, const std::string& listenerOut,
                     const std::string& heardPath, double minCorrelation = 0.5, double fromMs = 0) {
        SCOPED_TRACE(what);
        const double speakerStart = StartTime(listenerOut, "speaker started at ");
        EXPECT_GT(speakerStart, 0) << listenerOut;
        return ExpectHeardFrom(what, speakerOut, heardPath, speakerStart, minCorrelation, fromMs);
    }
    // As ExpectHeard, for a recording whose first sample was taken at speakerStart (wall-clock ms).
    Peak ExpectHeardFrom(const char* what, const std::string& speakerOut, const std::string& heardPath,
                         double speakerStart, double minCorrelation, double fromMs = 0) {
        const double micStart = StartTime(speakerOut, "microphone started at ");
        EXPECT_GT(micStart, 0) << speakerOut;
        return ExpectSignalHeard(what, Speech(), micStart, heardPath, speakerStart, minCorrelation, fromMs);
    }
    static std::vector<int16_t> Backward(const std::vector<int16_t>& x) { return {x.rbegin(), x.rend()}; }
    // The speech file's samples; its rate in *rate.
    static std::vector<int16_t> Speech(int* rate = nullptr) {
        const std::string speech = ReadFile(VYX_SPEECH_WAV);
        int speechRate = 0;
        std::vector<int16_t> spoken =
            vyx::testing::ParseWav(std::vector<uint8_t>(speech.begin(), speech.end()), &speechRate);
        if (rate != nullptr) *rate = speechRate;
        return spoken;
    }
    // How spoken (at the speech file's rate, looping from micStart) shows in the recording heardPath
    // whose first sample was taken at speakerStart; both wall-clock ms.
    Peak ExpectSignalHeard(const char* what, const std::vector<int16_t>& spoken, double micStart,
                           const std::string& heardPath, double speakerStart, double minCorrelation,
                           double fromMs = 0, double toMs = 0) {
        int rate = 0, speechRate = 0;
        const std::string wav = ReadFile(heardPath);
        const std::vector<int16_t> heard =
            vyx::testing::ParseWav(std::vector<uint8_t>(wav.begin(), wav.end()), &rate);
        Speech(&speechRate);
        EXPECT_GT(speechRate, 0);
        EXPECT_GT(heard.size(), static_cast<size_t>(rate) * 2) << heardPath;
        if (micStart <= 0 || speakerStart <= 0 || speechRate <= 0) return {};
        Peak peak = fromMs > 0 ? Correlate(spoken, speechRate, micStart, heard, rate, speakerStart, fromMs,
                                           -2000, 3000, toMs)
                               : Correlate(spoken, speechRate, micStart, heard, rate, speakerStart);
        peak.silentShare = SilentShare(heard, rate);
        // The delay is the mouth-to-ear time: from the speaker's microphone to the listener's ear.
        std::printf(
            "%s: correlation peak %.3f at a delay of %.1f ms; speech level %.1f dB; %.1f %% of speech "
            "blocks silent\n",
            what, peak.correlation, peak.delayMs, peak.levelDb, 100 * peak.silentShare);
        if (minCorrelation > 0) EXPECT_GT(peak.correlation, minCorrelation) << heardPath;
        return peak;
    }
    // Both in the room, seeing and hearing each other (from fromMs on, when given); what B heard of A.
    Peak ExpectBothHeard(const std::string& what, double fromMs = 0) {
        EXPECT_NE(outB.find("[B] entered room: 0"), std::string::npos) << outB;
        EXPECT_NE(outA.find("[A] speaker on: 0, microphone on: 0"), std::string::npos) << outA;
        EXPECT_TRUE(Printed(outA, "[A] joined:", "1002")) << "A sees B\n" << outA;
        EXPECT_TRUE(Printed(outB, "[B] joined:", "1001")) << "B sees A\n" << outB;
        EXPECT_TRUE(Printed(outB, "[B] left:", "1001")) << "A's departure reaches B\n" << outB;
        const Peak toB = ExpectHeard((what + ", A to B").c_str(), outA, outB, heardByB, 0.5, fromMs);
        SCOPED_TRACE(what + ", B to A");
        ExpectSignalHeard((what + ", B to A").c_str(), Backward(Speech()),
                          StartTime(outB, "microphone started at "), heardByA,
                          StartTime(outA, "speaker started at "), 0.5, fromMs);
        return toB;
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

    // The room on TCP, as these calls and their loss figures were measured (the default path, UDP, is
    // what the calls over the private network take).
    static inline vyx::server::testing::VyxServerProcess server{
        VYX_SERVER_BIN, {"--test-endpoints", "--room-transport", "tcp"}};
    std::string outA, outB, heardByA, heardByB, logDirA, logDirB;
    vyx::server::testing::VyxServerProcess* useBackend = nullptr;  // another backend than the usual one
};

// Beside its enter, a member makes its background exchanges. One member enters a room on a backend of
// its own and stays a few seconds; the backend logs each exchange as it serves it. The room server
// takes the member's enter, and each background exchange of the member (its client configuration,
// its role configuration, its log service request) is served.
TEST(BackgroundExchangesTest, AMemberInARoomMakesEachOfThem) {
    // The backend made here points VYX_CA_FILE at its own file; the other tests keep theirs.
    const vyx::testing::ScopedEnv restoreCaFile("VYX_CA_FILE");
    vyx::server::testing::VyxServerProcess backend(VYX_SERVER_BIN, {"--test-endpoints"});
    ASSERT_NE(backend.appPort, 0) << backend.Log();
    const std::string dir = backend.Dir() + "/a";
    std::filesystem::create_directories(dir);
    auto a = Spawn({VYX_CLI_BIN, "--uin", "1001", "--name", "A", "--room", "first", "--seconds", "4"}, dir,
                   backend);
    EXPECT_EQ(a.Wait(), 0) << a.Output();
    EXPECT_NE(a.Output().find("[A] entered room: 0"), std::string::npos) << a.Output();
    const std::string log = backend.Log();
    EXPECT_NE(log.find("member 1001: enter 0x109"), std::string::npos) << log;
    for (const char* background : {"sso: client configuration for \"1001\"",
                                   "config: role configuration document", "log service: POST /log"})
        EXPECT_NE(log.find(background), std::string::npos) << background << ": never served\n" << log;
}

TEST_F(TwoMembersTest, EachHearsTheOther) {
    Run("clean", "");
    ExpectBothHeard("no loss");
    // Nothing is lost: the quality figures and the room's report say so.
    ExpectReceivedWhole(outA, "A");
    ExpectReceivedWhole(outB, "B");
    ExpectEndOfRoomReports(0, 0);
    // The engine ran the call in the format the whole-engine benchmark measures it in.
    const vyx::testing::CallFormat traced = vyx::testing::CallFormatInLog(SdkLogLines(logDirA, ""));
    EXPECT_EQ(traced, vyx::testing::kServedCallFormat) << vyx::testing::Describe(traced);
}

TEST_F(TwoMembersTest, SpeechIsHeardWhileAFifthOfAsPacketsAreDropped) {
    Run("lossy", kFifthOfAsPacketsDropped);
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
    ExpectReceivedWhole(outA, "A");
    ExpectEndOfRoomReports(1200, 3000);
    // Each member's node report carries all eight retransmission histograms.
    const std::string log = server.Log();
    for (const std::string id : {"1001", "1002"})
        EXPECT_GE(SumAfter(log, "node report from \"" + id + "\"", "retransmission histograms "), 8) << log;
}

// The audio events a client printed about member id ("[B] audio on: 1001 at T ms"): wall-clock ms and
// whether the audio came on, in the order printed.
std::vector<std::pair<double, bool>> AudioEvents(const std::string& out, const std::string& name,
                                                 const std::string& id) {
    std::vector<std::pair<double, bool>> events;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        for (const bool on : {true, false}) {
            const std::string prefix = "[" + name + "] audio " + (on ? "on:" : "off:");
            if (line.rfind(prefix, 0) != 0 || (line + " ").find(" " + id + " ") == std::string::npos)
                continue;
            const size_t at = line.find(" at ");
            if (at != std::string::npos) events.emplace_back(std::atof(line.c_str() + at + 4), on);
        }
    }
    return events;
}

// A switches its microphone off eight seconds into the call and keeps it off. The room tells B's
// application that A's audio came on and then went off for good, and tells A that it takes A's audio
// while A's microphone is on and no longer after the switch. Both members' reports count the
// direction by that state: periods of A's sending and B's receiving carry audio while A's microphone
// is on, and the periods after the switch read idle.
TEST_F(TwoMembersTest, AMicrophoneSwitchedOffCountsIdleForTheRestOfTheCall) {
    Run("mic-off", "", false, {"--mic-off-at", "8"}, 18);
    const double offAt = StartTime(outA, "[A] microphone off: 0 at ");
    ASSERT_GT(offAt, 0) << outA;
    for (const auto& [out, name] : {std::pair{&outB, "B"}, std::pair{&outA, "A"}}) {
        SCOPED_TRACE(name);
        const auto events = AudioEvents(*out, name, "1001");
        ASSERT_FALSE(events.empty()) << *out;
        EXPECT_TRUE(events.front().second && events.front().first < offAt) << "on while A speaks\n" << *out;
        EXPECT_FALSE(events.back().second) << "off at the end\n" << *out;
        EXPECT_GT(events.back().first, offAt) << *out;
        for (const auto& [at, on] : events)
            if (at > offAt) EXPECT_FALSE(on) << "on again at " << at << "\n" << *out;
    }
    const std::string log = server.Log();
    EXPECT_NE(log.find("member 1001: audio off"), std::string::npos) << log;
    EXPECT_NE(log.find("member 1002: push 0x19 state of 1001"), std::string::npos) << log;

    const std::string a = EndOfRoomReport("1001"), b = EndOfRoomReport("1002");
    ASSERT_FALSE(a.empty()) << log;
    ASSERT_FALSE(b.empty()) << log;
    // A is in the room for nine periods, the last four or five of them after the switch has reached
    // the room (the room hears of it with A's next hello, and A of the room's answer a period later):
    // A's sending and B's receiving carry audio above 10 kbit/s in some period and read idle (the
    // last bucket) in at least a third of them.
    for (const auto& [report, key] : {std::pair{&a, "sendbr"}, std::pair{&b, "recvbr"}}) {
        SCOPED_TRACE(*report);
        const std::vector<long> shares = Shares(*report, key);
        std::printf("%s %s=%s\n", Field(*report, "tinyid").c_str(), key, Field(*report, key).c_str());
        ASSERT_EQ(shares.size(), 8u) << key;
        EXPECT_GT(shares[2] + shares[3] + shares[4] + shares[5], 0) << key;
        EXPECT_GE(shares[7] * 3, Sum(shares)) << key << ": the periods after the switch are idle";
    }
}

// Backends started on first use, each with its own folder and certificate.
vyx::server::testing::VyxServerProcess& Backend(const std::vector<std::string>& args) {
    static std::map<std::vector<std::string>, std::unique_ptr<vyx::server::testing::VyxServerProcess>>
        started;
    auto& slot = started[args];
    if (!slot) slot = std::make_unique<vyx::server::testing::VyxServerProcess>(VYX_SERVER_BIN, args);
    return *slot;
}

// Members on a backend that switches their reliable-UDP transport on right behind the enter reply.
class TransportCallTest : public TwoMembersTest, public ::testing::WithParamInterface<const char*> {
protected:
    vyx::server::testing::VyxServerProcess& Server() override {
        return Backend({"--udt", "--room-transport", GetParam()});
    }
    // Each member acknowledged the server's transport choice (its first push) and sent media over
    // the transport.
    void ExpectTransportOpened() {
        const std::string log = Server().Log();
        for (const std::string member : {"1001", "1002"}) {
            SCOPED_TRACE(member);
            EXPECT_NE(log.find("member " + member + ": acknowledgement 0x11C of push 1"), std::string::npos)
                << log;
            EXPECT_NE(log.find("member " + member + ": transport packets arriving"), std::string::npos)
                << log;
            EXPECT_EQ(log.find("member " + member + ": push 1 never acknowledged"), std::string::npos) << log;
        }
    }
};

// The transport opens on both members and carries the call, each hearing the other; the server's push
// sets the receiver's voice-call timeline, so the call plays about as late as a plain one.
TEST_P(TransportCallTest, MembersOpenTheTransportAndEachPlaysTheOther) {
    Run(std::string("udt-") + GetParam(), "");
    ExpectTransportOpened();
    EXPECT_TRUE(Printed(outA, "[A] joined:", "1002")) << outA;
    EXPECT_TRUE(Printed(outB, "[B] joined:", "1001")) << outB;
    const std::string what = std::string("transport over ") + GetParam();
    // The receiver's built-in streaming timeline would add more than a second.
    EXPECT_LT(ExpectHeard((what + ", A to B").c_str(), outA, outB, heardByB, 0.5).delayMs, 900);
    EXPECT_LT(ExpectSignalHeard((what + ", B to A").c_str(), Backward(Speech()),
                                StartTime(outB, "microphone started at "), heardByA,
                                StartTime(outA, "speaker started at "), 0.5)
                  .delayMs,
              900);
}

INSTANTIATE_TEST_SUITE_P(RoomTransports, TransportCallTest, ::testing::Values("tcp", "udp"));

// Waits up to 20 s for the backend's log to show A (1001) entering room; whether it did.
bool WaitForAsEnter(vyx::server::testing::VyxServerProcess& backend, const std::string& room) {
    const std::string aEnters = "member 1001: enter 0x109 room ";
    const auto entered = [&] {
        const std::string log = backend.Log();
        for (size_t at = log.find(aEnters); at != std::string::npos; at = log.find(aEnters, at + 1))
            if (log.substr(at, log.find('\n', at) - at).find("\"" + room + "\"") != std::string::npos) return true;
        return false;
    };
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!entered()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Members whose tickets are bearer credentials: whoever holds A's ticket can ask to enter as A.
class ReplayedTicketCallTest : public TransportCallTest {};

// Fifty enters with A's ticket, sent at once on new connections of A's transport while A talks, take
// nothing from A: B hears A after the burst as well as in an undisturbed call (0.95-0.97 here).
TEST_P(ReplayedTicketCallTest, ABurstOfEntersWithATalkingMembersTicketLeavesItHeard) {
    const std::string room = std::string("replayed-") + GetParam();
    const bool tcp = std::string(GetParam()) == "tcp";
    std::atomic<double> burstAtMs{0};
    std::atomic<int> seated{0};
    // (The backend starts here, before the replayer looks at it.)
    vyx::server::testing::VyxServerProcess& backend = Server();
    std::thread replayer([&] {
        if (!WaitForAsEnter(backend, room)) return;
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const uint32_t appId = 1400000001;
        const auto ticket = vyx::cli::MakeTicket("1001", room, static_cast<uint32_t>(std::time(nullptr)) + 600,
                                                 vyx::settings::AppKey(), appId);
        const auto answer = vyx::cli::AskToEnter(backend.appPort, appId, "1001", 1001, room, ticket);
        korvane::im::groupvideo::access::GroupVideoBodyReq enter;
        enter.mutable_msg_create_room_and_in_req()->set_uint32_room_type(0);
        std::vector<std::unique_ptr<vyx::server::testing::RoomClient>> replays;
        burstAtMs = NowWallMs();
        for (int i = 0; i < 50; ++i) {
            replays.push_back(std::make_unique<vyx::server::testing::RoomClient>(
                tcp, tcp ? backend.roomTcp : backend.roomUdp, 1001, answer.signature));
            replays.back()->SendPb(0x109, enter.SerializeAsString());
        }
        for (auto& replay : replays) {
            auto reply = vyx::server::testing::RoomClient::DecodePb(replay->Wait(0x10A, 3000));
            if (reply && reply->nResult == 0) ++seated;
        }
    });
    Run(room, "");
    replayer.join();
    ASSERT_GT(burstAtMs.load(), 0) << "A never entered";
    EXPECT_EQ(seated, 0);
    const std::string what = std::string("A to B after a burst of replayed enters over ") + GetParam();
    const Peak heard = ExpectSignalHeard(what.c_str(), Speech(), StartTime(outA, "microphone started at "),
                                         heardByB, StartTime(outB, "speaker started at "), 0.85, burstAtMs + 500);
    // An undisturbed call leaves 9-13 % of the speech blocks silent here; a seat lost for a while, more.
    EXPECT_LT(heard.silentShare, 0.2);
}

INSTANTIATE_TEST_SUITE_P(RoomTransports, ReplayedTicketCallTest, ::testing::Values("tcp", "udp"));

// The losses (percent) and received rates (kbit/s) a member printed on its once-a-second lines while
// one other member or more was in the room.
struct ReceivedFigures {
    std::vector<double> losses;
    std::vector<double> kbps;
};
ReceivedFigures ReceivedWithOthersPresent(const std::string& out, const std::string& name) {
    ReceivedFigures figures;
    std::istringstream lines(out);
    const std::string prefix = "[" + name + "] state in-room members ";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) != 0 || std::atoi(line.c_str() + prefix.size()) < 1) continue;
        if (const size_t at = line.find(" lost "); at != std::string::npos)
            figures.losses.push_back(std::atof(line.c_str() + at + 6));
        if (const size_t at = line.find(" received "); at != std::string::npos && std::isdigit(line[at + 10]))
            figures.kbps.push_back(std::atof(line.c_str() + at + 10));
    }
    return figures;
}

double Mean(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) sum += v;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// Members on the backend's default path (UDP first).
class FloodingMemberCallTest : public TwoMembersTest {
protected:
    vyx::server::testing::VyxServerProcess& Server() override { return Backend({}); }
};

// A third member enters with its own ticket and floods the room under its own id while A and B talk:
// a thousand datagrams a second of a kilobyte each (beside its hellos), half of them saying they carry
// audio, its sequence claiming every other packet lost.
// What the server relays of it is bounded by what its role's voice can need, and claims nothing
// lost: B hears A as well as in the same call without it (correlation within 0.05) and its loss
// figure stays within 2 points of the path's own, none on loopback.
TEST_F(FloodingMemberCallTest, AMemberFloodingUnderItsOwnIdCostsItsListenerNothing) {
    Run("flood-free", "");
    const Peak free = ExpectHeard("A to B without a flooding member", outA, outB, heardByB, 0.5);
    const ReceivedFigures freeFigures = ReceivedWithOthersPresent(outB, "B");

    const std::string room = "flooded";
    vyx::server::testing::VyxServerProcess& backend = Server();
    std::atomic<bool> stop{false};
    std::atomic<long> flooded{0};
    std::thread flooder([&] {
        if (!WaitForAsEnter(backend, room)) return;
        const uint32_t appId = 1400000001;
        const auto ticket = vyx::cli::MakeTicket("1003", room, static_cast<uint32_t>(std::time(nullptr)) + 600,
                                                 vyx::settings::AppKey(), appId);
        const auto answer = vyx::cli::AskToEnter(backend.appPort, appId, "1003", 1003, room, ticket);
        vyx::server::testing::RoomClient c(false, backend.roomUdp, 1003, answer.signature);
        if (c.Enter(0, 10, 200) != 0) return;
        // Every other datagram says it carries audio.
        const std::vector<uint8_t> junk(1000, 0x2A), audio = vyx::server::testing::VoiceBytes(1000, 0x2A);
        // Otherwise it behaves as a member on loopback: a hello every 2 s, with its round trip.
        korvane::im::groupvideo::access::GroupVideoBodyReq hello;
        hello.mutable_msg_lost_data_upload_req()->set_uint32_time_begin(1);
        hello.mutable_msg_lost_data_upload_req()->set_uint32_rtt(1);
        uint32_t seq = 1;
        for (auto next = std::chrono::steady_clock::now(); !stop; next += std::chrono::milliseconds(1)) {
            std::this_thread::sleep_until(next);
            if (seq % 4000 == 1) c.SendPb(0x115, hello.SerializeAsString());
            c.SendStream(seq, seq % 4 == 1 ? audio : junk);
            seq += 2;
            ++flooded;
        }
    });
    Run(room, "");
    stop = true;
    flooder.join();
    ASSERT_GT(flooded.load(), 5000) << "the flooder never got into the room\n" << backend.Log();
    const Peak flood = ExpectHeard("A to B beside a flooding member", outA, outB, heardByB, 0.5);
    const ReceivedFigures floodFigures = ReceivedWithOthersPresent(outB, "B");
    ASSERT_FALSE(floodFigures.losses.empty()) << outB;
    std::printf("B hears A at %.3f beside the flood of %ld datagrams, %.3f without; B's loss %.1f %% beside it, "
                "%.1f %% without; B receives %.0f kbit/s beside it, %.0f without\n",
                flood.correlation, flooded.load(), free.correlation, Mean(floodFigures.losses),
                Mean(freeFigures.losses), Mean(floodFigures.kbps), Mean(freeFigures.kbps));
    EXPECT_GE(flood.correlation, free.correlation - 0.05);
    EXPECT_LE(Mean(floodFigures.losses), 2.0) << outB;
    EXPECT_LE(Mean(freeFigures.losses), 2.0) << outB;
}

// The error-level lines and assertion lines of the SDK logs under a member's data folder, without
// those that report the machine's own timing (a capture callback that came late on a loaded machine).
std::string ErrorLines(const std::string& dir) {
    std::string found;
    std::istringstream lines(SdkLogLines(dir, "|E|") + SdkLogLines(dir, "AV_ASSERT"));
    for (std::string line; std::getline(lines, line);)
        if (line.find("NotifyBuffer interval") == std::string::npos) found += line + "\n";
    return found;
}

// When an SDK log line was written, in ms within its month ("MM/DD hh:mm:ss.mmm|..."); -1 for a line
// without that head.
long LogLineMs(const std::string& line) {
    unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    int end = 0;
    if (std::sscanf(line.c_str(), "%2u/%2u %2u:%2u:%2u.%3u|%n", &month, &day, &hour, &minute, &second, &ms,
                    &end) != 6 ||
        end == 0)
        return -1;
    return ((static_cast<long>(day) * 24 + hour) * 60 + minute) * 60000L + second * 1000L + ms;
}

// The SDK log lines under a member's data folder written in the second up to each of the lines of
// found (those lines included), file by file: what led the member to them.
std::string LinesLeadingTo(const std::string& dir, const std::string& found) {
    std::vector<long> ends;
    std::istringstream wanted(found);
    for (std::string line; std::getline(wanted, line);)
        if (const long at = LogLineMs(line); at >= 0) ends.push_back(at);
    std::string out;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ignored)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".wav") continue;
        std::string lines;
        std::istringstream in(ReadFile(entry.path().string()));
        for (std::string line; std::getline(in, line);) {
            const long at = LogLineMs(line);
            if (std::any_of(ends.begin(), ends.end(),
                            [at](long end) { return at >= end - 1000 && at <= end; }))
                lines += line + "\n";
        }
        if (!lines.empty()) out += "--- " + entry.path().string() + "\n" + lines;
    }
    return out;
}

// A clean call on the backend's arguments: plainly, redirected to the room's servers after each
// member's third hello, and over the reliable transport.
struct QuietCall {
    const char* name;
    std::vector<std::string> args;
};
void PrintTo(const QuietCall& call, std::ostream* out) {
    *out << call.name;
}
class QuietCallTest : public TwoMembersTest, public ::testing::WithParamInterface<QuietCall> {
protected:
    vyx::server::testing::VyxServerProcess& Server() override { return Backend(GetParam().args); }
};

// A healthy call leaves no error line and no assertion in either member's log: enters, redirects,
// the transport's statistics and the exit's clean-up are no failures. A member repeated by the
// server's join after a redirect is not shown joining twice.
TEST_P(QuietCallTest, NeitherMemberLogsAnErrorOrAnAssertion) {
    const std::string room = std::string("quiet-") + GetParam().name;
    Run(room, "");
    EXPECT_TRUE(Printed(outA, "[A] joined:", "1002")) << outA;
    EXPECT_TRUE(Printed(outB, "[B] joined:", "1001")) << outB;
    EXPECT_EQ(SumAfter(outB, "[B] joined:", "joined:"), 1001) << "announced once\n" << outB;
    for (const std::string who : {"a", "b"}) {
        const std::string dir = Server().Dir() + "/" + room + "-" + who;
        const std::string errors = ErrorLines(dir);
        EXPECT_EQ(errors, "") << dir << "\n" << LinesLeadingTo(dir, errors);
    }
    if (GetParam().args.empty()) return;
    const std::string log = Server().Log();
    if (GetParam().args[0] == "--redirect-after-hellos")
        EXPECT_NE(log.find("push 0x31F address redirect"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Backends, QuietCallTest,
                         ::testing::Values(QuietCall{"plain", {}},
                                           QuietCall{"redirect", {"--redirect-after-hellos", "3"}},
                                           QuietCall{"transport", {"--udt", "--room-transport", "udp"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The share of 20 ms blocks of the recording heardPath that are silent while the speaker's signal
// (the speech file looping from micStart, heard delayMs later) is loud for 120 ms on either side: what
// the call lost of the speech, leaving out the speech's own pauses and the edges of its words, where a
// playout delay that moved during the call (delayMs is where it ended) would count the pause next to
// a word as lost. Only blocks from a second after the first loud one of the recording to the last
// loud one count: the members' arrival and departure, and the call's first second, in which the
// devices start and the playout settles (on a loaded machine a gap of 80-100 ms fell there in calls
// with and without the transport alike). With toMs > 0 only the blocks played from fromMs to toMs
// (wall clock) count, so a call whose playout delay moved can be measured in spans, each against
// its own delay. A silent block played within one of heldUp's spans (wall clock) is counted apart,
// as left out: the listener ran out of the speech the speaker's machine held up (CaptureHoldUps).
struct SpokenBlocks {
    size_t spoken = 0;   // blocks heard while the speaker's signal was loud
    size_t silent = 0;   // of which near silence, leaving out those below
    size_t leftOut = 0;  // near silence, played where the speaker's capture was held up
};
struct HeldUp {
    double fromMs = 0, toMs = 0;  // wall clock
};
SpokenBlocks CountSilentWhileSpoken(const std::vector<int16_t>& spoken, int spokenRate, double micStart,
                                    const std::string& heardPath, double speakerStart, double delayMs,
                                    double fromMs = 0, double toMs = 0,
                                    const std::vector<HeldUp>& heldUp = {}) {
    const std::string wav = ReadFile(heardPath);
    int heardRate = 0;
    const std::vector<int16_t> heard =
        vyx::testing::ParseWav(std::vector<uint8_t>(wav.begin(), wav.end()), &heardRate);
    const std::vector<double> said = BlockLevels(spoken, spokenRate), got = BlockLevels(heard, heardRate);
    SpokenBlocks blocks;
    if (said.empty() || got.empty()) return blocks;
    const double loudest = *std::max_element(said.begin(), said.end());
    size_t first = got.size(), last = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] > 300) {
            first = std::min(first, i);
            last = i;
        }
    }
    for (size_t k = first + 50; k <= last && k < got.size(); ++k) {
        const double playedMs = speakerStart + 20.0 * static_cast<double>(k);
        if (toMs > 0 && (playedMs < fromMs || playedMs >= toMs)) continue;
        const long at = std::lround((playedMs - delayMs - micStart) / 20.0);
        if (at < 6) continue;
        bool loud = true;
        for (long d = -6; d <= 6 && loud; ++d)
            loud = said[static_cast<size_t>(at + d) % said.size()] > 0.1 * loudest;
        if (!loud) continue;
        ++blocks.spoken;
        if (got[k] >= 30) continue;
        const bool held = std::any_of(heldUp.begin(), heldUp.end(), [playedMs](const HeldUp& span) {
            return playedMs >= span.fromMs && playedMs < span.toMs;
        });
        ++(held ? blocks.leftOut : blocks.silent);
    }
    return blocks;
}
// When a member's machine held its capture up: the spans of wall-clock time whose speech reached the
// member's encoder late, read from the lines its SDK log (in dataDir) writes when the capture thread
// hands on a frame more than 80 ms after the one before ("NotifyBuffer interval: <ms>", written as the
// late frame has gone on). The speech of such a span went out as a burst once the capture caught up;
// a listener whose buffer and concealment cannot bridge that long plays silence until the burst
// comes, as it would for a talker whose computer stalled, and the way the audio crossed the network
// has no part in it. Each span reaches 40 ms past both ends, for the frame's own length and the
// device's block.
std::vector<HeldUp> CaptureHoldUps(const std::string& dataDir) {
    std::vector<HeldUp> spans;
    const std::string marker = "NotifyBuffer interval: ";
    std::istringstream lines(SdkLogLines(dataDir, marker));
    const std::time_t nowSeconds = std::time(nullptr);
    std::tm now{};
    localtime_r(&nowSeconds, &now);
    for (std::string line; std::getline(lines, line);) {
        // The log's lines begin with their local time, "MM/DD HH:MM:SS.mmm"; the console's copies do not.
        int month = 0, day = 0, hour = 0, minute = 0, second = 0, milli = 0;
        if (std::sscanf(line.c_str(), "%2d/%2d %2d:%2d:%2d.%3d", &month, &day, &hour, &minute, &second,
                        &milli) != 6)
            continue;
        std::tm at{};
        at.tm_year = month - 1 > now.tm_mon ? now.tm_year - 1 : now.tm_year;
        at.tm_mon = month - 1;
        at.tm_mday = day;
        at.tm_hour = hour;
        at.tm_min = minute;
        at.tm_sec = second;
        at.tm_isdst = -1;
        const double loggedMs = 1000.0 * static_cast<double>(std::mktime(&at)) + milli;
        const double intervalMs = std::atof(line.c_str() + line.find(marker) + marker.size());
        spans.push_back({loggedMs - intervalMs - 40, loggedMs + 40});
    }
    return spans;
}
// How a listener heard a speaker over the wall-clock span [fromMs, toMs), in thirds: each third's
// correlation peak (delays from -1 s, as the members' clocks drift apart on a starved machine, to
// 2 s), the best of them, and the speaker's loud blocks the listener heard silent, each third
// counted against that third's own delay. The playout delay moves during a call (the jitter buffer
// starts over after a stall with more held, and grows as it learns how late re-sent packets
// come), and a pause next to a word measured against another third's delay would count as lost
// speech.
struct HeardInThirds {
    Peak best;
    Peak thirds[3];
    SpokenBlocks blocks;
    // The delay heard over the last two thirds (ms): the part of the call the SDK's own estimate is
    // taken from.
    double LaterDelayMs() const { return (thirds[1].delayMs + thirds[2].delayMs) / 2; }
    double SilentShare() const {
        return blocks.spoken != 0 ? static_cast<double>(blocks.silent) / static_cast<double>(blocks.spoken)
                                  : 1;
    }
};
HeardInThirds HearInThirds(const std::string& what, const std::vector<int16_t>& spoken, int spokenRate,
                           double micStart, const std::string& heardPath, double speakerStart, double fromMs,
                           double toMs, const std::vector<HeldUp>& heldUp = {}) {
    const std::string wav = ReadFile(heardPath);
    int heardRate = 0;
    const std::vector<int16_t> heard =
        vyx::testing::ParseWav(std::vector<uint8_t>(wav.begin(), wav.end()), &heardRate);
    HeardInThirds result;
    for (int third = 0; third < 3; ++third) {
        const double begin = fromMs + (toMs - fromMs) * third / 3,
                     end = fromMs + (toMs - fromMs) * (third + 1) / 3;
        const Peak peak =
            Correlate(spoken, spokenRate, micStart, heard, heardRate, speakerStart, begin, -1000, 2000, end);
        const SpokenBlocks blocks = CountSilentWhileSpoken(spoken, spokenRate, micStart, heardPath,
                                                           speakerStart, peak.delayMs, begin, end, heldUp);
        std::printf(
            "%s, third %d: correlation peak %.3f at a delay of %.1f ms; %zu of %zu spoken blocks silent\n",
            what.c_str(), third + 1, peak.correlation, peak.delayMs, blocks.silent, blocks.spoken);
        if (blocks.leftOut != 0)
            std::printf("%s, third %d: %zu more silent, said while the talker's capture was held up\n",
                        what.c_str(), third + 1, blocks.leftOut);
        if (peak.correlation > result.best.correlation) result.best = peak;
        result.thirds[third] = peak;
        result.blocks.spoken += blocks.spoken;
        result.blocks.silent += blocks.silent;
        result.blocks.leftOut += blocks.leftOut;
    }
    return result;
}

// How A's speech (at spokenRate, looping from micStart) shows in each half second of a recording (at
// recordedRate) whose first sample was taken at firstMs, from fromMs on (wall clock): the best normalised
// cross-correlation over delays of -2 s to 3 s (as for a paused call: the time A's client prints for
// its microphone's start and the new speaker's own start each stray from the wall clock under load). On a
// loaded machine the jitter buffer re-times a call several times within some seconds, each time moving the
// speech by a pitch period or more, which spoils the match of a whole second on any device; the half seconds
// between such moments still show the speech. The delays are searched at 2 kHz, where a voice has most of its
// energy, and the five best are refined at 8 kHz.
// WindowPeaks takes windows of windowMs each (up to toMs when given), HalfSecondPeaks half seconds.
std::vector<Peak> WindowPeaks(const std::vector<int16_t>& spoken, int spokenRate, double micStart,
                              const std::vector<int16_t>& recorded, int recordedRate, double firstMs,
                              double fromMs, int windowMs, double toMs = 0) {
    constexpr int kRate = 8000;
    constexpr long kCoarse = 4;  // 8 kHz samples to one 2 kHz sample
    const size_t kWindow = static_cast<size_t>(kRate) * static_cast<size_t>(windowMs) / 1000;
    constexpr long kMinDelay = -2 * kRate, kMaxDelay = 3 * kRate;
    const std::vector<int16_t> a = vyx::testing::ResampleSinc(spoken, spokenRate, kRate);
    const std::vector<int16_t> b = vyx::testing::ResampleSinc(recorded, recordedRate, kRate);
    const std::vector<int16_t> coarseA = vyx::testing::ResampleSinc(spoken, spokenRate, kRate / kCoarse);
    const std::vector<int16_t> coarseB = vyx::testing::ResampleSinc(recorded, recordedRate, kRate / kCoarse);
    std::vector<Peak> peaks;
    if (a.empty() || coarseA.empty()) return peaks;
    // The normalised correlation of n samples of the looping x from xFirst with y from yFirst.
    auto correlation = [](const std::vector<int16_t>& x, long xFirst, const std::vector<int16_t>& y,
                          size_t yFirst, size_t n) {
        double dot = 0, xEnergy = 0, yEnergy = 0;
        for (size_t j = 0; j < n; ++j) {
            const double u = x[static_cast<size_t>(xFirst + static_cast<long>(j)) % x.size()];
            const double v = y[yFirst + j];
            dot += u * v;
            xEnergy += u * u;
            yEnergy += v * v;
        }
        return xEnergy > 0 && yEnergy > 0 ? dot / std::sqrt(xEnergy * yEnergy) : 0.0;
    };
    // Windowed-sinc taps that take A's value a fraction of a sample (in eighths, either side) after a
    // sample; A is band-limited below 4 kHz by its resampling.
    constexpr long kFractionTaps = 16;  // on each side
    std::vector<std::pair<double, std::vector<double>>> fractions;
    for (int eighth = -4; eighth <= 4; ++eighth) {
        if (eighth == 0) continue;
        const double fraction = eighth / 8.0;
        std::vector<double> taps;
        for (long k = -kFractionTaps; k <= kFractionTaps; ++k) {
            const double x = static_cast<double>(k) - fraction;
            const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * x / (kFractionTaps + 1));
            taps.push_back(window * (x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x)));
        }
        fractions.push_back({fraction, std::move(taps)});
    }
    // The normalised correlation of n samples of the looping A, taken through taps from aFirst, with B
    // from bFirst.
    auto fractionalCorrelation = [&](long aFirst, const std::vector<double>& taps, size_t bFirst, size_t n) {
        double dot = 0, xEnergy = 0, yEnergy = 0;
        for (size_t j = 0; j < n; ++j) {
            double u = 0;
            const long at = aFirst + static_cast<long>(j) - kFractionTaps;
            for (size_t t = 0; t < taps.size(); ++t)
                u += taps[t] * a[static_cast<size_t>(at + static_cast<long>(t)) % a.size()];
            const double v = b[bFirst + j];
            dot += u * v;
            xEnergy += u * u;
            yEnergy += v * v;
        }
        return xEnergy > 0 && yEnergy > 0 ? dot / std::sqrt(xEnergy * yEnergy) : 0.0;
    };
    for (size_t first = kWindow;
         first + kWindow <= b.size() && first / kCoarse + kWindow / kCoarse <= coarseB.size();
         first += kWindow) {
        const double playedMs = firstMs + 1000.0 * static_cast<double>(first) / kRate;
        if (playedMs < fromMs) continue;
        if (toMs > 0 && playedMs + windowMs > toMs) break;
        // B's sample `first` was played at playedMs; A's sample i was captured at micStart + i / rate.
        const long offset = std::lround((playedMs - micStart) * kRate / 1000.0);
        std::vector<std::pair<double, long>> coarse;  // correlation, delay in 8 kHz samples
        for (long d = kMinDelay; d <= kMaxDelay && offset - d >= 0; d += kCoarse)
            coarse.push_back(
                {correlation(coarseA, (offset - d) / kCoarse, coarseB, first / kCoarse, kWindow / kCoarse),
                 d});
        const size_t tried = std::min<size_t>(5, coarse.size());
        std::partial_sort(coarse.begin(), coarse.begin() + static_cast<long>(tried), coarse.end(),
                          std::greater<>());
        Peak best;
        long bestDelay = 0;  // 8 kHz samples
        for (size_t k = 0; k < tried; ++k) {
            for (long d = coarse[k].second - kCoarse; d <= coarse[k].second + kCoarse; ++d) {
                if (d < kMinDelay || offset - d < 0) continue;
                const double c = correlation(a, offset - d, b, first, kWindow);
                if (c > best.correlation) {
                    best.correlation = c;
                    best.delayMs = 1000.0 * static_cast<double>(d) / kRate;
                    bestDelay = d;
                }
            }
        }
        // The best whole-sample delay leaves A's and B's 8 kHz grids up to half a sample apart (the
        // same fraction in every window of a call), which costs a window of speech up to some 0.08 of
        // its correlation: the delay is refined in eighths of a sample, A interpolated in between.
        if (best.correlation > 0 && offset - bestDelay - kFractionTaps >= 0) {
            for (const auto& [fraction, taps] : fractions) {
                const double c = fractionalCorrelation(offset - bestDelay, taps, first, kWindow);
                if (c > best.correlation) {
                    best.correlation = c;
                    best.delayMs = 1000.0 * (static_cast<double>(bestDelay) - fraction) / kRate;
                }
            }
        }
        best.playedMs = playedMs;
        peaks.push_back(best);
    }
    return peaks;
}

std::vector<Peak> HalfSecondPeaks(const std::vector<int16_t>& spoken, int spokenRate, double micStart,
                                  const std::vector<int16_t>& recorded, int recordedRate, double firstMs,
                                  double fromMs) {
    return WindowPeaks(spoken, spokenRate, micStart, recorded, recordedRate, firstMs, fromMs, 500);
}

bool ByCorrelation(const Peak& x, const Peak& y) {
    return x.correlation < y.correlation;
}

// " correlation@delay" for each peak.
std::string PeakList(const std::vector<Peak>& peaks) {
    std::string text;
    char item[32];
    for (const Peak& p : peaks) {
        std::snprintf(item, sizeof(item), " %.2f@%.0fms", p.correlation, p.delayMs);
        text += item;
    }
    return text;
}

// Over UDP the transport brings back what went missing: with a fifth of A's packets dropped on their
// way to the server, A's transport sends again what the server did not acknowledge (the backend sees
// those packets fill the gaps late), so B receives almost all of A's packets (its loss figure, at
// least halved), loses no more of A's speech than in the same call without the transport, and each
// member hears the other.
TEST_F(TwoMembersTest, TransportRefillsAFifthOfAsPacketsDroppedOverUdp) {
    // B's mean received loss (%) once A's audio arrives.
    auto meanLoss = [](const std::string& out) {
        std::vector<double> losses = LossesWithTheOtherPresent(out, "B");
        losses.erase(losses.begin(),
                     std::find_if(losses.begin(), losses.end(), [](double l) { return l > 0; }));
        double mean = 0;
        for (double loss : losses) mean += loss / static_cast<double>(losses.size());
        return mean;
    };
    Run("plain-lossy", kFifthOfAsPacketsDropped);
    // What B's recording lost of A's speech, from a second after both speak to two seconds before A's
    // departure.
    auto silentWhileSpoken = [&](const char* what) {
        int rate = 0;
        const std::vector<int16_t> spoken = Speech(&rate);
        const double micA = StartTime(outA, "microphone started at ");
        const double from = std::max(micA, StartTime(outB, "microphone started at ")) + 1000;
        return HearInThirds(what, spoken, rate, micA, heardByB, StartTime(outB, "speaker started at "), from,
                            micA + 8000)
            .SilentShare();
    };
    const Peak plain =
        ExpectHeard("without the transport, 20 % random drop, A to B", outA, outB, heardByB, 0);
    const double plainLoss = meanLoss(outB);
    const double plainSilent = silentWhileSpoken("without the transport, A to B");

    auto& backend = Backend({"--udt", "--room-transport", "udp"});
    useBackend = &backend;
    Run("udt-lossy", kFifthOfAsPacketsDropped);
    EXPECT_TRUE(Printed(outA, "[A] joined:", "1002")) << outA;
    EXPECT_TRUE(Printed(outB, "[B] joined:", "1001")) << outB;
    const Peak udt = ExpectHeard("transport, 20 % random drop, A to B", outA, outB, heardByB);
    ExpectSignalHeard("transport, 20 % random drop, B to A", Backward(Speech()),
                      StartTime(outB, "microphone started at "), heardByA,
                      StartTime(outA, "speaker started at "), 0.5);
    const double udtLoss = meanLoss(outB);
    const double udtSilent = silentWhileSpoken("transport, A to B");
    const std::string log = backend.Log();
    const long late = SumAfter(log, "member 1001: transport packets", "late ");
    const long asked = SumAfter(log, "member 1002: transport packets", "asked again ");
    const long resent = SumAfter(log, "member 1002: transport packets", "re-sent ");
    std::printf(
        "A's transport filled %ld gaps late; B asked again for %ld packets, the backend re-sent %ld; "
        "B's received loss %.1f %% with the transport, %.1f %% without; silent blocks %.1f %% with, "
        "%.1f %% without (of those where A spoke: %.1f %% with, %.1f %% without)\n",
        late, asked, resent, udtLoss, plainLoss, 100 * udt.silentShare, 100 * plain.silentShare,
        100 * udtSilent, 100 * plainSilent);
    EXPECT_GT(late, 0) << log;
    EXPECT_LT(udt.delayMs, 900);
    EXPECT_GE(plainLoss, 12.0) << outB;
    EXPECT_LT(udtLoss, plainLoss / 2) << outB;
    // The engine's concealment fills single lost packets: at this drop neither call measures many
    // silent blocks where A spoke, so the transport is held to leaving no more of them. Two and a half
    // blocks in a hundred are allowed for the measure itself: the playout delay grows while the
    // jitter buffer learns how late the re-sent packets come, also within a third of the call, so a
    // few blocks aligned at their third's delay can fall off a word.
    EXPECT_LE(udtSilent, plainSilent + 0.025);

    // The same drop on B's side, between the server and B: B's loss requests bring the packets back
    // from the server's copies. The drop starts two seconds after the first packet B receives (its
    // enter answer): a drop into B can take every answer to B's enter over UDP, and B then enters over
    // its second server, TCP, where its transport asks for nothing again (TCP loses nothing).
    // What B heard counts from three seconds after the drop began, and A speaks 16 s: a drop that
    // begins mid-call finds B's jitter buffer holding audio for a loss-free link, and it holds long
    // enough for the re-sent packets (which reach it behind their successors) only once it has seen
    // how late they come; until then the engine conceals the gaps, and while its target grows it
    // stretches its playout (B's delay moved from about 110 to 150-270 ms in a loaded call), which
    // spoils the match of whole seconds: B's playout is matched half second by half second, as
    // HalfSecondPeaks says.
    std::filesystem::create_directories(backend.Dir() + "/udt-lossy-down-b");
    std::ofstream(backend.Dir() + "/udt-lossy-down-b/injury_config.xml") << kFifthIntoBAfterTwoSeconds;
    Run("udt-lossy-down", "", true, {}, 16);
    const double dropBegan = StartTime(outB, "speaker started at ") + 2000;
    const Peak down =
        ExpectHeard("transport, 20 % random drop into B, A to B", outA, outB, heardByB, 0, dropBegan + 3000);
    {
        int rate = 0, heardRate = 0;
        const std::vector<int16_t> spoken = Speech(&rate);
        const std::string wav = ReadFile(heardByB);
        const std::vector<int16_t> heard =
            vyx::testing::ParseWav(std::vector<uint8_t>(wav.begin(), wav.end()), &heardRate);
        const std::vector<Peak> halves =
            HalfSecondPeaks(spoken, rate, StartTime(outA, "microphone started at "), heard, heardRate,
                            StartTime(outB, "speaker started at "), dropBegan + 3000);
        ASSERT_FALSE(halves.empty()) << heardByB;
        const Peak best = *std::max_element(halves.begin(), halves.end(), ByCorrelation);
        std::printf("transport, 20 %% random drop into B, A to B, by half seconds:%s\n",
                    PeakList(halves).c_str());
        EXPECT_GT(best.correlation, 0.5) << heardByB;
    }
    const std::string after = backend.Log().substr(log.size());
    EXPECT_EQ(after.find(": tcp from"), std::string::npos) << "the call ran over UDP\n" << after;
    const long askedDown = SumAfter(after, "member 1002: transport packets", "asked again ");
    const long resentDown = SumAfter(after, "member 1002: transport packets", "re-sent ");
    // B's loss figure over the transport is the loss before retransmission: here it shows the drop.
    std::printf(
        "B asked again for %ld packets, the backend re-sent %ld; B's received loss %.1f %%; silent blocks "
        "%.1f %%\n",
        askedDown, resentDown, meanLoss(outB), 100 * down.silentShare);
    EXPECT_GT(resentDown, 0) << after;
    EXPECT_LE(resentDown, askedDown) << after;
}

// The demo run's pair: B only listens, so its role is the listening one. A's speech reaches it
// with the delay of the interactive setting (the printed delay is the mouth-to-ear time of that
// role), also with a fifth of A's packets lost. The backend answers the role configuration 1.5 s
// late, after both have entered on the built-in document (40 ms packets, a 400 ms jitter minimum
// for the listener): the late document applies to the running call. The bounds leave room for a
// loaded machine; the built-in setting measured 0.28-0.35 s, and 0.47-0.49 s with the loss.
//
// With the loss nothing brings A's packets back: this backend pushes no audio settings, so A sends
// without Reed-Solomon or in-band redundancy and nobody asks for retransmission (as for a member who
// speaks), and B conceals the fifth it misses, some ten packets of each second, wherever they fall.
// How much of a second's speech that costs depends on whether the lost packets carry its loud
// voiced parts: on a loaded machine, 140 seconds of B's playout after its delay had settled (24
// calls) matched A's speech at 0.26 to 0.96, a median of about 0.75, and 18 of them (one in eight) fell
// below 0.5. So one second, or the loudest three of a call (which may come from the first seconds,
// in which B's playout speeds up to leave the built-in 400 ms behind and no single delay fits a
// second; one such second put a call's peak at 361 ms), fall below the bar or out of the bound by
// chance. The lossy call is therefore judged by each second B plays from five seconds after A's
// microphone started (B's playout has drained to the late document's target by then, on a loaded
// machine mostly) until A leaves, and A speaks for 16 s, which gives nine seconds or more: A's speech
// is heard if one of them matches it above 0.5. Beside a loaded suite (five calls at once) one
// second in four missed the bar (36 of 158, the slow drain's seconds among them), and all nine miss
// with a chance of about (1/4)^9, 4e-6, for seconds that fall independently (the worst of 44 calls
// had a best second of 0.72); the delay of the seconds that match (their median) must be that of
// the setting.
TEST_F(TwoMembersTest, AListeningMemberHearsTheSpeaker) {
    useBackend = &Backend({"--config-delay-ms", "1500"});
    const struct {
        const char* room;
        const char* injury;
        const char* what;
        double boundMs;
        int secondsA;
    } cases[] = {
        {"listen", "", "listening member, no loss", 200, 10},
        {"listen-lossy", kFifthOfAsPacketsDropped, "listening member, 20 % random drop", 300, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Run(c.room, c.injury, false, {}, c.secondsA);
        EXPECT_NE(outB.find("[B] speaker on: 0, microphone off: 0"), std::string::npos) << outB;
        for (const char* member : {"-a", "-b"})
            EXPECT_NE(SdkLogLines(Server().Dir() + "/" + c.room + member,
                                  "The role configuration arrived during the room"),
                      "")
                << c.room << member;
        const bool lossy = c.injury[0] != '\0';
        const Peak heard =
            ExpectHeard((std::string(c.what) + ", A to B").c_str(), outA, outB, heardByB, lossy ? 0 : 0.5);
        if (!lossy) {
            EXPECT_GT(heard.delayMs, 0);
            EXPECT_LT(heard.delayMs, c.boundMs);
            continue;
        }
        int rate = 0;
        const std::vector<int16_t> spoken = Speech(&rate);
        const RecordingOfB b = RecordedByB();
        ASSERT_GT(b.micA, 0) << outA;
        ASSERT_GT(b.earB, 0) << outB;
        const std::vector<Peak> seconds =
            WindowPeaks(spoken, rate, b.micA, b.samples, b.rate, b.earB, b.micA + 5000, 1000,
                        b.micA + 1000.0 * c.secondsA - 500);
        std::printf("%s, A to B, by seconds from 5 s after A's microphone started:%s\n", c.what,
                    PeakList(seconds).c_str());
        EXPECT_GE(seconds.size(), 9u) << heardByB;
        const double delayMs = MedianMatchedDelayMs(seconds, 0.5);
        ASSERT_NE(delayMs, 0) << "no second of B's playout matches A's speech at 0.5 or more\n" << heardByB;
        EXPECT_GT(delayMs, 0);
        EXPECT_LT(delayMs, c.boundMs);
    }
}

// A member on speakers: B's microphone hears B's own speaker 60 ms later and 6 dB down, and B's own
// voice (the speech backwards, for its first 4 s) as the near-end talker. A, on virtual devices,
// speaks meanwhile and after. B's microphone carries A's speech loudly; with the echo canceller on (as a call
// has it by default where the devices have no echo control of their own) A hears B's voice, and once
// B is silent what A hears from B holds less than -30 dB of A's own speech; B's voice reaches A within
// half a second of B's microphone. The canceller's alignment moves and far-end figures from B's log
// are printed.
class SpeakerEchoTest : public TwoMembersTest {
protected:
    static constexpr int kEchoDelayMs = 60;
    static constexpr int kVoiceSeconds = 4;
    static constexpr double kMostDelayMs = 500;  // B's voice reaches A within this
    // B's voice: kVoiceSeconds of the speech backwards, at the speech file's rate (*rate).
    static std::vector<int16_t> BVoice(int* rate) {
        const std::vector<int16_t> backward = Backward(Speech(rate));
        std::vector<int16_t> said;
        while (said.size() < static_cast<size_t>(*rate) * kVoiceSeconds)
            said.insert(said.end(), backward.begin(), backward.end());
        said.resize(static_cast<size_t>(*rate) * kVoiceSeconds);
        return said;
    }
    // The checks, once both have left: B's microphone recording micOfB holds its first sample at
    // micStartB (wall-clock ms), and B's voice began at voiceStart; when againStart is given, B spoke
    // again from then on (its voice going on as if it had never stopped), which shows that the silence
    // A heard before was not a call gone dead. outA, outB and heardByA are set.
    void ExpectNoEchoBack(const std::string& dirB, const std::string& micOfB, double micStartB,
                          double voiceStart, double againStart = 0) {
        EXPECT_TRUE(Printed(outA, "[A] joined:", "1002")) << outA;
        // The canceller runs in B's call without being asked for.
        EXPECT_NE(SdkLogLines(dirB, "support aec,On"), "") << "B's echo canceller is on";
        // How the canceller's alignment went (in blocks of 4 ms), and its far end's hand-over.
        std::printf("B's canceller:\n%s%s", SdkLogLines(dirB, "echo delay moved").c_str(),
                    SdkLogLines(dirB, "delay: ").c_str());
        // The echo path works: A's speech is loud on B's microphone (while B's own voice, louder, is
        // silent).
        const double voiceEnd = voiceStart + 1000.0 * kVoiceSeconds;
        const Peak onMic = ExpectSignalHeard("A's speech on B's microphone", Speech(),
                                             StartTime(outA, "microphone started at "), micOfB, micStartB,
                                             0.3, voiceEnd + 200, againStart);
        EXPECT_GT(onMic.levelDb, -20.0);
        // A hears B's voice, and not itself.
        const double heardStart = StartTime(outA, "speaker started at ");
        // A hears B's voice through the canceller (the near-end talker is kept). B's first voice comes
        // while A talks too; how well it passed is printed (under a heavy load, with the capture thread
        // far behind at the start of the call, it measured a correlation of 0.19).
        const Peak heardVoice = ExpectSignalHeard("B's voice heard by A", Backward(Speech()), voiceStart,
                                                  heardByA, heardStart, 0.3);
        // From B's microphone to A's ear: a call half a second late is broken, whatever the load.
        EXPECT_GT(heardVoice.delayMs, 0);
        EXPECT_LT(heardVoice.delayMs, kMostDelayMs) << outB;
        const Peak voice =
            ExpectSignalHeard("B's voice heard by A while A talks", Backward(Speech()), voiceStart, heardByA,
                              heardStart, 0, voiceStart, voiceEnd + 1500);
        // From a second after the end of B's voice has reached A, at the later of the two delays
        // measured: in a starved call the part heard while A talks can be too broken to find (no peak,
        // delay 0), and the stretch then began while B's voice still played, whose chance likeness to
        // A's speech (a correlation of 0.3 at -372 ms) measured as A's own speech at -14 dB.
        const double afterVoice = voiceEnd + std::max({voice.delayMs, heardVoice.delayMs, 0.0}) + 1000.0;
        // A's recording goes on at least two seconds past that (silence there is what a good canceller
        // and the sender's silence detection give).
        const std::string heardWav = ReadFile(heardByA);
        int heardRate = 0;
        const size_t heardCount =
            vyx::testing::ParseWav(std::vector<uint8_t>(heardWav.begin(), heardWav.end()), &heardRate).size();
        ASSERT_GT(heardRate, 0);
        EXPECT_GT(heardStart + 1000.0 * static_cast<double>(heardCount) / heardRate, afterVoice + 2000)
            << outA;
        const Peak back = ExpectSignalHeard("A's speech heard back by A", Speech(),
                                            StartTime(outA, "microphone started at "), heardByA, heardStart,
                                            0, afterVoice, againStart);
        EXPECT_LT(back.levelDb, -30.0) << outB;
        if (againStart > 0)
            ExpectSignalHeard("B's voice heard by A again", Backward(Speech()), voiceStart, heardByA,
                              heardStart, 0.3, againStart);
    }
};

// The echo path of B's virtual devices (the setting VYX_VIRTUAL_ECHO): the microphone hears the
// speaker's blocks on the devices' own clock, so the echo's delay and gain hold to the sample however
// loaded the machine is, as a loudspeaker and a microphone on one sound card's clock do. A says 9 s
// of speech, and B speaks again 10 s after its microphone started: A hears that too, so the stretch
// in between, where A must not hear itself, was a live call. Measured at a load of 6 to 18 (eight cores): A
// heard nothing of itself there (A's speech on B's microphone at -6 to -7 dB, correlation 0.93 to 0.98).
TEST_F(SpeakerEchoTest, AMemberOnSpeakersSendsNoEchoBack) {
    ASSERT_NE(Server().appPort, 0) << Server().Log();
    const std::string dirA = MakeDir("echo-a"), dirB = MakeDir("echo-b");
    heardByA = dirA + "/heard.wav";
    // B's microphone says its voice, stays silent while A alone speaks, and speaks again from 10 s on.
    constexpr int kAgainSeconds = 10;
    int rate = 0;
    const std::vector<int16_t> backward = Backward(Speech(&rate));
    std::vector<int16_t> said(static_cast<size_t>(rate) * 30, 0);
    for (size_t i = 0; i < said.size(); ++i) {
        const size_t second = i / static_cast<size_t>(rate);
        if (second < kVoiceSeconds || (second >= kAgainSeconds && second < kAgainSeconds + kVoiceSeconds))
            said[i] = backward[i % backward.size()];
    }
    const std::string voiceB = dirB + "/voice.wav", micOfB = dirB + "/mic.wav";
    ASSERT_TRUE(vyx::testing::WriteWav(voiceB, rate, 1, said));
    // A says the speech file's first 9 s and then stays silent, so that B's second voice comes
    // without A talking at the same time (the canceller's suppressor holds the near end down while
    // both talk).
    const std::vector<int16_t> forward = Speech(&rate);
    std::vector<int16_t> saidA(forward.begin(), forward.begin() + std::min<size_t>(forward.size(), rate * 9));
    saidA.resize(saidA.size() + static_cast<size_t>(rate) * 30, 0);
    const std::string speechA = dirA + "/speech.wav";
    ASSERT_TRUE(vyx::testing::WriteWav(speechA, rate, 1, saidA));
    auto b = Spawn({VYX_CLI_BIN, "--uin", "1002", "--name", "B", "--room", "echo", "--seconds", "20",
                    "--speak", voiceB, "--record-mic", micOfB},
                   dirB, Server(), {{"VYX_VIRTUAL_ECHO", std::to_string(kEchoDelayMs) + ",-6"}});
    // A stays until B's second voice has ended, whenever each entered.
    auto a = Spawn({VYX_CLI_BIN, "--uin", "1001", "--name", "A", "--room", "echo", "--seconds", "16",
                    "--speak", speechA, "--record", heardByA},
                   dirA, Server());
    EXPECT_EQ(a.Wait(), 0) << a.Output();
    EXPECT_EQ(b.Wait(), 0) << b.Output();
    outA = ReadFile(a.out);
    outB = ReadFile(b.out);
    EXPECT_NE(outB.find("[B] speaker on: 0, microphone on: 0"), std::string::npos) << outB;
    const double micStartB = StartTime(outB, "microphone started at ");
    ASSERT_GT(micStartB, 0) << outB;
    ExpectNoEchoBack(dirB, micOfB, micStartB, micStartB, micStartB + 1000.0 * kAgainSeconds);
}

// The same on a private sound server, B on its client library: an echo line plays the loudspeaker
// sink's monitor into the microphone's sink, each loudspeaker sample's echo at a fixed place on the
// loudspeaker's own sample clock, and B's playback plays on through an underflow, so the echo path
// holds still however late the audio threads run. The line's figures are printed. Measured on eight
// cores beside other work: A heard nothing of itself in 5 runs at a load of 8, in 9 of 10 with six
// busy loops added (one -51.9 dB; the failing one -27.7 dB, B's engine having passed over a far-end
// buffer mid-call, so that its canceller aligned anew) and in 4 pinned to two cores with two busy
// loops. With twelve busy loops B's whole call breaks down (B's engine drops far-end buffers by the
// hundred, and B's voice heard by A falls to correlations of 0.13 to 0.51), so this test needs the
// processors ctest gives it. Pinned with the rest of the suite (four tests at once) to four cores, at
// a load of 12 to 19, A heard itself at -20 to -26 dB in 3 of 8 runs while B's engine passed over
// only three of the far-end buffers its late render thread owed (its canceller moved its alignment
// mid-call). B's engine now passes over every late buffer, and keeps 2 s of far-end buffers, so that
// a capture thread held up until the device's ring is full no longer moves the reference. Pinned to
// two cores with two and with three busy loops (as six and twelve on eight cores), 10 runs each: A
// heard nothing of itself in any at two; at three one run measured -31.8 dB and one failed with
// B's voice seeming to reach A 2 s late. That lateness was the test's own: B's voice was resampled
// after its start had been taken (about a second of a loaded machine), and the echo line's stream
// holds 85 to 280 ms of the loudspeaker's first blocks for the whole call, which the microphone's
// recording does not count. B's voice now starts where the echo sink took it: pinned to two cores
// with three busy loops it reached A 107 to 179 ms later (16 runs), with two 106 to 227 ms (7 runs),
// against 100 to 119 ms on virtual devices beside three.
TEST_F(SpeakerEchoTest, AMemberOnSpeakersSendsNoEchoBackOnTheSoundServer) {
    ASSERT_NE(Server().appPort, 0) << Server().Log();
    vyx::testing::PulseDaemon daemon;
    ASSERT_TRUE(daemon.Started()) << daemon.Error();
    ASSERT_EQ(daemon.Control({"set-default-sink", "vyx_sink"}), 0);
    vyx::testing::EchoLine echo(daemon, "vyx_sink.monitor", kEchoDelayMs, -6.0);
    ASSERT_TRUE(echo.Started()) << echo.Error();
    // B's voice at the line's rate, made before the call (resampling it takes a second of a loaded
    // machine).
    int speechRate = 0;
    const std::vector<int16_t> said = BVoice(&speechRate);
    const std::vector<int16_t> saidAt48k = vyx::testing::ResampleSinc(said, speechRate, 48000);

    const std::string dirA = MakeDir("echo-pulse-a"), dirB = MakeDir("echo-pulse-b");
    heardByA = dirA + "/heard.wav";
    auto b = Spawn({VYX_CLI_BIN, "--uin", "1002", "--name", "B", "--room", "echo-pulse", "--seconds", "14"},
                   dirB, Server(), {{"VYX_AUDIO_BACKEND", "pulse"}});
    auto a = Spawn({VYX_CLI_BIN, "--uin", "1001", "--name", "A", "--room", "echo-pulse", "--seconds", "10",
                    "--speak", VYX_SPEECH_WAV, "--record", heardByA},
                   dirA, Server());
    // B speaks once its microphone is on.
    ASSERT_TRUE(WaitForText(b, "[B] speaker on:", 60)) << b.Output();
    const double handedAt = NowWallMs();
    echo.Say(saidAt48k);
    EXPECT_EQ(a.Wait(), 0) << a.Output();
    EXPECT_EQ(b.Wait(), 0) << b.Output();
    outA = ReadFile(a.out);
    outB = ReadFile(b.out);
    EXPECT_NE(outB.find("[B] speaker on: 0, microphone on: 0"), std::string::npos) << outB;
    // B's voice begins where B's microphone heard its first sample.
    const double voiceStart = echo.TalkerStartMs();
    ASSERT_GT(voiceStart, 0) << "the echo line never took B's voice";

    // How the echo line went: how late the loudspeaker's blocks came at worst, and how often the
    // echo ran dry for a while (the echo's place against the loudspeaker holds through both).
    const vyx::testing::EchoLine::Stats line = echo.GetStats();
    std::printf(
        "echo line: %ld blocks, up to %.1f ms late; %ld underflows, the last %.0f ms after B's voice began; "
        "%ld failures; real-time priority %s; B's microphone heard B's voice %.0f ms after it was handed "
        "to the line, %.0f ms after the place the microphone's recording gives it\n",
        line.blocks, line.latestMs, line.underflows,
        line.lastUnderflowMs > 0 ? line.lastUnderflowMs - voiceStart : 0.0, line.failures,
        line.realtime ? "yes" : "no", voiceStart - handedAt, line.talkerHeldMs);
    EXPECT_GT(line.blocks, 1000);
    EXPECT_EQ(line.failures, 0);
    const std::string micOfB = dirB + "/mic.wav";
    ASSERT_TRUE(echo.WriteMicrophone(micOfB));
    ExpectNoEchoBack(dirB, micOfB, echo.StartMs(), voiceStart);
}

// The first seconds of a call: B waits in the room and A enters talking at once, a voice without
// pauses. Each member starts its devices once per call: a device restarted as the room is entered
// (the default devices selected again, the scene set while the graph still starts its devices) cuts
// what is said then. Five calls, each a case with members of its own. B plays no 20 ms block silent
// from 200 ms after A's voice first reached it through the following three seconds, on virtual
// devices and on the sound server. (The talker's noise suppressor no longer takes a voice heard from
// its first frame for noise; it used to gate the voice's first quiet stretch, 260-280 ms in, and its
// own test holds that.) Measured pinned to two cores with three busy loops and the other device
// kind's five calls running beside: no silent block in any of the ten calls.
class FirstWordTest : public TwoMembersTest, public ::testing::WithParamInterface<int> {
protected:
    // The 20 ms blocks of heard (at rate Hz) below a level of 30 from 200 ms after its first block
    // above 300 through the three seconds after that block; -1 when the recording is too short.
    // Where they are goes to *where (ms after the first loud block).
    static int SilentBlocksAfterTheFirstWord(const std::vector<int16_t>& heard, int rate,
                                             std::string* where) {
        const std::vector<double> rms = BlockLevels(heard, rate);
        const size_t first =
            std::find_if(rms.begin(), rms.end(), [](double r) { return r > 300; }) - rms.begin();
        if (first + 150 > rms.size()) return -1;
        int silent = 0;
        for (size_t i = first + 10; i < first + 150; ++i) {
            if (rms[i] >= 30) continue;
            ++silent;
            *where += " " + std::to_string(20 * (i - first));
        }
        return silent;
    }
    // How many times a member's engine started its playout and its capture, from its SDK log.
    static std::pair<int, int> DeviceStarts(const std::string& dir) {
        const auto lines = [&](const std::string& text) {
            const std::string found = SdkLogLines(dir, text);
            return static_cast<int>(std::count(found.begin(), found.end(), '\n'));
        };
        return {lines("[Target - StartPlayout]"), lines("[Target - StartRecording]")};
    }
    // One call in room: B (on the sound server when pulse is given, else on virtual devices recording
    // what it plays) waits, A enters talking. What B played comes back from heard (a function that
    // reads it once both have left, with its rate); the figures are printed and checked.
    void Call(const std::string& room, const std::vector<std::pair<std::string, std::string>>& envB,
              const std::function<std::vector<int16_t>(const std::string& dirB, int* rate)>& heard) {
        SCOPED_TRACE(room);
        const std::string dirA = MakeDir(room + "-a"), dirB = MakeDir(room + "-b");
        constexpr int kVoiceRate = 16000;
        ASSERT_TRUE(vyx::testing::WriteWav(dirA + "/voice.wav", kVoiceRate, 1,
                                           vyx::testing::SwayingVoice(kVoiceRate, kVoiceRate * 30)));
        auto b = Spawn({VYX_CLI_BIN, "--uin", "1002", "--name", "B", "--room", room, "--seconds", "60",
                        "--record", dirB + "/heard.wav"},
                       dirB, Server(), envB);
        ASSERT_TRUE(WaitForText(b, "[B] speaker on:", 60)) << b.Output();
        auto a = Spawn({VYX_CLI_BIN, "--uin", "1001", "--name", "A", "--room", room, "--seconds", "6",
                        "--speak", dirA + "/voice.wav"},
                       dirA, Server());
        EXPECT_EQ(a.Wait(), 0) << a.Output();
        // B leaves (as on Ctrl-C) a second after A, however late A's call came on a loaded machine.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        kill(b.pid, SIGINT);
        EXPECT_EQ(b.Wait(), 0) << b.Output();
        int rate = 0;
        const std::vector<int16_t> played = heard(dirB, &rate);
        ASSERT_GT(rate, 0);
        std::string where;
        const int silent = SilentBlocksAfterTheFirstWord(played, rate, &where);
        const auto [playA, captureA] = DeviceStarts(dirA);
        const auto [playB, captureB] = DeviceStarts(dirB);
        std::printf(
            "%s: %d silent blocks in B's first three seconds of A (at ms%s); device starts A %d/%d, B %d/%d "
            "(playout/capture)\n",
            room.c_str(), silent, where.c_str(), playA, captureA, playB, captureB);
        // -1: B's recording ended before three seconds of A had been played.
        EXPECT_EQ(silent, 0) << "silent at ms" << where;
        EXPECT_EQ(playA, 1);
        EXPECT_EQ(captureA, 1);
        EXPECT_EQ(playB, 1);
        EXPECT_EQ(captureB, 1);
    }
    static std::vector<int16_t> ReadWav(const std::string& path, int* rate) {
        const std::string wav = ReadFile(path);
        return vyx::testing::ParseWav(std::vector<uint8_t>(wav.begin(), wav.end()), rate);
    }
};

TEST_P(FirstWordTest, EachMemberStartsItsDevicesOnce) {
    ASSERT_NE(Server().appPort, 0) << Server().Log();
    Call("first-word-" + std::to_string(GetParam()), {},
         [](const std::string& dirB, int* rate) { return ReadWav(dirB + "/heard.wav", rate); });
}

// The same with B on a private sound server: what B plays is recorded from the loudspeaker sink's
// monitor, so a pause of B's playback (the sink then plays silence) is heard as the silence it is. B's
// playback starts at its first 20 ms of latency (about 10 ms in the stream, none in the null sink),
// and a B kept off the processors longer than that leaves a silent block. With the processors the case
// claims it is not: in eight runs of the suite (on eight cores, with -j16, and two pinned to two cores
// side by side) none of its 40 calls had one, nor did the 40 calls on virtual devices. Pinned to four
// cores beside three busy loops (the case then has about one processor of the three it claims), one
// call of 20 had two; beside two loops none of 10. Traced on B's side (render callbacks, underflows,
// jitter pulls, log writes) in 55 calls beside three busy loops, the one call with silent blocks (four,
// 1.82 to 1.88 s into the word) had B's audio thread go 31 ms and then 63 ms without running (0.4 and
// 0.2 ms of processor time over those spans) while its network thread took no packet for 108 ms, and
// the sink played on; its render waited on no lock. (With the client library's thread at a real-time
// priority, tried and not kept, renders stayed under 10 ms and it ran dry as often.)
TEST_P(FirstWordTest, EachMemberStartsItsDevicesOnceOnTheSoundServer) {
    ASSERT_NE(Server().appPort, 0) << Server().Log();
    vyx::testing::PulseDaemon daemon;
    ASSERT_TRUE(daemon.Started()) << daemon.Error();
    ASSERT_EQ(daemon.Control({"set-default-sink", "vyx_sink"}), 0);
    const std::string room = "first-word-pulse-" + std::to_string(GetParam());
    const std::string dirMonitor = MakeDir(room + "-monitor");
    auto monitor = korvane::av::testing::SpawnMember(
        {"/usr/bin/parec", "-d", "vyx_sink.monitor", "--raw", "--format=s16le", "--rate=48000",
         "--channels=1", "--latency-msec=20"},
        dirMonitor, {{"PULSE_SERVER", daemon.Server()}});
    Call(room, {{"VYX_AUDIO_BACKEND", "pulse"}, {"PULSE_SERVER", daemon.Server()}},
         [&](const std::string&, int* rate) {
             kill(monitor.pid, SIGTERM);
             monitor.Wait();
             const std::string raw = ReadFile(monitor.out);
             std::vector<int16_t> samples(raw.size() / 2);
             std::memcpy(samples.data(), raw.data(), samples.size() * 2);
             *rate = 48000;
             return samples;
         });
}

INSTANTIATE_TEST_SUITE_P(FiveCalls, FirstWordTest, ::testing::Range(0, 5));

// A talks in utterances, each starting at once at its full level after a pause long enough for A's
// voice detection to end its stream; B only listens. B hears each utterance from its first 20 ms
// block: that block, where B played it (the call's delay, refined per utterance by the whole
// utterance and then by its first 200 ms), is within 6 dB of the block A said. Each utterance is a new stream for B, with a
// new decoder and a new start of its jitter buffer; a first packet dropped there or decoded from a
// coder state B never had made that block silent or 18 dB too loud, and the next ones 3 to 18 dB low.
TEST_F(TwoMembersTest, EachUtteranceIsHeardFromItsFirstBlock) {
    ASSERT_NE(Server().appPort, 0) << Server().Log();
    constexpr int kRate = 16000, kUtterances = 4;
    constexpr size_t kBlock = kRate / 50, kLead = kRate * 2, kSpoken = kRate * 6 / 10,
                     kPause = kRate * 3;
    const std::vector<int16_t> voice = vyx::testing::SwayingVoice(kRate, kSpoken * kUtterances);
    std::vector<int16_t> said(kLead, 0);
    std::vector<size_t> onsets;
    for (int k = 0; k < kUtterances; ++k) {
        onsets.push_back(said.size());
        said.insert(said.end(), voice.begin() + static_cast<long>(k * kSpoken),
                    voice.begin() + static_cast<long>((k + 1) * kSpoken));
        said.insert(said.end(), kPause, 0);
    }
    const std::string dirA = MakeDir("onset-a"), dirB = MakeDir("onset-b");
    ASSERT_TRUE(vyx::testing::WriteWav(dirA + "/voice.wav", kRate, 1, said));
    const int seconds = static_cast<int>(said.size() / kRate) + 1;
    auto b = Spawn({VYX_CLI_BIN, "--uin", "1002", "--name", "B", "--room", "onset", "--seconds",
                    std::to_string(seconds + 30), "--record", dirB + "/heard.wav"},
                   dirB, Server());
    ASSERT_TRUE(WaitForText(b, "[B] speaker on:", 60)) << b.Output();
    auto a = Spawn({VYX_CLI_BIN, "--uin", "1001", "--name", "A", "--room", "onset", "--seconds",
                    std::to_string(seconds), "--speak", dirA + "/voice.wav"},
                   dirA, Server());
    EXPECT_EQ(a.Wait(), 0) << a.Output();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    kill(b.pid, SIGINT);
    EXPECT_EQ(b.Wait(), 0) << b.Output();
    outA = ReadFile(a.out);
    outB = ReadFile(b.out);
    const double micA = StartTime(outA, "microphone started at "), earB = StartTime(outB, "speaker started at ");
    ASSERT_GT(micA, 0) << outA;
    ASSERT_GT(earB, 0) << outB;
    int heardRate = 0;
    const std::vector<int16_t> heard =
        vyx::testing::ResampleSinc(HeardSamples(dirB + "/heard.wav", &heardRate), heardRate, kRate);
    ASSERT_GT(heardRate, 0);
    const Peak call = Correlate(said, kRate, micA, heard, kRate, earB);
    std::printf("the call: correlation peak %.3f at a delay of %.1f ms\n", call.correlation, call.delayMs);
    ASSERT_GT(call.correlation, 0.5) << "B did not hear A";
    const auto level = [](const int16_t* x, size_t n) {
        return 20.0 * std::log10(vyx::testing::Rms(std::span<const int16_t>(x, n)) + 1e-5);
    };
    for (int k = 0; k < kUtterances; ++k) {
        SCOPED_TRACE("utterance " + std::to_string(k));
        // Where the call's delay puts the onset in B's recording, then where the whole utterance
        // matches best within 150 ms of it: an utterance's delay follows the packet length its sender
        // was asked for as it spoke, which moves it up to 60 ms from the call's. The match is the
        // product with what B played, not scaled by B's energy there, which favours a window that
        // starts in the silence before the onset (the voice repeats itself every few ms).
        const double atMs = micA + 1000.0 * static_cast<double>(onsets[k]) / kRate + call.delayMs - earB;
        const long expected = std::lround(atMs * kRate / 1000.0);
        const size_t body = kSpoken, reach = kRate * 15 / 100, head = kRate / 5, near = kRate * 3 / 100;
        ASSERT_GE(expected, static_cast<long>(reach + near));
        ASSERT_LE(static_cast<size_t>(expected) + reach + body, heard.size()) << "B's recording ends early";
        const int16_t* spoken = said.data() + onsets[k];
        long onset = expected;
        double best = -1;
        for (long at = expected - static_cast<long>(reach); at <= expected + static_cast<long>(reach); ++at) {
            double dot = 0;
            for (size_t i = 0; i < body; ++i) dot += double(spoken[i]) * heard[static_cast<size_t>(at) + i];
            if (dot > best) best = dot, onset = at;
        }
        // The whole utterance places it within a few pitch periods. A packet length that changes
        // while it plays makes B's playout re-time the rest of it, by a block or so, and the whole
        // then matches best a block off its start, in a window that starts in the silence before it
        // or one block into it. The utterance's head alone, scaled by both sides' energy (so that
        // neither silence nor a louder block later on is favoured), finds where it starts.
        const long coarse = onset;
        double bestHead = -2;
        for (long at = coarse - static_cast<long>(near); at <= coarse + static_cast<long>(near); ++at) {
            double dot = 0, said2 = 0, heard2 = 0;
            for (size_t i = 0; i < head; ++i) {
                const double x = spoken[i], y = heard[static_cast<size_t>(at) + i];
                dot += x * y, said2 += x * x, heard2 += y * y;
            }
            const double c = dot / std::sqrt(said2 * heard2 + 1);
            if (c > bestHead) bestHead = c, onset = at;
        }
        std::string blocks;
        for (size_t j = 0; j < 6; ++j) {
            char text[48];
            std::snprintf(text, sizeof text, " %.1f/%.1f", level(spoken + j * kBlock, kBlock),
                          level(heard.data() + onset + j * kBlock, kBlock));
            blocks += text;
        }
        std::printf("utterance %d at %+.1f ms from the call's delay (the whole at %+.1f ms; its head matches "
                    "at %.2f); 20 ms blocks said/heard (dB):%s\n",
                    k, 1000.0 * static_cast<double>(onset - expected) / kRate,
                    1000.0 * static_cast<double>(coarse - expected) / kRate, bestHead, blocks.c_str());
        EXPECT_NEAR(level(heard.data() + onset, kBlock), level(spoken, kBlock), 6.0) << blocks;
    }
}

// The room server decides each member's audio bit rate and packet length and pushes them; the
// member's client applies them as given. In a clean call both members climb from the floor to their
// role's step, 30 kbit/s in 20 ms packets, and what each member's encoder runs at (its engine's
// status, once a second) is only ever what was pushed to it, or before the first push the role
// document's floor: never a rate of the client's own.
TEST_F(TwoMembersTest, EachMembersEncoderRunsAtWhatTheBackendPushedAsGiven) {
    Run("pushed-rate", "", true, {}, 16);
    const std::string log = Server().Log();
    for (const auto& [uin, name, out] : {std::tuple{1001, "A", outA}, std::tuple{1002, "B", outB}}) {
        SCOPED_TRACE(name);
        std::set<long> pushedRates = {6000}, pushedSpans = {80};
        std::istringstream pushes(log);
        const std::string pushTo = "member " + std::to_string(uin) + ": push 0x11B audio ";
        bool pushedRole = false;
        for (std::string line; std::getline(pushes, line);) {
            const size_t at = line.find(pushTo);
            long rate = 0, span = 0;
            if (at == std::string::npos ||
                std::sscanf(line.c_str() + at + pushTo.size(), "%ld bit/s in %ld ms", &rate, &span) != 2)
                continue;
            std::printf("%s: pushed %ld bit/s in %ld ms\n", name, rate, span);
            pushedRates.insert(rate);
            pushedSpans.insert(span);
            pushedRole = pushedRole || (rate == 30000 && span == 20);
        }
        EXPECT_TRUE(pushedRole) << "the role's step was never pushed\n" << log;
        std::istringstream lines(out);
        const std::string shownKey = "| encoder ";
        bool ranRole = false;
        int shown = 0;
        for (std::string line; std::getline(lines, line);) {
            const size_t at = line.find(shownKey);
            long rate = 0, span = 0;
            if (line.rfind(std::string("[") + name + "] state", 0) != 0 || at == std::string::npos ||
                std::sscanf(line.c_str() + at + shownKey.size(), "%ld bit/s in %ld ms", &rate, &span) != 2)
                continue;
            ++shown;
            EXPECT_TRUE(pushedRates.count(rate)) << "the encoder ran at " << rate << " bit/s: " << line;
            EXPECT_TRUE(pushedSpans.count(span)) << "the engine packed " << span << " ms: " << line;
            ranRole = ranRole || (rate == 30000 && span == 20);
        }
        EXPECT_GT(shown, 5) << out;
        EXPECT_TRUE(ranRole) << "the encoder never ran at the pushed 30 kbit/s in 20 ms\n" << out;
    }
}

// Every microphone that hears digital silence is said to give no signal (event 22), whether the
// member has switched it on or not: A's is on (it speaks a file of silence), B's stays off (B only
// listens). C also only listens, with a microphone that hears a quiet room's noise floor, as the main
// command's listener does: it is told nothing.
TEST_F(TwoMembersTest, EveryMicrophoneThatHearsSilenceIsReportedWhateverItsSwitch) {
    ASSERT_NE(Server().appPort, 0) << Server().Log();
    const std::string dirA = MakeDir("mic-off-a"), dirB = MakeDir("mic-off-b"), dirC = MakeDir("mic-off-c");
    ASSERT_TRUE(vyx::testing::WriteWav(dirA + "/silence.wav", 16000, 1, std::vector<int16_t>(16000 * 12)));
    auto b = Spawn({VYX_CLI_BIN, "--uin", "1002", "--name", "B", "--room", "mic-off", "--seconds", "12"},
                   dirB, Server());
    auto c = Spawn({VYX_CLI_BIN, "--uin", "1003", "--name", "C", "--room", "mic-off", "--seconds", "12",
                    "--room-noise"},
                   dirC, Server());
    auto a = Spawn({VYX_CLI_BIN, "--uin", "1001", "--name", "A", "--room", "mic-off", "--seconds", "10",
                    "--speak", dirA + "/silence.wav"},
                   dirA, Server());
    EXPECT_EQ(a.Wait(), 0) << a.Output();
    EXPECT_EQ(b.Wait(), 0) << b.Output();
    EXPECT_EQ(c.Wait(), 0) << c.Output();
    outA = ReadFile(a.out);
    outB = ReadFile(b.out);
    const std::string outC = ReadFile(c.out);
    ASSERT_NE(outB.find("[B] speaker on: 0, microphone off: 0"), std::string::npos) << outB;
    ASSERT_NE(outC.find("[C] speaker on: 0, microphone off: 0"), std::string::npos) << outC;
    EXPECT_NE(outA.find("[A] audio issue: 65536"), std::string::npos) << outA;
    EXPECT_NE(outB.find("[B] audio issue: 65536"), std::string::npos) << outB;
    EXPECT_EQ(outC.find("audio issue"), std::string::npos) << outC;
}

// A pauses the context for a second in the middle of the call and resumes it: from then on each
// hears the other again.
TEST_F(TwoMembersTest, EachHearsTheOtherAfterAPauseAndAResume) {
    Run("paused", "", true, {"--pause-at", "2.5"}, 9);
    EXPECT_NE(outA.find("[A] paused: 0"), std::string::npos) << outA;
    const double resumed = StartTime(outA, "[A] resumed: 0 at ");
    ASSERT_GT(resumed, 0) << outA;
    ExpectBothHeard("after the resume", resumed + 500);
}

// The same when A has also recorded a voice message in the middle of the call before the pause: the
// message is recorded and the call's audio goes on both ways. The recorder opens A's microphone a
// second time, at its own rate, while the call's capture runs.
TEST_F(TwoMembersTest, EachHearsTheOtherAfterAVoiceMessageAndAPause) {
    const std::string message = server.Dir() + "/message-a/message.silk";
    Run("message", "", true, {"--message-at", "1.5", "--message", message, "--pause-at", "3.5"}, 10);
    const double asked = StartTime(outA, "[A] voice message started: 0 0 at ");
    EXPECT_GT(asked, 0) << outA;
    EXPECT_NE(outA.find("[A] voice message recorded: 0"), std::string::npos) << outA;
    // The message holds what A said while it was recorded (its recorder starts shortly after it was
    // asked for). The correlation tries seconds after the first, hence the second of silence in front.
    // Measured 0.66 to 0.89 on a loaded machine (the recorder's first second, where a late voice thread
    // can drop a buffer), and 0.05 when the recorder got no speech.
    const std::vector<int16_t> said = DecodeVoiceMessage(message);
    EXPECT_GT(said.size(), 16000u) << "a message of 1.5 s";
    std::vector<int16_t> padded(16000, 0);
    padded.insert(padded.end(), said.begin(), said.end());
    int rate = 0;
    const std::vector<int16_t> spoken = Speech(&rate);
    const Peak inMessage = Correlate(spoken, rate, StartTime(outA, "microphone started at "), padded, 16000,
                                     asked - 1000, 0, -500, 1500);
    std::printf("A's speech in the voice message (%.2f s): correlation peak %.3f at a delay of %.1f ms\n",
                static_cast<double>(said.size()) / 16000, inMessage.correlation, inMessage.delayMs);
    EXPECT_GT(inMessage.correlation, 0.4) << message;
    const double resumed = StartTime(outA, "[A] resumed: 0 at ");
    ASSERT_GT(resumed, 0) << outA;
    ExpectBothHeard("after the voice message and the resume", resumed + 500);
}

// Records a sound-server source (a sink's monitor: what that speaker plays) from a thread, 16-bit
// mono, each 10 ms read stamped with the wall clock, so that after Stop sample i was taken at
// FirstMs() + i / rate. The server hands the recording on in fragments of fragmentMs, and a sink
// whose clients ask for no shorter ones renders in blocks that long; FirstMs() is then late by up to
// a fragment (the same for every sample).
class SourceRecorder {
public:
    SourceRecorder(const std::string& server, const std::string& source, int rate, int fragmentMs = 10)
        : rate_(rate) {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(rate), 1};
        pa_buffer_attr attr;
        attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(rate / 1000 * fragmentMs * 2);
        int error = 0;
        pa_ = pa_simple_new(server.c_str(), "vyx-test", PA_STREAM_RECORD, source.c_str(), "speaker", &spec,
                            nullptr, &attr, &error);
        if (pa_ == nullptr) {
            error_ = pa_strerror(error);
            return;
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~SourceRecorder() {
        Stop();
        if (pa_ != nullptr) pa_simple_free(pa_);
    }
    const std::string& Error() const { return error_; }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    const std::vector<int16_t>& Samples() const { return samples_; }
    double FirstMs() const { return lastMs_ - 1000.0 * static_cast<double>(samples_.size()) / rate_; }

private:
    void Run() {
        std::vector<int16_t> block(static_cast<size_t>(rate_ / 100));
        while (!stop_) {
            int error = 0;
            if (pa_simple_read(pa_, block.data(), block.size() * sizeof(int16_t), &error) < 0) break;
            lastMs_ = NowWallMs();
            samples_.insert(samples_.end(), block.begin(), block.end());
        }
    }
    int rate_;
    pa_simple* pa_ = nullptr;
    std::string error_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<int16_t> samples_;
    double lastMs_ = 0;
};

// The wall-clock ms of the first 50 ms block of pcm (sample 0 at firstMs) whose level is above
// -40 dB of full scale, from fromMs on; 0 when none is.
double FirstSoundMs(const std::vector<int16_t>& pcm, int rate, double firstMs, double fromMs) {
    const size_t block = static_cast<size_t>(rate / 20);
    for (size_t at = 0; at + block <= pcm.size(); at += block) {
        const double ms = firstMs + 1000.0 * static_cast<double>(at) / rate;
        if (ms < fromMs) continue;
        double energy = 0;
        for (size_t i = at; i < at + block; ++i) energy += double(pcm[i]) * pcm[i];
        if (std::sqrt(energy / static_cast<double>(block)) > 328) return ms;
    }
    return 0;
}

// The speaker levels ("level in X out Y") of the state lines in text.
std::vector<int> SpeakerLevels(const std::string& text) {
    std::vector<int> levels;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("| level in ");
        if (at == std::string::npos) continue;
        const size_t out = line.find(" out ", at);
        if (out != std::string::npos) levels.push_back(std::atoi(line.c_str() + out + 5));
    }
    return levels;
}

// B enters on a private sound server while A (on virtual devices) talks without pause. B's speaker
// stream starts on a sink that has been idle (a null sink renders two seconds ahead while no stream
// asks for less) and must be asked for its first block at once: audio that waits for a late first
// pull is all played, faster until it has caught up, which sounds garbled for seconds. Every half
// second of the first ten B plays carries A's voice (cross-correlation) at a delay within 150 ms of
// the call's own, measured over the seconds after them. What B plays is recorded from the speaker
// sink's monitor, in two-second fragments so as not to wake the sink (the recording's clock is off by
// up to that, which the delays compared share).
TEST_F(TwoMembersTest, AMemberEnteringWhileAnotherTalksHearsItAtTheCallsDelayFromTheStart) {
    ASSERT_NE(Server().appPort, 0) << Server().Log();
    vyx::testing::PulseDaemon daemon;
    ASSERT_TRUE(daemon.Started()) << daemon.Error();
    ASSERT_EQ(daemon.Control({"set-default-sink", "vyx_sink"}), 0);
    const std::string dirA = MakeDir("joiner-a"), dirB = MakeDir("joiner-b");
    constexpr int kVoiceRate = 16000;
    const std::vector<int16_t> voice = vyx::testing::SpeechLike(kVoiceRate, kVoiceRate * 40);
    ASSERT_TRUE(vyx::testing::WriteWav(dirA + "/voice.wav", kVoiceRate, 1, voice));
    auto a = Spawn({VYX_CLI_BIN, "--uin", "1001", "--name", "A", "--room", "joiner", "--seconds", "26",
                    "--speak", dirA + "/voice.wav"},
                   dirA, Server());
    ASSERT_TRUE(WaitForText(a, "[A] microphone started at", 60)) << a.Output();
    SourceRecorder speaker(daemon.Server(), "vyx_sink.monitor", kVoiceRate, 2000);
    ASSERT_EQ(speaker.Error(), "");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double entering = NowWallMs();
    auto b = Spawn({VYX_CLI_BIN, "--uin", "1002", "--name", "B", "--room", "joiner", "--seconds", "20"}, dirB,
                   Server(), {{"VYX_AUDIO_BACKEND", "pulse"}});
    EXPECT_EQ(b.Wait(), 0) << b.Output();
    speaker.Stop();
    EXPECT_EQ(a.Wait(), 0) << a.Output();
    outA = ReadFile(a.out);
    outB = ReadFile(b.out);
    const double micStart = StartTime(outA, "microphone started at ");
    ASSERT_GT(micStart, 0) << outA;
    const std::vector<int16_t>& played = speaker.Samples();
    const double heard = FirstSoundMs(played, kVoiceRate, speaker.FirstMs(), entering);
    ASSERT_GT(heard, 0) << "B played nothing";
    const std::vector<Peak> halves =
        WindowPeaks(voice, kVoiceRate, micStart, played, kVoiceRate, speaker.FirstMs(), heard, 500);
    ASSERT_GE(halves.size(), 28u) << "B played too little";
    std::vector<Peak> later(halves.begin() + 20, halves.end());
    std::sort(later.begin(), later.end(), [](const Peak& x, const Peak& y) { return x.delayMs < y.delayMs; });
    const double callDelay = later[later.size() / 2].delayMs;
    std::printf(
        "B began playing %.0f ms after it was started; the call's delay %.1f ms; B's first ten seconds by "
        "halves:%s\n",
        heard - entering, callDelay, PeakList({halves.begin(), halves.begin() + 20}).c_str());
    std::printf("%s", SdkLogLines(dirB, "BufferStatistic:").c_str());
    for (size_t half = 0; half < 20; ++half) {
        const Peak& p = halves[half];
        EXPECT_TRUE(p.correlation > 0.5 && std::abs(p.delayMs - callDelay) <= 150.0)
            << "half second " << half << ": " << p.correlation << " at " << p.delayMs << " ms";
    }
}

// Device changes in the middle of a call, on a private sound server: B is a member on the server's
// client library, A one on virtual devices. B never leaves the room.
class DeviceChangeTest : public TwoMembersTest {};

// B's only speaker is unplugged (its sink unloaded: the server has no speaker at all) while A speaks,
// and five seconds later a new one is plugged in and made the default. B's microphone (a pipe source)
// stays. B's speaker level reads 0 while it has none, and B plays A on the new speaker within a second
// of its coming: the new speaker's monitor carries A's speech (cross-correlation by half seconds, as
// HalfSecondPeaks says why), from the first moment A's speech was due on it (A pauses between
// sentences). B's engine reports the device that went and the new default to its device sink, which
// has the room's session choose the device again; a speaker has no event of its own for the
// application, which sees the change in B's speaker level.
TEST_F(DeviceChangeTest, ASpeakerUnpluggedAndANewOnePluggedInFiveSecondsLaterPlaysTheCallAgain) {
    ASSERT_NE(Server().appPort, 0) << Server().Log();
    vyx::testing::PulseDaemon daemon;
    ASSERT_TRUE(daemon.Started()) << daemon.Error();
    ASSERT_EQ(daemon.Control({"set-default-sink", "vyx_sink"}), 0);
    vyx::testing::PipeMicrophone mic(daemon);
    ASSERT_TRUE(mic.Started()) << mic.Error();
    const std::string dirA = MakeDir("speaker-swap-a"), dirB = MakeDir("speaker-swap-b");
    auto b = Spawn({VYX_CLI_BIN, "--uin", "1002", "--name", "B", "--room", "speaker-swap", "--seconds", "31"},
                   dirB, Server(), {{"VYX_AUDIO_BACKEND", "pulse"}});
    auto a = Spawn({VYX_CLI_BIN, "--uin", "1001", "--name", "A", "--room", "speaker-swap", "--seconds", "27",
                    "--speak", VYX_SPEECH_WAV},
                   dirA, Server());
    ASSERT_TRUE(WaitForText(b, "[B] joined: 1001", 60)) << b.Output();
    // What the first speaker plays, to compare the call before the change with the call after it.
    SourceRecorder before(daemon.Server(), "vyx_sink.monitor", 16000);
    ASSERT_EQ(before.Error(), "");
    std::this_thread::sleep_for(std::chrono::seconds(4));
    before.Stop();
    ASSERT_EQ(daemon.Control({"unload-module", "module-null-sink"}), 0);
    const size_t unplugged = b.Output().size();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const std::string withoutSpeaker = b.Output().substr(unplugged);
    ASSERT_EQ(daemon.Control(
                  {"load-module", "module-null-sink", "sink_name=vyx_speaker2", "rate=48000", "channels=1"}),
              0);
    const double plugged = NowWallMs();
    ASSERT_EQ(daemon.Control({"set-default-sink", "vyx_speaker2"}), 0);
    SourceRecorder speaker(daemon.Server(), "vyx_speaker2.monitor", 16000);
    ASSERT_EQ(speaker.Error(), "");
    std::this_thread::sleep_for(std::chrono::seconds(11));
    speaker.Stop();
    EXPECT_EQ(a.Wait(), 0) << a.Output();
    EXPECT_EQ(b.Wait(), 0) << b.Output();
    outA = ReadFile(a.out);
    outB = ReadFile(b.out);
    EXPECT_EQ(outB.find("room lost"), std::string::npos) << outB;
    EXPECT_NE(outB.find("[B] left room: 0"), std::string::npos) << outB;

    // Without a speaker B's level reads 0 (the first line after the unplug may still show the last
    // second played).
    const std::vector<int> levels = SpeakerLevels(withoutSpeaker);
    ASSERT_GE(levels.size(), 3u) << withoutSpeaker;
    for (size_t i = 1; i < levels.size(); ++i) EXPECT_EQ(levels[i], 0) << withoutSpeaker;

    const std::vector<int16_t>& played = speaker.Samples();
    int rate = 0;
    const std::vector<int16_t> spoken = vyx::testing::ResampleSinc(Speech(&rate), rate, 16000);
    const double micStart = StartTime(outA, "microphone started at ");
    ASSERT_GT(micStart, 0) << outA;
    const double heard = FirstSoundMs(played, 16000, speaker.FirstMs(), plugged);
    ASSERT_GT(heard, 0) << "the new speaker stayed silent";
    // A null sink renders its first two seconds at once when it is made (no client asks for less
    // then), and a stream that joins it plays only after them: the time from the plug to the first
    // sample the new speaker played is the sound server's, not B's.
    const double started = std::max(plugged, speaker.FirstMs());
    const std::vector<Peak> after =
        HalfSecondPeaks(spoken, 16000, micStart, played, 16000, speaker.FirstMs(), started);
    const std::vector<Peak> onOld =
        HalfSecondPeaks(spoken, 16000, micStart, before.Samples(), 16000, before.FirstMs(), 0);
    ASSERT_FALSE(after.empty());
    const Peak peak = *std::max_element(after.begin(), after.end(), ByCorrelation);
    std::printf("Before the change, A's speech on the old speaker by half seconds:%s\n",
                PeakList(onOld).c_str());
    std::printf("After the change, on the new speaker:%s\n", PeakList(after).c_str());
    // What the new speaker would play of A's looping speech at the call's delay: B is late by the time
    // from A's first sound on it to B's, not by a pause in A's speech.
    std::vector<int16_t> due(played.size());
    for (size_t i = 0; i < due.size(); ++i) {
        const double ms =
            speaker.FirstMs() + 1000.0 * static_cast<double>(i) / 16000 - peak.delayMs - micStart;
        const auto at = static_cast<long>(ms * 16);
        due[i] = at < 0 ? 0 : spoken[static_cast<size_t>(at) % spoken.size()];
    }
    const double dueMs = FirstSoundMs(due, 16000, speaker.FirstMs(), started);
    ASSERT_GT(dueMs, 0);
    std::printf(
        "B's new speaker began playing %.0f ms after it came; A's speech was due on it %.0f ms after that "
        "and B played it %.0f ms later; A's speech on it: correlation %.3f at a delay of %.1f ms\n",
        started - plugged, dueMs - started, heard - dueMs, peak.correlation, peak.delayMs);
    EXPECT_LT(heard - dueMs, 1000.0) << SdkLogLines(dirB, "AUGeneric");
    EXPECT_GT(peak.correlation, 0.5) << outB.substr(outB.size() / 2);

    // The engine's device sink heard of both changes.
    EXPECT_NE(SdkLogLines(dirB, "is not alive (probably removed)"), "") << "the speaker went";
    EXPECT_NE(SdkLogLines(dirB, "HandleDefaultOutputDeviceChange -- Default output device changed"), "");
}

// A new microphone is plugged in beside B's old one (which stays, silent) and made the default, and
// says the speech file from then on. A hears it at once: the time from the plug to the first sound A
// plays, less the call's mouth-to-ear delay measured by cross-correlation, is under 300 ms (B's units
// restart on the new microphone; a restarted playback that waited for an idle sink's rendered-ahead
// seconds made it 1.1 to 1.5 s). When every input then goes, B's application hears within a second
// that its microphone gives no signal (event 22).
TEST_F(DeviceChangeTest, ANewDefaultMicrophoneBesideTheOldOneIsHeardAtOnce) {
    ASSERT_NE(Server().appPort, 0) << Server().Log();
    vyx::testing::PulseDaemon daemon;
    ASSERT_TRUE(daemon.Started()) << daemon.Error();
    ASSERT_EQ(daemon.Control({"set-default-sink", "vyx_sink"}), 0);
    vyx::testing::PipeMicrophone oldMic(daemon);
    ASSERT_TRUE(oldMic.Started()) << oldMic.Error();
    const std::string dirA = MakeDir("mic-swap-a"), dirB = MakeDir("mic-swap-b");
    heardByA = dirA + "/heard.wav";
    // B stays until it was told (or the wait for it is over) and is then asked to end: a fixed
    // length ended it before its inputs went when the call's start was slow on a loaded machine.
    auto b = Spawn({VYX_CLI_BIN, "--uin", "1002", "--name", "B", "--room", "mic-swap", "--seconds", "120"},
                   dirB, Server(), {{"VYX_AUDIO_BACKEND", "pulse"}});
    auto a = Spawn({VYX_CLI_BIN, "--uin", "1001", "--name", "A", "--room", "mic-swap", "--seconds", "18",
                    "--record", heardByA},
                   dirA, Server());
    ASSERT_TRUE(WaitForText(a, "[A] joined: 1002", 60)) << a.Output();
    ASSERT_TRUE(WaitForText(b, "[B] speaker on: 0, microphone on: 0", 60)) << b.Output();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    int rate = 0;
    const std::vector<int16_t> speech16k = vyx::testing::ResampleSinc(Speech(&rate), rate, 16000);
    vyx::testing::PipeMicrophone newMic(daemon, 16000, "vyx_mic2");
    const double plugged = NowWallMs();
    ASSERT_TRUE(newMic.Started()) << newMic.Error();
    newMic.Say(speech16k);
    EXPECT_EQ(a.Wait(), 0) << a.Output();
    // Every input goes (both microphones, and the speaker whose monitor the server would offer as
    // the next): B is told at once that its microphone gives no signal. (The old microphone's
    // silence may have been reported already when the call began.)
    const size_t beforeUnplug = b.Output().size();
    const double unplugged = NowWallMs();
    ASSERT_EQ(daemon.Control({"unload-module", "module-pipe-source"}), 0);
    ASSERT_EQ(daemon.Control({"unload-module", "module-null-sink"}), 0);
    const double told = MsUntilPrinted(b, "[B] audio issue: 65536", beforeUnplug, unplugged, 5000);
    EXPECT_EQ(b.Output().find("[B] left room", beforeUnplug), std::string::npos) << "B left before it was told";
    ASSERT_EQ(kill(b.pid, SIGTERM), 0);
    EXPECT_EQ(b.Wait(), 0) << b.Output();
    outA = ReadFile(a.out);
    outB = ReadFile(b.out);
    EXPECT_EQ(outB.find("room lost"), std::string::npos) << outB;

    const std::string wav = ReadFile(heardByA);
    int heardRate = 0;
    const std::vector<int16_t> heard =
        vyx::testing::ParseWav(std::vector<uint8_t>(wav.begin(), wav.end()), &heardRate);
    ASSERT_GT(heardRate, 0);
    const double speakerStart = StartTime(outA, "speaker started at ");
    ASSERT_GT(speakerStart, 0) << outA;
    // Nothing was heard from B's old microphone (A's first second is left out: its devices start),
    // and the new one's speech was.
    const double first = FirstSoundMs(heard, heardRate, speakerStart, speakerStart + 1000);
    ASSERT_GT(first, plugged) << "A heard something before the new microphone came";
    const Peak peak = Correlate(Speech(), rate, plugged, heard, heardRate, speakerStart, plugged);
    std::printf(
        "A heard B's new microphone from %.0f ms after it came; correlation %.3f at a mouth-to-ear "
        "delay of %.1f ms\n",
        first - plugged, peak.correlation, peak.delayMs);
    EXPECT_GT(peak.correlation, 0.5);
    EXPECT_LT(first - plugged - peak.delayMs, 300.0);
    EXPECT_NE(SdkLogLines(dirB, "HandleDefaultInputDeviceChange -- Default input device changed"), "");
    std::printf("B was told its microphone gives no signal %.0f ms after its inputs began to go\n", told);
    EXPECT_LT(told, 1000.0);
}

// B's only microphone (a pipe source; the daemon's loop source is unloaded first) is unplugged while A
// speaks and B plays A on its speaker. The sound server then makes the speaker's monitor its default
// source; capturing it would send A's voice back to A. B sends nothing instead, and its application
// is told within a second that its microphone gives no signal (event 22). A hears nothing of itself
// from the unplug on (B's silent microphone sent nothing before it either). B's engine restarts its
// units for the lost microphone, and its speaker plays A as clearly once they run again as before
// the unplug: when the restarted playback waited for the idle sink's rendered-ahead seconds, the audio
// that came meanwhile was played fast, garbled for about three seconds.
TEST_F(DeviceChangeTest, TheSpeakersMonitorIsNeverTakenForTheLostMicrophone) {
    ASSERT_NE(Server().appPort, 0) << Server().Log();
    vyx::testing::PulseDaemon daemon;
    ASSERT_TRUE(daemon.Started()) << daemon.Error();
    ASSERT_EQ(daemon.Control({"set-default-sink", "vyx_sink"}), 0);
    ASSERT_EQ(daemon.Control({"unload-module", "module-remap-source"}), 0);
    vyx::testing::PipeMicrophone mic(daemon);
    ASSERT_TRUE(mic.Started()) << mic.Error();
    const std::string dirA = MakeDir("mic-gone-a"), dirB = MakeDir("mic-gone-b");
    heardByA = dirA + "/heard.wav";
    auto b = Spawn({VYX_CLI_BIN, "--uin", "1002", "--name", "B", "--room", "mic-gone", "--seconds", "18"},
                   dirB, Server(), {{"VYX_AUDIO_BACKEND", "pulse"}});
    auto a = Spawn({VYX_CLI_BIN, "--uin", "1001", "--name", "A", "--room", "mic-gone", "--seconds", "14",
                    "--speak", VYX_SPEECH_WAV, "--record", heardByA},
                   dirA, Server());
    ASSERT_TRUE(WaitForText(a, "[A] joined: 1002", 60)) << a.Output();
    ASSERT_TRUE(WaitForText(b, "[B] joined: 1001", 60)) << b.Output();
    // What B's speaker plays before the unplug and after it, recorded in two-second fragments so as
    // not to wake the sink (the sink then renders far ahead whenever B's stream is gone).
    auto before = std::make_unique<SourceRecorder>(daemon.Server(), "vyx_sink.monitor", 16000, 2000);
    ASSERT_EQ(before->Error(), "");
    std::this_thread::sleep_for(std::chrono::seconds(5));
    before->Stop();
    const size_t beforeUnplug = b.Output().size();
    const double unplugged = NowWallMs();
    ASSERT_EQ(daemon.Control({"unload-module", "module-pipe-source"}), 0);
    SourceRecorder after(daemon.Server(), "vyx_sink.monitor", 16000, 2000);
    ASSERT_EQ(after.Error(), "");
    const double told = MsUntilPrinted(b, "[B] audio issue: 65536", beforeUnplug, unplugged, 5000);
    EXPECT_EQ(a.Wait(), 0) << a.Output();
    after.Stop();
    EXPECT_EQ(b.Wait(), 0) << b.Output();
    outA = ReadFile(a.out);
    outB = ReadFile(b.out);
    EXPECT_EQ(outB.find("room lost"), std::string::npos) << outB;

    const std::string wav = ReadFile(heardByA);
    int heardRate = 0;
    const std::vector<int16_t> heard =
        vyx::testing::ParseWav(std::vector<uint8_t>(wav.begin(), wav.end()), &heardRate);
    ASSERT_GT(heardRate, 0);
    const double speakerStart = StartTime(outA, "speaker started at ");
    const double micStart = StartTime(outA, "microphone started at ");
    ASSERT_GT(speakerStart, 0) << outA;
    ASSERT_GT(micStart, 0) << outA;
    ASSERT_GT(speakerStart + 1000.0 * static_cast<double>(heard.size()) / heardRate, unplugged + 4000)
        << "A's recording ended too soon after the unplug";
    int speechRate = 0;
    const std::vector<int16_t> speech = Speech(&speechRate);
    const Peak own = Correlate(speech, speechRate, micStart, heard, heardRate, speakerStart, unplugged);
    const double firstSound = FirstSoundMs(heard, heardRate, speakerStart, unplugged);
    std::printf(
        "B was told its microphone gives no signal %.0f ms after it went; A's own speech in what A heard "
        "after that: correlation %.3f at a delay of %.1f ms (%.1f dB); first sound A heard after it at %.0f "
        "ms\n",
        told, own.correlation, own.delayMs, own.levelDb, firstSound > 0 ? firstSound - unplugged : -1.0);
    EXPECT_LT(own.correlation, 0.3);
    EXPECT_EQ(firstSound, 0) << "A heard something after B's microphone went";

    // B's speaker plays A as clearly in the four seconds after its units' restart as in the four
    // before the unplug. The restart itself (its units stop and start again, and the receiver waits
    // for its start level again) is left out: the first half second after the unplug. Each span is
    // judged by the median of its half seconds, each at its own delay: the restart re-times the
    // playout by some tens of ms, which would spoil one match of the whole span at a single delay.
    // The half seconds hold different words before and after, so each span takes eight of them for
    // its median to speak for the playout rather than for the words.
    const std::vector<int16_t> speech16k = vyx::testing::ResampleSinc(speech, speechRate, 16000);
    const std::vector<Peak> halvesBefore = WindowPeaks(speech16k, 16000, micStart, before->Samples(), 16000,
                                                       before->FirstMs(), unplugged - 4000, 500, unplugged);
    const std::vector<Peak> halvesAfter = WindowPeaks(speech16k, 16000, micStart, after.Samples(), 16000,
                                                      after.FirstMs(), unplugged + 500, 500, unplugged + 4500);
    auto median = [](std::vector<Peak> halves) {
        if (halves.empty()) return 0.0;
        std::sort(halves.begin(), halves.end(),
                  [](const Peak& x, const Peak& y) { return x.correlation < y.correlation; });
        const size_t n = halves.size();
        return n % 2 ? halves[n / 2].correlation
                     : (halves[n / 2 - 1].correlation + halves[n / 2].correlation) / 2;
    };
    const double clearBefore = median(halvesBefore), clearAfter = median(halvesAfter);
    std::printf(
        "A's speech on B's speaker, median of half seconds: %.3f in the four seconds before the unplug,%s; "
        "%.3f in the four from half a second after it,%s\n",
        clearBefore, PeakList(halvesBefore).c_str(), clearAfter, PeakList(halvesAfter).c_str());
    EXPECT_GE(halvesBefore.size(), 6u);
    EXPECT_GE(halvesAfter.size(), 6u);
    EXPECT_GT(clearBefore, 0.5);
    EXPECT_GE(clearAfter, clearBefore - 0.05);
    EXPECT_LT(told, 1000.0);
    EXPECT_EQ(SdkLogLines(dirB, "Monitor of"), "");
}

// The median of the SDK's mouth-to-ear estimates a member printed in the second half of its lines
// with the other member present, or -1.
double MouthToEarEstimateMs(const std::string& out, const std::string& name) {
    std::vector<double> figures;
    std::istringstream lines(out);
    const std::string prefix = "[" + name + "] state in-room members 1 |";
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("mouth-to-ear ~");
        if (line.rfind(prefix, 0) == 0 && at != std::string::npos && std::isdigit(line[at + 14]))
            figures.push_back(std::atof(line.c_str() + at + 14));
    }
    figures.erase(figures.begin(), figures.begin() + static_cast<long>(figures.size() / 2));
    if (figures.empty()) return -1;
    std::sort(figures.begin(), figures.end());
    return figures[figures.size() / 2];
}

// A network namespace of its own for this process's main thread, holding only a loopback device:
// every program started from this thread afterwards (the backend, the members, iptables and tc) lives
// in it, so the kernel rules set there act on their traffic alone. The thread returns to the namespace
// it came from at the end, and the private one goes with its last process.
class PrivateNetwork {
public:
    PrivateNetwork() {
        m_home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (m_home < 0) {
            m_error = std::string("cannot open this thread's network namespace: ") + std::strerror(errno);
            return;
        }
        if (unshare(CLONE_NEWNET) != 0) {
            m_error = std::string("the machine refuses a private network namespace (unshare: ") +
                      std::strerror(errno) + ")";
            return;
        }
        m_inside = true;
        // The loopback device of a new namespace starts down.
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &request) != 0 ||
            (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) != 0))
            m_error = std::string("cannot bring up the loopback device: ") + std::strerror(errno);
        if (fd >= 0) close(fd);
    }
    ~PrivateNetwork() {
        if (m_inside) setns(m_home, CLONE_NEWNET);
        if (m_home >= 0) close(m_home);
    }
    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;
    // Empty when the namespace is ready, else why not.
    const std::string& Error() const { return m_error; }
    // Runs an administration command (iptables, tc) inside; whether it succeeded. Its output goes to
    // the test's log.
    static bool Run(const std::string& command) {
        std::printf("network: %s\n", command.c_str());
        std::fflush(stdout);
        return std::system(("PATH=\"$PATH:/usr/sbin:/sbin\" " + command + " 2>&1").c_str()) == 0;
    }

private:
    int m_home = -1;
    bool m_inside = false;
    std::string m_error;
};

// A member's uplink: everything it sends to the room server (media, commands and keep-alives, over
// datagrams or a connection) is held 30 ms plus 0 to 100 ms drawn evenly, released in order.
constexpr int kUplinkDelayMs = 30, kUplinkJitterMs = 100;

// One call over the private network: what the kernel does to every packet on the loopback device and
// what the call must keep.
struct NetworkCase {
    const char* name;
    int dropPercent;        // packets dropped at random as they arrive (every hop, both ways)
    bool jitter;            // delay and jitter on each member's uplink
    bool narrow;            // a 64 kbit/s token bucket on the device, shared by the whole room
    bool forcedTcp;         // the backend lists its TCP room server first
    double minCorrelation;  // each way, the best third of the call
    double maxSilentShare;  // A's spoken 20 ms blocks B heard as silence (1: not checked)
};

void PrintTo(const NetworkCase& c, std::ostream* os) {
    *os << c.name;
}

// Two members in a 30 s call through the backend, both speaking, inside a private network where the
// kernel drops a share of every packet on the loopback device (so a member's media meets the loss on
// its way to the server and again on its way to the listener, and TCP really retransmits) and
// duplicates one in a hundred, with delay and jitter on each member's uplink; or where a 64 kbit/s
// token bucket carries all the room's packets. Both members end by themselves, the default
// path is UDP, and each hears the other; each third of the call is measured (correlation and
// mouth-to-ear delay), with the enter's time, the silence in what B heard while A spoke and the SDK's
// own estimate of the mouth-to-ear time (its quality line) beside the delay heard, and printed. The
// uplink's delay holds the room's keep-alives as well as its media, as a real network does, so the
// round trip behind the estimate meets it. The delays are printed, not
// held to a bound: on a starved machine the members' device clocks drift apart by hundreds of ms
// (a delay of -0.2 s one way and 0.6 s the other in one call), far more than the bounds that matter.
class NetworkCallTest : public TwoMembersTest, public ::testing::WithParamInterface<NetworkCase> {
protected:
    static constexpr int kCallSeconds = 30;

    vyx::server::testing::VyxServerProcess& Server() override { return *m_backend; }

    void SetUp() override {
        m_network = std::make_unique<PrivateNetwork>();
        if (!m_network->Error().empty()) GTEST_SKIP() << m_network->Error();
        const NetworkCase& c = GetParam();
        if (c.dropPercent > 0) {
            const std::string share = std::to_string(c.dropPercent / 100.0);
            if (!PrivateNetwork::Run("iptables -A INPUT -i lo -m statistic --mode random --probability " +
                                     share + " -j DROP") ||
                !PrivateNetwork::Run("iptables -t mangle -A PREROUTING -i lo -m statistic --mode random "
                                     "--probability 0.01 -j TEE --gateway 127.0.0.1") ||
                // What the delayed uplink sends on has met its loss on the way in.
                !PrivateNetwork::Run("iptables -I INPUT 1 -i lo -m mark --mark " +
                                     std::to_string(vyx::testing::DelayedUplink::kMark) + " -j ACCEPT"))
                GTEST_SKIP() << "iptables cannot drop or duplicate packets here (is the iptables package "
                                "installed, with the statistic match and the TEE target?)";
        }
        if (c.narrow &&
            !PrivateNetwork::Run("tc qdisc add dev lo root tbf rate 64kbit burst 3000 latency 200ms"))
            GTEST_SKIP() << "tc cannot put a token bucket on the loopback device here";
        std::vector<std::string> args = {"--test-endpoints"};
        if (c.forcedTcp) args.insert(args.end(), {"--room-transport", "tcp"});
        m_backend = std::make_unique<vyx::server::testing::VyxServerProcess>(VYX_SERVER_BIN, args);
        ASSERT_NE(m_backend->appPort, 0) << m_backend->Log();
        if (c.jitter) {
            m_uplink = std::make_unique<vyx::testing::DelayedUplink>(m_backend->roomUdp, m_backend->roomTcp,
                                                                     kUplinkDelayMs, kUplinkJitterMs);
            ASSERT_EQ(m_uplink->Error(), "");
            for (const std::string& rule : m_uplink->RedirectRules())
                if (!PrivateNetwork::Run("iptables " + rule))
                    GTEST_SKIP() << "iptables cannot redirect the room's traffic here (the nat table)";
        }
    }
    void TearDown() override {
        m_backend.reset();
        m_uplink.reset();
        m_network.reset();
    }

    // The enter time a member printed (ms), or -1.
    static double EnterMs(const std::string& out) {
        const size_t at = out.find("] enter took ");
        return at == std::string::npos ? -1 : std::atof(out.c_str() + at + 13);
    }
    static double EstimateMs(const std::string& out, const std::string& name) {
        return MouthToEarEstimateMs(out, name);
    }
    // The longest run of silent 20 ms blocks (ms) between the first and the last loud one of a recording.
    static double LongestSilenceMs(const std::string& heardPath) {
        const std::string wav = ReadFile(heardPath);
        int rate = 0;
        const std::vector<double> rms =
            BlockLevels(vyx::testing::ParseWav(std::vector<uint8_t>(wav.begin(), wav.end()), &rate), rate);
        size_t first = rms.size(), last = 0;
        for (size_t i = 0; i < rms.size(); ++i) {
            if (rms[i] > 300) {
                first = std::min(first, i);
                last = i;
            }
        }
        size_t longest = 0, run = 0;
        for (size_t i = first; i <= last && i < rms.size(); ++i) {
            run = rms[i] < 30 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return 20.0 * static_cast<double>(longest);
    }

    std::unique_ptr<PrivateNetwork> m_network;
    std::unique_ptr<vyx::server::testing::VyxServerProcess> m_backend;
    std::unique_ptr<vyx::testing::DelayedUplink> m_uplink;
};

TEST_P(NetworkCallTest, BothHearEachOtherThroughTheWholeCall) {
    const NetworkCase& c = GetParam();
    // Run checks that both members leave the room and end by themselves: a member whose SDK hangs on
    // the impaired link fails here.
    Run(c.name, "", true, {}, kCallSeconds);
    // What the uplink forwarded: datagrams, or reads of the members' room connections. Over TCP the
    // kernel gathers what a member sends while a segment waits for its acknowledgement (130 ms or more
    // a round trip here), so a call gives a few hundred reads; five a second of the call is still
    // far more than the two members' hellos alone would make.
    if (m_uplink) {
        const uint64_t least = c.forcedTcp ? 5u * kCallSeconds : 1000u;
        EXPECT_GT(m_uplink->Forwarded(), least) << "the members' traffic did not take the delayed uplink";
    }
    EXPECT_TRUE(Printed(outA, "[A] joined:", "1002")) << outA;
    EXPECT_TRUE(Printed(outB, "[B] joined:", "1001")) << outB;
    // The members' room connections: datagrams on the default path (the server logs each TCP
    // connection and each UDP peer it meets), TCP where the backend lists it first. The kernel's
    // random loss meets the enter exchange too: a member whose every datagram enter went unanswered
    // enters over the TCP server the backend lists next, as it should (at 15 % loss each way, a few
    // calls in a hundred), so one TCP connection beside the datagrams is no fault here; both members
    // on TCP would mean the datagram path failed.
    const std::string log = Server().Log();
    if (c.forcedTcp) {
        EXPECT_NE(log.find(": tcp from "), std::string::npos) << log;
    } else if (!c.narrow) {
        EXPECT_NE(log.find(": udp from "), std::string::npos) << log;
        int tcp = 0;
        for (size_t at = log.find(": tcp from "); at != std::string::npos;
             at = log.find(": tcp from ", at + 1))
            ++tcp;
        EXPECT_LE(tcp, 1) << "both members fell back to TCP\n" << log;
        if (tcp == 1)
            std::printf("%s: a member's datagram enter went unanswered; it entered over TCP\n", c.name);
    }

    int rate = 0;
    const std::vector<int16_t> forward = Speech(&rate), backward = Backward(forward);
    const double micA = StartTime(outA, "microphone started at "),
                 micB = StartTime(outB, "microphone started at ");
    const double earA = StartTime(outA, "speaker started at "), earB = StartTime(outB, "speaker started at ");
    ASSERT_GT(micA, 0) << outA;
    ASSERT_GT(micB, 0) << outB;
    // The call from a second after both speak to A's departure, in thirds: how well each way was heard
    // and how late, through the call.
    const double from = std::max(micA, micB) + 1000, to = micA + 1000.0 * kCallSeconds - 2000;
    ASSERT_GT(to - from, 15000) << outA << outB;
    struct Way {
        const char* what;
        const std::vector<int16_t>* spoken;
        double mic;
        std::string heard;
        double ear;
        HeardInThirds heardInThirds;
    };
    std::vector<Way> ways = {{"A to B", &forward, micA, heardByB, earB, {}},
                             {"B to A", &backward, micB, heardByA, earA, {}}};
    for (Way& way : ways)
        way.heardInThirds = HearInThirds(std::string(c.name) + ", " + way.what, *way.spoken, rate, way.mic,
                                         way.heard, way.ear, from, to);
    const double silentShare = ways[0].heardInThirds.SilentShare();
    // Each member's estimate is of what it hears: A's of B's voice, B's of A's.
    const double estimateA = EstimateMs(outA, "A"), estimateB = EstimateMs(outB, "B");
    std::printf(
        "%s: enter A %.0f ms, B %.0f ms; A's spoken blocks silent at B %.1f %%, longest silence at B "
        "%.0f ms; the SDK's mouth-to-ear estimate A %.0f ms (heard in the last two thirds %.0f ms), B %.0f "
        "ms (%.0f ms)\n",
        c.name, EnterMs(outA), EnterMs(outB), 100 * silentShare, LongestSilenceMs(heardByB), estimateA,
        ways[1].heardInThirds.LaterDelayMs(), estimateB, ways[0].heardInThirds.LaterDelayMs());
    // What the backend asked of each member's audio, as it went.
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find("push 0x11B audio") != std::string::npos) std::printf("%s: %s\n", c.name, line.c_str());
    for (const Way& way : ways) EXPECT_GE(way.heardInThirds.best.correlation, c.minCorrelation) << way.what;
    EXPECT_LE(silentShare, c.maxSilentShare);
}

INSTANTIATE_TEST_SUITE_P(KernelImpairedLoopback, NetworkCallTest,
                         ::testing::Values(NetworkCase{"loss5", 5, true, false, false, 0.6, 0.05},
                                           NetworkCase{"loss15", 15, true, false, false, 0.5, 1},
                                           NetworkCase{"loss15tcp", 15, true, false, true, 0.4, 1},
                                           // The best third measured 0.73-0.88 each way over ten
                                           // narrow calls, A's blocks silent at B at most 3.9 %, all
                                           // of it some 1.2 s late: the four streams at the lowest
                                           // step the backend asks for fill the link, which holds a
                                           // standing queue. The enter is printed, not held to a
                                           // bound: on this link it waits on both members' start-up
                                           // exchanges with the backend, each on a connection of its
                                           // own whose handshake shares the link (2.2-6.8 s in three
                                           // calls; 1.3-2.5 s while they took turns on one).
                                           NetworkCase{"narrow", 0, false, true, false, 0.6, 0.1}),
                         [](const ::testing::TestParamInfo<NetworkCase>& info) {
                             return std::string(info.param.name);
                         });

// One call as B heard A: the median correlation of B's playout with A's speech over its half seconds
// (leaving out those where a member's capture was held up), the median delay of the half seconds that
// matched, A's loud 20 ms blocks B played silent (each third of the call against its own delay;
// apart, those played where a member's capture was held up), and B's own mouth-to-ear estimate.
struct HeardCall {
    double medianCorrelation = 0;
    double delayMs = 0;
    size_t silentBlocks = 0, spokenBlocks = 0, heldUpBlocks = 0;
    size_t heldUpWindows = 0;  // half seconds left out of the median correlation
    double estimateMs = -1;
};

// A plain call and the same call over the reliable-UDP transport, on one media path, with or without a
// fifth of A's packets dropped.
struct TransportComparison {
    const char* name;
    const char* media;  // the room server the backend lists first: "udp" or "tcp"
    bool loss;
};
void PrintTo(const TransportComparison& c, std::ostream* os) {
    *os << c.name;
}

class TransportVersusPlainTest : public TwoMembersTest,
                                 public ::testing::WithParamInterface<TransportComparison> {
protected:
    static constexpr int kCallSeconds = 20;
    // Each half second is matched at its own delay. The engine's playout re-times the audio by a
    // fraction of a packet whenever its buffer leaves its band, which shifts the speech by a few ms
    // for the rest of a window and can halve a whole second's match at one delay, though nothing was
    // lost. Over the transport, audio leaves the sender in its send passes, every 20 ms, the pace
    // packets are made at: on a busy machine two packets often arrive together and none the next
    // 20 ms, and the playout re-times two or three times a second in some calls; their seconds then
    // measured 0.5-0.9 where each of their half seconds matched at 0.92-0.97.
    static constexpr int kWindowMs = 500;

    vyx::server::testing::VyxServerProcess& Server() override {
        std::vector<std::string> args = {"--room-transport", GetParam().media};
        if (m_transport) args.insert(args.begin(), "--udt");
        return Backend(args);
    }
    HeardCall Call(bool transport) {
        m_transport = transport;
        const std::string room = std::string(transport ? "udt-" : "plain-") + GetParam().name;
        Run(room, GetParam().loss ? kFifthOfAsPacketsDropped : "", true, {}, kCallSeconds);
        // The audio rates the backend asked of each member through the call, to read a call that
        // sounded worse against what its senders were asked to send.
        std::istringstream log(Server().Log());
        for (std::string line; std::getline(log, line);)
            if (line.find("push 0x11B audio") != std::string::npos)
                std::printf("%s: %s\n", room.c_str(), line.c_str());
        HeardCall call;
        int rate = 0;
        const std::vector<int16_t> spoken = Speech(&rate);
        const RecordingOfB b = RecordedByB();
        const double micA = b.micA;
        EXPECT_GT(micA, 0) << outA;
        EXPECT_GT(b.earB, 0) << outB;
        if (micA <= 0 || b.earB <= 0) return call;
        const double from = std::max(micA, StartTime(outB, "microphone started at ")) + 1000,
                     to = micA + 1000.0 * kCallSeconds - 2000;
        const std::vector<Peak> windows =
            WindowPeaks(spoken, rate, micA, b.samples, b.rate, b.earB, from, kWindowMs, to);
        EXPECT_GE(windows.size(), 20u) << heardByB;
        if (windows.empty()) return call;
        call.delayMs = MedianMatchedDelayMs(windows, 0.5);
        // Where B played A's held-up speech, or would have had it come in time: from the span's start
        // a call's delay later (the delay of the seconds around a long hold-up is no guide, as B plays
        // the burst late) to a second past its end, as B plays the burst later than the call's delay
        // and speeds it away, and a third's delay then places its pauses wrongly.
        std::vector<HeldUp> heldUp = CaptureHoldUps(logDirA);
        for (HeldUp& span : heldUp) {
            std::printf("%s: A's capture held up from %.0f ms to %.0f ms of the call\n", room.c_str(),
                        span.fromMs + 40 - micA, span.toMs - 40 - micA);
            span.fromMs += call.delayMs;
            span.toMs += call.delayMs + 1000;
        }
        // Where B's machine held B up: B's playout, late with the rest of B, caught up on a buffer its
        // network thread, as late, had not yet filled, and played silence at once.
        for (const HeldUp& span : CaptureHoldUps(logDirB)) {
            std::printf("%s: B's capture held up from %.0f ms to %.0f ms of the call\n", room.c_str(),
                        span.fromMs + 40 - micA, span.toMs - 40 - micA);
            heldUp.push_back(span);
        }
        // The half seconds that overlap such a span are left out of the median.
        std::vector<double> correlations;
        for (const Peak& window : windows) {
            const double begin = window.playedMs, end = begin + kWindowMs;
            const bool held = std::any_of(heldUp.begin(), heldUp.end(), [&](const HeldUp& span) {
                return span.fromMs < end && span.toMs > begin;
            });
            if (held) {
                ++call.heldUpWindows;
            } else {
                correlations.push_back(window.correlation);
            }
        }
        EXPECT_GE(correlations.size(), 16u) << "too few half seconds left to judge the call";
        if (correlations.empty()) return call;
        std::sort(correlations.begin(), correlations.end());
        call.medianCorrelation = correlations[correlations.size() / 2];
        const HeardInThirds thirds =
            HearInThirds(room + ", A to B", spoken, rate, micA, heardByB, b.earB, from, to, heldUp);
        call.silentBlocks = thirds.blocks.silent;
        call.spokenBlocks = thirds.blocks.spoken;
        call.heldUpBlocks = thirds.blocks.leftOut;
        call.estimateMs = MouthToEarEstimateMs(outB, "B");
        std::printf("%s: half seconds%s\n", room.c_str(), PeakList(windows).c_str());
        return call;
    }

    bool m_transport = false;
};

// The transport call sounds at least as good as the plain one: its half seconds match A's speech about
// as well, it plays no more than 60 ms later, and with a fifth of A's packets dropped it leaves fewer of
// A's spoken blocks silent (the transport brings back what the plain call conceals); B's own
// mouth-to-ear estimate, in either call, stays within 40 ms of the delay measured on what B played
// (the drops' concealment and re-sending move the measured delay about by some 30 ms).
// Both calls leave out where A's machine held A's capture up by more than 80 ms, as A's log tells:
// the silent blocks B played from where that speech would have played to a second later, and the
// half seconds that overlap that span from the median correlation. That speech left A late in either
// call; B, having played its buffer and concealment out, played silence for it, then played the
// burst late and sped it away. Likewise where B's log shows B held up: B's playout then caught up on
// an empty buffer. Beside busy loops a member's threads (device, capture, network) were measured
// away together for 80 to 415 ms, and the call such a hold-up fell in, plain or transport, had
// seconds of 0.2 to 0.7 at A's hold-ups and silent blocks at B's.
TEST_P(TransportVersusPlainTest, TheTransportCallSoundsAtLeastAsGood) {
    const HeardCall plain = Call(false);
    const HeardCall udt = Call(true);
    for (const auto& [what, call] : {std::pair{"plain", &plain}, std::pair{"transport", &udt}})
        std::printf(
            "%s, %s: median correlation %.2f (%zu half seconds left out, a capture held up), delay "
            "%.0f ms, %zu of %zu spoken blocks silent (%zu more where a capture was held up), B's "
            "estimate %.0f ms\n",
            GetParam().name, what, call->medianCorrelation, call->heldUpWindows, call->delayMs,
            call->silentBlocks, call->spokenBlocks, call->heldUpBlocks, call->estimateMs);
    EXPECT_GE(udt.medianCorrelation, plain.medianCorrelation - 0.05);
    EXPECT_LE(udt.delayMs, plain.delayMs + 60);
    if (GetParam().loss) EXPECT_TRUE(udt.silentBlocks < plain.silentBlocks || udt.silentBlocks == 0);
    const double estimateBoundMs = 40.0;
    for (const auto& [what, call] : {std::pair{"plain", &plain}, std::pair{"transport", &udt}})
        EXPECT_NEAR(call->estimateMs, call->delayMs, estimateBoundMs) << what;
}

// No case drops A's packets over TCP media: the emulator drops them before the stream, which neither
// call asks for again (the connection is reliable, so the transport neither re-sends nor re-asks), and
// the two calls then differ only by which packets each draw took (0.68 to 0.82 either way).
INSTANTIATE_TEST_SUITE_P(MediaPathsAndLoss, TransportVersusPlainTest,
                         ::testing::Values(TransportComparison{"udp", "udp", false},
                                           TransportComparison{"udp_loss", "udp", true},
                                           TransportComparison{"tcp", "tcp", false}),
                         [](const ::testing::TestParamInfo<TransportComparison>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
