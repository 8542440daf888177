// The voice-file reader over arbitrary file bytes: header check and probe, frame reads fed to the
// decoder, skipping, both durations, and the in-memory data form.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "ptt/jx_silk_codec.h"
#include "ptt/jx_silk_file.h"

namespace {

// The in-memory readers run on the input directly; the file reader then sees the same bytes
// through a memfd that is created once and reopened by its /proc path. Header fields set up the
// codec before any frame reaches it.
int g_fd = -1;
std::string g_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_fd = memfd_create("silk-file-fuzz", 0);
    g_path = "/proc/self/fd/" + std::to_string(g_fd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using vyx::ptt::JXSilkFile;
    const std::span<const uint8_t> bytes(data, size);
    vyx::ptt::SilkVoiceDurationMs(bytes);
    JXSilkFile::isSilkInData(bytes);
    JXSilkFile::getDurationInData(bytes);

    // Truncating first drops the tail of a longer previous input, since pwrite replaces only the
    // bytes it covers.
    if (ftruncate(g_fd, 0) != 0 || pwrite(g_fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    JXSilkFile file(g_path, JXSilkFile::kRead);
    if (!file.openFile()) return 0;
    file.getDuration();
    if (!file.readHeader()) return 0;
    file.getSilkFrameInfo();
    float seconds = 0;
    // Raw bits become the float, so it can be negative, infinite or NaN.
    if (size >= 4) std::memcpy(&seconds, data, 4);
    vyx::ptt::JXSilkCodec codec;
    codec.silkSampleRate = file.silkSampleRate();
    codec.silkSamplesPerFrame = file.silkSamplesPerFrame();
    codec.setDecodeParam();
    for (int i = 0; i < 64; ++i) {
        const std::optional<std::vector<uint8_t>> frame = file.readFrame(1);
        if (!frame || frame->empty()) break;
        codec.decode(*frame, false);
        // The single jump follows the third frame, leaving reads on both sides of it.
        if (i == 2) file.setFileOffset(seconds);
    }
    file.getDuration();
    return 0;
}
