/*
 * Converts between protobuf messages and raw bytes, so that the template header needs only forward
 * declarations.
 */
#include "room/protocol/pb_cmd_job_t.h"

#include <string>

#include "room/protocol/proto/group_video_access.pb.h"

namespace korvane::av {

bool SerializePBBody(const google::protobuf::MessageLite& body, CBIBuffer& out) {
    std::string bytes;
    // A message with no field set serializes to zero bytes and is refused like a failed one.
    if (!body.SerializeToString(&bytes) || bytes.empty()) return AVAssertFail();
    if (!out.CopyFrom(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size())))
        return AVAssertFail();
    return true;
}

bool ParsePBBody(const uint8_t* data, uint32_t len, pbbody::GroupVideoBodyRes& body) {
    if (len > 0 && data == nullptr) return false;
    return body.ParseFromArray(data, static_cast<int>(len));
}

}  // namespace korvane::av
