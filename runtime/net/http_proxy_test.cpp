/*
 * Tests the HTTP proxy socket at three levels, then the factories that choose between socket
 * types. A real tinyproxy shows that tunnels and Basic credentials work end to end, scripted peers
 * fix the exact bytes sent and the handling of unusual replies, and direct calls cover the token
 * and status helpers. Sockets are created, connected and destroyed inside IoTask::Run, while the
 * test body waits for the recording sink and then inspects its events and descriptor. The factory
 * tests check dynamic types only and open no connection.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "runtime/net/global_proxy_info.h"
#include "runtime/net/http_proxy_tcp_cnn_socket.h"
#include "runtime/net/net_test_util.h"
#include "runtime/net/proxy_socket_factory.h"
#include "runtime/net/proxy_test_util.h"
#include "runtime/net/socks5_proxy_tcp_cnn_socket.h"
#include "runtime/net/socks5_proxy_tcp_listen_socket.h"
#include "runtime/net/socks5_proxy_udp_socket.h"
#include "runtime/net/tcp_cnn_socket.h"
#include "runtime/net/tcp_listen_socket.h"
#include "runtime/net/udp_socket.h"
#include "testing/debian_peer.h"
#include "testing/loopback_peer.h"
#include "testing/scripted_peer.h"

namespace korvane::av {
namespace {

using testing::Exchange;
using testing::IoTask;
using testing::LogCapture;
using testing::ReadSome;
using testing::RecordingCnnSink;
using testing::WaitFor;
using vyx::testing::DebianPeer;
using vyx::testing::LoopbackTcpPeer;
using vyx::testing::ScriptedTcpPeer;
using Step = ScriptedTcpPeer;

const char kToken[] = "dXNlcjpzZWNyZXQ=";  // user:secret

// Connects through the HTTP proxy on 127.0.0.1:proxyPort; the socket stays alive with the task.
std::unique_ptr<CXPITCPCnnSocket> ConnectThrough(IoTask& task, RecordingCnnSink& sink, uint16_t proxyPort,
                                                 const char* user, const char* password,
                                                 const std::string& host, uint16_t port) {
    std::unique_ptr<CXPITCPCnnSocket> socket;
    task.Run([&] {
        // Type 1 selects the HTTP proxy socket. The factory returns a raw pointer that the caller
        // owns, hence the reset into a unique_ptr.
        socket.reset(XPCreateProxyCnnTCPSocket(1, "127.0.0.1", proxyPort, user, password));
        // A failed ASSERT leaves only this lambda, so the helper would still return, with a null
        // socket.
        ASSERT_NE(socket, nullptr);
        socket->SetSink(&sink);
        EXPECT_TRUE(socket->Connect(host.c_str(), port, 3000));
    });
    return socket;
}

// Spells out the expected request instead of calling MakeRequest, so a changed header, order or
// line ending in the production code makes the comparison fail.
std::string Request(const std::string& target, const std::string& token = {}) {
    return "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n" +
           (token.empty() ? "" : "Proxy-Authorization: Basic " + token + "\r\n") +
           "Accept: */*\r\nContent-Type: text/html\r\nProxy-Connection: Keep-Alive\r\nContent-length: "
           "0\r\n\r\n";
}

TEST(HttpProxyTest, TinyproxyTunnelsAndAsksForBasicCredentials) {
    struct Case {
        const char* name;
        const char* proxyUser;  // empty: no BasicAuth line
        const char* user;
        const char* password;
        bool ok;
    };
    // Every attempt starts without credentials, so a proxy that wants them answers 407 first. With
    // a user, a second connection sends the token, and a 407 to that is final. Without a user, the
    // first 407 already ends the attempt.
    const Case cases[] = {
        {"open proxy", "", nullptr, nullptr, true},
        {"right password after a 407", "user", "user", "secret", true},
        {"wrong password fails after the second 407", "user", "user", "wrong", false},
        {"no user fails after the first 407", "user", nullptr, nullptr, false},
    };
    LoopbackTcpPeer echo(LoopbackTcpPeer::Mode::kEcho);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DebianPeer proxy = DebianPeer::Tinyproxy(c.proxyUser, "secret");
        ASSERT_TRUE(proxy.Started()) << proxy.Error();
        IoTask task;
        RecordingCnnSink sink;
        // Cleared for each case so that the counts below cover this attempt alone.
        LogCapture::Get().Clear();
        auto socket = ConnectThrough(task, sink, proxy.Port(), c.user, c.password, "127.0.0.1", echo.Port());
        ASSERT_TRUE(WaitFor([&] { return !sink.Events().empty(); })) << proxy.ReadFile("tinyproxy.log");
        // Leaves time for a wrongly repeated callback to arrive; the comparison with a one-element
        // vector would then fail.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(sink.Events(), std::vector<std::string>{c.ok ? "connected(1,0)" : "connected(0,0)"})
            << proxy.ReadFile("tinyproxy.log");
        if (c.ok) {
            ASSERT_NE(sink.Descriptor(), -1);
            // The echo server sits behind the proxy, so getting the text back proves that the
            // descriptor reaches the target and not just the proxy.
            EXPECT_EQ(Exchange(sink.Descriptor(), "through the tunnel"), "through the tunnel");
            close(static_cast<int>(sink.Descriptor()));
        }
        // Neither the password nor its Base64 form may be logged, since the token decodes straight
        // back to user:secret.
        EXPECT_EQ(LogCapture::Get().CountAny("secret"), 0);
        EXPECT_EQ(LogCapture::Get().CountAny(kToken), 0);
        // Destroyed on the task, where it was created and where its events are handled.
        task.Run([&] { socket.reset(); });
    }
}

TEST(HttpProxyTest, ScriptedRequestsRepliesAndBytesAfterTheReply) {
    const std::string target = "127.0.0.1:8080";
    // The name is never resolved here: the socket connects to the proxy and passes the host on as
    // text in the CONNECT line.
    const std::string longHost(300, 'h');
    const std::string longPassword(200, 'p');
    struct Case {
        const char* name;
        const char* user;
        const char* password;
        std::string host;
        // One script for each connection the proxy is expected to accept, in order; expectSent
        // holds the request for the same index.
        std::vector<ScriptedTcpPeer::Script> scripts;
        std::vector<std::string> expectSent;
        bool ok;
        std::string tunnelBytes;  // what the adopting side reads first
    };
    // In the split reply, the first part is 25 bytes without a blank line, so OnRecv leaves it
    // queued and waits. Once the rest arrives, FindHeadEnd returns 27, exactly those bytes are
    // taken, and "LATER" stays for the reader of the tunnel. In the 401 case, the 407 on the
    // second connection must not lead to a third.
    const Case cases[] = {
        {"200 with bytes after the reply",
         nullptr,
         nullptr,
         "127.0.0.1",
         {{Step::ReadUntil("\r\n\r\n"), Step::Send("HTTP/1.0 200 Connection established\r\n\r\nEARLY")}},
         {Request(target)},
         true,
         "EARLY"},
        {"reply split across reads",
         nullptr,
         nullptr,
         "127.0.0.1",
         {{Step::ReadUntil("\r\n\r\n"), Step::Send("HTTP/1.1 200 OK\r\nVia: x\r\n"), Step::Pause(100),
           Step::Send("\r\nLATER")}},
         {Request(target)},
         true,
         "LATER"},
        {"407 then Basic credentials",
         "user",
         "secret",
         "127.0.0.1",
         {{Step::ReadUntil("\r\n\r\n"), Step::Send("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n")},
          {Step::ReadUntil("\r\n\r\n"), Step::Send("HTTP/1.1 200 OK\r\n\r\n")}},
         {Request(target), Request(target, kToken)},
         true,
         ""},
        {"401 counts as asking too",
         "user",
         "secret",
         "127.0.0.1",
         {{Step::ReadUntil("\r\n\r\n"), Step::Send("HTTP/1.1 401 Unauthorized\r\n\r\n")},
          {Step::ReadUntil("\r\n\r\n"), Step::Send("HTTP/1.1 407 Again\r\n\r\n")}},
         {Request(target), Request(target, kToken)},
         false,
         ""},
        {"reply without a space",
         nullptr,
         nullptr,
         "127.0.0.1",
         {{Step::ReadUntil("\r\n\r\n"), Step::Send("HTTP/1.1\r\n\r\n")}},
         {Request(target)},
         false,
         ""},
        {"other status",
         nullptr,
         nullptr,
         "127.0.0.1",
         {{Step::ReadUntil("\r\n\r\n"), Step::Send("HTTP/1.1 403 Forbidden\r\n\r\n")}},
         {Request(target)},
         false,
         ""},
        {"proxy closes",
         nullptr,
         nullptr,
         "127.0.0.1",
         {{Step::ReadUntil("\r\n\r\n"), Step::Close()}},
         {Request(target)},
         false,
         ""},
        {"long host is sent whole",
         nullptr,
         nullptr,
         longHost,
         {{Step::ReadUntil("\r\n\r\n"), Step::Send("HTTP/1.1 200 OK\r\n\r\n")}},
         {Request(longHost + ":8080")},
         true,
         ""},
        {"long credentials are sent whole",
         "user",
         longPassword.c_str(),
         "127.0.0.1",
         {{Step::ReadUntil("\r\n\r\n"), Step::Send("HTTP/1.1 407 No\r\n\r\n")},
          {Step::ReadUntil("\r\n\r\n"), Step::Send("HTTP/1.1 200 OK\r\n\r\n")}},
         {Request(target), Request(target, CXPHttpProxyTCPCnnSocket::MakeBasicToken("user", longPassword))},
         true,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTcpPeer proxy(c.scripts);
        IoTask task;
        RecordingCnnSink sink;
        auto socket = ConnectThrough(task, sink, proxy.Port(), c.user, c.password, c.host, 8080);
        ASSERT_TRUE(WaitFor([&] { return !sink.Events().empty(); }));
        // The scripts must have run to their end before the received bytes and the number of
        // connections are compared.
        ASSERT_TRUE(proxy.WaitDone());
        for (size_t i = 0; i < c.expectSent.size(); ++i) {
            EXPECT_EQ(proxy.Received(i), c.expectSent[i]) << i;
        }
        // Catches a retry that should not happen as well as one that is missing, for example a
        // second connection after a 403.
        EXPECT_EQ(proxy.Accepted(), static_cast<int>(c.scripts.size()));
        EXPECT_EQ(sink.Events(), std::vector<std::string>{c.ok ? "connected(1,0)" : "connected(0,0)"});
        if (!c.tunnelBytes.empty()) {
            // Read straight from the descriptor: had the socket consumed more than the reply head,
            // these bytes would be missing.
            EXPECT_EQ(ReadSome(sink.Descriptor()), c.tunnelBytes);
        }
        // On success the test closes the tunnel's descriptor itself; on failure Finish has already
        // closed the connection.
        if (c.ok) close(static_cast<int>(sink.Descriptor()));
        task.Run([&] { socket.reset(); });
    }
}

TEST(HttpProxyTest, BasicTokenAndStatusCode) {
    // Ties the literal used in the expected requests to the real encoder.
    EXPECT_EQ(CXPHttpProxyTCPCnnSocket::MakeBasicToken("user", "secret"), kToken);
    // 205 characters of credentials give a whole 276-character token.
    EXPECT_EQ(CXPHttpProxyTCPCnnSocket::MakeBasicToken("user", std::string(200, 'p')).size(), 276u);
    struct Case {
        const char* reply;
        uint32_t code;
    };
    // "X 200" shows that only the text after the first space matters. A reply with no space, a
    // word in place of the number and an empty reply all give 0.
    for (const Case& c : {Case{"HTTP/1.1 200 Connection established", 200}, Case{"HTTP/1.0 407\r\n", 407},
                          Case{"X 200", 200}, Case{"HTTP/1.1", 0}, Case{"HTTP/1.1 abc", 0}, Case{"", 0}}) {
        EXPECT_EQ(CXPHttpProxyTCPCnnSocket::ParseStatusCode(c.reply, static_cast<uint32_t>(strlen(c.reply))),
                  c.code)
            << c.reply;
    }
}

// A false return from Connect is the whole report of an immediate failure, so a caller must not
// wait for the sink after it.
TEST(HttpProxyTest, UnreachableProxyFailsWithoutACallback) {
    IoTask task;
    RecordingCnnSink sink;
    task.Run([&] {
        std::unique_ptr<CXPITCPCnnSocket> socket(
            XPCreateProxyCnnTCPSocket(1, "no such host.invalid", 8080, nullptr, nullptr));
        ASSERT_NE(socket, nullptr);
        socket->SetSink(&sink);
        EXPECT_FALSE(socket->Connect("127.0.0.1", 80, 1000));
        // Refused for its zero time-out by the argument check, before the proxy is tried.
        EXPECT_FALSE(socket->Connect("127.0.0.1", 80, 0));
    });
    EXPECT_TRUE(sink.Events().empty());
}

// Takes ownership and deletes the object on return, so a factory result can be passed in directly.
// A null result gives false, because dynamic_cast of a null pointer is null; an EXPECT_TRUE
// therefore also proves that an object was made.
template <class T, class U>
bool Is(U* object) {
    std::unique_ptr<U> owned(object);
    return dynamic_cast<T*>(object) != nullptr;
}

TEST(ProxyFactoryTest, TypesChooseTheSocketAndRefusedDataGiveNull) {
    IoTask task;
    task.Run([&] {
        // Type 0 connects directly, so the missing host and zero port are accepted.
        EXPECT_TRUE(Is<CXPTCPCnnSocket>(XPCreateProxyCnnTCPSocket(0, nullptr, 0, nullptr, nullptr)));
        EXPECT_TRUE(
            Is<CXPHttpProxyTCPCnnSocket>(XPCreateProxyCnnTCPSocket(1, "proxy", 8080, nullptr, nullptr)));
        EXPECT_TRUE(Is<CXPSocks5ProxyTCPCnnSocket>(XPCreateProxyCnnTCPSocket(2, "proxy", 1080, "u", "p")));
        EXPECT_TRUE(Is<CXPUDPSocket>(XPCreateProxyUDPSocket(0, nullptr, 0, nullptr, nullptr)));
        // For UDP and for listening, type 1 gives the plain socket; only type 2 has proxy versions
        // of those.
        EXPECT_TRUE(Is<CXPUDPSocket>(XPCreateProxyUDPSocket(1, "proxy", 8080, nullptr, nullptr)));
        EXPECT_TRUE(Is<CXPSocks5ProxyUDPSocket>(XPCreateProxyUDPSocket(2, "proxy", 1080, nullptr, nullptr)));
        EXPECT_TRUE(Is<CXPTCPListenSocket>(XPCreateProxyTCPListenSocket(1, "proxy", 8080, nullptr, nullptr)));
        EXPECT_TRUE(Is<CXPSocks5ProxyTCPListenSocket>(
            XPCreateProxyTCPListenSocket(2, "proxy", 1080, nullptr, nullptr)));
        EXPECT_TRUE(Is<CXPTCPListenSocket>(XPCreateNoneProxyTCPListenSocket()));
        // An unknown type gives null and does not fall back to a direct socket.
        EXPECT_EQ(XPCreateProxyCnnTCPSocket(3, "proxy", 8080, nullptr, nullptr), nullptr);
        EXPECT_EQ(XPCreateProxyUDPSocket(3, "proxy", 8080, nullptr, nullptr), nullptr);
        EXPECT_EQ(XPCreateProxyTCPListenSocket(3, "proxy", 8080, nullptr, nullptr), nullptr);
        // A proxy type needs both a host and a non-zero port; null and empty hosts are refused
        // alike.
        EXPECT_EQ(XPCreateProxyCnnTCPSocket(1, nullptr, 8080, nullptr, nullptr), nullptr);
        EXPECT_EQ(XPCreateProxyCnnTCPSocket(2, "proxy", 0, nullptr, nullptr), nullptr);
        EXPECT_EQ(XPCreateProxyUDPSocket(2, "", 1080, nullptr, nullptr), nullptr);
        EXPECT_EQ(XPCreateProxyTCPListenSocket(2, nullptr, 1080, nullptr, nullptr), nullptr);
    });
}

// The setting is shared by the whole process, so the test relies on starting with direct
// connections and ends by restoring type 0 with cleared texts. Left set, it would change the
// sockets that later tests in the same run create.
TEST(ProxyFactoryTest, TheProcessWideSettingChoosesAndAnEmptyTextClearsCredentials) {
    IoTask task;
    task.Run([&] {
        EXPECT_TRUE(Is<CXPTCPCnnSocket>(XPCreateCnnTCPSocket()));
        XPSetGlobalProxyInfo(2, "proxy", 1080, "user", "secret");
        EXPECT_TRUE(Is<CXPSocks5ProxyTCPCnnSocket>(XPCreateCnnTCPSocket()));
        EXPECT_TRUE(Is<CXPSocks5ProxyUDPSocket>(XPCreateUDPSocket()));
        EXPECT_TRUE(Is<CXPSocks5ProxyTCPListenSocket>(XPCreateTCPListenSocket()));

        // Null keeps a text.
        XPSetGlobalProxyInfo(1, nullptr, 3128, nullptr, nullptr);
        // Started with values that differ from the expected ones, so a getter that wrote nothing
        // would be noticed.
        int type = -1;
        const char *host = nullptr, *user = nullptr, *password = nullptr;
        uint16_t port = 0;
        XPGetGlobalProxyInfo(&type, &host, &port, &user, &password);
        EXPECT_EQ(type, 1);
        EXPECT_STREQ(host, "proxy");
        // Unlike the texts, type and port have no "keep" value and are replaced by each call.
        EXPECT_EQ(port, 3128);
        EXPECT_STREQ(user, "user");
        EXPECT_STREQ(password, "secret");
        EXPECT_TRUE(Is<CXPHttpProxyTCPCnnSocket>(XPCreateCnnTCPSocket()));
        // With type 1 now set, the UDP factory returns to the plain socket, though the same host
        // is still stored.
        EXPECT_TRUE(Is<CXPUDPSocket>(XPCreateUDPSocket()));

        // An empty text withdraws it; type 0 goes direct again.
        XPSetGlobalProxyInfo(0, "", 0, "", "");
        XPGetGlobalProxyInfo(&type, &host, &port, &user, &password);
        EXPECT_EQ(type, 0);
        // A cleared text is read back as a null pointer, not as an empty string.
        EXPECT_EQ(host, nullptr);
        EXPECT_EQ(user, nullptr);
        EXPECT_EQ(password, nullptr);
        EXPECT_TRUE(Is<CXPTCPCnnSocket>(XPCreateCnnTCPSocket()));
        // Each output may be null when the caller does not want that value.
        XPGetGlobalProxyInfo(&type, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(type, 0);
    });
}

}  // namespace
}  // namespace korvane::av
