#pragma once
// Packet dumps of the network nodes: a marker file in the documents folder switches them on for the
// node's lifetime (only with the engine's dump setting); records go to a QTLK dump file.
#include <cstdint>
#include <memory>

#include "engine/nodes/qt_file.h"

namespace TE {

class CDatBuf;

class CNetDump {
public:
    // On when the marker file exists; then opens <dump folder>/<prefix>--HH-MM-SS.csv.
    CNetDump(const char* marker, const char* prefix);
    bool On() const { return m_pFile != nullptr; }
    // Writes one record of buf (nothing when its head does not decode); eos skips the delay figures.
    void Write(CDatBuf* buf, bool eos);

private:
    std::unique_ptr<CQTFile> m_pFile;
    int32_t m_nDelayNow = 0;      // packet time minus now, ms (kept for the records only)
    int32_t m_nDelayArrival = 0;  // packet time minus arrival, ms
};

}  // namespace TE
