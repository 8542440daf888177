/*
 * Describes the host as numeric codes and a short text, gathered from uname, the firmware's
 * product name and /proc/cpuinfo. GetLocalMachineInfo runs Fill once, which passes those texts
 * through the public parsing functions and stores the results in the global record. Code that
 * reads the global directly sees zeros until that first call.
 */
#include "engine/os/local_machine_info.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "engine/os/zoft_log.h"

namespace TE {

LocalMachineInfo_t g_local_machine_info = {};

namespace {

// Reads one decimal part and moves *text past its digits and one following dot. With no digit at
// the start it returns 0 without moving past other characters, so in "6-rc1" the "-" makes both
// minor and patch 0.
int32_t ReadPart(const char** text, int32_t maxValue) {
    const char* p = *text;
    int32_t value = 0;
    while (*p >= '0' && *p <= '9') {
        // Digits stop accumulating once the limit is reached, so a long run cannot overflow, yet
        // all of them are still skipped. With a limit of 99, "1234" grows to 123 and is returned
        // as 99.
        if (value < maxValue) value = value * 10 + (*p - '0');
        ++p;
    }
    if (*p == '.') ++p;
    *text = p;
    return value > maxValue ? maxValue : value;
}

// The hardware model: the firmware's product name when the kernel exposes it, else the CPU's
// model name from /proc/cpuinfo, else the architecture.
std::string ModelText(const utsname& uts) {
    std::string line;
    if (std::ifstream dmi("/sys/class/dmi/id/product_name");
        dmi && std::getline(dmi, line) && !line.empty()) {
        return line;
    }
    if (std::ifstream cpu("/proc/cpuinfo"); cpu) {
        while (std::getline(cpu, line)) {
            if (line.rfind("model name", 0) == 0) {
                size_t colon = line.find(':');
                if (colon != std::string::npos) {
                    size_t start = line.find_first_not_of(' ', colon + 1);
                    // A value of nothing but spaces is passed over, and the search goes on to the
                    // next matching line.
                    if (start != std::string::npos) return line.substr(start);
                }
            }
        }
    }
    return uts.machine;
}

void Fill() {
    LocalMachineInfo_t& info = g_local_machine_info;
    utsname uts{};
    // After a failure the release and machine texts are empty, so the version parts and processor
    // code come out as 0.
    if (::uname(&uts) != 0) std::memset(&uts, 0, sizeof(uts));
    info.m_nOSKind = OS_KIND_LINUX;
    info.m_nOSVersion = MachineOSVersion(OS_KIND_LINUX, uts.release);
    std::string model = ModelText(uts);
    info.m_nMachineModel = MachineModelFromText(model.c_str());
    info.m_nMachineClass = info.m_nMachineModel != 0 ? 1 : 0;
    info.m_nProcessor = MachineProcessorCode(uts.machine);
    std::string version = std::string(uts.sysname) + " " + uts.release;
    std::string desc = model + "(" + version + ")";
    // Long descriptions are cut to 127 bytes, leaving room for the NUL.
    size_t n = std::min(desc.size(), sizeof(info.m_szDesc) - 1);
    std::memcpy(info.m_szDesc, desc.data(), n);
    info.m_szDesc[n] = '\0';
    info.m_nReserved = 0;
}

}  // namespace

int32_t MachineOSVersion(int32_t kind, const char* release) {
    if (!release) release = "";
    int32_t major = ReadPart(&release, 999);
    int32_t minor = ReadPart(&release, 99);
    int32_t patch = ReadPart(&release, 99);
    // Two decimal digits each for minor and patch, three for major: kind 5 with "6.1.0-18-amd64"
    // gives 50000000 + 60000 + 100 + 0 = 50060100.
    return kind * 10000000 + major * 10000 + minor * 100 + patch;
}

int32_t MachineModelFromText(const char* model) {
    struct Prefix {
        const char* text;
        int32_t value;
    };
    // MacBookAir and MacBookPro before MacBook, whose prefix they share.
    static constexpr Prefix kPrefixes[] = {{"iMac", 1},       {"Macmini", 2},    {"MacPro", 3},
                                           {"MacBookAir", 5}, {"MacBookPro", 6}, {"MacBook", 4}};
    if (model) {
        for (const Prefix& p : kPrefixes) {
            if (std::strncmp(model, p.text, std::strlen(p.text)) == 0) return p.value;
        }
    }
    // Reached for a null model as well as for one that matches no prefix.
    ZoftLogPrintf(2, __FILE__, __LINE__, "[WARNING] Unknown Mac Machine Model\n");
    return 0;
}

int32_t MachineProcessorCode(const char* arch) {
    if (!arch) return 0;
    if (std::strcmp(arch, "x86_64") == 0) return 0x10002;
    if (std::strcmp(arch, "i386") == 0 || std::strcmp(arch, "i486") == 0 || std::strcmp(arch, "i586") == 0 ||
        std::strcmp(arch, "i686") == 0) {
        return 1;
    }
    if (std::strcmp(arch, "aarch64") == 0 || std::strcmp(arch, "arm64") == 0) return 0x10004;
    // Must follow the exact "arm64" test, which this prefix would also match. Names such as
    // "armv7l" end up here.
    if (std::strncmp(arch, "arm", 3) == 0) return 3;
    return 0;
}

const LocalMachineInfo_t* GetLocalMachineInfo() {
    static std::once_flag once;
    // Callers arriving during the first fill wait for it to finish, so none gets a half-written
    // record.
    std::call_once(once, Fill);
    return &g_local_machine_info;
}

}  // namespace TE
