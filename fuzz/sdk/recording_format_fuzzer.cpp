// Accompaniment files and the engine hand the karaoke recorder formats and lengths: whatever they are
// (rates or channel counts of 0, huge or negative values), the block arithmetic stays defined and the
// engine's callback neither overruns the buffer it was given nor crashes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sdk/av_audio_recording_impl.h"

namespace {

template <class T>
T Take(const uint8_t*& data, size_t& size) {
    T value{};
    const size_t n = size < sizeof value ? size : sizeof value;
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using korvane::av::AVAudioRecordingImpl;
    static AVAudioRecordingImpl recorder;
    CZOFTDataInterface::audio_param f{};
    f.sampleRate = Take<int32_t>(data, size);
    f.channels = Take<int32_t>(data, size);
    f.bits = Take<int32_t>(data, size);
    const int ms = Take<int32_t>(data, size);
    const int64_t bytes = Take<int64_t>(data, size);
    const int block = AVAudioRecordingImpl::BlockBytes(f, ms);
    if (block < 0) std::abort();
    if (AVAudioRecordingImpl::BytesToMs(f, bytes) < 0) std::abort();
    if (block > 0 && AVAudioRecordingImpl::BytesToMs(f, block) > ms) std::abort();

    // The engine's callback at any point with a buffer of exactly the length it announces.
    const int point = Take<uint8_t>(data, size) % 16;
    int length = Take<uint16_t>(data, size) % 8192;
    std::vector<char> buffer(static_cast<size_t>(length) + 1, 1);
    CZOFTDataInterface::usr_data usr{&recorder, 0, 0};
    const int announced = length;
    AVAudioRecordingImpl::s_AudioDataCbForRecording(point, buffer.data(), &length, &f, &usr);
    if (length > announced || length < 0) std::abort();
    return 0;
}
