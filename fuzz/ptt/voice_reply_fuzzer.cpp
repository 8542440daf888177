// The voice-service completion routing: each routing key with any reply, and the URL decoder.
#include <cstdint>
#include <string>

#include "ptt/ptt_voice_requests.h"
#include "runtime/base/url_codec.h"

namespace {
// Completions go straight into OnFinish, while this client returns 0 from each transfer call and
// sends nothing. The first input registers one upload, one download and one speech-to-text request
// on a static PttVoiceRequests, whose state then lasts across inputs. Each non-empty input makes
// two completions: one with a well-formed context built around a listed key, one with the input
// itself as the context.
class NullClient : public vyx::ptt::IPTTHttpClient {
public:
    int PostTextToURL(const std::string&, const std::string&, const std::string&,
                      const std::string&) override {
        return 0;
    }
    int UploadFileToVlt(const std::string&, const std::string&, const std::string&,
                        const std::string&) override {
        return 0;
    }
    int DownloadFileFromVlt(const std::string&, const std::string&, const std::string&,
                            const std::string&) override {
        return 0;
    }
    int UploadFileToS3(const std::string&, const std::string&, const std::map<std::string, std::string>&,
                       const std::string&) override {
        return 0;
    }
    int DownloadFileFromS3(const std::string&, const std::string&, const std::map<std::string, std::string>&,
                           const std::string&) override {
        return 0;
    }
    // The callback is dropped, so no completion comes from the client; the fuzzer supplies them.
    void SetCallback(vyx::ptt::IPTTHttpClientEvent*) override {}
};

constexpr const char* kKeys[] = {"get_voice_upload_url",
                                 "cmd_upload_to_S3",
                                 "get_S3_voice_upload_url",
                                 "cmd_upload_vlt",
                                 "get_voice_download_token",
                                 "get_S3_voice_download_token",
                                 "cmd_download_vlt",
                                 "convert_voice_to_text",
                                 "convert_voice_to_text_stream",
                                 "convert_voice_to_text_stream_is_runnign",
                                 "other"};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static NullClient client;
    static vyx::ptt::PttVoiceRequests requests({&client, &client, &client, &client, &client, &client});
    // Being static, the counter can be changed by the lambdas without a capture, even long after
    // the first run.
    static int calls = 0;
    static bool ready = [] {
        requests.SetUseS3(false);
        auto transfer = [](int, const std::string&, const std::string&, int, int) { ++calls; };
        // The path "/p" is also the voice_path in the contexts built below.
        requests.RequestUpload("/p", "U", transfer);
        requests.RequestDownload("/d", "/store/f", transfer);
        requests.RequestSpeechToText("/store/f", "en", "en",
                                     [](int, const std::string&, const std::string&, int) { ++calls; });
        requests.SetStreamingCallback(
            [](int, const std::string&, const std::string&, const std::string&, int, bool) { ++calls; });
        return true;
    }();
    (void)ready;
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The top bit picks the code, yet the whole byte picks the key: 0x07 and 0x80 both select
    // index 7, convert_voice_to_text, with codes 0 and 65536.
    const int code = data[0] & 0x80 ? 65536 : 0;
    const char* key = kKeys[data[0] % (sizeof(kKeys) / sizeof(kKeys[0]))];
    requests.OnFinish(
        std::string("{\"request_cmd\":\"") + key + "\",\"voice_path\":\"/p\",\"voice_fileID\":\"f\"}\n", code,
        "https://h/x?authbuffer=a", rest);
    // Here even the context is arbitrary, so it may not be JSON at all.
    requests.OnFinish(rest, code, "u", rest);
    vyx::ptt::url_decode(rest);
    return 0;
}
