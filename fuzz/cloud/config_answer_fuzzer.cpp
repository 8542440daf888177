// Feeds arbitrary bytes to the client configuration answer checks: as a server answer to the
// protocol's decoder and as the content of the cache file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cloud/config_pb_protocol.h"
#include "cloud/config_test_drain.h"
#include "runtime/sdk/av_task_schedule.h"

using namespace korvane::av;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = [] {
        AVScopePtr<AVWorkerThreadTaskSchedule> worker;
        if (AVWorkerThreadTaskSchedule::GetInstance(worker)) worker->StartTask();
        // The cache's decoders are deleted on the worker task: let the last ones go before the worker
        // itself is torn down at exit, where they would be reported as leaks.
        std::atexit([] {
            korvane::av::testing::DrainWorkerTask();
            korvane::av::testing::DrainWorkerTask();
        });
        return true;
    }();
    (void)started;
    // Kept for the whole run and never released: a release at exit would queue the decoder's deletion
    // on a worker that may already be gone, and the decoder (with the last answer) would show as a leak.
    static auto* const decoder = new AVScopePtr<S2CConfigInfoPBProtocol>(ScopePtrNew);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    (*decoder)->unpack(bytes.data(), static_cast<int>(bytes.size()));
    ConfigSysInfoNew cached;
    ConfigPBProtocol::DecodeCache(bytes, cached);
    return 0;
}
