/*
 * Answers with an empty optional, so callers must handle the no-value case.
 */
#include "sdk/os_product_version.h"

namespace korvane::av {

std::optional<double> OsProductVersion() {
    return std::nullopt;
}

}  // namespace korvane::av
