#pragma once
// Hands a call of the voice-message code to the SDK's main-thread queue.

#include <functional>

namespace vyx::ptt {

// Queues work (named tag in the queue's records) to run in the application's next Poll.
void PttRunOnMainThread(const char* tag, std::function<void()> work);

}  // namespace vyx::ptt
