/*
 * Encodes 16-bit PCM into an MP3 file through LAME, behind an opaque handle. A handle is opened,
 * given its parameters once, fed with samples and closed; its configured flag guards that order.
 * File, encoder and output buffer belong to the handle and have no lock, so calls on one handle
 * must not overlap. The log sink is shared by the whole process.
 */
#include "platform/mp3/lame_mp3_helper.h"

#include <lame/lame.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace vyx::platform::mp3 {
namespace {

std::atomic<Lamemp3Helper::LogSink> g_sink{nullptr};

void Log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Loads the sink once, so the null check and the call use the same pointer even if another thread
// changes it meanwhile. Text beyond 511 characters is cut.
void Log(const char* fmt, ...) {
    const auto sink = g_sink.load();
    if (!sink) return;
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    sink(text);
}

// LAME's error callback. The prefix is 10 characters long, so formatting starts at text + 10, over
// the prefix's terminator, with the remaining 502 bytes as its limit.
void LameError(const char* fmt, va_list args) {
    const auto sink = g_sink.load();
    if (!sink) return;
    char text[512] = "[mp3coder]";
    std::vsnprintf(text + 10, sizeof text - 10, fmt, args);
    sink(text);
}

void LameQuiet(const char*, va_list) {}

// Owned by the caller from mp3_enc_open until mp3_enc_close deletes it. The encoder stays null
// until mp3_enc_set_parameter succeeds.
struct Mp3Handle {
    FILE* file = nullptr;
    lame_global_flags* lame = nullptr;
    int channels = 0;
    bool configured = false;
    std::vector<unsigned char> out;  // encoded bytes of one call
};

// Zero bytes is normal while LAME is still gathering a frame, so it counts as success. A negative
// count does too, which is why mp3_enc_encode tests for LAME's errors before calling this.
bool WriteOut(Mp3Handle* h, int bytes) {
    return bytes <= 0 ||
           std::fwrite(h->out.data(), 1, static_cast<size_t>(bytes), h->file) == static_cast<size_t>(bytes);
}

// The pointer must be cast back to its exact signature before it is called.
template <class Fn>
ClassMethod Erase(Fn fn) {
    return reinterpret_cast<ClassMethod>(fn);
}

}  // namespace

void Lamemp3Helper::mp3_set_log_func(LogSink sink) {
    g_sink.store(sink);
}

int Lamemp3Helper::mp3_enc_open(void** handle, const char* path) {
    if (!handle || !path) return 5;
    // Read access too: the length header is written over the first frame when the file is closed.
    FILE* file = std::fopen(path, "w+b");
    if (!file) {
        Log("[mp3coder]Cant open file. filename=%s", path);
        return 2;
    }
    auto* h = new Mp3Handle;
    h->file = file;
    *handle = h;
    return 0;
}

int Lamemp3Helper::mp3_enc_close(void* handle) {
    auto* h = static_cast<Mp3Handle*>(handle);
    if (!h) return 5;
    if (h->lame) {
        if (h->configured) {
            // LAME asks for at least 7200 bytes of room for a flush.
            h->out.resize(7200);
            WriteOut(h, lame_encode_flush(h->lame, h->out.data(), static_cast<int>(h->out.size())));
            std::fflush(h->file);
            // Must follow the flush, since the header describes the complete stream, and precede
            // lame_close, since it is built from the encoder's state.
            lame_mp3_tags_fid(h->lame, h->file);
        }
        lame_close(h->lame);
    }
    std::fclose(h->file);
    delete h;
    return 0;
}

int Lamemp3Helper::mp3_enc_set_parameter(void* handle, int channels, int sampleRate) {
    auto* h = static_cast<Mp3Handle*>(handle);
    if (!h) return 5;
    if (h->configured) {
        Log("[mp3coder]paramters has been set before.");
        return 6;
    }
    // A refusal here leaves the handle unconfigured, so the caller may try again with other
    // values.
    if (channels < 1 || channels > 2 || sampleRate <= 0) return 3;
    h->lame = lame_init();
    if (!h->lame) return 3;
    lame_set_errorf(h->lame, LameError);
    lame_set_debugf(h->lame, LameQuiet);
    lame_set_msgf(h->lame, LameQuiet);
    lame_set_num_channels(h->lame, channels);
    lame_set_in_samplerate(h->lame, sampleRate);
    if (channels == 1) lame_set_mode(h->lame, MONO);
    if (lame_init_params(h->lame) < 0) {
        Log("[mp3coder]init params failed. ch=%d, sr=%d", channels, sampleRate);
        lame_close(h->lame);
        // Cleared so that mp3_enc_close does not close the encoder a second time.
        h->lame = nullptr;
        return 3;
    }
    h->channels = channels;
    h->configured = true;
    return 0;
}

int Lamemp3Helper::mp3_enc_encode(void* handle, const char* data, int length) {
    auto* h = static_cast<Mp3Handle*>(handle);
    if (!h) return 5;
    if (!h->configured) {
        Log("[mp3coder]paramters has not been set.");
        return 6;
    }
    if (!data || length <= 0) return 0;
    // Samples per channel: 3528 stereo bytes make 882. Bytes after the last whole frame are not
    // encoded.
    const int frames = length / (2 * h->channels);
    if (frames == 0) return 0;
    std::vector<short> pcm(static_cast<size_t>(frames) * h->channels);
    for (size_t i = 0; i < pcm.size(); ++i) {
        const auto* b = reinterpret_cast<const unsigned char*>(data) + 2 * i;
        // Joins the bytes low one first, whatever the host's byte order or the alignment of data:
        // 0x34, 0x12 becomes 0x1234.
        pcm[i] = static_cast<short>(b[0] | b[1] << 8);
    }
    // LAME's worst case is 1.25 bytes per sample plus 7200; 882 frames get 1102 + 7200 = 8302.
    h->out.resize(static_cast<size_t>(frames) * 5 / 4 + 7200);
    const int room = static_cast<int>(h->out.size());
    // The interleaved call expects two channels, so mono goes through the planar one with no right
    // channel.
    const int bytes = h->channels == 2
                          ? lame_encode_buffer_interleaved(h->lame, pcm.data(), frames, h->out.data(), room)
                          : lame_encode_buffer(h->lame, pcm.data(), nullptr, frames, h->out.data(), room);
    if (bytes < 0) return 3;
    return WriteOut(h, bytes) ? 0 : 3;
}

std::map<std::string, ClassMethod> Lamemp3Helper::Methods() {
    return {
        {"Lamemp3Helper_mp3_set_log_func:", Erase(&Lamemp3Helper::mp3_set_log_func)},
        {"Lamemp3Helper_mp3_enc_open:filename:", Erase(&Lamemp3Helper::mp3_enc_open)},
        {"Lamemp3Helper_mp3_enc_close:", Erase(&Lamemp3Helper::mp3_enc_close)},
        {"Lamemp3Helper_mp3_enc_set_parameter:channels:sample_rate:",
         Erase(&Lamemp3Helper::mp3_enc_set_parameter)},
        {"Lamemp3Helper_mp3_enc_encode:data:length:", Erase(&Lamemp3Helper::mp3_enc_encode)},
    };
}

void Lamemp3Helper::Register() {
    ClassRegistry::Register(kClassName, Methods());
}

}  // namespace vyx::platform::mp3
