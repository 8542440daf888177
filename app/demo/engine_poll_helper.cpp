/*
 * Drives a poll function from a repeating timer, with one helper and a paused flag shared through
 * file-level variables.
 */
#include "app/demo/engine_poll_helper.h"

namespace vyx::demo {
namespace {
std::unique_ptr<EnginePollHelper> g_helper;
bool g_created = false;
bool g_paused = false;
}  // namespace

void EnginePollHelper::createEnginePollHelper(std::function<void()> poll) {
    // The flag outlives destroyEnginePollHelper, so creating again afterwards has no effect.
    if (g_created) return;
    g_created = true;
    g_helper = std::make_unique<EnginePollHelper>(std::move(poll));
    g_helper->startTimer();
}

void EnginePollHelper::destroyEnginePollHelper() {
    g_helper.reset();
}

void EnginePollHelper::pauseEnginePollHelper() {
    g_paused = true;
}

void EnginePollHelper::resumeEnginePollHelper() {
    g_paused = false;
}

bool EnginePollHelper::IsPaused() {
    return g_paused;
}

void EnginePollHelper::startTimer() {
    m_pollTimer.Start(kPollInterval, [this] { doPoll(); });
}

void EnginePollHelper::doPoll() {
    // The timer keeps ticking while paused; only the poll is left out.
    if (!g_paused && m_poll) m_poll();
}

}  // namespace vyx::demo
