#pragma once
// Test helper: a signalling channel that only records the quality reports handed to it, for tests of
// what the reporting services send (the channel's own sending is tested with the cloud channel).
#include <string>
#include <vector>

#include "cloud/im_channel.h"

namespace korvane::av::testing {

class RecordingIMChannel : public IMChannel {
public:
    struct Sent {
        int type;
        std::string bytes;
        bool withCallback;
    };
    uint64_t GetSelfTinyId() override { return 0; }
    void IdentifierToTinyId(int, const std::string&, const std::string&, const std::list<std::string>&,
                            IdToIdCallback*, int*) override {}
    void TinyIdToIdentifier(const std::list<uint64_t>&, IdToIdCallback*, int*, int) override {}
    void MultiVideoAppRequest(AVObject*, const CBIBuffer&, MultiVideoCsCmdCallback*, unsigned,
                              bool) override {}
    void MultiVideoInfoRequest(const CBIBuffer&, MultiVideoCsCmdCallback*) override {}
    void MultiVideoConfigRequest(const CBIBuffer&, MultiVideoCsCmdCallback*) override {}
    void QualityReportRequest(int type, const CBIBuffer& report, AVCallback* callback) override {
        sent.push_back({type,
                        std::string(reinterpret_cast<const char*>(report.GetNativeBuf()), report.GetSize()),
                        callback != nullptr});
    }
    void QualityPTTReportRequest(const CBIBuffer&, AVCallback*) override {}

    std::vector<Sent> sent;
};

}  // namespace korvane::av::testing
