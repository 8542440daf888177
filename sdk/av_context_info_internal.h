#pragma once
// The process-wide record of the started context: the start parameters as the last accepted start
// stored them, the own tiny id (0 until a start completes) and the terminal type. Written on the
// main thread during a start, read from any thread; never cleared.

#include <cstdint>
#include <string>

#include "runtime/sdk/av_context.h"
#include "runtime/sdk/av_context_info.h"

namespace korvane::av {

class AVContextInfoInternal {
public:
    // The terminal type of this platform.
    static constexpr uint32_t kTerminalType = 12;

    // Copies all four start parameters.
    static void SetStartParam(const AVContext::StartParam& param);
    static void SetSelfTinyId(uint64_t tinyId);

    static uint32_t sdkAppId();
    static const std::string& accountType();
    static const std::string& appIdAt3rd();
    // The open id.
    static const std::string& selfIdentifier();
    static uint64_t selfTinyId();
    static uint32_t terminalType() { return kTerminalType; }

    // The record as the services below the context read it (AVContextInfo::Current after Register).
    static AVContextInfo* View();
    // Registers View() as the process's identity.
    static void Register();
};

}  // namespace korvane::av
