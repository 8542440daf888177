#pragma once
// The MP3 file encoder class, over libmp3lame, registered by name in the class registry so that the
// engine's MP3 bridge finds it at run time.
//
// Results: 0 success, 2 the file cannot be created, 3 the encoder refused, 5 null handle,
// 6 wrong state (parameters missing or set twice).
#include <map>
#include <string>

#include "platform/mp3/class_registry.h"

namespace vyx::platform::mp3 {

class Lamemp3Helper {
public:
    static constexpr const char* kClassName = "Lamemp3Helper";
    using LogSink = void (*)(const char* text);

    // Sets the sink that receives the class's finished messages (null: none).
    static void mp3_set_log_func(LogSink sink);
    // Creates the file at `path` and a handle for it in *handle; 0 or 2 (*handle stays null).
    static int mp3_enc_open(void** handle, const char* path);
    // Ends the stream (writes the last frames and the length header), closes and frees; 0, 5 for null.
    static int mp3_enc_close(void* handle);
    // Fixes channels (1 or 2) and rate (Hz) once, before the first encode; 0, 3, 5 or 6.
    static int mp3_enc_set_parameter(void* handle, int channels, int sampleRate);
    // Encodes `length` bytes of interleaved 16-bit PCM and appends the frames ready; 0, 3, 5 or 6.
    static int mp3_enc_encode(void* handle, const char* data, int length);

    // The class's methods by selector, as the registry holds them.
    static std::map<std::string, ClassMethod> Methods();
    // Registers the class (again, after a removal).
    static void Register();
};

}  // namespace vyx::platform::mp3
