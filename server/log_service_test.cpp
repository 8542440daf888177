/*
 * Drives LogService directly, without an HTTP server, to pin down which requests it accepts and
 * what it replies. The first test covers the signature check and the default upload target, the
 * second the scripted queues and the record of requests. Each builds its own store and service, so
 * sequence numbers and queues start fresh.
 */
#include "server/log_service.h"

#include <gtest/gtest.h>

namespace vyx::server {
namespace {

TEST(LogServiceTest, OnlyCorrectlySignedServiceRequestsAreAnswered) {
    ObjectStore store("k");
    LogService service("0123456789abcdefghijABCDEFGHIJ01", store);
    const std::string query = "vyxVersion=1&localTime=5&time=5";
    const std::string good = query + "&sign=" + LogService::Sign(query, "0123456789abcdefghijABCDEFGHIJ01");
    EXPECT_EQ(service.Handle("POST", "/vyx/vlt/token", good, "h:1", "{}").status, 200);
    // In turn: no signature at all, an empty one, one made with another key, a query changed after
    // signing, and an empty query text.
    for (const std::string& bad :
         {query, query + "&sign=", query + "&sign=" + LogService::Sign(query, "other"), "x" + good,
          std::string()})
        EXPECT_EQ(service.Handle("POST", "/vyx/vlt/token", bad, "h:1", "{}").status, 403) << bad;
    // The signature is good, but no kind takes PUT, and the kind is looked up before the signature
    // is judged, hence 404 and not 403.
    EXPECT_EQ(service.Handle("PUT", "/vyx/vlt/token", good, "h:1", "").status, 404);

    // The default user-triggered reply points into the server's own store with the store's upload
    // signature, whatever the request's Host header says.
    service.SetBaseUrl("https://127.0.0.1:4433");
    // The quotes in this Host value would add a JSON member of their own if it were pasted into
    // the reply.
    const StoreReply target =
        service.Handle("POST", "/log_token", good, "evil.example\",\"x\":\"<script>", "{}");
    EXPECT_NE(target.body.find(R"("host":"https://127.0.0.1:4433")"), std::string::npos) << target.body;
    EXPECT_EQ(target.body.find("evil"), std::string::npos) << target.body;
    // The number is 1 because the earlier "token" requests did not take one from the sequence.
    EXPECT_NE(target.body.find(store.Sign("upload", "/store/logs/u1.zip")), std::string::npos) << target.body;
}

TEST(LogServiceTest, ScriptedRepliesGoOutInOrderPerKindAndNeedTheScriptSignature) {
    ObjectStore store("k");
    LogService service("key", store);
    const std::string good = "a=1&sign=" + LogService::Sign("a=1", "key");
    EXPECT_EQ(service.HandleScript("PUT", "/log-script/s3", "wrong", 200, "{}").status, 403);
    EXPECT_EQ(
        service.HandleScript("PUT", "/log-script/nope", store.Sign("script", "/log-script/nope"), 200, "")
            .status,
        404);
    const std::string auth = store.Sign("script", "/log-script/s3");
    // Asserted, because the replies expected below depend on both having been queued.
    ASSERT_EQ(service.HandleScript("PUT", "/log-script/s3", auth, 200, "first").status, 200);
    ASSERT_EQ(service.HandleScript("PUT", "/log-script/s3", auth, 502, "second").status, 200);
    // POST "/log" is of kind "token", so it gets the default reply and leaves the two "s3" replies
    // queued.
    EXPECT_EQ(service.Handle("POST", "/log", good, "h", "{}").body, R"({"code":0,"data":{}})");
    const StoreReply first = service.Handle("GET", "/log", good, "h", "");
    // A scripted body goes out as it was given, even when it is not JSON.
    EXPECT_EQ(first.body, "first");
    const StoreReply second = service.Handle("GET", "/log", good, "h", "");
    EXPECT_EQ(second.status, 502);
    EXPECT_EQ(second.body, "second");
    EXPECT_EQ(service.Handle("GET", "/log", good, "h", "").body, R"({"code":0})");
    const StoreReply records =
        service.HandleScript("GET", "/log-requests", store.Sign("script", "/log-requests"), 200, "");
    EXPECT_NE(records.body.find(R"("query":"a=1")"), std::string::npos) << records.body;
    // Handle records only the text before "&sign=", so the signature of a request does not show up
    // in the list.
    EXPECT_EQ(records.body.find("sign="), std::string::npos);
}

}  // namespace
}  // namespace vyx::server
