#pragma once
// The backend's log: one line per event on standard error, stamped with the wall-clock time, whole
// lines even when several threads log at once. Secrets (tickets, signatures, keys) are never passed
// here; a line may give a secret's length.
#include <cstdarg>

namespace vyx::server {

void ServerLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Turns the log off (the fuzz target, whose millions of lines would only slow it) or on again.
void SetServerLogEnabled(bool enabled);

}  // namespace vyx::server
