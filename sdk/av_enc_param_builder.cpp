/*
 * Turns loosely typed configuration values into fixed records, using one integer reader that
 * replaces missing, mistyped or sentinel values with a default. The functions keep no state and
 * depend only on their arguments, so they can be called in any order. The audio and transport
 * builders fill a local record first, then apply corrections that depend on several inputs: codec
 * switches, the bit rate range, paired delays and the H5 override. Those corrections come after
 * the plain reads because they work on the values read.
 */
#include "sdk/av_enc_param_builder.h"

#include "runtime/sdk/log_writer.h"

namespace korvane::av::EncParamBuilder {

namespace {

constexpr const char* kTag = LogWriter::kTag;
// All 32 bits set, the unsigned form of the configuration's -1, so a -1 read through IntOr and
// cast compares equal to it.
constexpr uint32_t kNotSet = static_cast<uint32_t>(-1);

// The member's integer when it is one and differs from skip, else fallback.
int IntOr(const AVConfigValue& parent, const char* key, int skip, int fallback) {
    const AVConfigValue* value = parent.FindMember(key);
    if (!value || !value->IsInt32()) return fallback;
    const int n = value->AsInt32();
    // skip is the value that counts as not given. For "type" it equals the fallback, so -1 stays
    // -1; for "scheme" a -1 becomes 3.
    return n == skip ? fallback : n;
}

}  // namespace

int RoleTypeOf(int roomType, bool sendStreamOn) {
    switch (roomType) {
        case 1:
            return sendStreamOn ? 1 : 4;
        case 2:
            return sendStreamOn ? 2 : 3;
        case 3:
            return sendStreamOn ? 5 : 6;
        default:
            // An unknown room type gets role 1 whether or not the stream is on.
            return 1;
    }
}

int SchemeOf(const AVConfigValue& document) {
    if (!document.IsObject()) return 3;
    const AVConfigValue* data = document.FindMember("data");
    if (!data || !data->IsObject()) return 3;
    return IntOr(*data, "scheme", -1, 3);
}

std::map<std::string, int> RoleInfoOf(const AVConfigValue& document, const AVConfigValue& role,
                                      const AVConfigValue& video, const AVConfigValue& audio,
                                      const AVConfigValue& net) {
    // All six keys are written on every call, so a reader finds each one even when the
    // configuration is empty. The defaults differ: 3 for the scheme, -1 for the type and the flag,
    // 0 for the others.
    std::map<std::string, int> info;
    info["scheme"] = SchemeOf(document);
    info["type"] = IntOr(role, "type", -1, -1);
    info["au_scheme"] = IntOr(audio, "au_scheme", -1, 0);
    info["fps"] = IntOr(video, "fps", 0, 0);
    info["width"] = IntOr(video, "format_fix_width", 0, 0);
    info["udt_flag"] = net.IsObject() ? IntOr(net, "rc_anti_dropout", -1, -1) : -1;
    return info;
}

bool BuildAudParam(const AVConfigValue& audio, const ConfigSysInfoNew& config, tagAudParam& out) {
    if (!audio.IsObject()) return false;
    tagAudParam param;
    param.dwAudJitterDropScalefactor = 100;
    // A missing key and -1 both give 0, so the record cannot tell "not set" from an explicit 0.
    auto field = [&audio](const char* key) { return static_cast<uint32_t>(IntOr(audio, key, -1, 0)); };
    param.dwAecFlag = field("aec");
    param.dwAgcFlag = field("agc");
    param.dwAnsFlag = field("ans");
    param.dwDuration = field("frame");
    param.dwVadFlag = field("silence_detect");
    param.dwFecFlag = field("anti_dropout");
    param.dwFs = field("sample_rate");
    param.dwCh = field("channel");
    param.dwCodec = field("codec_prof");
    const ConfigSysInfoNew::SwtichInfo& sw = config.m_SwitchInfo;
    VYX_LOGI(kTag, "PrepareEncParam: bIsBeConfig: %d,dwCodec: %d,LC: %d,StandardHEV2: %d",
             sw.bIsBeConfig ? 1 : 0, static_cast<int>(param.dwCodec), sw.m_isLC ? 1 : 0,
             sw.m_isStandardHEV2 ? 1 : 0);
    // Only codec 4106 is ever changed, and only when the server configuration is present. The LC
    // switch is tested first and wins when both are on: 4106 becomes 4108, not 4107. With neither
    // switch on it stays 4106.
    if (sw.bIsBeConfig && param.dwCodec == 4106) {
        if (sw.m_isLC) {
            param.dwCodec = 4108;
        } else if (sw.m_isStandardHEV2) {
            param.dwCodec = 4107;
        }
    }
    // Kilobits to bits; a value whose product leaves 32 bits is treated as unset.
    const int64_t kbps = IntOr(audio, "kbps", -1, 0);
    // Multiplied in 64 bits because 32-bit int would overflow from 2147484 kbps on. For example,
    // 64 gives 64000, while 5000000 gives 5000000000, which is above the unsigned 32-bit limit and
    // is stored as 0.
    const int64_t bps = kbps * 1000;
    param.dwBitrate = (bps >= INT32_MIN && bps <= UINT32_MAX) ? static_cast<uint32_t>(bps) : 0;
    param.dwAudJitterMinDelayMs = field("min_antishake");
    param.dwAudJitterMaxMaxDelayMs = field("max_antishake_max");
    param.dwAudJitterMinMaxDelayMs = field("max_antishake_min");
    VYX_LOGI(
        kTag,
        "PrepareEncParam dwAecFlag:%d, dwAgcFlag:%d, dwAnsFlag:%d, dwDuration:%d, dwVadFlag:%d, "
        "dwFecFlag:%d, "
        "dwFs:%d, dwCh:%d, dwCodec:%d, dwBitrate:%d, dwAudJitterMinDelayMs:%d, dwAudJitterMaxMaxDelayMs:%d, "
        "dwAudJitterMinMaxDelayMs:%d.",
        static_cast<int>(param.dwAecFlag), static_cast<int>(param.dwAgcFlag),
        static_cast<int>(param.dwAnsFlag), static_cast<int>(param.dwDuration),
        static_cast<int>(param.dwVadFlag), static_cast<int>(param.dwFecFlag), static_cast<int>(param.dwFs),
        static_cast<int>(param.dwCh), static_cast<int>(param.dwCodec), static_cast<int>(param.dwBitrate),
        static_cast<int>(param.dwAudJitterMinDelayMs), static_cast<int>(param.dwAudJitterMaxMaxDelayMs),
        static_cast<int>(param.dwAudJitterMinMaxDelayMs));
    // Assigns the whole record, so nothing from an earlier use of out survives a successful call.
    out = param;
    return true;
}

tagSpeciUDTParam BuildUDTParam(const AVConfigValue& net, int scheme, bool connectH5) {
    tagSpeciUDTParam p;
    // These fields are never read from the configuration; they stay unset in every record
    // returned.
    p.dwSendq = p.dwMinResend = p.dwMaxResend = p.dwRtt = p.dwReget1 = p.dwReget2 = p.dwTimeout = kNotSet;
    p.dwResendCnt = p.dwTimerResendCnt = kNotSet;
    p.dwSwitch = 1;
    if (net.IsObject()) {
        p.dwFlag = static_cast<uint32_t>(IntOr(net, "rc_anti_dropout", -1, -1));
        p.dwRecvq = static_cast<uint32_t>(IntOr(net, "rc_max_delay", -1, -1));
        p.dwTimelineDelta = static_cast<uint32_t>(IntOr(net, "rc_init_delay", -1, -1));
        p.dwParam14 = 0;
        // The two delays are used only as a pair: when either is missing, both become unset. A
        // maximum of 200 with no initial delay therefore leaves neither.
        if (p.dwTimelineDelta == kNotSet || p.dwRecvq == kNotSet) {
            p.dwTimelineDelta = kNotSet;
            p.dwRecvq = kNotSet;
        }
        // The delays compare as the signed figures the configuration gives.
        if (static_cast<int32_t>(p.dwRecvq) < static_cast<int32_t>(p.dwTimelineDelta)) {
            VYX_LOGI(kTag, "PrepareEncParam rc_max_delay < rc_init_delay");
            p.dwTimelineDelta = p.dwRecvq;
        }
        VYX_LOGI(
            kTag,
            "PrepareEncParam tagSpeciUDTParam. dwFlag: %d, dwSwitch: %d, dwRecvq: %d, dwTimelineDelta: %d.",
            static_cast<int>(p.dwFlag), static_cast<int>(p.dwSwitch), static_cast<int>(p.dwRecvq),
            static_cast<int>(p.dwTimelineDelta));
    } else {
        // Here dwParam14 is unset too, whereas a net object gives 0 even when all its keys are
        // missing.
        p.dwRecvq = p.dwFlag = p.dwTimelineDelta = p.dwParam14 = kNotSet;
        VYX_LOGI(kTag, "PrepareEncParam net_config.IsObject() return false, dwScene %d", scheme);
    }
    // Must come after both branches, since each of them writes dwFlag; placed earlier, the forced
    // 1 would be overwritten.
    if (connectH5) {
        VYX_LOGE(kTag, "Change flag with connectH5_");
        p.dwFlag = 1;
    }
    return p;
}

}  // namespace korvane::av::EncParamBuilder
