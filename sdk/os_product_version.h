#pragma once
// The operating system's product version as a number, where the system has one that the client
// compares against (the desktop product line whose devices support the forced high-quality state).
// This platform has none.

#include <optional>

namespace korvane::av {

// The product version, or nothing on a system without one.
std::optional<double> OsProductVersion();

}  // namespace korvane::av
