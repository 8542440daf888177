#pragma once

#include <cstdint>

namespace TE {

// A property for named nodes as the facade fills it: the size field leads, then the target node
// (name, and id with -1 for every node of that name), the property name and its value.
struct CPropertyRecord {
    uint32_t nSize;            // bytes of the whole record; at least 532
    char szNodeName[260];      // for example "prep", "mix"
    int32_t nNodeId;           // -1: every node of that name
    char szPropertyName[260];  // for example "EnableInputDump"
    uint32_t nReserved;        // 0
    union {
        bool bValue;          // one-byte value (record size 536)
        char szTexts[3][25];  // the three texts of SetupOutputDump (record size 608)
    } value;
};

static_assert(sizeof(CPropertyRecord) == 608, "the largest record the facade sends");

// Record sizes the facade uses (bytes).
inline constexpr uint32_t kPropertyRecordBoolSize = 536;
inline constexpr uint32_t kPropertyRecordDumpSize = 608;

}  // namespace TE
