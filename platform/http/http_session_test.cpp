/*
 * Sends a PUT and then a GET through one session to a local HTTPS server, and compares the
 * requests the server recorded.
 */
#include "platform/http/http_session.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "testing/https_test_server.h"

namespace {

using vyx::testing::HttpsTestServer;
using vyx::testing::TestCertificates;

// One session, successive exchanges of different kinds: nothing of one leaks into the next.
TEST(HttpSessionTest, EachExchangeCarriesOnlyItsOwnMethodHeadersAndBody) {
    // The CA file is looked up again for each exchange, so this stays set until both are done.
    setenv("VYX_CA_FILE", TestCertificates::Get().ca_file.c_str(), 1);
    HttpsTestServer server;
    ASSERT_TRUE(server.Ok());
    server.SetAnswer(200, "ok");
    const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/s";
    vyx::http::HttpSession session;
    vyx::http::HttpRequest put;
    put.method = "PUT";
    put.url = url;
    put.body = {'a', 'b'};
    put.headers.emplace_back("X-Only-Put", "1");
    EXPECT_EQ(session.Perform(put).status, 200);
    // The method stays at its default, GET. libcurl keeps options on a handle between transfers,
    // so this exchange passes only if PerformWith replaces the PUT's custom method, body and
    // header list.
    vyx::http::HttpRequest get;
    get.url = url;
    const vyx::http::HttpResponse answer = session.Perform(get);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(std::string(answer.body.begin(), answer.body.end()), "ok");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].body, "ab");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].body, "");
    EXPECT_EQ(requests[1].headers.count("x-only-put"), 0u);
    unsetenv("VYX_CA_FILE");
}

}  // namespace
