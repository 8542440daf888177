/*
 * Turns the bytes of a configuration answer into a ConfigSysInfoNew. unpack parses them, checks
 * the head, keeps the digest if one came and passes on to unpackToConfigSysSt, which decodes the
 * body into a local value, publishes it under the lock and logs it. The getters copy under that
 * same lock, so a reader sees one whole configuration, never a mix of two.
 */
#include "cloud/s2c_config_info_pb_protocol.h"

#include <cstdio>

#include "runtime/sdk/log_writer.h"

namespace korvane::av {
namespace {

namespace pb = korvane::im::cs::longconn::putinfo;

constexpr const char* kTag = LogWriter::kTag;

// Hands out the shared string without locking, so callers must hold Lock() for as long as they use
// the reference.
std::string& Md5Text() {
    static std::string md5;
    return md5;
}

// Bits count from 0 at the low end, and the word must be 64 bits wide because positions above 31
// are read. For 0x900000000, bits 32 and 35 are true and bit 33 is false.
bool Bit(uint64_t word, int bit) {
    return ((word >> bit) & 1u) != 0;
}

// Decodes body into out (the defaults first), as the answer's present parts say.
void Decode(const pb::CmdToClientConfigInfoRspBody& body, ConfigSysInfoNew& out) {
    // Parts missing from the answer are skipped below, so without this reset their old values and
    // flags would survive and transBufferList would keep growing.
    out = ConfigSysInfoNew();
    if (body.has_uint32_write_local_log()) out.m_bIsWriteLocalLog = body.uint32_write_local_log() != 0;
    if (body.has_msg_camera_info()) {
        const pb::AndroidCameraInfo& c = body.msg_camera_info();
        const uint32_t v[10] = {c.uint32_camera_1(), c.uint32_camera_2(), c.uint32_camera_3(),
                                c.uint32_camera_4(), c.uint32_camera_5(), c.uint32_camera_6(),
                                c.uint32_camera_7(), c.uint32_camera_8(), c.uint32_camera_9(),
                                c.uint32_camera_10()};
        // Values are stored as signed numbers, so 4294967295 on the wire becomes -1. The flag set
        // next tells ten real zeros from a missing part.
        for (size_t i = 0; i < 10; ++i) out.m_cameraInfo[i] = static_cast<int32_t>(v[i]);
        out.m_bHasCameraInfo = true;
    }
    if (body.has_msg_sharp_zoft_info()) {
        const pb::SharpZoftInfo& e = body.msg_sharp_zoft_info();
        const uint32_t v[8] = {e.uint32_engine_1(), e.uint32_engine_2(), e.uint32_engine_3(),
                               e.uint32_engine_4(), e.uint32_engine_5(), e.uint32_engine_6(),
                               e.uint32_engine_7(), e.uint32_engine_8()};
        for (size_t i = 0; i < 8; ++i) out.m_sharpZoftInfo[i] = static_cast<int32_t>(v[i]);
        out.m_bHasSharpZoftInfo = true;
    }
    if (body.has_uint64_switch_bits()) {
        const uint64_t w = body.uint64_switch_bits();
        ConfigSysInfoNew::SwtichInfo& s = out.m_SwitchInfo;
        // Tells a switch word of 0, with every switch off, from an answer that carried no word at
        // all.
        s.bIsBeConfig = true;
        // The positions have gaps: bits 7 to 29, 34 and those above 35 are not read, so a word
        // with only bit 34 set changes nothing but bIsBeConfig.
        s.m_bSwitchBit0 = Bit(w, 0);
        s.m_bSwitchBit3 = Bit(w, 3);
        s.m_bSwitchBit1 = Bit(w, 1);
        s.m_bSwitchBit2 = Bit(w, 2);
        s.m_bSwitchBit4 = Bit(w, 4);
        s.m_bSwitchBit5 = Bit(w, 5);
        s.m_bSwitchBit6 = Bit(w, 6);
        s.m_bSwitchBit30 = Bit(w, 30);
        s.m_isLC = Bit(w, 31);
        s.m_isStandardHEV2 = Bit(w, 32);
        s.m_isHowlingEnable = Bit(w, 33);
        s.m_isRNNEnable = Bit(w, 35);
    }
    if (body.has_msg_audio_switch_point_info()) {
        const pb::AudioSwitchPointInfo& p = body.msg_audio_switch_point_info();
        ConfigSysInfoNew::AudioSwitchPointInfo& a = out.m_audioPointInfo;
        // Points 1 to 4 and 7 to 10 fill the two number groups, and 6 and 12 are their texts; 5
        // and 11 are not read.
        a.m_values1 = {static_cast<int32_t>(p.uint32_point_1()), static_cast<int32_t>(p.uint32_point_2()),
                       static_cast<int32_t>(p.uint32_point_3()), static_cast<int32_t>(p.uint32_point_4())};
        a.m_text1 = p.bytes_point_text_6();
        a.m_values2 = {static_cast<int32_t>(p.uint32_point_7()), static_cast<int32_t>(p.uint32_point_8()),
                       static_cast<int32_t>(p.uint32_point_9()), static_cast<int32_t>(p.uint32_point_10())};
        a.m_text2 = p.bytes_point_text_12();
        a.m_bHasValue = true;
    }
    for (const pb::TransBuffer& t : body.rpt_msg_trans_buffer())
        out.transBufferList.push_back({static_cast<int32_t>(t.uint32_type()), t.bytes_content()});
    // Set whichever parts were present: an empty body gives a valid configuration made of
    // defaults.
    out.m_bValid = true;
}

}  // namespace

S2CConfigInfoPBProtocol::S2CConfigInfoPBProtocol() {
    SetMd5(std::string());
}

// A std::mutex is not recursive: code that holds this lock must not call the getters, the setters
// or unpack, which take it themselves.
std::mutex& S2CConfigInfoPBProtocol::Lock() {
    static std::mutex lock;
    return lock;
}

std::string S2CConfigInfoPBProtocol::GetMd5() {
    std::lock_guard<std::mutex> guard(Lock());
    return Md5Text();
}

void S2CConfigInfoPBProtocol::SetMd5(const std::string& md5) {
    std::lock_guard<std::mutex> guard(Lock());
    Md5Text() = md5;
}

ConfigSysInfoNew S2CConfigInfoPBProtocol::ConfigInfo() const {
    std::lock_guard<std::mutex> guard(Lock());
    return m_ConfigInfo;
}

ConfigSysInfoNew S2CConfigInfoPBProtocol::LocalConfigInfo() const {
    std::lock_guard<std::mutex> guard(Lock());
    return m_LocalConfigInfo;
}

void S2CConfigInfoPBProtocol::SetLocalConfigInfo(const ConfigSysInfoNew& info) {
    std::lock_guard<std::mutex> guard(Lock());
    m_LocalConfigInfo = info;
}

std::string S2CConfigInfoPBProtocol::EscapeErrText(const std::string& text) {
    std::string out;
    // The limit counts input bytes. Each can grow to four characters, so the result may reach 256
    // * 4 + 3 = 1027.
    const size_t n = std::min(text.size(), kMaxErrText);
    for (size_t i = 0; i < n; ++i) {
        // Without the unsigned cast, a byte such as 0xE9 could be negative and print as FFFFFFE9.
        // The backslash is escaped too, so a text containing \x41 literally cannot be mistaken for
        // an escaped byte.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            // Room for the backslash, the x, two digits and the closing zero.
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    if (text.size() > n) out += "...";
    return out;
}

int S2CConfigInfoPBProtocol::unpack(const char* data, int length) {
    // ParseFromArray clears m_rsp before reading, so no field of an earlier answer shows through.
    if (!data || length <= 0 || !m_rsp.ParseFromArray(data, length)) return -1;
    if (!m_rsp.has_msg_head()) return -1;
    const pb::PutinfoHead& head = m_rsp.msg_head();
    // An absent result would read as 0, which means success, so its presence is checked first.
    if (!head.has_uint32_result()) return -1;
    if (head.uint32_result() != 0) {
        // The server's text is outside input: logged bounded and escaped, never printed raw.
        if (head.has_bytes_err_msg())
            VYX_LOGE(kTag, "err packet : %s!", EscapeErrText(head.bytes_err_msg()).c_str());
        return -1;
    }
    if (!head.has_enum_body_type() || head.enum_body_type() != pb::PutinfoHead::RSP_BODY) return -1;
    // An answer without a digest leaves the stored one unchanged.
    if (head.has_bytes_config_md5()) SetMd5(head.bytes_config_md5());
    return unpackToConfigSysSt();
}

int S2CConfigInfoPBProtocol::unpackToConfigSysSt() {
    // Returning here leaves m_ConfigInfo with the last configuration that was decoded.
    if (!m_rsp.has_msg_client_config_info_rsp()) {
        VYX_LOGE(kTag, "unpackToConfigSysSt no config info!");
        return -1;
    }
    ConfigSysInfoNew decoded;
    Decode(m_rsp.msg_client_config_info_rsp(), decoded);
    {
        // Held only for the assignment, so readers do not wait for decoding or logging.
        // printConfig then works on the local copy and needs no lock.
        std::lock_guard<std::mutex> guard(Lock());
        m_ConfigInfo = decoded;
    }
    printConfig(decoded);
    return 0;
}

void S2CConfigInfoPBProtocol::printConfig(const ConfigSysInfoNew& c) {
    VYX_LOGI(kTag, "=========ConfigSystem print begin=========");
    VYX_LOGI(kTag, "m_ConfigInfo.m_bIsWriteLocalLog:%d \n", c.m_bIsWriteLocalLog ? 1 : 0);
    // Absent parts are left out of the log, so defaults are not mistaken for values the server
    // sent.
    if (c.m_bHasCameraInfo) {
        const auto& v = c.m_cameraInfo;
        VYX_LOGI(kTag, "m_ConfigInfo.m_cameraInfo:[%d][%d][%d][%d][%d][%d][%d][%d][%d][%d]", v[0], v[1], v[2],
                 v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
    }
    if (c.m_bHasSharpZoftInfo) {
        const auto& v = c.m_sharpZoftInfo;
        VYX_LOGI(kTag, "m_ConfigInfo.m_sharpZoftInfo:[%d][%d][%d][%d][%d][%d][%d][%d]", v[0], v[1], v[2],
                 v[3], v[4], v[5], v[6], v[7]);
    }
    const ConfigSysInfoNew::SwtichInfo& s = c.m_SwitchInfo;
    // Printed in rising bit order, not in the order Decode assigns them: 0x900000000 shows nine
    // zeros, then 1, 0, 1.
    if (s.bIsBeConfig)
        VYX_LOGI(kTag, "m_ConfigInfo.m_SwitchInfo:[%d][%d][%d][%d][%d][%d][%d][%d][%d][%d][%d][%d]",
                 s.m_bSwitchBit0, s.m_bSwitchBit1, s.m_bSwitchBit2, s.m_bSwitchBit3, s.m_bSwitchBit4,
                 s.m_bSwitchBit5, s.m_bSwitchBit6, s.m_bSwitchBit30, s.m_isLC, s.m_isStandardHEV2,
                 s.m_isHowlingEnable, s.m_isRNNEnable);
    const ConfigSysInfoNew::AudioSwitchPointInfo& a = c.m_audioPointInfo;
    if (a.m_bHasValue)
        VYX_LOGI(kTag, "m_ConfigInfo.m_audioPointInfo:[%d][%d][%d][%d][%s][%d][%d][%d][%d][%s]",
                 a.m_values1[0], a.m_values1[1], a.m_values1[2], a.m_values1[3], a.m_text1.c_str(),
                 a.m_values2[0], a.m_values2[1], a.m_values2[2], a.m_values2[3], a.m_text2.c_str());
    for (size_t i = 0; i < c.transBufferList.size(); ++i)
        VYX_LOGI(kTag, "transBufferList[%d]:[type:%d][content:%s]", static_cast<int>(i),
                 c.transBufferList[i].type, c.transBufferList[i].content.c_str());
    VYX_LOGI(kTag, "=========ConfigSystem print end=========");
}

}  // namespace korvane::av
