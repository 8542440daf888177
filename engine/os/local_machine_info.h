#pragma once

#include <cstdint>

namespace TE {

// OS kinds of the machine description.
inline constexpr int32_t OS_KIND_MACOS = 3;
inline constexpr int32_t OS_KIND_LINUX = 5;

// Description of the local machine, filled once per process.
struct LocalMachineInfo_t {
    int32_t m_nOSKind;        // OS_KIND_LINUX here
    int32_t m_nOSVersion;     // kind * 10000000 + major * 10000 + minor * 100 + patch
    int32_t m_nMachineModel;  // 1 iMac, 2 Macmini, 3 MacPro, 4 MacBook, 5 MacBookAir, 6 MacBookPro, 0 other
    int32_t m_nMachineClass;  // 1 when the model is known, else 0
    int32_t m_nProcessor;     // 0x10002 x86-64, 1 x86, 3 ARM, 0x10004 ARM64, 0 other
    char m_szDesc[128];       // "<model>(<OS version text>)"
    int32_t m_nReserved;      // 0
};

extern LocalMachineInfo_t g_local_machine_info;

// Fills g_local_machine_info on the first call (thread-safe) and returns it.
const LocalMachineInfo_t* GetLocalMachineInfo();

// OS version number from a kernel release text such as "6.1.0-18-amd64"; each part is clamped
// (major to 999, minor and patch to 99) so that they cannot run into each other.
int32_t MachineOSVersion(int32_t kind, const char* release);
// Machine model number from a hardware model text (by prefix).
int32_t MachineModelFromText(const char* model);
// Processor code from a machine architecture name as uname gives it ("x86_64", "aarch64", ...).
int32_t MachineProcessorCode(const char* arch);

}  // namespace TE
