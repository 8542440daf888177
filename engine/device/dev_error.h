#pragma once

#include <atomic>
#include <cstdint>

// The device layer's process-wide error word: failures OR in their bit and report the whole word to
// the engine statistics; the engine's capture thread clears it.
extern std::atomic<uint32_t> _error_info;

namespace TE {

// Bits of _error_info.
enum EDevErrorBit : uint32_t {
    kDevErrInstanceNew = 0x400,
    kDevErrInitialize = 0x800,
    kDevErrOutputStart = 0x1000,
    kDevErrFindComponent = 0x2000,
    kDevErrEnableInput = 0x4000,
    kDevErrEnableOutput = 0x8000,
    kDevErrInputCallback = 0x10000,
    kDevErrRenderCallback = 0x20000,
    kDevErrInputFormat = 0x40000,
    kDevErrOutputFormat = 0x80000,
    kDevErrBypass = 0x100000,
    kDevErrCapInit = 0x200000,
    kDevErrCapStart = 0x800000,
    kDevErrCapStop = 0x01000000,
    kDevErrInputRender = 0x04000000,
    kDevErrRndInit = 0x10000000,
    kDevErrRndStart = 0x40000000,
    kDevErrRndStop = 0x80000000,
};

// ORs bit into _error_info and reports the word to the engine statistics.
void ReportDevErrorBit(uint32_t bit);

// The route-change receive mark of the engine statistics: true marks that the jitter buffers may
// take packets again; false clears it and, when it was set, asks the jitter buffers to reset.
// Logs "SetRouteChangeRecvNetStream_true" / "_false".
void SetRouteChangeRecvNetStream(bool on);

// Whether the application runs in the background (set by the host; false by default).
bool IsAppInBackground();
void SetAppInBackground(bool on);

// Records the first audible render: stores the wall-clock ms and logs the time since the engine
// statistics began.
void ReportFirstRender();
// Wall-clock ms of the first audible render, 0 before it.
uint64_t FirstRenderTimeMs();

}  // namespace TE
