#pragma once
// What both log reporters share and what can be checked without a network: level names, the zone
// offset, the signed service query, the reply readers, the push-configuration file texts, the choice
// of log files for a window and their archive, and the checks applied to names and upload targets.
#include <json/value.h>

#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "report/logupload/log_param_json.h"

namespace korvane::av::logreport {

// The log tag of the reporters' lines.
inline constexpr const char* kTag = "VYX";
// Replies of this many bytes or more are refused.
inline constexpr size_t kMaxReplyBytes = 102401;
// Name of the push-configuration file.
inline constexpr const char* kPushConfigName = "vyxsdk_push.config";

// "LOG_LEVEL_NONE" -1, "LOG_LEVEL_ERROR" 1, "LOG_LEVEL_INFO" 2, "LOG_LEVEL_DEBUG" 3, "LOG_LEVEL_VERBOSE" 4;
// any other name -1.
int logLevelConvertToInt(const std::string& name);
// 1..4 to their names, anything else "LOG_LEVEL_NONE".
std::string logLevelConvertToStr(int level);

// Local hour of day minus UTC hour of day of t, folded into -12..12 (whole hours).
int ZoneOffsetHours(time_t t);
// t shifted by the zone offset in force at now (seconds).
int64_t gmtTimeToLocalTime(int64_t t, time_t now);

// MD5 of the text's bytes as 32 lower-case hex digits.
std::string genMd5String(std::string_view text);
// The "sign" value of a query: MD5 hex of (MD5 hex of query followed by key).
std::string SignQuery(std::string_view query, std::string_view key);

// The identity and version texts carried by a service query.
struct QueryFields {
    std::string version;
    std::string openId;
    std::string appId;
    std::string systemVersion;
};
// The POST service query for clock reading t; encode percent-encodes the two version texts.
std::string BuildQuery(const QueryFields& fields, time_t t, bool encode);
// The S3 variant's GET query for clock reading t (time and zone pairs encoded whole).
std::string BuildS3Query(const QueryFields& fields, time_t t);

// Whether text consists only of ASCII letters, digits, "_" and "-" (the empty text passes).
bool IsSafeName(std::string_view text);
// Whether url is "https://" followed by an authority on the allow-list (an entry without ":port" allows
// every port of its host) and a path starting "/".
bool UploadUrlAllowed(const std::string& url, const std::vector<std::string>& hosts);
// The url without its query and fragment (for log lines).
std::string UrlForLog(const std::string& url);
// A JSON text for the log with every credential-like member value ("authorization", "signature",
// "sign", "token", "ticket", "key", "secret" and names containing them) replaced by "***"; a text
// that is not JSON gives only its length.
std::string MaskSecrets(std::string_view text);

// How a reply continues.
enum class ReplyOutcome {
    Idle,           // return to idle
    ReportPending,  // process the pending uploads as they are
    Proceed,        // apply what was read, then process the pending uploads
};

// Checks "code" (logging the refusal lines); true for 0.
bool ParseReturnValue(const Json::Value& reply);

// What a configuration reply of the POST variant asks for.
struct ConfigReply {
    ReplyOutcome outcome = ReplyOutcome::Idle;
    bool hasVltInfo = false;  // "vltInfo" was an array: uploads replace the pending ones
    bool vltNonEmpty = false;
    std::vector<LogParamJson> uploads;
    int64_t intervalS = 0;                    // above 0: the new interval
    std::vector<LogColourParamJson> windows;  // defaultLogLevel still empty
};
// Reads a configuration reply; times are shifted with the zone offset at now. Elements that are
// incomplete or carry a seq of other characters than IsSafeName allows are skipped.
ConfigReply ParseConfigReply(std::span<const uint8_t> reply, time_t now);

// What a user-triggered reply asks for: Proceed carries one upload of the seven days before now.
struct InitiativeReply {
    ReplyOutcome outcome = ReplyOutcome::Idle;
    LogParamJson entry;
};
InitiativeReply ParseInitiativeReply(std::span<const uint8_t> reply, time_t now);

// What a configuration reply of the S3 variant asks for.
struct S3Reply {
    ReplyOutcome outcome = ReplyOutcome::Idle;
    bool clearPending = false;  // the reply passed its code check: the pending uploads go
    int64_t intervalS = 0;
    bool hasRecord = false;    // all required keys were there
    LogParamJsonForS3 record;  // defaultLogLevel still empty
};
S3Reply ParseS3Reply(std::span<const uint8_t> reply, time_t now);

// The push-configuration file: the windows of each variant in file order (elements of the other
// variant, incomplete ones and ones with an unsafe seq are skipped).
std::vector<LogColourParamJson> ReadColourConfigText(std::string_view text);
std::vector<LogParamJsonForS3> ReadS3ConfigText(std::string_view text);
// The file's new text: the old text's array (when append and it parses) followed by the records, as
// one compact JSON line; empty when there is nothing to write.
std::string ColourConfigText(std::string_view old, bool append, const std::vector<LogColourParamJson>& list);
std::string S3ConfigText(std::string_view old, bool append, const std::vector<LogParamJsonForS3>& list);

// Local midnights of the days a window [start, end] covers, at most eight; empty when the first one
// lies after end or too late for a week to follow it in 32 bits.
std::vector<int64_t> WindowDayStarts(uint32_t start, uint32_t end);
// Per day: "KEVSDK_YYYYMMDD.log", its ".1" and ".2" rotations (as far as the writer keeps them) and
// "imsdk_YYYYMMDD.xlog".
std::vector<std::string> WindowLogNames(uint32_t start, uint32_t end);

enum class ArchiveResult { NoFiles, Failed, Built };
// Collects the window's log files that exist in dir and zips them under their bare names into
// archivePath. Failed when the archive could not be written completely (the archive is removed then).
ArchiveResult BuildLogArchive(const std::string& dir, uint32_t start, uint32_t end,
                              const std::string& archivePath, std::vector<std::string>& collected);

// Deletes the reporters' archives "<appId>_<openId>_<seq>.zip" in dir (nothing for an empty app id);
// returns their names.
std::vector<std::string> DeleteOldReportFiles(const std::string& dir, const std::string& appId,
                                              const std::string& openId);

// The push-configuration file's path in the private data folder (created 0700); empty when there is
// no data folder.
std::string PushConfigPath();
// The file's content; empty when missing.
std::string ReadPushConfig(const std::string& path);
// Replaces the file's content (mode 0600, written to a temporary file and renamed).
bool WritePushConfig(const std::string& path, const std::string& text);

}  // namespace korvane::av::logreport
