/*
 * Keeps the parts of the role configuration that need no store instance: the built-in JSON text,
 * the cache byte scrambling, the address check and the static role lookups. The built-in text is a
 * template, and its address mark is filled in anew on each call from the settings. The audio,
 * video and net lookups share one helper built on the role lookup, so the choice between named
 * role, default role and null is made in one place. Nothing is remembered between calls. The
 * lookups work on the caller's document through a non-const reference, so no other thread may use
 * that document meanwhile.
 */
#include "cloud/config/av_control_config_document.h"

#include <arpa/inet.h>

#include "cloud/config/av_control_config.h"
#include "platform/settings/settings.h"

namespace korvane::av {
namespace {

// The built-in document; @ANYCAST@ stands for the deployment's anycast address.
constexpr char kDefaultDocument[] =
    R"json({"data": {"biz_id": 1000000001, "anycastIP": "@ANYCAST@", "im_switch": "1", "flags": "0x1", "scheme": 3, "sequence": 0,
"conf": [
{"role": "esports", "type": 1, "is_default": 1,
 "audio": {"aec": 1, "agc": 1, "ans": 1, "anti_dropout": 1, "au_scheme": 8, "channel": 1, "codec_prof": 4129, "frame": 40, "kbps": 30, "max_antishake_max": 1000, "max_antishake_min": 400, "min_antishake": 200, "sample_rate": 16000, "silence_detect": 1},
 "net": {"rc_anti_dropout": 0, "rc_init_delay": 0, "rc_max_delay": 0},
 "video": {"anti_dropout": -1, "codec_prof": -1, "format": -1, "format_fix_height": 368, "format_fix_width": 640, "format_max_height": -1, "format_max_width": -1, "fps": 25, "fqueue_time": -1, "live_adapt": -1, "maxkbps": 800, "minkbps": 400, "maxqp": -1, "minqp": -1, "qclear": -1, "small_video_upload": -1}},
{"role": "Rhost", "type": 3, "is_default": 0,
 "audio": {"aec": 1, "agc": 0, "ans": 0, "anti_dropout": 1, "au_scheme": 6, "channel": 1, "codec_prof": 4108, "frame": 40, "kbps": 64, "max_antishake_max": 2000, "max_antishake_min": 1200, "min_antishake": 1000, "sample_rate": 48000, "silence_detect": 1},
 "net": {"rc_anti_dropout": 1, "rc_init_delay": 200, "rc_max_delay": 200},
 "video": {"anti_dropout": -1, "codec_prof": -1, "format": -1, "format_fix_height": 368, "format_fix_width": 640, "format_max_height": -1, "format_max_width": -1, "fps": 25, "fqueue_time": -1, "live_adapt": -1, "maxkbps": 800, "minkbps": 400, "maxqp": -1, "minqp": -1, "qclear": -1, "small_video_upload": -1}},
{"role": "Raudience", "type": 4, "is_default": 0,
 "audio": {"aec": 1, "agc": 1, "ans": 1, "anti_dropout": 1, "au_scheme": 8, "channel": 1, "codec_prof": 4129, "frame": 40, "kbps": 30, "max_antishake_max": 1000, "max_antishake_min": 600, "min_antishake": 400, "sample_rate": 16000, "silence_detect": 1},
 "net": {"rc_anti_dropout": 0, "rc_init_delay": 0, "rc_max_delay": 0},
 "video": {"anti_dropout": -1, "codec_prof": -1, "format": -1, "format_fix_height": 368, "format_fix_width": 640, "format_max_height": -1, "format_max_width": -1, "fps": 25, "fqueue_time": -1, "live_adapt": -1, "maxkbps": 800, "minkbps": 400, "maxqp": -1, "minqp": -1, "qclear": -1, "small_video_upload": -1}},
{"role": "Werewolf", "type": 2, "is_default": 0,
 "audio": {"aec": 1, "agc": 0, "ans": 0, "anti_dropout": 1, "au_scheme": 6, "channel": 1, "codec_prof": 4108, "frame": 40, "kbps": 64, "max_antishake_max": 1000, "max_antishake_min": 600, "min_antishake": 400, "sample_rate": 48000, "silence_detect": 1},
 "net": {"rc_anti_dropout": 1, "rc_init_delay": 200, "rc_max_delay": 200},
 "video": {"anti_dropout": -1, "codec_prof": -1, "format": -1, "format_fix_height": 368, "format_fix_width": 640, "format_max_height": -1, "format_max_width": -1, "fps": 25, "fqueue_time": -1, "live_adapt": -1, "maxkbps": 800, "minkbps": 400, "maxqp": -1, "minqp": -1, "qclear": -1, "small_video_upload": -1}},
{"role": "host", "type": 5, "is_default": 0,
 "audio": {"aec": 1, "agc": 0, "ans": 0, "anti_dropout": 1, "au_scheme": 5, "channel": 2, "codec_prof": 4106, "frame": 40, "kbps": 64, "max_antishake_max": 1000, "max_antishake_min": 600, "min_antishake": 400, "sample_rate": 48000, "silence_detect": 0},
 "net": {"rc_anti_dropout": 1, "rc_init_delay": 200, "rc_max_delay": 200},
 "video": {"anti_dropout": -1, "codec_prof": -1, "format": -1, "format_fix_height": 368, "format_fix_width": 640, "format_max_height": -1, "format_max_width": -1, "fps": 25, "fqueue_time": -1, "live_adapt": -1, "maxkbps": 800, "minkbps": 400, "maxqp": -1, "minqp": -1, "qclear": -1, "small_video_upload": -1}},
{"role": "audience", "type": 6, "is_default": 0,
 "audio": {"aec": 1, "agc": 0, "ans": 0, "anti_dropout": 1, "au_scheme": 5, "channel": 2, "codec_prof": 4106, "frame": 40, "kbps": 64, "max_antishake_max": 2000, "max_antishake_min": 1200, "min_antishake": 1000, "sample_rate": 48000, "silence_detect": 0},
 "net": {"rc_anti_dropout": 1, "rc_init_delay": 200, "rc_max_delay": 200},
 "video": {"anti_dropout": -1, "codec_prof": -1, "format": -1, "format_fix_height": 368, "format_fix_width": 640, "format_max_height": -1, "format_max_width": -1, "fps": 25, "fqueue_time": -1, "live_adapt": -1, "maxkbps": 800, "minkbps": 400, "maxqp": -1, "minqp": -1, "qclear": -1, "small_video_upload": -1}}]}})json";

constexpr char kAnycastMark[] = "@ANYCAST@";

// The role object of doc's "conf" member named name (which = "" for the role itself), or null.
AVConfigValue RolePart(AVConfigValue& doc, const std::string& name, const char* which) {
    // The fallback to the default role happens in this call, for the role as a whole. A role that
    // is found but lacks the part does not borrow it from the default role; the result is then
    // null.
    AVConfigValue role = AVControlConfig::GetRoleValue(doc, name);
    if (!role.IsObject()) return AVConfigValue::null;
    AVConfigValue part = role.GetMember(which);
    // A member of another kind, such as "video": 3, counts as absent, so callers get either an
    // object or null.
    return part.IsObject() ? part : AVConfigValue::null;
}

}  // namespace

std::string DefaultControlConfigJson() {
    std::string text = kDefaultDocument;
    // Only a dotted IPv4 address may stand there: anything else would change the document.
    const std::string setting = vyx::settings::AnycastIp();
    // An unusable setting becomes an empty string, which leaves "anycastIP": "" and keeps the text
    // valid JSON.
    const std::string address = IsDottedIpv4(setting) ? setting : std::string();
    // The mark must stay in the template, because the result of find goes unchecked into replace.
    // The minus one drops the terminating NUL from sizeof, so exactly the 9 characters of the mark
    // are replaced.
    text.replace(text.find(kAnycastMark), sizeof kAnycastMark - 1, address);
    return text;
}

std::string DecodeCacheText(const std::string& bytes) {
    // Encoding doubles as decoding because the bit swap is its own inverse: '{' is 0x7B, stored as
    // 0xB7, and 0xB7 swaps back to 0x7B.
    std::string text = EncodeCacheText(bytes);
    // Building a string from c_str() stops at the first NUL, and its size is the length to keep.
    // Zero maps to zero under the bit swap, so a NUL byte in the file ends the text at the same
    // position.
    text.resize(std::string(text.c_str()).size());
    return text;
}

std::string EncodeCacheText(const std::string& text) {
    std::string bytes = text;
    // The cast to uint8_t comes first so that a char with its high bit set is not sign-extended on
    // the way in. The length stays the same, one output byte for each input byte.
    for (char& c : bytes) c = static_cast<char>(PermuteConfigByte(static_cast<uint8_t>(c)));
    return bytes;
}

bool IsDottedIpv4(const std::string& text) {
    in_addr address{};
    return text.size() <= 15 && inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// The table is fixed and the document is ignored, so a downloaded document that numbers its roles
// differently does not change the result. Type 1 has no case of its own and shares "esports" with
// the unknown types. The pairs must match the types in the built-in document.
std::string AVControlConfig::MatchRoleName(AVConfigValue&, int type) {
    switch (type) {
        case 2:
            return "Werewolf";
        case 3:
            return "Rhost";
        case 4:
            return "Raudience";
        case 5:
            return "host";
        case 6:
            return "audience";
        default:
            return "esports";
    }
}

AVConfigValue AVControlConfig::GetRoleValue(AVConfigValue& doc, const std::string& name) {
    if (!doc.IsObject() || !doc.GetMember("data").IsObject()) return AVConfigValue::null;
    // A JSON array arrives here as an object keyed by position ("index000", "index001" and so on),
    // which is why "conf" is tested for being an object and walked by member name.
    AVConfigValue& conf = doc["data"]["conf"];
    if (!conf.IsObject()) return AVConfigValue::null;
    const std::vector<std::string> positions = conf.GetMembers();
    for (const std::string& position : positions) {
        AVConfigValue& role = conf[position];
        if (role.IsObject() && role["role"].IsString() && role["role"].AsString() == name) return role;
    }
    // The default is looked for only after the whole list has failed to match the name. In the
    // built-in document "esports" stands first and is the default, yet asking for "host" must
    // reach the fifth entry.
    for (const std::string& position : positions) {
        AVConfigValue& role = conf[position];
        // The flag has to be the integer 1; the type test comes before AsInt32 so that a missing
        // or differently typed flag just skips the role.
        if (role.IsObject() && role["is_default"].IsInt32() && role["is_default"].AsInt32() == 1) return role;
    }
    return AVConfigValue::null;
}

AVConfigValue AVControlConfig::GetRoleAudioValue(AVConfigValue& doc, const std::string& name) {
    return RolePart(doc, name, "audio");
}

AVConfigValue AVControlConfig::GetRoleVideoValue(AVConfigValue& doc, const std::string& name) {
    return RolePart(doc, name, "video");
}

AVConfigValue AVControlConfig::GetRoleNetValue(AVConfigValue& doc, const std::string& name) {
    return RolePart(doc, name, "net");
}

}  // namespace korvane::av
