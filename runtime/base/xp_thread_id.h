#pragma once
// The calling thread's identifier, comparable between threads.

#include <cstdint>

extern "C" {

// pthread_self() of the calling thread as an integer; callers that store 32 bits compare the low 32 bits.
uint64_t xpthread_selfid(void);

}  // extern "C"
