// The bounds of what the backend keeps, without a network: the log's rate limit, the object store's
// count and byte limits, the log service's records and the voice service's chunk streams.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <ctime>
#include <string>
#include <vector>

#include "app/cli/room_entry.h"
#include "platform/settings/settings.h"
#include "server/log_service.h"
#include "server/object_store.h"
#include "server/server_log.h"
#include "server/speech_recognizer.h"
#include "server/voice_service.h"

namespace vyx::server {
namespace {

// Admit measures each key against its own period, which starts at that key's first line. With a
// burst of 3, the lines of a at 0, 10 and 20 pass, and those at 30, 40 and 999 are counted as left
// out.
TEST(LogLimiterTest, EachFormatWritesItsBurstPerPeriodAndReportsWhatItLeftOut) {
    LogLimiter limiter(3, 1000);
    int a = 0;
    int b = 0;
    struct Step {
        // The key is an address, and ServerLog passes its format pointer here, so two distinct
        // addresses get separate budgets whatever they point to.
        const void* key;
        uint64_t atMs;
        bool written;
        uint64_t leftOutBefore;  // reported with a written line
    };
    const Step steps[] = {
        {&a, 0, true, 0},    {&a, 10, true, 0},   {&a, 20, true, 0},  {&a, 30, false, 0},
        {&a, 40, false, 0},  {&b, 50, true, 0},   // another format has a budget of its own
        {&a, 999, false, 0}, {&a, 1000, true, 3},  // a new period reports the three left out
        {&a, 1001, true, 0}, {&b, 1002, true, 0},
    };
    // The steps must stay in time order: Admit subtracts unsigned times, so an earlier time would
    // wrap to a huge gap and open a new period.
    for (const Step& step : steps) {
        const auto admitted = limiter.Admit(step.key, step.atMs);
        ASSERT_EQ(admitted.has_value(), step.written) << "at " << step.atMs;
        if (admitted) {
            EXPECT_EQ(*admitted, step.leftOutBefore) << "at " << step.atMs;
        }
    }
    // Formats idle for two whole periods are forgotten.
    EXPECT_EQ(limiter.Tracked(), 2u);
    // The sweep runs before the key is looked up. At 3100 both kinds are over 2000 ms old with
    // nothing pending, so both are erased and b is added anew, which leaves one. A kind with a
    // pending count would have stayed.
    limiter.Admit(&b, 3100);
    EXPECT_EQ(limiter.Tracked(), 1u);
}

TEST(ObjectStoreLimitsTest, FullStoreDropsItsOldestObjectsAndRefusesOversizedOnes) {
    ObjectStore::Limits limits;
    limits.objects = 3;
    limits.bytes = 100;
    limits.objectBytes = 60;
    ObjectStore store("k", limits);
    EXPECT_TRUE(store.Put("/store/a", std::string(40, 'a')));
    EXPECT_TRUE(store.Put("/store/b", std::string(40, 'b')));
    EXPECT_TRUE(store.Put("/store/a", std::string(30, 'A')));  // replacing counts once, and is newest
    EXPECT_TRUE(store.Put("/store/c", std::string(40, 'c')));  // 110 bytes: b, the oldest, goes
    EXPECT_FALSE(store.Has("/store/b"));
    EXPECT_EQ(store.Get("/store/a"), std::string(30, 'A'));
    EXPECT_EQ(store.Bytes(), 70u);

    // One byte over the 60-byte object limit is enough for refusal, and a and c must survive it.
    EXPECT_FALSE(store.Put("/store/huge", std::string(61, 'h')));
    EXPECT_EQ(store.Size(), 2u) << "a refused object drops nothing";
    // The same body sent as a request signed for its own path, so that the 413 answers its size
    // and not a missing signature.
    StoreRequest put;
    put.method = "PUT";
    put.path = "/store/huge";
    put.headers = {{"authorization", store.Sign("upload", put.path)}, {"x-amz-content-sha256", "x"}};
    put.body = std::string(61, 'h');
    EXPECT_EQ(store.Handle(put).status, 413);

    // Here the count limit acts, not the byte limit: 70 + 3 bytes fit in 100, but e pushes out a
    // and f pushes out c.
    for (const char* path : {"/store/d", "/store/e", "/store/f"}) EXPECT_TRUE(store.Put(path, "1"));
    EXPECT_EQ(store.Size(), 3u);
    EXPECT_FALSE(store.Has("/store/a"));
    EXPECT_FALSE(store.Has("/store/c"));
}

TEST(LogServiceLimitsTest, RequestsKeptAreBoundedInCountAndBodySize) {
    ObjectStore store("k");
    LogService service("key", store);
    const std::string body(LogService::kBodyKept * 4, 'b');
    // Forty requests more than are kept, so n=0 to n=39 must go and n=40 becomes the oldest
    // record.
    for (size_t i = 0; i < LogService::kRecordsKept + 40; ++i)
        service.Handle("POST", "/log", "n=" + std::to_string(i) + "&sign=bad", "h", body);
    const StoreReply list = service.HandleScript("GET", "/log-requests", store.Sign("script", "/log-requests"), 200, "");
    ASSERT_EQ(list.status, 200);
    size_t records = 0;
    // Counts records by their quoted method key, which a body made only of the letter b cannot
    // imitate.
    for (size_t at = list.body.find("\"method\""); at != std::string::npos; at = list.body.find("\"method\"", at + 1))
        ++records;
    EXPECT_EQ(records, LogService::kRecordsKept);
    // The closing quote keeps n=39 from matching n=390. It also relies on the record leaving out
    // the sign parameter, which the n=40 check below confirms.
    EXPECT_EQ(list.body.find("\"n=39\""), std::string::npos) << "the oldest go first";
    EXPECT_NE(list.body.find("\"n=40\""), std::string::npos);
    EXPECT_LT(list.body.size(), LogService::kRecordsKept * (LogService::kBodyKept + 200));
}

class VoiceStreamLimitsTest : public ::testing::Test {
protected:
    // Builds a chunk request whose ticket is valid for 600 seconds and made with the same key the
    // tests give to VoiceService, so a refusal comes from the stream rules and not from the
    // ticket.
    StoreRequest Chunk(const std::string& who, const std::string& name, int seq, std::string body) {
        const auto ticket = vyx::cli::MakeTicket(who, "r", static_cast<uint32_t>(std::time(nullptr)) + 600,
                                                 vyx::settings::AppKey(), 1400000001);
        // EVP_EncodeBlock writes four characters per three bytes begun, plus a terminating NUL:
        // 100 bytes need 136 + 1. Its return value excludes the NUL, so the resize cuts it off.
        std::string auth(4 * ((ticket.size() + 2) / 3) + 1, '\0');
        auth.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(auth.data()),
                                                        ticket.data(), static_cast<int>(ticket.size()))));
        StoreRequest request;
        request.method = "POST";
        request.path = "/v4/group_open_http_svc/convert_voice_to_text_stream";
        request.params = {{"sdkappid", "1400000001"}, {"identifier", who}, {"authbuffer", auth},
                          {"voice_filename", name}, {"seq", std::to_string(seq)}};
        request.body = std::move(body);
        return request;
    }
    // The offset 12 is the length of the searched key with its quotes and colon. A reply without
    // the key gives -1, which cannot be mistaken for the success code 0.
    static int Code(const StoreReply& reply) {
        const size_t at = reply.body.find("\"ErrorCode\":");
        return at == std::string::npos ? -1 : std::atoi(reply.body.c_str() + at + 12);
    }

    ObjectStore store{"k"};
    SpeechRecognizer recognizer;
};

TEST_F(VoiceStreamLimitsTest, StreamsAreBoundedInCountAndLengthAndBelongToTheirMember) {
    VoiceService::Limits limits;
    limits.streams = 2;
    limits.streamBytes = 100;
    VoiceService voice(store, recognizer, vyx::settings::AppKey(), limits);
    EXPECT_EQ(Code(voice.Handle(Chunk("1", "s1", 0, "#!SILK_V3"))), 0);
    EXPECT_EQ(Code(voice.Handle(Chunk("1", "s2", 0, "#!SILK_V3"))), 0);
    // Member 2 names a stream that member 1 opened. The refusal must not count as activity on s1,
    // or s2 would be the one idle longest when s3 arrives.
    EXPECT_EQ(Code(voice.Handle(Chunk("2", "s1", 1, ""))), VoiceService::kNotOwner);
    // A third stream drops the one idle longest: s1 starts again from its first chunk.
    EXPECT_EQ(Code(voice.Handle(Chunk("1", "s3", 0, "#!SILK_V3"))), 0);
    EXPECT_EQ(voice.StreamCount(), 2u);
    EXPECT_EQ(Code(voice.Handle(Chunk("1", "s1", 1, ""))), VoiceService::kBadRequest);
    // A stream longer than its limit is refused and dropped.
    EXPECT_EQ(Code(voice.Handle(Chunk("1", "s2", 1, std::string(100, 'x')))), VoiceService::kTooLarge);
    // The 9-byte header and 100 more bytes made 109, over the limit of 100. With s2 gone, a chunk
    // numbered 2 has no stream to continue.
    EXPECT_EQ(Code(voice.Handle(Chunk("1", "s2", 2, ""))), VoiceService::kBadRequest);
}

}  // namespace
}  // namespace vyx::server
