// Parses arbitrary bytes as every message a room frame or media packet may
// carry from a peer; whatever parses must serialise back to a stable form.
#include <google/protobuf/stubs/common.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "room/protocol/proto/group_video_access.pb.h"
#include "room/protocol/proto/groupvideo_common.pb.h"

namespace {

template <typename Message>
void CheckStableReserialisation(const uint8_t* data, size_t size) {
    Message first;
    if (!first.ParseFromArray(data, static_cast<int>(size))) {
        return;
    }
    const std::string once = first.SerializeAsString();
    Message second;
    if (!second.ParseFromString(once) || second.SerializeAsString() != once) {
        std::abort();
    }
}

}  // namespace

// Inputs lacking required fields are expected; protobuf's log line for each
// would drown the fuzzer's own output.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) {
        return 0;
    }
    CheckStableReserialisation<korvane::im::groupvideo::access::GroupVideoHead>(data, size);
    CheckStableReserialisation<korvane::im::groupvideo::access::GroupVideoBodyReq>(data, size);
    CheckStableReserialisation<korvane::im::groupvideo::access::GroupVideoBodyRes>(data, size);
    CheckStableReserialisation<korvane::im::groupvideo::DataControlExtent>(data, size);
    return 0;
}
