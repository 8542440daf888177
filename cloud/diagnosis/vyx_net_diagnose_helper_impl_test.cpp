/*
 * Checks the diagnosis without touching the network, by replacing its system calls with scripted
 * answers and a clock the tests move by hand. Threads run inline, so when a request returns, its
 * log lines and counters can be checked at once. The cases cover the gating by flags, time-out and
 * elapsed time, the text of the report, where a traceroute ends, the format of result lines and
 * concurrent access to the public address.
 */
#include "cloud/diagnosis/vyx_net_diagnose_helper_impl.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <deque>

#include "cloud/config/av_flags_manger.h"
#include "runtime/sdk/log_capture_test_util.h"

namespace korvane::av {
namespace {

using vyx::netdiag::ProbeAnswer;

uint32_t Ip(const char* text) {
    // Yields network order, the form that the diagnosis and its result lines expect.
    return inet_addr(text);
}

// Answers each probe from a script keyed by time-to-live: a hop answer from 10.0.0.ttl, an echo
// reply from the target, or nothing.
class ScriptedProbe : public vyx::netdiag::IcmpProbe {
public:
    enum Answer { kHop, kEcho, kLost };
    ScriptedProbe(std::map<int, Answer> script, bool opens) : m_script(std::move(script)), m_opens(opens) {}
    bool Open() override { return m_opens; }
    bool SetTtl(int ttl) override {
        m_ttl = ttl;
        return true;
    }
    bool SendEcho(uint32_t ip, const uint8_t* packet, size_t len) override {
        m_target = ip;
        EXPECT_EQ(len, 64u);
        EXPECT_EQ(packet[0], 8);
        EXPECT_EQ(packet[5], m_ttl) << "identifier = time-to-live";
        return true;
    }
    ProbeAnswer Receive(int) override {
        auto it = m_script.find(m_ttl);
        // A time-to-live missing from the script answers as an intermediate hop, so an empty
        // script makes the route run through all 30 hops.
        Answer a = it == m_script.end() ? kHop : it->second;
        ProbeAnswer answer;
        if (a == kLost) return answer;
        answer.kind = a == kEcho ? ProbeAnswer::kEchoReply : ProbeAnswer::kHopAnswer;
        answer.from = a == kEcho ? m_target : htonl(0x0A000000u | static_cast<uint32_t>(m_ttl));
        answer.length = 64;
        return answer;
    }

private:
    std::map<int, Answer> m_script;
    bool m_opens;
    int m_ttl = 0;
    uint32_t m_target = 0;
};

class TestDiagnosis : public VYXNetDiagnoseHelperImpl {
public:
    // Any start value of at least 3600 lets the first request pass, since the last run is
    // initially recorded as 0.
    uint64_t now = 100000;
    std::map<int, ScriptedProbe::Answer> script;
    bool probeOpens = true;
    int threads = 0;

protected:
    uint64_t NowSeconds() override { return now; }
    std::unique_ptr<vyx::netdiag::IcmpProbe> NewProbe() override {
        return std::make_unique<ScriptedProbe>(script, probeOpens);
    }
    // Runs the diagnosis at once, on the caller's thread.
    bool StartThread(std::function<void()> fn) override {
        ++threads;
        // Running inline also guards the locking: a caller that still held the state lock here
        // would deadlock in RunSSODiagnose.
        fn();
        return true;
    }
    bool DnsServers(std::vector<vyx::netdiag::DnsServer>& out) override {
        // The third entry has a family that is neither IPv4 nor IPv6, to reach the
        // undefined-family line.
        out = {{AF_INET, "192.0.2.53"}, {AF_INET6, "2001:db8::1"}, {99, ""}};
        return true;
    }
    bool ResolveHost(const std::string& host, std::string& cname, std::vector<std::string>& aliases,
                     std::vector<uint32_t>& ips) override {
        // Matches the name SignallingHost returns; other names take the failed-resolution path.
        if (host != "sso.example") return false;
        cname = "edge.example";
        aliases = {"sso.example"};
        ips = {Ip("192.0.2.7")};
        return true;
    }
    // Zero stands for a connect faster than a millisecond, so tcping lines have the same text on
    // each run.
    long TcpPingOnce(uint32_t) override { return 0; }
    std::string SignallingHost() override { return "sso.example"; }
};

class NetDiagnoseTest : public ::testing::Test {
protected:
    // The flags live in a process-wide instance, so it is dropped before and after each test to
    // keep one test's flags out of the next.
    void SetUp() override { AVFlagsManger::DestoryInstance(); }
    void TearDown() override { AVFlagsManger::DestoryInstance(); }
    std::unique_ptr<TestDiagnosis> diag = std::make_unique<TestDiagnosis>();
};

TEST_F(NetDiagnoseTest, SignallingDiagnosisRunsAtMostHourlyWithFlagFour) {
    testing::SdkLogCapture log;
    EXPECT_FALSE(diag->DoSSONetDiagnoseAsyn(true)) << "flags off";
    AVFlagsManger::GetInstance()->UpdateFlagsString("4");
    EXPECT_FALSE(diag->DoSSONetDiagnoseAsyn(false)) << "only after a connect time-out";
    EXPECT_TRUE(diag->DoSSONetDiagnoseAsyn(true));
    EXPECT_EQ(log.Count("DoSSONetDiagnose start success: SSODiagnoseRuning false  IsFlagOn:ture"), 1);
    EXPECT_EQ(log.Count("SSONetDiagnose start: sso.example"), 1);
    // The run at 100000 is followed by requests at 103599, one second short of the hour, and at
    // 103600, which is accepted.
    diag->now += 3599;
    EXPECT_FALSE(diag->DoSSONetDiagnoseAsyn(true));
    EXPECT_EQ(
        log.Count("DoSSONetDiagnose start failded: SSODiagnoseRuning false  IsFlagOn:ture  timeGap:3599s"),
        1);
    diag->now += 1;
    EXPECT_TRUE(diag->DoSSONetDiagnoseAsyn(true));
    AVFlagsManger::GetInstance()->UpdateFlagsString("8");
    // Neither the time-out nor the hour is satisfied here, so the start comes from the forced flag
    // alone. It is the third thread after the runs at 100000 and 103600.
    EXPECT_TRUE(diag->DoSSONetDiagnoseAsyn(false)) << "forced";
    EXPECT_EQ(log.Count("Force DoInterfaceTrace"), 1);
    EXPECT_EQ(diag->threads, 3);
}

TEST_F(NetDiagnoseTest, SignallingDiagnosisWritesAddressDnsAndRoutes) {
    testing::SdkLogCapture log;
    diag->script = {{1, ScriptedProbe::kEcho}};
    VYXNetDiagnoseHelperImpl::Lines lines;
    diag->DoNetDiagnose("sso.example", lines);
    diag->setPublicIp("");
    diag->DoNetDiagnose("nowhere.example", lines);
    auto has = [&lines](const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    };
    EXPECT_EQ(lines[0], "public ip : 0.0.0.0");
    EXPECT_TRUE(has("#1. IPv4 DNS ip:192.0.2.53  "));
    EXPECT_TRUE(has("#2. IPv6 DNS ip:2001:db8::1  "));
    EXPECT_TRUE(has("#3  DNS Undefined family  "));
    EXPECT_TRUE(has("DNS resolution url cname: edge.example"));
    EXPECT_TRUE(has("DNS resolution url aliases name #1:sso.example"));
    EXPECT_TRUE(has("DNS resolution ip-1:192.0.2.7  "));
    EXPECT_TRUE(has("tcping  ttl:#30  :           192.0.2.7  cost:  <1  ms  <1  ms  <1  ms"));
    EXPECT_TRUE(has("public ip : parse error"));
    EXPECT_TRUE(has("DNS resolution failed"));
}

TEST_F(NetDiagnoseTest, TracerouteStopsWhereTheTargetAnswers) {
    const uint32_t target = Ip("192.0.2.9");
    // Hop 3 loses its probes and the route must go on; hop 5 is the target, so no line for hop 6
    // may appear.
    diag->script = {{3, ScriptedProbe::kLost}, {5, ScriptedProbe::kEcho}};
    VYXNetDiagnoseHelperImpl::Lines lines;
    diag->DoNetTraceRouteAndPing(target, lines);
    ASSERT_EQ(lines.size(), 5u) << "five hop lines and no more";
    EXPECT_EQ(lines[2], "trace   ttl:# 3  :          **********");
    // The first 40 characters are the 18-character label, the address padded to 20 and two spaces.
    // Comparing just these leaves out the measured times, which vary.
    EXPECT_EQ(lines[0].substr(0, 40), "trace   ttl:# 1  :            10.0.0.1  ");
    EXPECT_EQ(lines[4].substr(0, 40), "trace   ttl:# 5  :           192.0.2.9  ");

    // The target is now one hop further away and the hop before it is silent, so a lost hop
    // directly ahead of the target must not end the route either.
    diag->script = {{5, ScriptedProbe::kLost}, {6, ScriptedProbe::kEcho}};
    lines.clear();
    diag->DoNetTraceRouteAndPing(target, lines);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4], "trace   ttl:# 5  :          **********");

    diag->probeOpens = false;
    lines.clear();
    diag->DoNetTraceRouteAndPing(target, lines);
    EXPECT_EQ(lines, VYXNetDiagnoseHelperImpl::Lines{"create icmp socket error"});
    // The failed open returned early while holding the trace lock; a further run completes only if
    // that lock was released.
    diag->probeOpens = true;
    diag->script = {{1, ScriptedProbe::kEcho}};
    lines.clear();
    diag->DoNetTraceRouteAndPing(target, lines);
    EXPECT_EQ(lines.size(), 1u) << "later traceroutes still run";
}

TEST_F(NetDiagnoseTest, ResultLinesMarkLostAndQuickProbes) {
    const uint32_t ip = Ip("1.2.3.4");
    // One probe of each kind: a measured time, one under a millisecond and a lost one, whose
    // columns all have the same width.
    const long mixed[] = {12, 0, -1};
    EXPECT_EQ(VYXNetDiagnoseHelperImpl::GenTraceResult("trace  ", mixed, 3, 7, ip),
              "trace   ttl:# 7  :             1.2.3.4  cost:   12 ms  <1  ms    *   ");
    const long lost[] = {-1, -1, -1};
    EXPECT_EQ(VYXNetDiagnoseHelperImpl::GenTraceResult("trace  ", lost, 3, 12, ip),
              "trace   ttl:#12  :          **********");
}

TEST_F(NetDiagnoseTest, RoomServerTracesAreGatedPerServer) {
    testing::SdkLogCapture log;
    diag->script = {{1, ScriptedProbe::kEcho}};
    const uint32_t a = Ip("192.0.2.1"), b = Ip("192.0.2.2");
    diag->DoInterfaceTraceAysn(a, true);
    EXPECT_EQ(diag->threads, 0) << "flags off";
    AVFlagsManger::GetInstance()->UpdateFlagsString("0x4");
    diag->DoInterfaceTraceAysn(a, false);
    EXPECT_EQ(diag->threads, 0) << "without a time-out";
    diag->DoInterfaceTraceAysn(a, true);
    EXPECT_EQ(diag->threads, 1);
    EXPECT_EQ(log.Count("targetIP:  192.0.2.1  |trace   ttl:# 1  :"), 1);
    // Server a was traced 100 seconds ago and is refused, while b has no entry of its own and
    // starts straight away.
    diag->now += 100;
    diag->DoInterfaceTraceAysn(a, true);
    EXPECT_EQ(diag->threads, 1) << "the same server within the hour";
    EXPECT_EQ(log.Count("ip:192.0.2.1    DoInterfaceTrace start failded: IsFlagOn:ture  timeGap:100s"), 1);
    diag->DoInterfaceTraceAysn(b, true);
    EXPECT_EQ(diag->threads, 2) << "another server";
    AVFlagsManger::GetInstance()->UpdateFlagsString("8");
    // The forced flag overrides both the missing time-out and a's recent trace.
    diag->DoInterfaceTraceAysn(a, false);
    EXPECT_EQ(diag->threads, 3) << "forced";
}

TEST_F(NetDiagnoseTest, PublicAddressIsKeptUnderItsLock) {
    std::thread writer([this] {
        for (int i = 0; i < 200; ++i) diag->setPublicIp(i % 2 ? "203.0.113.1" : "203.0.113.2");
    });
    for (int i = 0; i < 200; ++i) {
        std::string ip = diag->getPublicIp();
        // Each read must be the initial value or one of the two written ones; a mixture would mean
        // that a read overlapped a write.
        EXPECT_TRUE(ip == "0.0.0.0" || ip == "203.0.113.1" || ip == "203.0.113.2") << ip;
    }
    // Joined before the fixture is torn down, because the thread uses diag.
    writer.join();
}

}  // namespace
}  // namespace korvane::av
