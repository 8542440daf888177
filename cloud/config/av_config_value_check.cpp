/*
 * Validates one role of the configuration document against fixed tables and adjusts it in place.
 * The key checks are joined with ||, so they run in the written order, audio, then video, then
 * net, and stop at the first failure. Writes made before that point stay, including null members
 * inserted for looked-up keys, so a role that came back false may still have been changed. Pair
 * and relation checks follow the single-key checks of the values they compare and can therefore
 * rely on reading integers.
 */
#include <algorithm>
#include <initializer_list>

#include "cloud/config/av_config_value.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {
namespace {

// Passed to each log call here, so lines written by the helpers carry the name of the public
// check.
constexpr char kFunction[] = "CheckRoleConfigValue";

// Accepted values of one key: a list of single values plus an inclusive range (lo > hi: none).
struct Accepted {
    // An initializer_list does not own its elements. They last as long as the Accepted object they
    // were written for, or until the end of the call for a temporary, so a copy must not be kept
    // beyond that.
    std::initializer_list<int> values;
    int lo = 1;
    int hi = 0;
    bool Has(int v) const {
        // For {{-1}, 10, 64}, -1 matches the list, 10 and 64 match the range, and 9 matches
        // neither.
        return std::find(values.begin(), values.end(), v) != values.end() || (lo <= hi && v >= lo && v <= hi);
    }
};

// Reads key through member access (an absent key is inserted as null) and checks it; on failure
// logs "CHECK error <key>(<reading>)".
bool CheckKey(AVConfigValue& object, const char* key, const Accepted& accepted) {
    AVConfigValue& value = object[key];
    // The type is tested first because AsInt32 turns a boolean into 0 or 1, and true must not pass
    // as the integer 1.
    if (value.IsInt32() && accepted.Has(value.AsInt32())) return true;
    // An absent key or a text reads 0 here, so the logged number can be one that the document
    // never held.
    const int reading = value.AsInt32();
    VyxLog(LOG_LEVEL_ERROR, LogWriter::kTag, __FILE__, __LINE__, kFunction, "CHECK error %s(%d)", key,
           reading);
    return false;
}

struct FormatPair {
    int width;
    std::initializer_list<int> heights;
};

constexpr int kFixedWidths[] = {320, 480, 640, 960, 1280, 720};

// The first pair whose width matches decides; a width outside the table (-1) puts no condition.
bool CheckPairs(std::initializer_list<FormatPair> pairs, int width, int height, const char* kind) {
    // 640 with 368 passes; 640 with 360 is rejected, although 360 is an accepted height by itself.
    for (const FormatPair& pair : pairs) {
        if (pair.width != width) continue;
        if (std::find(pair.heights.begin(), pair.heights.end(), height) != pair.heights.end()) return true;
        VyxLog(LOG_LEVEL_ERROR, LogWriter::kTag, __FILE__, __LINE__, kFunction,
               "CHECK error format_%s_width(%d) and format_%s_height(%d)", kind, width, kind, height);
        return false;
    }
    return true;
}

bool CheckRelation(int larger, int smaller, const char* larger_name, const char* smaller_name) {
    // Equal values pass, and -1 counts as a plain number: maxkbps -1 with minkbps 100 fails, while
    // 800 with -1 passes.
    if (larger >= smaller) return true;
    VyxLog(LOG_LEVEL_ERROR, LogWriter::kTag, __FILE__, __LINE__, kFunction, "CHECK %s(%d) < %s(%d)",
           larger_name, larger, smaller_name, smaller);
    return false;
}

}  // namespace

bool AVConfigValue::CheckRoleConfigValue(AVConfigValue& role) {
    if (!role.IsObject()) return false;
    for (const char* name : {"audio", "video", "net"}) {
        // IsMember has to come first, since role[name] would insert a missing part as null.
        if (!role.IsMember(name) || !role[name].IsObject()) return false;
    }
    AVConfigValue& audio = role["audio"];
    AVConfigValue& video = role["video"];
    AVConfigValue& net = role["net"];
    const Accepted kSwitch{{-1, 0, 1}};

    if (!CheckKey(audio, "aec", kSwitch) || !CheckKey(audio, "agc", kSwitch) ||
        !CheckKey(audio, "ans", kSwitch) || !CheckKey(audio, "anti_dropout", kSwitch) ||
        !CheckKey(audio, "au_scheme", {{1, 2}}) || !CheckKey(audio, "channel", {{1, 2}}) ||
        !CheckKey(audio, "codec_prof", {{4106, 4102, 4107, 4108}}) ||
        !CheckKey(audio, "frame", {{-1, 40, 80}}) || !CheckKey(audio, "kbps", {{-1}, 10, 64}) ||
        !CheckKey(audio, "sample_rate", {{48000}}) || !CheckKey(audio, "silence_detect", {{0, 1}})) {
        return false;
    }
    // The jitter-buffer bounds are fixed whatever the role held.
    audio["max_antishake_max"] = AVConfigValue(1000);
    // Reached only when the audio keys have passed; a later failure in video or net leaves the
    // three bounds written.
    audio["max_antishake_min"] = AVConfigValue(400);
    audio["min_antishake"] = AVConfigValue(120);

    const Accepted kKbps{{-1}, 30, 8000};
    if (!CheckKey(video, "anti_dropout", kSwitch) || !CheckKey(video, "codec_prof", {{-1, 5}}) ||
        !CheckKey(video, "fps", {{-1}, 1, 30}) || !CheckKey(video, "fqueue_time", {{-1}, 1, 5}) ||
        !CheckKey(video, "maxkbps", kKbps) || !CheckKey(video, "minkbps", kKbps) ||
        !CheckRelation(video["maxkbps"].AsInt32(), video["minkbps"].AsInt32(), "maxkbps", "minkbps")) {
        return false;
    }

    if (!CheckKey(video, "format_fix_width", {{-1, 320, 480, 640, 960, 1280, 720}}) ||
        !CheckKey(video, "format_fix_height", {{-1, 240, 360, 368, 480, 540, 720, 1280}}) ||
        !CheckKey(video, "format_max_width", {{-1, 320, 480, 640, 960, 1280}}) ||
        !CheckKey(video, "format_max_height", {{-1, 240, 360, 368, 480, 540, 720}})) {
        return false;
    }
    const int fix_width = video["format_fix_width"].AsInt32();
    // The two tables differ by one pair: 720 x 1280 is accepted for the fixed format only.
    if (!CheckPairs(
            {{320, {240}}, {480, {360}}, {640, {480, 368}}, {960, {540}}, {1280, {720}}, {720, {1280}}},
            fix_width, video["format_fix_height"].AsInt32(), "fix") ||
        !CheckPairs({{320, {240}}, {480, {360}}, {640, {480, 368}}, {960, {540}}, {1280, {720}}},
                    video["format_max_width"].AsInt32(), video["format_max_height"].AsInt32(), "max")) {
        return false;
    }
    // A fixed format makes the maximum format meaningless.
    if (std::find(std::begin(kFixedWidths), std::end(kFixedWidths), fix_width) != std::end(kFixedWidths)) {
        // The maximum format has been checked by now, so a bad one fails the role even when a
        // fixed width would have cleared it: with a fixed 640 x 368, a maximum of 1280 x 700
        // fails, while 1280 x 720 becomes -1 x -1.
        video["format_max_width"] = AVConfigValue(-1);
        video["format_max_height"] = AVConfigValue(-1);
    }

    const Accepted kQp{{-1}, 10, 51};
    if (!CheckKey(video, "maxqp", kQp) || !CheckKey(video, "minqp", kQp) ||
        !CheckRelation(video["maxqp"].AsInt32(), video["minqp"].AsInt32(), "maxqp", "minqp") ||
        !CheckKey(video, "live_adapt", kSwitch) || !CheckKey(video, "qclear", kSwitch) ||
        !CheckKey(video, "small_video_upload", {{0}}) || !CheckKey(net, "rc_anti_dropout", kSwitch) ||
        !CheckKey(net, "rc_init_delay", {{-1}, 0, 10000}) ||
        !CheckKey(net, "rc_max_delay", {{-1}, 0, 10000})) {
        return false;
    }
    return true;
}

}  // namespace korvane::av
