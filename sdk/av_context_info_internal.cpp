/*
 * Keeps one process-wide copy of the start parameters and the own tiny id, written by static
 * setters and read by static getters. InfoView passes the same values on through the AVContextInfo
 * interface, which other services reach once Register has installed it.
 */
#include "sdk/av_context_info_internal.h"

namespace korvane::av {
namespace {

// The process's one record: written on the main thread during a start, read anywhere.
struct Record {
    AVContext::StartParam param;
    uint64_t tinyId = 0;
};

Record& TheRecord() {
    // Allocated once and not deleted, so reads during process exit still find a live record
    // whatever the order of static destructors.
    static Record* s_record = new Record();
    return *s_record;
}

class InfoView : public AVContextInfo {
public:
    uint32_t sdkAppId() override { return AVContextInfoInternal::sdkAppId(); }
    std::string selfIdentifier() override { return AVContextInfoInternal::selfIdentifier(); }
    uint64_t selfTinyId() override { return AVContextInfoInternal::selfTinyId(); }
};

}  // namespace

void AVContextInfoInternal::SetStartParam(const AVContext::StartParam& param) {
    TheRecord().param = param;
}

void AVContextInfoInternal::SetSelfTinyId(uint64_t tinyId) {
    TheRecord().tinyId = tinyId;
}

uint32_t AVContextInfoInternal::sdkAppId() {
    return TheRecord().param.sdk_app_id;
}

// The reference points into the record itself, so the next SetStartParam changes the text behind
// it; a caller that needs the old value has to copy it.
const std::string& AVContextInfoInternal::accountType() {
    return TheRecord().param.account_type;
}

const std::string& AVContextInfoInternal::appIdAt3rd() {
    return TheRecord().param.app_id_at3rd;
}

const std::string& AVContextInfoInternal::selfIdentifier() {
    return TheRecord().param.identifier;
}

uint64_t AVContextInfoInternal::selfTinyId() {
    return TheRecord().tinyId;
}

AVContextInfo* AVContextInfoInternal::View() {
    static InfoView* s_view = new InfoView();
    return s_view;
}

void AVContextInfoInternal::Register() {
    AVContextInfo::SetInstance(View());
}

}  // namespace korvane::av
