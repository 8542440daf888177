// Test program: a client that starts, enters room argv[2], saves one hello round with its backup
// directory argv[1] and is then killed, leaving its backups behind.
#include <signal.h>

#include <cstdlib>

#include "report/scripted_context_test_util.h"
#include "runtime/sdk/main_thread_help.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    korvane::av::MainThreadHelp::GetInstance()->Init();
    korvane::av::testing::ScriptedContext context(argv[1]);
    context.Start();
    context.Enter(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)));
    context.Hello();
    raise(SIGKILL);
    return 1;
}
