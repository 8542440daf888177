/*
 * Maps internal result codes to public ones, with one function for each kind of result, and
 * decides which file ids may be downloaded from. Each translation runs the same steps: 0 stays 0,
 * the shared rows of Common come next, then the kind's own rows, and a fallback code takes
 * whatever is left. The id check compares the address's host with the configured list and holds no
 * state besides a constant.
 */
#include "api/ptt_code_translation.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <vector>

#include "platform/settings/settings.h"

namespace korvane::av {
namespace {

constexpr int kNetworkFail = 7012;  // 10002, 10010, 10011
constexpr int kServiceBusy = 7005;  // 20003

bool In(int code, std::initializer_list<int> codes) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The rows every kind shares; 0 when code is none of them (0 itself maps to 0 too).
int Common(int code) {
    if (In(code, {10002, 10010, 10011})) return kNetworkFail;
    if (code == 20003) return kServiceBusy;
    if (In(code, {20004, 20005})) return 1004;
    return 0;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Only text is lowered, so prefix must be given in lower case.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == prefix;
}

constexpr std::initializer_list<int> kSpeechKept = {32769, 32770, 32772, 32774, 32775,
                                                    32776, 32777, 32784, 32785, 32786};

}  // namespace

int TranslateUploadCode(int code) {
    // Success has to leave first: Common also answers 0 for codes it does not know, so 0 would
    // otherwise end as 8197.
    if (code == 0) return 0;
    if (const int common = Common(code)) return common;
    if (code == 10003) return 8194;
    if (In(code, {8193, 8194, 8195, 8196, 8198, 8200})) return code;
    return 8197;
}

int TranslateDownloadCode(int code, const std::string& fileId) {
    if (code == 0) return 0;
    if (const int common = Common(code)) return common;
    if (code == 10003) return 12290;
    if (In(code, {12289, 12290, 12297})) return code;
    // Unlisted codes become 12294 before the id is looked at, so 777 gives 12294 for an https id
    // and 1004 for "store/x". The codes returned above, such as 12290, stand for any id.
    const int storage = In(code, {12291, 12292, 12293, 12295}) ? code : 12294;
    // A storage failure stands only for an id that is a storage address at all.
    return StartsWithNoCase(fileId, "http:") || StartsWithNoCase(fileId, "https:") ? storage : 1004;
}

int TranslateSpeechCode(int code) {
    if (code == 0) return 0;
    if (const int common = Common(code)) return common;
    if (code == 10003) return 32776;
    if (In(code, kSpeechKept)) return code;
    return 32769;
}

int TranslateStreamingCode(int code) {
    if (code == 0) return 0;
    if (const int common = Common(code)) return common;
    if (code == 10003) return 32776;
    if (In(code, {10004, 10009})) return 32777;
    if (code == -1) return 32785;
    // The range 4097 to 4104 and 50012 pass through only for streaming; TranslateSpeechCode turns
    // 4099 into 32769.
    if ((code >= 4097 && code <= 4104) || code == 50012 || In(code, kSpeechKept)) return code;
    return 32775;
}

bool IsTrustedStorageId(const std::string& fileId, const std::string& serviceHost) {
    // A path on the voice service's own storage ("/store/..."): the service resolves it on its host.
    if (fileId.size() > 1 && fileId[0] == '/' && fileId[1] != '/')
        return fileId.find("..") == std::string::npos && fileId.find('\\') == std::string::npos;
    static const std::string kScheme = "https://";
    if (!StartsWithNoCase(fileId, kScheme)) return false;
    const size_t hostEnd = fileId.find_first_of("/?#", kScheme.size());
    const std::string authority = Lower(fileId.substr(
        kScheme.size(), hostEnd == std::string::npos ? std::string::npos : hostEnd - kScheme.size()));
    // Text before an '@' is user information and not the host, so such an address is refused
    // whole.
    if (authority.empty() || authority.find('@') != std::string::npos) return false;
    const size_t colon = authority.rfind(':');
    const std::string host = colon == std::string::npos ? authority : authority.substr(0, colon);
    std::vector<std::string> hosts = vyx::settings::PttStorageHosts();
    if (!serviceHost.empty()) hosts.push_back(serviceHost);
    for (const std::string& allowed : hosts) {
        const std::string entry = Lower(allowed);
        if (entry == authority || (entry.find(':') == std::string::npos && entry == host)) return true;
    }
    return false;
}

}  // namespace korvane::av
