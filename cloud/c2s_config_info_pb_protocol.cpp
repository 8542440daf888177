/*
 * Turns a terminal record and a tiny id into the serialised configuration request. Init stores
 * both, and pack then fills the head and the body of one kept message from them and writes it to
 * the caller's buffer. Init has to come before pack, or the request carries tiny id 0 and a
 * default record. The device-type code steers the body: it picks the platform text and decides
 * whether the model name comes from the table here or from the record.
 */
#include "cloud/c2s_config_info_pb_protocol.h"

#include <cstdlib>
#include <map>

#include "cloud/s2c_config_info_pb_protocol.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {
namespace {

namespace pb = korvane::im::cs::longconn::putinfo;

constexpr const char* kTag = LogWriter::kTag;
constexpr uint32_t kQuestClass = 12009;

// Built once, on the first call. The codes have gaps, such as 16 to 48 and 55 to 98, so a code in
// the Apple range may have no entry.
const std::map<int, const char*>& DeviceNames() {
    static const std::map<int, const char*> names = {
        {1, "Apple iPhone1G"},        {2, "Apple iPhone3G"},     {3, "Apple iPhone3GS"},
        {4, "Apple iPhone4"},         {5, "Apple iPhone4S"},     {6, "Apple iPhone5"},
        {7, "Apple iPhone5C"},        {8, "Apple iPhone5S"},     {9, "Apple iPhone6"},
        {10, "Apple iPhone6Plus"},    {11, "Apple iPhone6S"},    {12, "Apple iPhone6SPlus"},
        {13, "Apple iPhoneSE"},       {14, "Apple iPhone7"},     {15, "Apple iPhone7Plus"},
        {49, "Apple iPhoneLater"},    {50, "Apple iPodTouch1G"}, {51, "Apple iPodTouch2G"},
        {52, "Apple iPodTouch3G"},    {53, "Apple iPodTouch4G"}, {54, "Apple iPodTouch5G"},
        {99, "Apple iPodTouchLater"}, {100, "Apple iPAD1"},      {101, "Apple iPAD2"},
        {102, "Apple iPAD3"},         {103, "Apple iPAD4"},      {104, "Apple iPadMINI1G"},
        {105, "Apple iPADAIR"},       {106, "Apple iPADMINI2"},  {107, "Apple iPADMINI3"},
        {108, "Apple iPADAIR2"},      {199, "Apple iPADLater"},
    };
    return names;
}

// The name lookup, the platform text and makeBody share this range and so agree on what counts as
// Apple. Code 20, for example, is inside it but unlisted: it is reported as IOS-UnKnow with an
// empty device name.
bool IsAppleCode(int code) {
    return code >= 1 && code <= 199;
}

}  // namespace

int C2SConfigInfoPBProtocol::GetDeviceNameForIos(int code, std::string& name) {
    // 0 alone does not tell a caller that name was set, since codes outside the range also end
    // here; makeBody tests the range before it calls.
    if (!IsAppleCode(code)) return 0;
    const auto it = DeviceNames().find(code);
    if (it == DeviceNames().end()) return -1;
    name = it->second;
    return 0;
}

const char* C2SConfigInfoPBProtocol::PlatformDesc(int code) {
    if (IsAppleCode(code)) return "IOS-UnKnow";
    switch (code) {
        case 201:
            return "Android-UnKnow";
        case 301:
            return "WP8-UnKnow";
        case 500:
            return "Simulator-UnKnow";
        default:
            return "UnKnow";
    }
}

int C2SConfigInfoPBProtocol::Init(uint64_t tinyId, const AVEngineCommon::tagTerminalInfo& info) {
    m_tinyId = tinyId;
    m_info = info;
    return 0;
}

void C2SConfigInfoPBProtocol::UpdateSelfUIN(uint64_t tinyId) {
    m_tinyId = tinyId;
}

void C2SConfigInfoPBProtocol::makeHead(pb::PutinfoHead& head) {
    head.set_enum_body_type(pb::PutinfoHead::REQ_BODY);
    head.set_uint64_uin(m_tinyId);
    head.set_bytes_app_id(m_info.appIdText);
    head.set_uint64_seq(static_cast<uint64_t>(rand()));
    head.set_bytes_config_md5(S2CConfigInfoPBProtocol::GetMd5());
}

void C2SConfigInfoPBProtocol::makeBody(pb::CmdReportClientInfoReqBody& body) {
    body.set_uint32_device_type(static_cast<uint32_t>(m_info.deviceType));
    body.set_uint32_os_type(static_cast<uint32_t>(m_info.osType));
    body.set_uint32_quest_class(kQuestClass);
    body.set_bytes_sys_info("ios_" + m_info.osVersion);
    std::string deviceName;
    // The record's own name is used only outside the Apple range: code 201 sends
    // m_info.deviceName, code 9 sends Apple iPhone6 whatever the record says.
    if (IsAppleCode(m_info.deviceType))
        GetDeviceNameForIos(m_info.deviceType, deviceName);  // empty for an unlisted code
    else
        deviceName = m_info.deviceName;
    body.set_bytes_device_name(deviceName);
    pb::MobileHardWareValue* hw = body.mutable_msg_hardware_value();
    hw->set_uint32_chip_arch(static_cast<uint32_t>(m_info.chipArch));
    hw->set_uint32_cpu_number(static_cast<uint32_t>(m_info.cpuNumber));
    hw->set_uint32_cpu_freq(static_cast<uint32_t>(m_info.cpuFreq));
    hw->set_uint32_reserved(0);
    pb::VideoHardWareInfo* video = body.mutable_msg_video_hardware_info();
    video->set_uint32_video_hw_1(0);
    video->set_uint32_video_hw_2(0);
    video->set_uint32_video_hw_3(0);
    video->set_uint32_video_hw_4(0);
    body.set_bytes_platform_desc(PlatformDesc(m_info.deviceType));
    body.set_uint32_sdk_version(m_info.sdkVersion);
    body.set_uint32_reserved(0);
    body.set_bytes_app_version(m_info.appVersion);
    VYX_LOGI(kTag, "C2SConfigInfoPBProtocol Sys Info = %s, Device Name = %s.", body.bytes_sys_info().c_str(),
             deviceName.c_str());
    VYX_LOGI(kTag, "C2SConfigInfoPBProtocol SDK Version = %u.", m_info.sdkVersion);
    VYX_LOGI(kTag, "C2SConfigInfoPBProtocol APP Version = %s.", m_info.appVersion.c_str());
}

int C2SConfigInfoPBProtocol::pack(char*& buffer, unsigned& size) {
    // The message is kept between calls, and both fill steps set their fields again without
    // conditions, so a changed record or tiny id replaces the earlier values.
    makeHead(*m_req.mutable_msg_head());
    makeBody(*m_req.mutable_msg_report_client_info_req());
    const size_t length = m_req.ByteSizeLong();
    // The tests run left to right, so nothing is written to a null or too small buffer. With a
    // capacity of 100 and a message of 120 bytes the result is -1 and size still reads 100.
    if (!buffer || length > size || !m_req.SerializeToArray(buffer, static_cast<int>(length))) return -1;
    size = static_cast<unsigned>(length);
    return 0;
}

}  // namespace korvane::av
