#pragma once
// The voice-message facade's translation of the manager's and the voice service's result codes into
// the public codes of each kind of result, and the check of download file ids.
#include <string>

namespace korvane::av {

int TranslateUploadCode(int code);
// fileId decides whether a storage failure stands (an http or https address) or becomes 1004.
int TranslateDownloadCode(int code, const std::string& fileId);
int TranslateSpeechCode(int code);
int TranslateStreamingCode(int code);

// Whether fileId is an https address ("https://host[:port]/...", scheme in any letter case) on one
// of the configured voice storage hosts (an entry without a port allows any port) or on serviceHost
// (the voice service's own "host[:port]", empty for none), or a path on the voice service's own
// storage ("/store/...", no "..", no second leading slash).
bool IsTrustedStorageId(const std::string& fileId, const std::string& serviceHost = "");

}  // namespace korvane::av
