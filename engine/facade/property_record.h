#pragma once

#include <cstdint>

#include "engine/graph/parser_types.h"

namespace TE {

// A property for named nodes as the facade fills it (the nodes' own record).
using CPropertyRecord = CPropertyParam;

// Record sizes the facade uses (bytes).
inline constexpr uint32_t kPropertyRecordBoolSize = 536;
inline constexpr uint32_t kPropertyRecordDumpSize = 608;

}  // namespace TE
