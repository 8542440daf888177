#pragma once

// Where a test finds the programs it starts and the files it reads. They are named relative to the
// build tree and the source tree and found again at run time from the test binary's own place, so that
// no source file carries the path of one checkout: the compiler cache then serves a fresh clone
// anywhere on the machine the objects another clone compiled.

namespace vyx::testing {

// The absolute path of `relative` inside the build tree holding the running binary (the nearest
// folder above it with a CMakeCache.txt). Aborts when the binary is not inside a build tree.
const char* BuildFile(const char* relative);

// The absolute path of `relative` inside the source tree that build tree was configured from.
const char* SourceFile(const char* relative);

}  // namespace vyx::testing
