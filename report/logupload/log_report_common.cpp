/*
 * Turns server replies into upload records and level windows, stores those as push-configuration
 * text and packs the log files of a time window. Reply bytes pass a size limit, the JSON parser
 * and a code check before fields are copied, and the outcome in the returned struct tells how far
 * that got, so look at it before using the rest. Server times are shifted by the zone offset once,
 * while parsing; the text writers store the shifted values and the text readers take them back
 * unchanged. The functions keep no state between calls; what lasts is on disk, in the
 * configuration file and the archives.
 */
#include "report/logupload/log_report_common.h"

#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <list>
#include <memory>
#include <sstream>

#include "platform/paths/paths.h"
#include "runtime/base/url_codec.h"
#include "report/logupload/vyx_zip_archive.h"
#include "runtime/bin/md5.h"
#include "runtime/sdk/file_util.h"
#include "runtime/sdk/json_text.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av::logreport {
namespace {

using vyx::ptt::url_encode;

// Replies, stored texts and log masking all parse through here, so they accept the same JSON
// syntax.
bool ParseJson(std::string_view text, Json::Value& out) {
    return util::ParseJsonText(text, out, true);
}

std::string CompactJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// The length is passed explicitly, so a zero byte inside a reply does not cut the text short.
std::string AsText(std::span<const uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// v must be an object or null, because isMember fails on other kinds. Callers test isObject before
// they come here.
bool IsText(const Json::Value& v, const char* key) {
    return v.isMember(key) && v[key].isString();
}

// JsonCpp also counts a double without a fraction as an integer, so 5.0 passes while 5.5 and the
// string "5" do not. The unsigned test lets in values from 2^63 up.
bool IsInt(const Json::Value& v, const char* key) {
    return v.isMember(key) && (v[key].isInt64() || v[key].isUInt64());
}

// A member read as an integer (0 for other kinds), the way the reader converts numbers.
int64_t IntOf(const Json::Value& v, const char* key) {
    // The const operator[] yields a null value for a missing key instead of inserting one, so a
    // missing member ends in the final 0.
    const Json::Value& m = v[key];
    if (m.isInt64()) return m.asInt64();
    // Values from 2^63 up wrap to negative numbers: 18446744073709551615 becomes -1.
    if (m.isUInt64()) return static_cast<int64_t>(m.asUInt64());
    return 0;
}

// A member as text; numbers in their decimal form, other kinds empty. A number written with a
// fraction or beyond the 64-bit range (the reader keeps those as doubles) is cut to its whole part
// and held to the range, as a time sent as text is by the conversion that reads it.
std::string TextOf(const Json::Value& v, const char* key) {
    const Json::Value& m = v[key];
    if (m.isString()) return m.asString();
    if (m.isInt64()) return std::to_string(m.asInt64());
    if (m.isUInt64()) return std::to_string(m.asUInt64());
    if (m.isDouble()) {
        // 2^63 is exact as a double, while the largest int64_t is not and would round up to it.
        // The bounds are tested before the cast because casting a NaN or an out-of-range double is
        // undefined. -2^63 itself fits, hence "<" on the lower side. 1700000000.9 gives
        // "1700000000".
        constexpr double kLimit = 9223372036854775808.0;  // 2^63
        const double d = m.asDouble();
        if (std::isnan(d)) return {};
        if (d >= kLimit) return std::to_string(std::numeric_limits<int64_t>::max());
        if (d < -kLimit) return std::to_string(std::numeric_limits<int64_t>::min());
        return std::to_string(static_cast<int64_t>(d));
    }
    return {};
}

// Shifts first and then keeps the low 32 bits, so 1700000000 at UTC+8 becomes 1700028800, and a
// result of -1 becomes 4294967295.
uint32_t Shift32(int64_t t, time_t now) {
    return static_cast<uint32_t>(gmtTimeToLocalTime(t, now));
}

// Matches the words anywhere in the name and in any case, so "Authorization" is caught by "auth"
// and "x-Signature" by "sign". Harmless names such as "monkey" are caught too. The parameter is a
// copy because it is lowered in place.
bool SecretName(std::string name) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* word : {"auth", "sign", "token", "ticket", "key", "secret"})
        if (name.find(word) != std::string::npos) return true;
    return false;
}

// Edits the tree in place and recurses through objects and arrays. A scalar member with a matching
// name becomes the text "***" whatever its type was, so the result suits the log but no further
// reading.
void MaskValue(Json::Value& value) {
    if (value.isObject()) {
        for (const auto& name : value.getMemberNames()) {
            if (SecretName(name) && !value[name].isObject() && !value[name].isArray())
                value[name] = "***";
            else
                MaskValue(value[name]);
        }
    } else if (value.isArray()) {
        for (auto& element : value) MaskValue(element);
    }
}

// Gives the array that new records are added to. Without append, or when the old text is empty,
// unparsable or not an array, it starts empty, and the old content is then absent from the text
// built on it.
Json::Value StartArray(std::string_view old, bool append) {
    Json::Value array(Json::arrayValue);
    Json::Value parsed;
    if (append && !old.empty() && ParseJson(old, parsed) && parsed.isArray()) array = parsed;
    return array;
}

}  // namespace

// Compares whole names including case, so "log_level_info" and the S3 variant's plain-upload
// marker both end as LOG_LEVEL_NONE.
int logLevelConvertToInt(const std::string& name) {
    if (name == "LOG_LEVEL_NONE") return LOG_LEVEL_NONE;
    if (name == "LOG_LEVEL_ERROR") return LOG_LEVEL_ERROR;
    if (name == "LOG_LEVEL_INFO") return LOG_LEVEL_INFO;
    if (name == "LOG_LEVEL_DEBUG") return LOG_LEVEL_DEBUG;
    if (name == "LOG_LEVEL_VERBOSE") return LOG_LEVEL_VERBOSE;
    return LOG_LEVEL_NONE;
}

std::string logLevelConvertToStr(int level) {
    switch (level) {
        case LOG_LEVEL_ERROR:
            return "LOG_LEVEL_ERROR";
        case LOG_LEVEL_INFO:
            return "LOG_LEVEL_INFO";
        case LOG_LEVEL_DEBUG:
            return "LOG_LEVEL_DEBUG";
        case LOG_LEVEL_VERBOSE:
            return "LOG_LEVEL_VERBOSE";
        default:
            return "LOG_LEVEL_NONE";
    }
}

int ZoneOffsetHours(time_t t) {
    tm local{}, utc{};
    localtime_r(&t, &local);
    gmtime_r(&t, &utc);
    int d = local.tm_hour - utc.tm_hour;
    // The two hours can lie on different sides of midnight. At 20:00 UTC in UTC+8 the local hour
    // is 4, and 4 - 20 = -16 folds to 8; at 02:00 UTC in UTC-5 it is 21, and 21 - 2 = 19 folds to
    // -5.
    if (d <= -13) d += 24;
    if (d >= 13) d -= 24;
    return d;
}

int64_t gmtTimeToLocalTime(int64_t t, time_t now) {
    // A time from a server's answer may be any 64-bit number: one within a zone's shift of either end
    // stays at that end instead of overflowing.
    constexpr int64_t kLast = std::numeric_limits<int64_t>::max();
    constexpr int64_t kFirst = std::numeric_limits<int64_t>::min();
    // The offset is taken at now, not at t, so times read with the same now move by the same
    // amount even when a daylight-saving change lies between them.
    const int64_t shift = static_cast<int64_t>(ZoneOffsetHours(now)) * 3600;
    // The limit is moved instead of t because t + shift would already be undefined on overflow.
    if (shift > 0 && t > kLast - shift) return kLast;
    if (shift < 0 && t < kFirst - shift) return kFirst;
    return t + shift;
}

std::string genMd5String(std::string_view text) {
    uint8_t digest[16];
    MD5state_st ctx;
    MD5_Init(&ctx);
    MD5_Update(&ctx, text.data(), static_cast<uint32_t>(text.size()));
    MD5_Final(digest, &ctx);
    std::string hex;
    // Two hex digits and the terminating zero. The "%02x" keeps leading zeros, so byte 10 gives
    // "0a" and the result is 32 characters for any input.
    char pair[3];
    for (const uint8_t b : digest) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        hex += pair;
    }
    return hex;
}

// The key follows the query with no separator, and the outer hash runs over the 32 hex characters
// of the inner one, not its 16 raw bytes. Query "a=1" with key "k" hashes "a=1k" first. Any change
// to the query's order or encoding changes the signature.
std::string SignQuery(std::string_view query, std::string_view key) {
    std::string text(query);
    text.append(key);
    return genMd5String(genMd5String(text));
}

// The one clock reading fills both localTime and time and also picks the zone offset, so the three
// agree. A positive offset has no plus sign: "UTC8", but "UTC-5". openId and appId are inserted
// unencoded whatever encode says.
std::string BuildQuery(const QueryFields& f, time_t t, bool encode) {
    const auto value = [encode](const std::string& v) { return encode ? url_encode(v) : v; };
    const std::string now = std::to_string(static_cast<uint64_t>(t));
    return "vyxVersion=" + value(f.version) + "&localTime=" + now + "&localTimeZone=UTC" +
           std::to_string(ZoneOffsetHours(t)) + "&openId=" + f.openId + "&sdkAppId=" + f.appId +
           "&systemType=mac" + "&systemVersion=" + value(f.systemVersion) + "&time=" + now;
}

// Unlike BuildQuery, the "=" of the time pairs and the "&" before localTimeZone and time go
// through url_encode along with the values, while the other separators stay literal. The grouping
// of the calls is therefore part of the format.
std::string BuildS3Query(const QueryFields& f, time_t t) {
    const std::string now = std::to_string(static_cast<uint64_t>(t));
    return "vyxVersion=" + url_encode(f.version) + "&" + url_encode("localTime=" + now) +
           url_encode("&localTimeZone=UTC" + std::to_string(ZoneOffsetHours(t))) + "&openId=" + f.openId +
           "&sdkAppId=" + f.appId + "&systemType=" + url_encode("mac") +
           "&systemVersion=" + url_encode(f.systemVersion) + url_encode("&time=" + now);
}

// A seq becomes part of an archive's file name, so path characters must not get through: "../x"
// fails at its first dot. Callers that need a non-empty name have to test for that themselves.
bool IsSafeName(std::string_view text) {
    for (const char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    return true;
}

bool UploadUrlAllowed(const std::string& url, const std::vector<std::string>& hosts) {
    static constexpr std::string_view kScheme = "https://";
    if (url.compare(0, kScheme.size(), kScheme) != 0) return false;
    const size_t slash = url.find('/', kScheme.size());
    if (slash == std::string::npos) return false;
    const std::string authority = url.substr(kScheme.size(), slash - kScheme.size());
    // These characters would make the text before the slash something other than a plain host and
    // port: what stands before "@" is user information, and "?" or "#" ends the authority early.
    if (authority.empty() || authority.find_first_of("@?#\\ ") != std::string::npos) return false;
    // Without a colon rfind gives npos and host is the whole authority.
    const std::string host = authority.substr(0, authority.rfind(':'));
    for (const auto& allowed : hosts) {
        // An entry "h:8443" matches that port alone, while an entry "h" matches both "h" and
        // "h:8443".
        if (allowed == authority) return true;
        if (allowed.find(':') == std::string::npos && allowed == host) return true;
    }
    return false;
}

// A query can carry credentials, so it stays out of the log. When neither mark occurs,
// find_first_of gives npos and substr keeps the whole url.
std::string UrlForLog(const std::string& url) {
    return url.substr(0, url.find_first_of("?#"));
}

std::string MaskSecrets(std::string_view text) {
    Json::Value value;
    // Text that does not parse has no member names to mask by, so none of it is shown; 12 such
    // bytes give "(12 bytes, not JSON)".
    if (!ParseJson(text, value)) {
        std::string length = "(";
        length += std::to_string(text.size());
        length += " bytes, not JSON)";
        return length;
    }
    MaskValue(value);
    return CompactJson(value);
}

// reply must be an object. A code sent as the string "0" is refused like a missing one, and a
// refusal leaves the caller's outcome as it was.
bool ParseReturnValue(const Json::Value& reply) {
    if (!reply.isMember("code")) {
        VYX_LOGE(kTag, "Ondownload Complete have no sec code");
        return false;
    }
    const Json::Value& code = reply["code"];
    if (!code.isInt()) {
        VYX_LOGE(kTag, "Ondownload Complete code is not int");
        return false;
    }
    if (code.asInt() == 0) return true;
    const std::string message = IsText(reply, "message") ? reply["message"].asString() : "Unknown";
    VYX_LOGE(kTag, "Ondownload Complete code is not 0, nCode=%d, strError=%s", code.asInt(), message.c_str());
    return false;
}

namespace {

// Reads a configuration reply into reply, logging it: true when it is a JSON object of code 0. A
// reply that is not an object sets outcome to ReportPending.
bool OpenLoggedReply(std::span<const uint8_t> bytes, Json::Value& reply, ReplyOutcome& outcome) {
    // The largest accepted reply is 102400 bytes. Empty and oversized replies share this log line
    // and leave outcome at the caller's initial Idle.
    if (bytes.empty() || bytes.size() >= kMaxReplyBytes) {
        VYX_LOGE(kTag, "return data empty.");
        return false;
    }
    const std::string text = AsText(bytes);
    VYX_LOG(LOG_LEVEL_INFO, kTag, "onFetchLogReportInfo \n%s", MaskSecrets(text).c_str());
    if (!ParseJson(text, reply)) {
        VYX_LOGE(kTag, "Ondownload Complete invalid json string \n%s", MaskSecrets(text).c_str());
        return false;
    }
    // Broken JSON ends in Idle, but valid JSON of another kind, such as an array, still lets the
    // pending uploads run. This test must also precede ParseReturnValue, which needs an object.
    if (!reply.isObject()) {
        outcome = ReplyOutcome::ReportPending;
        return false;
    }
    return ParseReturnValue(reply);
}

// The data object of reply, or null: a reply without data sets outcome to ReportPending.
const Json::Value* DataOf(const Json::Value& reply, ReplyOutcome& outcome) {
    // A missing "data" and a "data" of the wrong kind differ: the first lets pending uploads run,
    // the second leaves outcome unchanged. The returned pointer points into reply, so reply must
    // outlive it.
    if (!reply.isMember("data")) {
        outcome = ReplyOutcome::ReportPending;
        return nullptr;
    }
    const Json::Value& data = reply["data"];
    if (!data.isObject()) {
        VYX_LOGE(kTag, "there is no data sec, return");
        return nullptr;
    }
    return &data;
}

}  // namespace

// Returns early with whatever outcome the helpers set, Idle by default. Once data is found the
// outcome is Proceed, and a bad element is skipped without affecting its neighbours.
ConfigReply ParseConfigReply(std::span<const uint8_t> bytes, time_t now) {
    ConfigReply out;
    Json::Value reply;
    if (!OpenLoggedReply(bytes, reply, out.outcome)) return out;
    const Json::Value* dataOf = DataOf(reply, out.outcome);
    if (!dataOf) return out;
    const Json::Value& data = *dataOf;
    if (data["userInfo"].isObject()) {
        const Json::Value& user = data["userInfo"];
        VYX_LOGE(kTag, "userInfo sdkAppId=%s openId=%s", TextOf(user, "sdkAppId").c_str(),
                 TextOf(user, "openId").c_str());
    }
    out.outcome = ReplyOutcome::Proceed;
    if (data["vltInfo"].isArray()) {
        out.hasVltInfo = true;
        const Json::Value& list = data["vltInfo"];
        // Counts the elements as sent, before the checks below. A list holding one incomplete
        // element gives vltNonEmpty true with uploads empty.
        out.vltNonEmpty = !list.empty();
        for (const auto& e : list) {
            if (!e.isObject() || !IsText(e, "host") || !IsText(e, "authorization") || !IsText(e, "path") ||
                !IsInt(e, "logStartTime") || !IsInt(e, "logEndTime") || !IsText(e, "seq"))
                continue;
            LogParamJson entry;
            entry.seq = e["seq"].asString();
            if (!IsSafeName(entry.seq)) {
                VYX_LOGE(kTag, "vltInfo seq of unsafe characters skipped");
                continue;
            }
            entry.start = Shift32(IntOf(e, "logStartTime"), now);
            entry.end = Shift32(IntOf(e, "logEndTime"), now);
            entry.host = e["host"].asString();
            entry.authorization = e["authorization"].asString();
            entry.path = e["path"].asString();
            VYX_LOGE(kTag, "vltInfo seq=%s host=%s path=%s start=%u end=%u authorization=***",
                     entry.seq.c_str(), entry.host.c_str(), entry.path.c_str(), entry.start, entry.end);
            out.uploads.push_back(std::move(entry));
        }
    }
    // A missing or non-integer interval leaves intervalS at 0, which means no new interval.
    if (data.isMember("interval") && IsInt(data, "interval")) out.intervalS = IntOf(data, "interval");
    if (data["logLevel"].isArray()) {
        for (const auto& e : data["logLevel"]) {
            if (!e.isObject() || !IsText(e, "seq") || !IsText(e, "host") || !IsText(e, "authorization") ||
                !IsText(e, "path") || !IsInt(e, "logStartTime") || !IsInt(e, "logEndTime") ||
                !IsText(e, "logLevel"))
                continue;
            // defaultLogLevel is not part of the reply and stays empty here.
            LogColourParamJson window;
            window.seq = e["seq"].asString();
            if (!IsSafeName(window.seq)) {
                VYX_LOGE(kTag, "logLevel seq of unsafe characters skipped");
                continue;
            }
            window.start = Shift32(IntOf(e, "logStartTime"), now);
            window.end = Shift32(IntOf(e, "logEndTime"), now);
            window.host = e["host"].asString();
            window.authorization = e["authorization"].asString();
            window.path = e["path"].asString();
            window.logLevel = e["logLevel"].asString();
            out.windows.push_back(std::move(window));
        }
    }
    return out;
}

// Makes the same checks as OpenLoggedReply but does not log the reply's text. Incomplete data
// returns Idle.
InitiativeReply ParseInitiativeReply(std::span<const uint8_t> bytes, time_t now) {
    InitiativeReply out;
    if (bytes.empty() || bytes.size() >= kMaxReplyBytes) {
        VYX_LOGE(kTag, "return data empty.");
        return out;
    }
    Json::Value reply;
    if (!ParseJson(AsText(bytes), reply)) {
        VYX_LOGE(kTag, "Ondownload Complete invalid json string");
        return out;
    }
    if (!reply.isObject()) {
        out.outcome = ReplyOutcome::ReportPending;
        return out;
    }
    if (!ParseReturnValue(reply)) return out;
    const Json::Value* dataOf = DataOf(reply, out.outcome);
    if (!dataOf) return out;
    const Json::Value& data = *dataOf;
    if (!IsText(data, "seq") || !IsText(data, "host") || !IsText(data, "authorization") ||
        !IsText(data, "path"))
        return out;
    out.entry.seq = data["seq"].asString();
    // entry.seq is already filled when this check fails, so entry counts only together with
    // Proceed.
    if (!IsSafeName(out.entry.seq)) {
        VYX_LOGE(kTag, "vlt-token seq of unsafe characters skipped");
        return out;
    }
    // 604800 is 7 * 86400 seconds. The window comes from the local clock reading and not from the
    // reply, and no zone shift is applied.
    out.entry.start = static_cast<uint32_t>(now - 604800);
    out.entry.end = static_cast<uint32_t>(now);
    out.entry.host = data["host"].asString();
    out.entry.authorization = data["authorization"].asString();
    out.entry.path = data["path"].asString();
    out.outcome = ReplyOutcome::Proceed;
    return out;
}

// The fields are read from the top level of the reply, not from a "data" object as in the POST
// variant.
S3Reply ParseS3Reply(std::span<const uint8_t> bytes, time_t now) {
    S3Reply out;
    Json::Value reply;
    if (!OpenLoggedReply(bytes, reply, out.outcome)) return out;
    if (IsInt(reply, "interval")) out.intervalS = IntOf(reply, "interval");
    // Set before the fields are checked: a reply that passed its code check but lacks a key still
    // clears the pending uploads, though it returns Idle without a record.
    out.clearPending = true;
    LogParamJsonForS3& r = out.record;
    // Pairs each key with the address of its field in out.record, so one loop reads, checks and
    // logs them. A missing key returns with the earlier fields filled and hasRecord false.
    const std::pair<const char*, std::string*> texts[] = {{"region", &r.region},
                                                          {"url", &r.url},
                                                          {"host", &r.host},
                                                          {"signature", &r.signature},
                                                          {"date", &r.date}};
    for (const auto& [key, field] : texts) {
        if (!IsText(reply, key)) return out;
        *field = reply[key].asString();
        const bool secret = SecretName(key);
        VYX_LOGE(kTag, "%s=%s", key,
                 secret ? "***" : (key == std::string("url") ? UrlForLog(*field) : *field).c_str());
    }
    // Times may come as numbers or as text; TextOf brings both to digits, so 1700000000 and
    // "1700000000" give the same value. Text without leading digits reads as 0. At UTC+8 the
    // stored value is 1700028800.
    for (const auto& [key, field] : {std::pair{"startTime", &r.start}, std::pair{"endTime", &r.end}}) {
        if (!reply.isMember(key)) return out;
        const std::string digits = TextOf(reply, key);
        const int64_t value = std::strtoll(digits.c_str(), nullptr, 10);
        *field = static_cast<uint32_t>(gmtTimeToLocalTime(value, now));
        VYX_LOGE(kTag, "%s=%" PRId64, key, *field);
    }
    // seq and logLevel are optional. A missing seq stays empty and passes the name check; a
    // missing logLevel stays empty in the record.
    if (IsText(reply, "seq")) r.seq = reply["seq"].asString();
    if (!IsSafeName(r.seq)) {
        VYX_LOGE(kTag, "seq of unsafe characters skipped");
        return out;
    }
    if (IsText(reply, "logLevel")) r.logLevel = reply["logLevel"].asString();
    out.hasRecord = true;
    out.outcome = ReplyOutcome::Proceed;
    return out;
}

// Anything but a non-empty array gives an empty list. S3 elements in the same file lack
// "authorization", "path" and "logStartTime" and so drop out here.
std::vector<LogColourParamJson> ReadColourConfigText(std::string_view text) {
    std::vector<LogColourParamJson> list;
    Json::Value array;
    if (text.empty() || !ParseJson(text, array) || !array.isArray() || array.empty()) return list;
    for (const auto& e : array) {
        if (!e.isObject() || !IsText(e, "seq") || !IsInt(e, "logStartTime") || !IsInt(e, "logEndTime") ||
            !IsText(e, "host") || !IsText(e, "authorization") || !IsText(e, "path") ||
            !IsText(e, "logLevel") || !IsText(e, "defaultLogLevel"))
            continue;
        LogColourParamJson w;
        w.seq = e["seq"].asString();
        if (!IsSafeName(w.seq)) continue;
        // The stored times were shifted when the reply was parsed; shifting again would move the
        // window by the offset twice.
        w.start = static_cast<uint32_t>(IntOf(e, "logStartTime"));
        w.end = static_cast<uint32_t>(IntOf(e, "logEndTime"));
        w.host = e["host"].asString();
        w.authorization = e["authorization"].asString();
        w.path = e["path"].asString();
        w.logLevel = e["logLevel"].asString();
        w.defaultLogLevel = e["defaultLogLevel"].asString();
        list.push_back(std::move(w));
    }
    return list;
}

// The required keys "region", "url", "signature" and "date" keep the other variant's elements out.
// An empty defaultLogLevel is accepted, a missing one is not.
std::vector<LogParamJsonForS3> ReadS3ConfigText(std::string_view text) {
    std::vector<LogParamJsonForS3> list;
    Json::Value array;
    if (text.empty() || !ParseJson(text, array) || !array.isArray() || array.empty()) return list;
    for (const auto& e : array) {
        if (!e.isObject() || !IsText(e, "region") || !IsText(e, "url") || !IsText(e, "host") ||
            !IsText(e, "signature") || !IsText(e, "date") || !IsInt(e, "startTime") || !IsInt(e, "endTime") ||
            !IsText(e, "logLevel") || !IsText(e, "defaultLogLevel") || !IsText(e, "seq"))
            continue;
        LogParamJsonForS3 r;
        r.seq = e["seq"].asString();
        if (!IsSafeName(r.seq)) continue;
        r.region = e["region"].asString();
        r.url = e["url"].asString();
        r.host = e["host"].asString();
        r.signature = e["signature"].asString();
        r.date = e["date"].asString();
        r.start = IntOf(e, "startTime");
        r.end = IntOf(e, "endTime");
        r.logLevel = e["logLevel"].asString();
        r.defaultLogLevel = e["defaultLogLevel"].asString();
        list.push_back(std::move(r));
    }
    return list;
}

// New records go behind the old ones with no check for duplicates, and old elements of either
// variant are carried over untouched. The keys must stay those that ReadColourConfigText requires,
// or written windows would be skipped on reading.
std::string ColourConfigText(std::string_view old, bool append, const std::vector<LogColourParamJson>& list) {
    Json::Value array = StartArray(old, append);
    for (const auto& w : list) {
        Json::Value e(Json::objectValue);
        e["authorization"] = w.authorization;
        e["defaultLogLevel"] = w.defaultLogLevel;
        e["host"] = w.host;
        e["logEndTime"] = Json::UInt(w.end);
        e["logLevel"] = w.logLevel;
        e["logStartTime"] = Json::UInt(w.start);
        e["path"] = w.path;
        e["seq"] = w.seq;
        array.append(e);
    }
    // An empty list gives empty text unless there is old text to append to. In that case the old
    // array is written again, or "[]" when the old text did not parse as an array.
    if (list.empty() && !(append && !old.empty())) return {};
    return CompactJson(array) + "\n";
}

// Follows the same append and empty-list rules as ColourConfigText, with the keys that
// ReadS3ConfigText requires. Times are written as 64-bit integers to match the record's fields.
std::string S3ConfigText(std::string_view old, bool append, const std::vector<LogParamJsonForS3>& list) {
    Json::Value array = StartArray(old, append);
    for (const auto& r : list) {
        Json::Value e(Json::objectValue);
        e["date"] = r.date;
        e["defaultLogLevel"] = r.defaultLogLevel;
        e["endTime"] = Json::Int64(r.end);
        e["host"] = r.host;
        e["logLevel"] = r.logLevel;
        e["region"] = r.region;
        e["seq"] = r.seq;
        e["signature"] = r.signature;
        e["startTime"] = Json::Int64(r.start);
        e["url"] = r.url;
        array.append(e);
    }
    if (list.empty() && !(append && !old.empty())) return {};
    return CompactJson(array) + "\n";
}

std::vector<int64_t> WindowDayStarts(uint32_t start, uint32_t end) {
    std::vector<int64_t> days;
    const time_t t = start;
    tm local{};
    if (!localtime_r(&t, &local)) return days;
    // Taking the local time of day off start gives local midnight. The arithmetic is signed 64-bit
    // because the result can fall below zero: start 0 at UTC+8 gives -28800.
    const int64_t first =
        static_cast<int64_t>(start) - (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    // 4294362495 is 4294967295 - 604800, so the last day of the loop still fits in 32 bits.
    if (first > static_cast<int64_t>(end) || first > 4294362495LL) return days;
    // The bound first + 604800 is inclusive, which allows eight days. In UTC, start 1700000000
    // gives first 1699920000, and with end 1700100000 the days are 1699920000, 1700006400 and
    // 1700092800.
    for (int64_t day = first; day <= static_cast<int64_t>(end) && day <= first + 604800; day += 86400)
        days.push_back(day);
    return days;
}

// Gives four names per day, so at most 32, whether or not the files exist. BuildLogArchive keeps
// this order for the archive's entries.
std::vector<std::string> WindowLogNames(uint32_t start, uint32_t end) {
    std::vector<std::string> names;
    for (const int64_t day : WindowDayStarts(start, end)) {
        const std::string main = LogWriter::GenLogFileName(static_cast<time_t>(day), "KEVSDK", "log");
        for (int i = 0; i < 3; ++i) names.push_back(main + LogWriter::GenLogFileSuffix(i));
        names.push_back(LogWriter::GenLogFileName(static_cast<time_t>(day), "imsdk", "xlog"));
    }
    return names;
}

ArchiveResult BuildLogArchive(const std::string& dir, uint32_t start, uint32_t end,
                              const std::string& archivePath, std::vector<std::string>& collected) {
    collected.clear();
    for (const auto& name : WindowLogNames(start, end)) {
        struct stat st {};
        // Keeps regular files that exist and drops repeated names, which would otherwise put the
        // same entry into the archive twice.
        if (stat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            std::find(collected.begin(), collected.end(), name) == collected.end())
            collected.push_back(name);
    }
    // Returns before the archive is created, so NoFiles leaves archivePath untouched.
    if (collected.empty()) return ArchiveResult::NoFiles;
    VyxZipArchive zip;
    bool ok = zip.CreateZipFile(archivePath);
    for (const auto& name : collected) {
        if (!ok) break;
        struct stat st {};
        // An empty log file is kept as an empty entry; any other failure spoils the archive.
        const bool empty = stat((dir + "/" + name).c_str(), &st) == 0 && st.st_size == 0;
        // AddFileToZip runs first, and its failure is forgiven just for a file of size 0. A file
        // that vanished since it was collected fails the stat above, so the archive counts as
        // failed.
        ok = zip.AddFileToZip(dir + "/" + name, name) || empty;
    }
    // CloseZipFile stands on the left so that it runs even after an earlier failure; the archive
    // is then closed before it is removed. collected keeps its names in that case too.
    ok = zip.CloseZipFile() && ok;
    if (!ok) {
        unlink(archivePath.c_str());
        return ArchiveResult::Failed;
    }
    return ArchiveResult::Built;
}

std::vector<std::string> DeleteOldReportFiles(const std::string& dir, const std::string& appId,
                                              const std::string& openId) {
    std::vector<std::string> names;
    if (dir.empty() || appId.empty()) return names;
    const std::string prefix = appId + "_" + openId + "_";
    std::list<std::string> found;
    util::FindFiles(found, dir, "*.zip");
    for (const auto& name : found) {
        // The size test guarantees room for the prefix and the four characters of ".zip", so the
        // subtraction below cannot wrap. For prefix "7_9_" the name "7_9_abc.zip" has 11
        // characters, and 11 - 4 - 4 = 3 leaves "abc".
        if (name.size() < prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string seq = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        // An archive whose remainder is not a valid seq, such as "7_9_a.b.zip", is left alone.
        if (IsSafeName(seq)) names.push_back(name);
    }
    if (!names.empty()) {
        // When the current writer logs into this same folder, the deletion goes through it;
        // otherwise the files are unlinked directly. The returned names are those selected, even
        // if an unlink fails.
        if (LogWriter* writer = LogWriter::Current(); writer && writer->GetLogFileDir() == dir) {
            writer->DeleteFiles(names);
        } else {
            for (const auto& name : names) unlink((dir + "/" + name).c_str());
        }
    }
    return names;
}

std::string PushConfigPath() {
    const std::string dir = vyx::platform::DocumentsDir();
    if (dir.empty() || !vyx::platform::CreatePrivateDirectories(dir)) return {};
    // dir.back() relies on the empty test above. A trailing slash is reused so that the path does
    // not get two.
    return dir + (dir.back() == '/' ? "" : "/") + kPushConfigName;
}

// An unreadable file and an empty one both give empty text, so callers cannot tell them apart from
// the result.
std::string ReadPushConfig(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WritePushConfig(const std::string& path, const std::string& text) {
    const std::string temp = path + ".tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The mode given to open applies just to a newly created file and is cut by the umask, so a
    // temporary file left from an earlier run needs its mode set here.
    bool ok = fchmod(fd, 0600) == 0;
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from done. A result of 0 or below
    // ends it as a failure.
    while (ok && done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on
    // incomplete content. fsync and close stand on the left so that they run after an earlier
    // failure as well and the descriptor is released.
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    // rename replaces the target in one step, so readers see the old content or the new, not a
    // mixture. On failure the temporary file is removed and the old file stays as it was.
    if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
    unlink(temp.c_str());
    return false;
}

}  // namespace korvane::av::logreport
