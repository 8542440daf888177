#include "ptt/ptt_voice_requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/base/url_codec.h"

namespace vyx::ptt {
namespace {

// A client that keeps what it was asked to send; the test answers by calling its sink.
class RecordingClient : public IPTTHttpClient {
public:
    // Filled by position in the push_back calls below, so the order of the fields matters. An
    // operation leaves the fields it has no value for empty; op tells the plain store variants
    // from the S3 ones.
    struct Call {
        std::string op, url, body, token, userData;
        std::map<std::string, std::string> headers;
        bool end = false;
    };
    int PostTextToURL(const std::string& url, const std::string& body, const std::string&,
                      const std::string& userData) override {
        // Only records and returns; the sink is not called from here, so a test can inspect the
        // request before it decides on the reply.
        calls.push_back({"text", url, body, "", userData, {}, false});
        return 0;
    }
    int UploadFileToVlt(const std::string& url, const std::string&, const std::string& token,
                        const std::string& userData) override {
        calls.push_back({"vlt-up", url, "", token, userData, {}, false});
        return 0;
    }
    int DownloadFileFromVlt(const std::string& url, const std::string&, const std::string& token,
                            const std::string& userData) override {
        calls.push_back({"vlt-down", url, "", token, userData, {}, false});
        return 0;
    }
    int UploadFileToS3(const std::string& url, const std::string&,
                       const std::map<std::string, std::string>& headers,
                       const std::string& userData) override {
        calls.push_back({"s3-up", url, "", "", userData, headers, false});
        return 0;
    }
    int DownloadFileFromS3(const std::string& url, const std::string&,
                           const std::map<std::string, std::string>& headers,
                           const std::string& userData) override {
        calls.push_back({"s3-down", url, "", "", userData, headers, false});
        return 0;
    }
    int PostStreamAudioData(const std::string& url, const char* data, int size, bool end,
                            const std::string& userData) override {
        // Copies exactly size bytes, because the chunk is a pointer with a length and may stop
        // before the end of the buffer it points into.
        calls.push_back({"stream", url, std::string(data, static_cast<size_t>(size)), "", userData, {}, end});
        return 0;
    }
    void SetCallback(IPTTHttpClientEvent* sink) override { this->sink = sink; }
    // Completes the last call.
    void Answer(int code, const std::string& response) {
        // Needs at least one recorded call and a sink already set. The user data and URL are
        // passed as references into calls, so they hold only while handling the reply adds no call
        // to this same client; the credentials flows meet this by transferring through a separate
        // storage client. Answering does not remove the call, so it can be answered again.
        sink->OnFinish(calls.back().userData, code, calls.back().url, response);
    }
    std::vector<Call> calls;
    IPTTHttpClientEvent* sink = nullptr;
};

// Starts at code -1, so a callback that never ran cannot pass for success, which is 0. For
// transfers a is the path and b the file id; for speech to text a is the file id; for streaming b
// is the file URL.
struct Outcome {
    int code = -1;
    std::string a, b, text;
    bool last = false;
    int count = 0;
};

class VoiceRequestsTest : public ::testing::Test {
protected:
    // The clients are listed in the field order of PttVoiceClients; swapping two would send a
    // flow's requests to the wrong recorder.
    VoiceRequestsTest() : requests_({&upCred_, &downCred_, &storeUp_, &storeDown_, &s2t_, &stream_}) {
        // Bytes whose base64 holds "+", "/" and "=".
        requests_.SetAppInfo({"1400000001", "", std::string("\xfb\xff\xbf\xfe", 4), "user 1", "1400000001"});
        requests_.SetHosts("voice.example/", "speech.example/");
        requests_.SetVersion("2.8.3.1@1212");
    }
    PttVoiceTransferFn Transfer() {
        // The two durations are ignored because they vary from run to run. The count is raised on
        // each call, which lets tests catch a flow that ends twice.
        return [this](int code, const std::string& path, const std::string& id, int, int) {
            out_.code = code;
            out_.a = path;
            out_.b = id;
            ++out_.count;
        };
    }
    PttVoiceSpeechFn Speech() {
        return [this](int code, const std::string& id, const std::string& text, int) {
            out_.code = code;
            out_.a = id;
            out_.text = text;
            ++out_.count;
        };
    }

    // The clients must stay declared before requests_: its constructor sets their sinks, and a
    // client constructed later would reset its sink to null.
    RecordingClient upCred_, downCred_, storeUp_, storeDown_, s2t_, stream_;
    PttVoiceRequests requests_;
    Outcome out_;
};

TEST_F(VoiceRequestsTest, UrlsCarryTheIdentityInOrderWithEveryValueEncoded) {
    EXPECT_EQ(requests_.getUrl("https://voice.example/", "get_voice_upload_url"),
              "https://voice.example/v4/group_open_http_svc/get_voice_upload_url?sdkappid=1400000001"
              "&accounttype=&authbuffer=%2B%2F%2B%2F%2Fg%3D%3D&identifier=user+1&appidat3rd=1400000001"
              "&apn=1&contenttype=json&platform=MAC&version=2.8.3.1%401212&usehttps=1");
    // The streaming URL has its own parameter order, with the identifier ahead of the auth buffer.
    // The language "zh&x=1" must arrive as zh%26x%3D1, otherwise it would add a parameter x to the
    // query.
    EXPECT_EQ(requests_.getStreamUrl("AB-CD", 2, true, "en-US", "zh&x=1"),
              "https://speech.example/v4/group_open_http_svc/convert_voice_to_text_stream?sdkappid=1400000001"
              "&identifier=user+1&authbuffer=%2B%2F%2B%2F%2Fg%3D%3D&voice_filename=AB-CD&seq=2&end=1"
              "&srclanguage=en-US&translateLanguage=zh%26x%3D1&platform=MAC&version=2.8.3.1%401212");
    // An auth buffer longer than the base64 area is sent empty.
    requests_.SetAppInfo({"1", "", std::string(766, 'a'), "u", "1"});
    // The two parameter names touch only when the value between them is empty, so finding this
    // text proves the buffer was dropped.
    EXPECT_NE(requests_.getUrl("https://h/", "c").find("&authbuffer=&identifier="), std::string::npos);
    // Base64 turns every 3 bytes into 4 characters: 765 bytes give 255 groups, or 1020 characters,
    // and still fit, while 766 bytes need a 256th group, or 1024 characters, and do not.
    requests_.SetAppInfo({"1", "", std::string(765, 'a'), "u", "1"});
    EXPECT_EQ(requests_.getUrl("https://h/", "c").find("&authbuffer=&identifier="), std::string::npos);
}

TEST_F(VoiceRequestsTest, UploadGoesFromCredentialsToTheStoreAndReportsTheSourceUrl) {
    requests_.RequestUpload("/tmp/a.silk", "UUID-1", Transfer());
    ASSERT_EQ(upCred_.calls.size(), 1u);
    EXPECT_EQ(upCred_.calls[0].body, "{\"voice_filename\":\"UUID-1\"}\n");
    // This text returns with the completion and is what ties a reply to its command and local
    // path, so its exact form matters.
    EXPECT_EQ(upCred_.calls[0].userData,
              "{\"request_cmd\":\"get_voice_upload_url\",\"voice_path\":\"/tmp/a.silk\"}\n");
    upCred_.Answer(0, R"({"ErrorCode":0,"upload_url":"https://s/store/x","upload_token":"tok"})");
    ASSERT_EQ(storeUp_.calls.size(), 1u);
    EXPECT_EQ(storeUp_.calls[0].op, "vlt-up");
    EXPECT_EQ(storeUp_.calls[0].url, "https://s/store/x");
    EXPECT_EQ(storeUp_.calls[0].token, "tok");
    // Receiving credentials is only the halfway point; the callback has to wait for the store's
    // answer.
    EXPECT_EQ(out_.count, 0);
    // The file id reported to the caller is the source_url inside data, not the upload URL the
    // credentials supplied.
    storeUp_.Answer(0, R"({"code":0,"data":{"source_url":"/store/x"}})");
    EXPECT_EQ(out_.count, 1);
    EXPECT_EQ(out_.code, 0);
    EXPECT_EQ(out_.a, "/tmp/a.silk");
    EXPECT_EQ(out_.b, "/store/x");
}

TEST_F(VoiceRequestsTest, S3VariantAsksTheSameCommandAndReportsTheUploadUrl) {
    requests_.SetUseS3(true);
    requests_.RequestUpload("/tmp/a.silk", "U", Transfer());
    EXPECT_NE(upCred_.calls[0].url.find("/get_voice_upload_url?"), std::string::npos);
    // The reply has no ErrorCode and the upload still goes ahead, so a missing code counts as
    // success. The upload_token value travels as the "signature" header, while region, host and
    // date keep their names.
    upCred_.Answer(
        0, R"({"upload_url":"https://s3/x","upload_token":"sig","region":"r","host":"h","date":"d"})");
    ASSERT_EQ(storeUp_.calls.size(), 1u);
    EXPECT_EQ(storeUp_.calls[0].op, "s3-up");
    EXPECT_EQ(storeUp_.calls[0].headers,
              (std::map<std::string, std::string>{
                  {"region", "r"}, {"host", "h"}, {"signature", "sig"}, {"date", "d"}}));
    // With S3 an empty body is a success, and the file id is the URL that was uploaded to. A
    // failed transfer reports an empty id instead.
    storeUp_.Answer(0, "");
    EXPECT_EQ(out_.code, 0);
    EXPECT_EQ(out_.b, "https://s3/x");
    storeUp_.Answer(8195, "");
    EXPECT_EQ(out_.code, 8195);
    EXPECT_EQ(out_.b, "");
}

TEST_F(VoiceRequestsTest, EveryFailedReplyEndsItsFlowWithOneCallback) {
    struct Case {
        const char* name;
        int transferCode;
        std::string reply;
        int upload, download, speech;
    };
    // An array and a number are valid JSON but not objects, so they get the decode code, just like
    // "<html>". A non-zero ErrorCode such as 7 is passed to the caller unchanged in all three
    // flows.
    const std::vector<Case> cases = {
        {"transfer failed", 65536, "", 8196, 12293, 32770}, {"empty reply", 0, "", 8196, 12293, 32770},
        {"not JSON", 0, "<html>", 8198, 12295, 32772},      {"error code", 0, R"({"ErrorCode":7})", 7, 7, 7},
        {"JSON array", 0, "[1,2]", 8198, 12295, 32772},     {"JSON number", 0, "5", 8198, 12295, 32772},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        out_ = {};
        requests_.RequestUpload("/p", "U", Transfer());
        upCred_.Answer(c.transferCode, c.reply);
        EXPECT_EQ(out_.count, 1);
        EXPECT_EQ(out_.code, c.upload);

        out_ = {};
        requests_.RequestDownload("/d", "/store/f", Transfer());
        downCred_.Answer(c.transferCode, c.reply);
        EXPECT_EQ(out_.count, 1);
        EXPECT_EQ(out_.code, c.download);
        // A failed download still names the file that was asked for, so the caller can match the
        // failure to its request.
        EXPECT_EQ(out_.b, "/store/f");

        out_ = {};
        requests_.RequestSpeechToText("/store/f", "en", "en", Speech());
        s2t_.Answer(c.transferCode, c.reply);
        EXPECT_EQ(out_.count, 1);
        EXPECT_EQ(out_.code, c.speech);
        EXPECT_EQ(out_.text, "");
    }
    // Must come before the loop below, which gets valid credentials and so does reach the upload
    // store.
    EXPECT_TRUE(storeUp_.calls.empty());
    EXPECT_TRUE(storeDown_.calls.empty());

    // The object store's own reply: every failure is 8195.
    for (const std::string reply : {"", "x", R"({"code":3})", "[]"}) {
        out_ = {};
        requests_.RequestUpload("/p", "U", Transfer());
        upCred_.Answer(0, R"({"upload_url":"u","upload_token":"t"})");
        storeUp_.Answer(0, reply);
        EXPECT_EQ(out_.count, 1) << reply;
        // Unlike the ErrorCode of the credentials, the store's own code 3 is not passed on. An
        // empty body fails here too, although the S3 variant accepts one.
        EXPECT_EQ(out_.code, 8195) << reply;
    }
    // User data that no request wrote still ends the flow of the client it came through.
    out_ = {};
    // Neither user data can be matched to a request: the first is not JSON, the second names an
    // unknown command. The flow is therefore taken from the sink the completion came through, and
    // it ends with that flow's decode code.
    upCred_.sink->OnFinish("not json", 0, "u", "{}");
    EXPECT_EQ(out_.code, 8198);
    s2t_.sink->OnFinish(R"({"request_cmd":"other"})", 0, "u", "{}");
    EXPECT_EQ(out_.code, 32772);
}

TEST_F(VoiceRequestsTest, DownloadSpeechToTextAndStreamingReplies) {
    requests_.RequestDownload("/tmp/d.silk", "/store/f", Transfer());
    downCred_.Answer(0, R"({"voice_url":"https://s/store/f","download_token":"dt"})");
    ASSERT_EQ(storeDown_.calls.size(), 1u);
    EXPECT_EQ(storeDown_.calls[0].token, "dt");
    storeDown_.Answer(0, "/tmp/d.silk");
    EXPECT_EQ(out_.code, 0);
    EXPECT_EQ(out_.a, "/tmp/d.silk");
    EXPECT_EQ(out_.b, "/store/f");

    requests_.RequestSpeechToText("/store/f", "en-US", "fr", Speech());
    EXPECT_EQ(
        s2t_.calls[0].body,
        "{\"compress_type\":\"silk\",\"dstlanguage\":\"fr\",\"file_type\":\"raw\",\"samples_per_sec\":16000,"
        "\"srclanguage\":\"en-US\",\"voice_url\":\"/store/f\"}\n");
    EXPECT_NE(s2t_.calls[0].url.find("https://speech.example/v4/group_open_http_svc/convert_voice_to_text?"),
              std::string::npos);
    // A reply without "text" is a success with an empty text, not a failure.
    s2t_.Answer(0, R"({"ErrorCode":0})");
    EXPECT_EQ(out_.code, 0);
    EXPECT_EQ(out_.text, "");
    s2t_.Answer(0, R"({"ErrorCode":0,"text":"hello world"})");
    EXPECT_EQ(out_.text, "hello world");

    std::vector<Outcome> replies;
    requests_.SetStreamingCallback([&](int code, const std::string& path, const std::string& url,
                                       const std::string& text, int, bool last) {
        replies.push_back({code, path, url, text, last, 0});
    });
    const std::string chunk = "#!SILK_V3";
    requests_.PostStreamChunk("/tmp/s.silk", "V", 0, false, "en", "en", chunk.data(), 9);
    // The command here differs from the one in the chunk's URL and is compared letter by letter,
    // spelling included.
    EXPECT_EQ(
        stream_.calls.back().userData,
        "{\"request_cmd\":\"convert_voice_to_text_stream_is_runnign\",\"voice_path\":\"/tmp/s.silk\"}\n");
    EXPECT_EQ(stream_.calls.back().body, chunk);
    stream_.Answer(0, R"({"ErrorCode":0,"voice_url":"v","text":"hel"})");
    // Answers the same chunk again; a reply that is not an object is reported as 32772 and does
    // not stop later replies from arriving.
    stream_.Answer(0, "[]");
    requests_.SetLastRecordResult(4103);
    // Once a recording result is set, this failed transfer reports 4103 in place of 32770.
    stream_.Answer(65536, "");
    // Posts only the first 3 of the 9 bytes, now as the final chunk; its reply must then reach the
    // callback with last set.
    requests_.PostStreamChunk("/tmp/s.silk", "V", 1, true, "en", "en", chunk.data(), 3);
    EXPECT_TRUE(stream_.calls.back().end);
    stream_.Answer(0, R"({"ErrorCode":0,"voice_url":"v","text":"hello"})");
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[0].code, 0);
    EXPECT_EQ(replies[0].text, "hel");
    EXPECT_FALSE(replies[0].last);
    EXPECT_EQ(replies[1].code, 32772);
    EXPECT_EQ(replies[2].code, 4103);
    EXPECT_EQ(replies[3].text, "hello");
    EXPECT_EQ(replies[3].b, "v");
    EXPECT_TRUE(replies[3].last);
}

}  // namespace
}  // namespace vyx::ptt
