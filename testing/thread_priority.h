#pragma once
// Real-time priority for test threads and tools that stand in for a user's machine: a user's sound
// threads run before ordinary work, a test machine's other tests do not.

namespace vyx::testing {

// Lets the calling thread (and the threads and processes it starts afterwards, which inherit it) run
// before ordinary work where the system permits it: a real-time priority (round robin, so that
// threads of one level share a processor) below a sound server's own
// threads, else a lower nice value, else nothing. Whether the real-time priority was granted.
bool RaiseThreadPriority();

}  // namespace vyx::testing
