// Feeds arbitrary bytes as the role configuration's cache file, then reads every role's figures and
// builds its audio and transport records as the context does before an enter: values of the wrong
// type fall back to the defaults and the records keep their invariants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cloud/config/av_control_config.h"
#include "cloud/config/av_control_config_document.h"
#include "sdk/av_enc_param_builder.h"

namespace {

using namespace korvane::av;

// One store is created on first use and shared by all inputs of the process, so each input is
// loaded into the same object.
AVControlConfig& Store() {
    static AVControlConfig* store = [] {
        AVControlConfig* created = nullptr;
        AVControlConfig::CreateInstance({1, "0", "1", "10086"}, &created);
        return created;
    }();
    return *store;
}

// The member's integer when it is one, else fallback (what a role figure may hold).
int IntOr(const AVConfigValue& v, const char* key, int fallback) {
    // A missing member and one of another type both give the fallback, so a caller cannot tell
    // them from a member that holds the fallback value.
    const AVConfigValue* m = v.FindMember(key);
    return m && m->IsInt32() ? m->AsInt32() : fallback;
}

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = DecodeCacheText(std::string(reinterpret_cast<const char*>(data), size));
    bool parsed = false;
    bool stored = false;
    // Neither flag is checked: the loop below must hold for whatever document the store returns,
    // also after text that did not parse.
    Store().ConvertAVConfigFromJsonString(text, parsed, stored, false);
    AVConfigValue doc;
    Store().GetValue(doc);
    ConfigSysInfoNew switches;
    // The switches reuse the input's first byte, which also begins the text. A leading '{' (0x7B)
    // turns on bIsBeConfig and m_isLC and leaves m_isStandardHEV2 off.
    switches.m_SwitchInfo.bIsBeConfig = size > 0 && (data[0] & 1);
    switches.m_SwitchInfo.m_isLC = size > 0 && (data[0] & 2);
    switches.m_SwitchInfo.m_isStandardHEV2 = size > 0 && (data[0] & 4);
    for (int type = 0; type <= 7; ++type) {
        const std::string role = AVControlConfig::MatchRoleName(doc, type);
        const AVConfigValue audio = AVControlConfig::GetRoleAudioValue(doc, role);
        const AVConfigValue net = AVControlConfig::GetRoleNetValue(doc, role);
        const auto info =
            EncParamBuilder::RoleInfoOf(doc, AVControlConfig::GetRoleValue(doc, role),
                                        AVControlConfig::GetRoleVideoValue(doc, role), audio, net);
        // Together with the at() calls below, this pins the record's shape: an absent key throws,
        // which ends the run.
        Check(info.size() == 6);
        // -1 marks an absent figure, so a stored -1 reads as absent too: 3 stays 3, while a
        // missing member, the string "3" and -1 all expect 0.
        const int auScheme = IntOr(audio, "au_scheme", -1);
        Check(info.at("au_scheme") == (auScheme == -1 ? 0 : auScheme));
        const int scheme = EncParamBuilder::SchemeOf(doc);
        Check(info.at("scheme") == scheme && scheme != -1);

        tagAudParam aud;
        // Marker value that shows whether a refused build left the record's codec untouched.
        aud.dwCodec = 0xDEAD;
        const bool built = EncParamBuilder::BuildAudParam(audio, switches, aud);
        Check(built == audio.IsObject());
        if (built) {
            Check(aud.dwAudJitterDropScalefactor == 100);
            const int aec = IntOr(audio, "aec", -1);
            // Other negative figures pass through as their unsigned form, so -2 is expected as
            // 0xFFFFFFFE.
            Check(aud.dwAecFlag == static_cast<uint32_t>(aec == -1 ? 0 : aec));
            // Codec 4106 is ruled out when bIsBeConfig is on together with at least one of the
            // other two switches.
            Check(aud.dwCodec != 4106 ||
                  !(switches.m_SwitchInfo.bIsBeConfig &&
                    (switches.m_SwitchInfo.m_isLC || switches.m_SwitchInfo.m_isStandardHEV2)));
        } else {
            Check(aud.dwCodec == 0xDEAD);
        }

        const tagSpeciUDTParam udt = EncParamBuilder::BuildUDTParam(net, scheme, type == 7);
        Check(udt.dwSwitch == 1 && udt.dwSendq == static_cast<uint32_t>(-1));
        // Both figures are unset (-1) or neither is; a record with just one of them set fails
        // here.
        Check((udt.dwRecvq == static_cast<uint32_t>(-1)) ==
              (udt.dwTimelineDelta == static_cast<uint32_t>(-1)));
        // Compared as signed numbers, so the unset pair passes as -1 >= -1.
        Check(static_cast<int32_t>(udt.dwRecvq) >= static_cast<int32_t>(udt.dwTimelineDelta));
        Check(type != 7 || udt.dwFlag == 1);
    }
    return 0;
}
