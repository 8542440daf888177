#pragma once
// Connects the engine helper to the engine library: after this the helper creates and releases its
// instance with the engine's exported factory functions and the engine's log lines reach the SDK's
// log. The SDK calls it once at start, before the first room bridge exists.

namespace korvane::av {

void InstallZoftEngineFactory();

}  // namespace korvane::av
