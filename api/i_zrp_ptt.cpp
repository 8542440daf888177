/*
 * Forwards each voice-message call to the process-wide AVPTTProxy, turning strings and byte
 * vectors into raw pointers and lengths, and returns the proxy's value unchanged. Calls with an
 * outcome to report (record, upload, download, play, speech to text) also hand over a plain
 * function from the anonymous namespace. That function packs its arguments into a JSON object and
 * raises it through IZRPContext as an event from 5001 to 5007. The returned value therefore covers
 * the call itself, while the outcome is in the event's result field.
 */
#include "vyx/i_zrp_ptt.h"

#include <json/value.h>

#include "api/av_ptt_proxy.h"
#include "vyx/i_zrp_context.h"

using korvane::av::AVPTTProxy;

namespace {

// Stands in for both the spoken and the translation language when the caller names neither.
constexpr char kDefaultLanguage[] = "cmn-Hans-CN";

AVPTTProxy& Facade() {
    return AVPTTProxy::GetInstance();
}

// Raises event with data through the shared context.
void Raise(int event, const Json::Value& data) {
    // The callbacks are plain functions with no user pointer, so they reach the context through
    // its singleton and not through an IZRPPTT object.
    IZRPContext::GetInstance()->eventNotifyMsg(event, data);
}

// The callbacks start from this object, so their events carry a result key on success and failure
// alike; Result(0) gives {"result":0}.
Json::Value Result(int code) {
    Json::Value data(Json::objectValue);
    data["result"] = code;
    return data;
}

void PTTRecordFileCompleteForZRPEngineImp(int code, const char* filePath) {
    Json::Value data = Result(code);
    // Json::Value copies the characters, so filePath only has to stay valid during this callback.
    data["file_path"] = filePath;
    Raise(5001, data);
}

void PTTUploadCompleteForZRPEngineImp(int code, const char* filePath, const char* fileId) {
    Json::Value data = Result(code);
    data["file_path"] = filePath;
    data["file_id"] = fileId;
    Raise(5002, data);
}

// Has the same keys as the upload event; only the number 5003 tells a listener which operation
// ended.
void PTTDownloadCompleteForZRPEngineImp(int code, const char* filePath, const char* fileId) {
    Json::Value data = Result(code);
    data["file_path"] = filePath;
    data["file_id"] = fileId;
    Raise(5003, data);
}

void PTTPlayFileCompleteForZRPEngineImp(int code, const char* filePath) {
    Json::Value data = Result(code);
    data["file_path"] = filePath;
    Raise(5004, data);
}

// Carries no file_path, because the request was made by file id; a listener matches the event to
// its request through file_id.
void PTTSpeechToTextCompleteForZRPEngineImp(int code, const char* fileId, const char* text) {
    Json::Value data = Result(code);
    data["text"] = text;
    data["file_id"] = fileId;
    Raise(5005, data);
}

void PTTStreamingSpeechToTextForZRPEngineImp(int code, const char* filePath, const char* fileId,
                                             const char* text, bool finished) {
    Json::Value data = Result(code);
    data["file_path"] = filePath;
    data["file_id"] = fileId;
    data["text"] = text;
    // The final text goes out as 5006 and text that is not yet final as 5007, so the lower number
    // is the later stage: finished == false raises 5007.
    Raise(finished ? 5006 : 5007, data);
}

}  // namespace

int IZRPPTT::GetMicLevel() {
    return Facade().GetRecordingLevel();
}
long IZRPPTT::SetMicVolume(int volume) {
    return Facade().SetRecordingGain(volume);
}
int IZRPPTT::GetMicVolume() {
    return Facade().GetRecordingGain();
}
int IZRPPTT::GetSpeakerLevel() {
    return Facade().GetPlayingLevel();
}
long IZRPPTT::SetSpeakerVolume(int volume) {
    return Facade().SetPlayingGain(volume);
}
int IZRPPTT::GetSpeakerVolume() {
    return Facade().GetPlayingGain();
}
long IZRPPTT::ApplyPTTAuthbuffer(const std::vector<uint8_t>& authBuffer) {
    // The buffer is binary and has no terminator to rely on, so its length goes along, narrowed to
    // int; an empty vector gives length 0.
    return Facade().ApplyAuthBuffer(reinterpret_cast<const char*>(authBuffer.data()),
                                    static_cast<int>(authBuffer.size()));
}
long IZRPPTT::SetMaxMessageLength(int ms) {
    return Facade().SetMaxMessageLength(ms);
}
int IZRPPTT::StartRecording(const std::string& filePath) {
    return Facade().StartRecording(filePath.c_str(), PTTRecordFileCompleteForZRPEngineImp);
}
int IZRPPTT::PauseRecording() {
    return Facade().PauseRecording();
}
int IZRPPTT::ResumeRecording() {
    return Facade().ResumeRecording();
}
long IZRPPTT::StopRecording() {
    return Facade().StopRecording();
}
long IZRPPTT::CancelRecording() {
    return Facade().CancelRecording();
}
int IZRPPTT::UploadRecordedFile(const std::string& filePath) {
    return Facade().UploadRecordedFile(filePath.c_str(), PTTUploadCompleteForZRPEngineImp);
}
int IZRPPTT::DownloadRecordedFile(const std::string& fileId, const std::string& filePath) {
    return Facade().DownloadRecordedFile(fileId.c_str(), filePath.c_str(),
                                         PTTDownloadCompleteForZRPEngineImp);
}
// Plays with voiceType 0 by way of the overload below, which attaches the callback.
int IZRPPTT::PlayRecordedFile(const std::string& filePath) {
    return PlayRecordedFile(filePath, 0);
}
int IZRPPTT::PlayRecordedFile(const std::string& filePath, int voiceType) {
    return Facade().PlayRecordedFile(filePath.c_str(), voiceType, PTTPlayFileCompleteForZRPEngineImp);
}
int IZRPPTT::StopPlayFile() {
    return Facade().StopPlayFile();
}
int IZRPPTT::SpeechToText(const std::string& fileId) {
    return SpeechToText(fileId, kDefaultLanguage, kDefaultLanguage);
}
// Uses one language for both roles: "en-US" is passed on as language and as translateLanguage.
int IZRPPTT::SpeechToText(const std::string& fileId, const std::string& language) {
    return SpeechToText(fileId, language, language);
}
// The shorter overloads end here, so the completion callback is attached in one place.
int IZRPPTT::SpeechToText(const std::string& fileId, const std::string& language,
                          const std::string& translateLanguage) {
    return Facade().SpeechToText(fileId.c_str(), language.c_str(), translateLanguage.c_str(),
                                 PTTSpeechToTextCompleteForZRPEngineImp);
}
int IZRPPTT::StartRecordingWithStreamingRecognition(const std::string& filePath) {
    return StartRecordingWithStreamingRecognition(filePath, kDefaultLanguage, kDefaultLanguage);
}
int IZRPPTT::StartRecordingWithStreamingRecognition(const std::string& filePath,
                                                    const std::string& language) {
    return StartRecordingWithStreamingRecognition(filePath, language, language);
}
// Hands over the streaming callback instead of the one StartRecording uses, so its reports arrive
// as 5006 or 5007 and not as 5001.
int IZRPPTT::StartRecordingWithStreamingRecognition(const std::string& filePath, const std::string& language,
                                                    const std::string& translateLanguage) {
    return Facade().StartRecordingWithStreamingRecognition(filePath.c_str(), language.c_str(),
                                                           translateLanguage.c_str(),
                                                           PTTStreamingSpeechToTextForZRPEngineImp);
}
int IZRPPTT::GetFileSize(const std::string& filePath) {
    return Facade().GetFileSize(filePath.c_str());
}
int IZRPPTT::GetVoiceFileDuration(const std::string& filePath) {
    return Facade().GetVoiceFileDuration(filePath.c_str());
}
