// Archive build rate of a window's log files: one day of log text in the main file and its two
// rotations, each of the given size in MB (the writer rotates at 5 to 50 MB and keeps three files).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "report/logupload/log_report_common.h"

namespace {

using namespace korvane::av::logreport;

// Log lines in the writer's form with varying numbers, so they compress like real logs.
std::string LogText(size_t bytes) {
    std::string text;
    text.reserve(bytes + 200);
    unsigned seed = 12345;
    for (unsigned n = 0; text.size() < bytes; ++n) {
        seed = seed * 1103515245u + 12345u;
        char line[256];
        std::snprintf(line, sizeof line,
                      "09/13 20:26:%02u.%03u|I|%5u|VYX    |room_transport.cpp(%u):OnRecv |seq=%u size=%u "
                      "rtt=%u loss=%u\n",
                      n % 60, n % 1000, 30000 + seed % 97, 100 + seed % 900, n, seed % 1400, seed % 300,
                      seed % 17);
        text += line;
    }
    text.resize(bytes);
    return text;
}

void BM_BuildLogArchive(benchmark::State& state) {
    setenv("TZ", "UTC0", 1);
    char pattern[] = "/tmp/vyx-archive-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const size_t fileBytes = static_cast<size_t>(state.range(0)) << 20;
    const std::string text = LogText(fileBytes);
    for (const char* name : {"KEVSDK_20200913.log", "KEVSDK_20200913.log.1", "KEVSDK_20200913.log.2"})
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
    std::vector<std::string> collected;
    for (auto _ : state) {
        const ArchiveResult result =
            BuildLogArchive(dir, 1600000000, 1600000600, dir + "/a_b_c.zip", collected);
        if (result != ArchiveResult::Built) state.SkipWithError("archive not built");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(3 * fileBytes));
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BuildLogArchive)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
