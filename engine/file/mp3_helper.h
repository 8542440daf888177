#pragma once
// Bridge to the host's MP3 encoder class "Lamemp3Helper", found by name in the class registry at
// every call. Without the class each call writes "Lamemp3Helper is NULl" to the system log and
// answers its default; a selector the class does not answer to gives the default silently.
namespace MP3Helper {

using LogSink = void (*)(const char* text);

// Hands the log sink to the host class.
void MP3Helper_mp3_set_log_func(LogSink sink);
// Creates the file `filename`; the host fills *handle. 0 on success; 6 without the class.
int MP3Helper_mp3_enc_open(void** handle, const char* filename);
// Ends and closes the file of `handle` (may be null); 6 without the class.
int MP3Helper_mp3_enc_close(void* handle);
// Fixes channels and rate (Hz); 6 without the class.
int MP3Helper_mp3_enc_set_parameter(void* handle, int channels, int sampleRate);
// Encodes `length` bytes of interleaved 16-bit PCM; 6 without the class.
int MP3Helper_mp3_enc_encode(void* handle, const char* data, int length);

// Replaces the system-log writer (null: back to syslog), so that tests can watch what is logged.
void SetSystemLogWriter(LogSink writer);

}  // namespace MP3Helper
