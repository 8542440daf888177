#pragma once
// CMacDevInfo: what machine the SDK runs on, read on demand from the system (/proc, /sys, uname).
#include <cstdint>
#include <string>

class CMacDevInfo {
public:
    // The machine's architecture ("x86_64"), else its model; "unknown" when the system names neither.
    std::string getDevName();
    // Physical and logical cores (at least 1).
    uint32_t getCpuCnt();
    uint32_t getLogicCpuCnt();
    // The highest clock in MHz as decimal text, "0" when unknown.
    std::string getCpuFreq();
    // 1 for x86-64, 2 for ARM64, else 0.
    uint32_t getCpuArchType();
    uint64_t getCpuFeatures() { return 0; }
    // The operating system's name directly followed by its version, as "Linux6.1.0".
    std::string getOSType();
    uint32_t getAPType() { return 1; }
    std::string getCurrentAPN() { return "AP_WIFI"; }

    // The highest clock in MHz, 0 when unknown.
    uint32_t getCpuClockMHz();
    // The CPU type code with the 64-bit flag (x86-64 0x1000007, ARM64 0x100000C), 0 otherwise.
    uint64_t getCpuTypeCode();
    // Size in bytes of the cache of level 2 or 3, 0 when unknown.
    uint32_t getCacheSize(int level);
    // The CPU's brand text, empty when unknown.
    std::string getCpuBrand();
};
