/*
 * Reads hardware and system facts from uname, sysconf, /proc and /sys afresh at each call, keeping
 * no state. A source that cannot be read leads to a fallback source or to a neutral value such as
 * 0 or empty text. The architecture code comes from uname's machine name and the small
 * architecture number from that code, so a new architecture needs an entry in both.
 */
#include "runtime/sdk/cmac_dev_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

namespace {

constexpr uint64_t kCpuArch64 = 0x1000000;
constexpr uint64_t kCpuTypeX86 = 7;
constexpr uint64_t kCpuTypeArm = 12;

// The first line of a file, empty when it cannot be read.
std::string FirstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    // A failed open makes getline fail and leaves line empty, so callers need only test for empty
    // text.
    std::getline(in, line);
    return line;
}

// The value of the first /proc/cpuinfo line whose key is key.
std::string CpuInfoValue(const std::string& key) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Keys are padded before the colon; "cpu MHz\t\t: 2494.140" has to be trimmed to "cpu MHz"
        // before it can match.
        std::string name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        if (name != key) continue;
        size_t start = colon + 1;
        while (start < line.size() && line[start] == ' ') ++start;
        return line.substr(start);
    }
    return {};
}

std::string Machine() {
    utsname name{};
    if (uname(&name) != 0) return {};
    return name.machine;
}

}  // namespace

std::string CMacDevInfo::getDevName() {
    // The architecture first: the quality report derives the device kind from this name, and a Linux
    // PC or VM must read as the desktop kind whatever its board calls itself.
    std::string model = Machine();
    if (model.empty()) model = FirstLine("/sys/class/dmi/id/product_name");
    return model.empty() ? "unknown" : model;
}

uint32_t CMacDevInfo::getLogicCpuCnt() {
    // Counts configured processors, including those currently offline; sysconf returns -1 on
    // failure, which becomes 1.
    const long count = sysconf(_SC_NPROCESSORS_CONF);
    return count > 0 ? static_cast<uint32_t>(count) : 1;
}

uint32_t CMacDevInfo::getCpuCnt() {
    // Distinct (package, core) pairs; machines that do not list them count logical CPUs.
    std::ifstream in("/proc/cpuinfo");
    // Core ids repeat across packages, so the package is part of the key: two packages with cores
    // 0 and 1 give four entries, while hyper-threads of one core fall into the same entry.
    std::set<std::pair<std::string, std::string>> cores;
    std::string line, package;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Skips the colon and one blank. A line that ends at its colon has colon + 2 one past its
        // size, where substr would throw, hence the check.
        const std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
        // Remembered for the "core id" line that follows in the same processor block; without a
        // "physical id" line the package stays empty.
        if (line.rfind("physical id", 0) == 0) package = value;
        if (line.rfind("core id", 0) == 0) cores.emplace(package, value);
    }
    return cores.empty() ? getLogicCpuCnt() : static_cast<uint32_t>(cores.size());
}

uint32_t CMacDevInfo::getCpuClockMHz() {
    const std::string khz = FirstLine("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
    // The file holds kHz: "3600000" becomes 3600.
    if (!khz.empty()) return static_cast<uint32_t>(std::strtoull(khz.c_str(), nullptr, 10) / 1000);
    const std::string mhz = CpuInfoValue("cpu MHz");
    // The cast drops the fraction, so "2494.140" becomes 2494.
    return mhz.empty() ? 0 : static_cast<uint32_t>(std::strtod(mhz.c_str(), nullptr));
}

std::string CMacDevInfo::getCpuFreq() {
    return std::to_string(getCpuClockMHz());
}

uint64_t CMacDevInfo::getCpuTypeCode() {
    const std::string machine = Machine();
    if (machine == "x86_64") return kCpuArch64 | kCpuTypeX86;
    if (machine == "aarch64" || machine == "arm64") return kCpuArch64 | kCpuTypeArm;
    return 0;
}

uint32_t CMacDevInfo::getCpuArchType() {
    switch (getCpuTypeCode()) {
        case kCpuArch64 | kCpuTypeX86:
            return 1;
        case kCpuArch64 | kCpuTypeArm:
            return 2;
        default:
            return 0;
    }
}

std::string CMacDevInfo::getOSType() {
    utsname name{};
    long major = 0, minor = 0, patch = 0;
    // Parsing stops at the first mismatch and leaves the remaining numbers 0: "6.1.0-18-amd64"
    // gives Linux6.1.0, and "6.8-rc1" gives Linux6.8.0.
    if (uname(&name) == 0) std::sscanf(name.release, "%ld.%ld.%ld", &major, &minor, &patch);
    char text[64];
    std::snprintf(text, sizeof(text), "Linux%ld.%ld.%ld", major, minor, patch);
    return text;
}

uint32_t CMacDevInfo::getCacheSize(int level) {
    // The cache entries of cpu0 name their level; sizes read like "256K" or "8M".
    for (int index = 0; index < 8; ++index) {
        const std::string base = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/";
        const std::string levelText = FirstLine((base + "level").c_str());
        // Entries are numbered without gaps, so the first missing one ends the search.
        if (levelText.empty()) break;
        if (std::atoi(levelText.c_str()) != level) continue;
        const std::string size = FirstLine((base + "size").c_str());
        char* end = nullptr;
        // end stops at the unit: "256K" gives 256 * 1024 = 262144. Empty text gives 0 with end on
        // the terminator, so no unit applies.
        uint64_t bytes = std::strtoull(size.c_str(), &end, 10);
        if (end && *end == 'K') bytes *= 1024;
        if (end && *end == 'M') bytes *= 1024 * 1024;
        return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
    }
    return 0;
}

std::string CMacDevInfo::getCpuBrand() {
    std::string brand = CpuInfoValue("model name");
    // Some ARM kernels print no "model name" and put the chip's name under "Hardware".
    if (brand.empty()) brand = CpuInfoValue("Hardware");
    return brand;
}
