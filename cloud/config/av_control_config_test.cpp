/*
 * Tests the configuration store from its built-in document through cache, download and concurrent
 * use, against a local HTTPS server and recorded side effects. Most tests create a store, start an
 * operation on the worker task and wait for its callback code, then compare a copy of the document
 * with the expected text. Sent requests, log lines and reported nodes show what happened on the
 * way. The channel's addresses and custom hosts are static members shared by all stores, so some
 * tests set or clear them before they check a result.
 */
#include "cloud/config/av_control_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "cloud/cloud_test_util.h"
#include "cloud/config/av_config_convert.h"
#include "cloud/config/av_control_config_document.h"
#include "cloud/config/config_test_util.h"
#include "cloud/http_channel_impl.h"
#include "cloud/im_channel.h"
#include "platform/http/http_transfer.h"
#include "runtime/sdk/av_task_schedule.h"
#include "runtime/sdk/sdk_test_util.h"
#include "runtime/sdk/version_help.h"
#include "testing/https_test_server.h"

namespace korvane::av {
namespace {

using testing::Compact;
using testing::RecordingCallback;
using testing::RecordingReport;
using testing::ServiceDocument;
using testing::WaitFor;
using vyx::testing::HttpsTestServer;

// Binary mode keeps the scrambled bytes as they are on disk. A file that cannot be opened gives an
// empty string, which the size comparison in the cache test would then reject.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ControlConfigTest : public testing::ConfigServiceTest {
protected:
    // CreateInstance hands out one reference and Attach takes that one over, so the store is
    // released with the returned pointer. The default identifier holds an '&' on purpose, to show
    // that the request URL escapes it. Stores made with the same app_id share one cache file.
    AVScopePtr<AVControlConfig> NewStore(const std::string& app_id = "1400012345",
                                         const std::string& identifier = "u&x") {
        AVControlConfig* store = nullptr;
        AVControlConfig::CreateInstance({1400012345, "0", app_id, identifier}, &store);
        AVScopePtr<AVControlConfig> held;
        held.Attach(store);
        return held;
    }
    // Runs op with a fresh callback and waits for its one completion code.
    template <class Op>
    int Run(Op op) {
        // EXPECT rather than ASSERT is used below because this function returns a value, and
        // ASSERT works only in void functions. A callback that stays silent therefore gives -1,
        // which is neither completion code.
        AVScopePtr<RecordingCallback> cb(ScopePtrNew);
        op(cb.get());
        EXPECT_TRUE(WaitFor([&] { return !cb->Calls().empty(); }));
        return cb->Calls().empty() ? -1 : cb->Calls()[0].code;
    }
    // Works on a copy taken under the store's lock, so it may run while the worker replaces the
    // document. An unknown role name shows the default role's audio, if the document has a
    // default.
    std::string Audio(AVControlConfig& store, const std::string& role) {
        AVConfigValue doc;
        store.GetValue(doc);
        return Compact(AVControlConfig::GetRoleAudioValue(doc, role));
    }

    RecordingReport report;
};

TEST_F(ControlConfigTest, BuiltInDocumentAndRoleLookups) {
    AVScopePtr<AVControlConfig> store = NewStore();
    AVConfigValue doc;
    store->GetValue(doc);
    EXPECT_EQ(doc["data"]["conf"].GetMembers().size(), 6u);
    EXPECT_EQ(doc["data"]["flags"].AsString(), "0x1");
    // No Read has run yet: creating the store already accepts the built-in document, with its
    // effects on the anycast address and the flags.
    EXPECT_EQ(IMChannel::s_anyCastAddress, "127.0.0.1");
    EXPECT_EQ(sinks.Flags(), std::vector<std::string>{"0x1"});
    const char* names[] = {"esports", "Rhost", "Raudience", "Werewolf", "host", "audience"};
    const int types[] = {1, 3, 4, 2, 5, 6};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(AVControlConfig::GetRoleValue(doc, names[i])["type"].AsInt32(), types[i]) << names[i];
        EXPECT_EQ(AVControlConfig::MatchRoleName(doc, types[i]), names[i]);
        // The built-in roles are not ones the role check accepts.
        AVConfigValue role = AVControlConfig::GetRoleValue(doc, names[i]);
        EXPECT_FALSE(AVConfigValue::CheckRoleConfigValue(role)) << names[i];
    }
    // Values below, above and outside the known range all end in the switch's default branch.
    for (int type : {0, 7, -1}) EXPECT_EQ(AVControlConfig::MatchRoleName(doc, type), "esports");
    // Role names are compared exactly, so "Host" is not "host". None of the three matches, and the
    // lookup falls back to the role whose is_default is 1.
    for (const char* other : {"Host", "nobody", ""}) {
        EXPECT_EQ(AVControlConfig::GetRoleValue(doc, other)["role"].AsString(), "esports") << other;
    }
    EXPECT_EQ(AVControlConfig::GetRoleAudioValue(doc, "host")["codec_prof"].AsInt32(), 4106);
    EXPECT_EQ(AVControlConfig::GetRoleNetValue(doc, "esports")["rc_init_delay"].AsInt32(), 0);
    EXPECT_EQ(AVControlConfig::GetRoleVideoValue(doc, "audience")["fps"].AsInt32(), 25);

    // Two roles of one name: the lower position; no default role: nulls; a role without "audio".
    Json::Value json;
    ASSERT_TRUE(ParseJsonText(R"({"data": {"conf": [{"role": "host", "n": 1, "video": 3},
                                                    {"role": "host", "n": 2, "audio": {"a": 1}}]}})",
                              json));
    AVConfigValue two;
    JsonValueToAVConfigValue(json, two);
    EXPECT_EQ(AVControlConfig::GetRoleValue(two, "host")["n"].AsInt32(), 1);
    // The first "host" has no "audio" and the second one has, but the lookup settles on the first
    // match and does not search on. The "video" of the first is the number 3, not an object, and
    // so reads as null too.
    EXPECT_TRUE(AVControlConfig::GetRoleAudioValue(two, "host").IsNull());
    EXPECT_TRUE(AVControlConfig::GetRoleVideoValue(two, "host").IsNull());
    for (auto lookup : {&AVControlConfig::GetRoleValue, &AVControlConfig::GetRoleAudioValue,
                        &AVControlConfig::GetRoleVideoValue, &AVControlConfig::GetRoleNetValue}) {
        // No role here is called "guest" and none carries is_default, so both passes of the role
        // lookup come up empty.
        EXPECT_TRUE(lookup(two, "guest").IsNull());
    }
}

TEST_F(ControlConfigTest, CacheHoldsScrambledCompactJsonAndReadsBackEqual) {
    // Tries every byte value, since decoding relies on the bit swap undoing itself.
    for (int b = 0; b < 256; ++b) {
        ASSERT_EQ(PermuteConfigByte(PermuteConfigByte(static_cast<uint8_t>(b))), b);
    }
    AVScopePtr<AVControlConfig> store = NewStore();
    const std::string path = store->CacheFilePath();
    ASSERT_FALSE(path.empty());
    // The file is named after the application id, which is what lets the second store below find
    // the first one's cache.
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "av_control_config_1400012345.config");
    EXPECT_EQ(Run([&](AVCallback* cb) { store->Write(cb); }), 0);

    const std::string raw = ReadFile(path);
    AVConfigValue doc;
    store->GetValue(doc);
    const std::string plain = Compact(doc);
    // Equal sizes show that the file is the scrambled text and nothing else, with no header or
    // terminator.
    ASSERT_EQ(raw.size(), plain.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        ASSERT_EQ(static_cast<uint8_t>(raw[i]), PermuteConfigByte(static_cast<uint8_t>(plain[i]))) << i;
    }
    EXPECT_NE(raw, plain);
    // Roles are written under position keys instead of as a JSON array, so the text has no '[' at
    // all. Reading it back has to give the same keys, or the comparison with the plain text
    // further down would fail.
    EXPECT_NE(plain.find("\"conf\":{\"index000\":{"), std::string::npos);
    EXPECT_NE(plain.find("\"index005\":{"), std::string::npos);
    EXPECT_EQ(plain.find('['), std::string::npos);
    EXPECT_EQ(plain.back(), '\n');

    // Another store reads the cache (cut at its first NUL) into the same document.
    auto cacheWith = [&](int sequence) {
        std::string changed = plain;
        // The 12 characters replaced are "sequence" with its two quotes, the colon and the 0. The
        // changed number makes it visible which version of the file a store has read.
        changed.replace(changed.find("\"sequence\":0"), 12, "\"sequence\":" + std::to_string(sequence));
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            << EncodeCacheText(changed + std::string("\0junk", 5));
    };
    cacheWith(9);
    AVScopePtr<AVControlConfig> second = NewStore();
    EXPECT_EQ(Run([&](AVCallback* cb) { second->Read(cb); }), 0);
    AVConfigValue read;
    second->GetValue(read);
    EXPECT_EQ(read["data"]["sequence"].AsInt32(), 9);
    // Putting the sequence back to 0 undoes the one deliberate difference, so the whole document
    // can be compared with the original text.
    read["data"]["sequence"] = AVConfigValue(0);
    EXPECT_EQ(Compact(read), plain);
    // A second Read with a callback completes at once, without reading the file again.
    cacheWith(8);
    EXPECT_EQ(Run([&](AVCallback* cb) { second->Read(cb); }), 0);
    second->GetValue(read);
    // The file now says 8, and the 9 from the first Read shows that it was not opened again.
    EXPECT_EQ(read["data"]["sequence"].AsInt32(), 9);
    const auto nodes = report.Nodes();
    // Both Read calls report the start node, including the one that completed without reading.
    EXPECT_EQ(std::count(nodes.begin(), nodes.end(), std::make_tuple(1000u, 1100u, 0)), 2);

    // Write(cb) after a successful write completes at once; Write(nullptr) writes every time.
    std::filesystem::remove(path);
    // Code 0 here refers to the earlier successful write; the removed file stays missing.
    EXPECT_EQ(Run([&](AVCallback* cb) { store->Write(cb); }), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    store->Write(nullptr);
    // Without a callback there is nothing to wait on, and the write happens on the worker task, so
    // the test polls for the file.
    EXPECT_TRUE(testing::WaitFor([&] { return std::filesystem::exists(path); }));
}

TEST_F(ControlConfigTest, UnreadableOrUnsafeCachesFallBackToTheDefault) {
    AVScopePtr<AVControlConfig> store = NewStore();
    AVConfigValue builtIn;
    store->GetValue(builtIn);
    // The first text is not JSON; the second parses but has a number where the roles belong. Read
    // answers 0 for both, because falling back to the built-in document counts as success.
    for (const std::string& cached : {std::string("not json"), std::string(R"({"data": {"conf": 5}})")}) {
        std::ofstream(store->CacheFilePath(), std::ios::binary | std::ios::trunc) << EncodeCacheText(cached);
        AVScopePtr<AVControlConfig> reader = NewStore();
        EXPECT_EQ(Run([&](AVCallback* cb) { reader->Read(cb); }), 0);
        AVConfigValue doc;
        reader->GetValue(doc);
        EXPECT_EQ(Compact(doc), Compact(builtIn)) << cached;
    }
    EXPECT_NE(log.Text().find("OnReadComplete ConvertAVConfigFromJsonString failed"), std::string::npos);

    // An application id that is not a plain number names no cache file.
    for (const char* app_id : {"../1400012345", "", "12/3"}) {
        AVScopePtr<AVControlConfig> unsafe = NewStore(app_id);
        EXPECT_EQ(unsafe->CacheFilePath(), "") << app_id;
        EXPECT_EQ(Run([&](AVCallback* cb) { unsafe->Write(cb); }), 65536) << app_id;
        EXPECT_EQ(Run([&](AVCallback* cb) { unsafe->Read(cb); }), 0) << app_id;
    }
}

TEST_F(ControlConfigTest, UpdateRequestAndAnswers) {
    AVScopePtr<AVControlConfig> store = NewStore();
    server.SetAnswer(200, ServiceDocument("host", ", \"sequence\": 7", ", \"remote_ip\": \"203.0.113.5\""));
    EXPECT_EQ(Run([&](AVCallback* cb) { store->Update(cb); }), 0);
    EXPECT_TRUE(store->IsUpdateComplete());
    ASSERT_EQ(server.Requests().size(), 1u);
    const HttpsTestServer::Request first = server.Requests()[0];
    EXPECT_EQ(first.method, "GET");
    const std::string version = vyx::http::EscapeQueryValue(VersionHelp::GetVersionText());
    // The '&' in the identifier has to arrive as %26, or it would start a new parameter. The
    // sequence 0 comes from the built-in document.
    EXPECT_EQ(first.target,
              "/lorn?sdk_appid=1400012345&sdk_version=" + version +
                  "&interface=Voice_Conf_Download&identifier=u%26x&last_update_sequence=0&platform=4");
    EXPECT_EQ(Audio(*store, "host"), "{\"codec_prof\":4129,\"kbps\":48}\n");
    EXPECT_EQ(IMChannel::s_anyCastAddress, "192.0.2.1");
    EXPECT_EQ(sinks.Flags().back(), "0x8");
    // One address, reported once, taken from the remote_ip of the downloaded answer.
    EXPECT_EQ(sinks.Addresses(), std::vector<std::string>{"203.0.113.5"});
    // The open id is trimmed in the URL line.
    EXPECT_EQ(log.Text().find("identifier=u%26x"), std::string::npos);
    EXPECT_NE(log.Text().find("identifier=*-"), std::string::npos);

    // The next request reports the sequence; a document without one sends none.
    server.SetAnswer(200, ServiceDocument("guest"));
    EXPECT_EQ(Run([&](AVCallback* cb) { store->Update(cb); }), 0);
    // The second request carries the 7 that the first answer brought. Its own answer has no
    // sequence, so the third request leaves the parameter out and goes straight on to the
    // platform, the last 11 characters.
    EXPECT_NE(server.Requests()[1].target.find("&last_update_sequence=7&platform=4"), std::string::npos);
    EXPECT_EQ(Run([&](AVCallback* cb) { store->Update(cb); }), 0);
    EXPECT_EQ(server.Requests()[2].target.find("last_update_sequence"), std::string::npos);
    EXPECT_EQ(server.Requests()[2].target.substr(server.Requests()[2].target.size() - 11), "&platform=4");

    struct Case {
        int status;
        std::string body;
        int code;
    } cases[] = {
        {200, "{}", 0},  // JSON without roles: the document stays
        {200, R"({"data": {"conf": []}})", 0},
        {200, "<html>", 65536},              // not JSON at all
        {304, "", 65536},                    // not modified, no body
        {500, ServiceDocument("x"), 65536},  // server failure
    };
    // Taken once before the loop: neither the answers that succeed without roles nor the failing
    // ones may change the stored document.
    const std::string before = Audio(*store, "guest");
    for (const Case& c : cases) {
        server.SetAnswer(c.status, c.body);
        EXPECT_EQ(Run([&](AVCallback* cb) { store->Update(cb); }), c.code) << c.status << " " << c.body;
        EXPECT_EQ(Audio(*store, "guest"), before) << c.body;
    }
    EXPECT_NE(log.Text().find("AVControlConfig error dwErrorCode 2 , dwStatusCode 500."), std::string::npos);
    EXPECT_NE(log.Text().find("AVControlConfig http response invalid json string"), std::string::npos);
    const auto nodes = report.Nodes();
    // Three updates above and five from the table make 8 sent requests. The three cases with code
    // 65536 give the 3 failed completions.
    EXPECT_EQ(std::count(nodes.begin(), nodes.end(), std::make_tuple(1000u, 1101u, 0)), 8);
    EXPECT_EQ(std::count(nodes.begin(), nodes.end(), std::make_tuple(1000u, 1102u, 65536)), 3);
}

// A download whose first try got no answer (its connection dropped) is made again below the store:
// the update's callback completes once, with the document the second try brought.
TEST_F(ControlConfigTest, AnUpdateWhoseFirstTryGotNoAnswerCompletesOnceWithTheDocument) {
    AVScopePtr<AVControlConfig> store = NewStore();
    server.SetAnswer(200, ServiceDocument("retried"));
    server.DropRequests(1);
    // The callback is held here instead of using Run, so its calls can be counted again after the
    // pause.
    AVScopePtr<RecordingCallback> cb(ScopePtrNew);
    store->Update(cb.get());
    // The longer limit leaves time for the failed connection and the second try.
    ASSERT_TRUE(WaitFor([&] { return !cb->Calls().empty(); }, 8000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // no second completion comes
    ASSERT_EQ(cb->Calls().size(), 1u);
    EXPECT_EQ(cb->Calls()[0].code, 0);
    EXPECT_TRUE(store->IsUpdateComplete());
    EXPECT_EQ(Audio(*store, "retried"), "{\"codec_prof\":4129,\"kbps\":48}\n");
    // The dropped try is counted by the server as well, so two requests stand against a single
    // completion and a single node 1102.
    EXPECT_EQ(server.Requests().size(), 2u);
    const auto nodes = report.Nodes();
    EXPECT_EQ(std::count(nodes.begin(), nodes.end(), std::make_tuple(1000u, 1102u, 0)), 1);
    EXPECT_EQ(std::count(nodes.begin(), nodes.end(), std::make_tuple(1000u, 1102u, 65536)), 0);
}

TEST_F(ControlConfigTest, AddressesAreTakenOnlyAsDottedIpv4AndThePublicOneOnlyFromADownload) {
    AVScopePtr<AVControlConfig> store = NewStore();
    bool parsed = false;
    bool stored = false;
    const std::string cached = ServiceDocument("host", "", ", \"remote_ip\": \"198.51.100.7\"");
    // The last argument, takeRemoteIp, is false as for text from the cache. The document is
    // accepted, yet its remote_ip is not passed on.
    EXPECT_TRUE(store->ConvertAVConfigFromJsonString(cached, parsed, stored, false));
    EXPECT_TRUE(sinks.Addresses().empty());

    std::string unsafe = ServiceDocument("host", "", ", \"remote_ip\": \"evil.example\"");
    unsafe.replace(unsafe.find("192.0.2.1"), 9, "attacker.example:443");
    // The conversion above has already set the address from its document. Resetting it lets the
    // later check show that the host name in the new document left it alone.
    IMChannel::s_anyCastAddress = "127.0.0.1";
    server.SetAnswer(200, unsafe);
    EXPECT_EQ(Run([&](AVCallback* cb) { store->Update(cb); }), 0);
    // Refusing the two addresses does not refuse the document: its roles are stored and the update
    // gives 0.
    EXPECT_EQ(Audio(*store, "host"), "{\"codec_prof\":4129,\"kbps\":48}\n");
    EXPECT_EQ(IMChannel::s_anyCastAddress, "127.0.0.1");
    EXPECT_TRUE(sinks.Addresses().empty());
    // In turn: too few parts, a part above 255, trailing text, a leading space, and the one valid
    // form.
    for (const char* text : {"1.2.3", "1.2.3.256", "01.2.3.4x", " 1.2.3.4", "1.2.3.4"}) {
        EXPECT_EQ(IsDottedIpv4(text), std::string(text) == "1.2.3.4") << text;
    }
}

TEST_F(ControlConfigTest, ChannelReadsTheAnycastAddressWholeWhileDocumentsReplaceIt) {
    AVScopePtr<AVControlConfig> store = NewStore();
    std::string other = ServiceDocument("host");
    other.replace(other.find("192.0.2.1"), 9, "198.51.100.200");
    std::atomic<bool> stop{false};
    // The writer alternates between two addresses of different length, 9 and 14 characters, so a
    // read that mixed old and new text would give an address that is neither.
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            bool parsed = false;
            bool stored = false;
            store->ConvertAVConfigFromJsonString(i % 2 ? other : ServiceDocument("host"), parsed, stored,
                                                 false);
        }
    });
    IMChannel::s_CustomHost.clear();
    AVScopePtr<HttpChannelImpl> channel;
    channel.Attach(new HttpChannelImpl);
    for (int i = 0; i < 2000; ++i) {
        std::string host;
        const std::string url = channel->AppRequestUrl(2, false, host);
        const std::string address = url.substr(8, url.find('?') - 8);
        ASSERT_TRUE(address == "192.0.2.1" || address == "198.51.100.200" || address == "127.0.0.1") << url;
    }
    // The writer loops until this flag is set, so join has to come after it.
    stop.store(true);
    writer.join();
}

TEST_F(ControlConfigTest, SecondUpdateWhileOneRunsFailsAloneAndTheFirstCompletesLater) {
    AVScopePtr<AVControlConfig> store = NewStore();
    // The delay of 400 keeps the first download open while the second Update arrives.
    server.SetAnswer(200, ServiceDocument("host"), 400);
    AVScopePtr<RecordingCallback> first(ScopePtrNew);
    AVScopePtr<RecordingCallback> second(ScopePtrNew);
    store->Update(first.get());
    store->Update(second.get());
    ASSERT_TRUE(WaitFor([&] { return !second->Calls().empty(); }));
    EXPECT_EQ(second->Calls()[0].code, 65536);
    // The refusal goes to the second callback alone; the first is still waiting for its answer at
    // this point.
    EXPECT_TRUE(first->Calls().empty());
    ASSERT_TRUE(WaitFor([&] { return !first->Calls().empty(); }));
    EXPECT_EQ(first->Calls()[0].code, 0);
    EXPECT_EQ(second->Calls().size(), 1u);
    // A refused update does not reach the network.
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(ControlConfigTest, CustomAccessHostUsesTheIndexPath) {
    AVScopePtr<AVControlConfig> store = NewStore();
    IMChannel::s_CustomACCHost = "acc";
    IMChannel::s_CustomAccDomainLornHost = "localhost:" + std::to_string(server.Port());
    server.SetAnswer(200, "{}");
    EXPECT_EQ(Run([&](AVCallback* cb) { store->Update(cb); }), 0);
    ASSERT_EQ(server.Requests().size(), 1u);
    // With the custom access host set, the path is /index.php instead of /lorn. Calling rfind with
    // position 0 tests for a prefix, so the rest of the query is left open.
    EXPECT_EQ(server.Requests()[0].target.rfind("/index.php?sdk_appid=1400012345&", 0), 0u);
    IMChannel::s_CustomAccDomainLornHost.clear();
    IMChannel::s_CustomHost.clear();
    // UpdateUrl is called directly from here on, since this host is not the test server. With the
    // host names cleared the URL goes to the conf host, and clearing s_CustomACCHost as well
    // leaves it the same.
    EXPECT_EQ(store->UpdateUrl().rfind("https://conf.vyx.localhost/index.php?", 0), 0u);
    IMChannel::s_CustomACCHost.clear();
    EXPECT_EQ(store->UpdateUrl().rfind("https://conf.vyx.localhost/index.php?", 0), 0u);
}

}  // namespace
}  // namespace korvane::av
