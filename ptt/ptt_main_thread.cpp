#include "ptt/ptt_main_thread.h"

#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/main_thread_help.h"

namespace vyx::ptt {
namespace {

// The proxy the queued calls are bound to; it lives for the process.
korvane::av::CAsynCall& HopHost() {
    static auto* host = new korvane::av::CAsynCall();
    return *host;
}

}  // namespace

void PttRunOnMainThread(const char* tag, std::function<void()> work) {
    korvane::av::MainThreadHelp::GetInstance()->PushTask(
        HopHost().BindClosure(korvane::av::MakeClosure(tag, [work = std::move(work)] { work(); })));
}

}  // namespace vyx::ptt
