/*
 * Packs a finished report into a protobuf envelope with the sender's ids, the time and a client
 * description that is the same for every report. The public conversion draws the random number,
 * calls Serialize and copies the bytes into an array for the caller.
 */
#include "cloud/im_quality_report.h"

#include <cstring>

#include "cloud/im_quality_report.pb.h"
#include "runtime/base/xp_rand.h"

namespace korvane::av {

namespace pb = korvane::av::im::quality::report;

std::string IMQualityReport::Serialize(const std::string& report, int type, unsigned appId,
                                       unsigned long long tinyId, int time, unsigned random) {
    pb::ReqBody body;
    body.set_sdk_appid(appId);
    body.set_tiny_id(tinyId);
    // The cast wraps a negative time to a large unsigned value: -1 becomes 4294967295.
    body.set_report_time(static_cast<uint32_t>(time));
    body.set_random_value(random);
    pb::CommonInfo* common = body.mutable_common_info();
    pb::DeviceInfo* device = common->mutable_device_info();
    device->set_enum_device_type(pb::DEVICE_PC);
    device->set_device_model("");
    device->set_device_vendor("");
    device->set_device_id("");
    device->set_device_extra("");
    pb::SystemInfo* system = common->mutable_system_info();
    system->set_enum_os_type(pb::SYSTEM_DESKTOP);
    system->set_os_version("");
    common->mutable_network_info()->set_enum_network_type(pb::NETWORK_WIRED);
    pb::ReportContent* content = body.mutable_report_content();
    content->set_report_type(static_cast<uint32_t>(type));
    // The report goes in as opaque bytes and is not parsed here.
    content->set_report_data(report);
    std::string out;
    // Clearing on failure keeps partly written output from being returned; callers see an empty
    // string.
    if (!body.SerializeToString(&out)) out.clear();
    return out;
}

void IMQualityReport::convertToIMQualityReportData(std::string report, int type, unsigned appId,
                                                   unsigned long long tinyId, int time, unsigned char** out,
                                                   int& length) {
    // The random number is drawn on each call, so equal reports may give different bytes.
    const std::string bytes = Serialize(report, type, appId, tinyId, time, static_cast<unsigned>(xp_rand()));
    length = static_cast<int>(bytes.size());
    // With a null out only the length is reported and nothing is allocated.
    if (!out) return;
    *out = new unsigned char[bytes.size() ? bytes.size() : 1];
    // An empty envelope still gets a one-byte array, so the caller has an array to free even when
    // length is 0.
    std::memcpy(*out, bytes.data(), bytes.size());
}

}  // namespace korvane::av
