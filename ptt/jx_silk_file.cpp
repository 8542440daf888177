/*
 * Reads and writes voice files made of a fixed header and length-prefixed codec packets, and
 * builds or measures the same stream in memory. An object works on one FILE handle whose position
 * is shared by all reads, so the usual order is openFile, readHeader, then setFileOffset or
 * readFrame; a writer calls writeSilkHeader before writeFrame. readHeader probes the first packet
 * for the rate and packet duration that the later calculations use. The duration functions differ
 * on purpose-built inputs: they treat zero lengths, cut frames and packets longer than 20 ms
 * differently.
 */
#include "ptt/jx_silk_file.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/silk/silk_sdk.h"
#include "ptt/ptt_console.h"
#include "runtime/sdk/log_writer.h"

namespace vyx::ptt {
namespace {

// The order matters: getSilkModel returns a position in this table, and that position is written
// as the leading byte of the data form. 16000 gives 2.
constexpr uint32_t gs_silkModel[] = {8000, 12000, 16000, 24000};
constexpr uint32_t kDefaultRate = 16000;    // Hz, when the first packet tells nothing
constexpr uint32_t kSamplesPerFrame = 320;  // 20 ms at 16000 Hz
constexpr size_t kDataFormMinBytes = 11;    // index byte, header and at least one more byte

// Joining single bytes works for any alignment and host byte order. FE FF gives 0xFFFE, which is
// -2 as a signed value.
int16_t SignedLength(const uint8_t* at) {
    return static_cast<int16_t>(static_cast<uint16_t>(at[0] | (at[1] << 8)));
}

}  // namespace

int64_t SilkVoiceDurationMs(std::span<const uint8_t> file) {
    if (file.size() < kSilkHeaderBytes) return 0;
    size_t p = kSilkHeaderBytes;
    int64_t count = 0;
    // The subtraction is unsigned, so p must not exceed the size here; the exit after the step
    // below keeps that true. Two 40-byte frames move p from 9 to 51 to 93.
    while (file.size() - p >= 2) {
        const int length = SignedLength(file.data() + p);
        // For -2 the step would be 0 and the loop would not end; lower values would step
        // backwards. -1 passes, moves p by one byte and still counts as a frame.
        if (length <= -2) {
            // The logged number is the step, not the stored length: -32768 appears as -32766.
            VYX_LOGE("VYX", "[PTTEngine]Error FrameLen = %d\n", length + 2);
            break;
        }
        p += static_cast<size_t>(length + 2);
        // Leaving before the count is raised is what excludes a frame cut short.
        if (p > file.size()) break;
        ++count;
    }
    // Each packet counts as 20 ms whatever it holds, so a 40 ms packet adds 20 here but 40 in
    // getDuration once readHeader has probed it.
    return 20 * count;
}

int64_t SilkVoiceFileDurationMs(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return 0;
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return SilkVoiceDurationMs(bytes);
}

JXSilkFile::JXSilkFile(std::string filePath, int32_t usage)
    : m_filePath(std::move(filePath)), m_usage(usage) {}

JXSilkFile::~JXSilkFile() {
    closeFile();
}

// A second call keeps the open handle and its position. Opening for writing empties an existing
// file at once, before the header is written.
bool JXSilkFile::openFile() {
    if (!m_file) {
        if (m_usage == kWrite)
            m_file = std::fopen(m_filePath.c_str(), "wb");
        else if (m_usage == kRead)
            m_file = std::fopen(m_filePath.c_str(), "rb");
        m_silkSamplesPerFrame = kSamplesPerFrame;
        PttConsole(
            "PTT_silk openFile, usage:%d, silkSampleRate:%lu, silkSamplesPerFrame:%lu, fileHandle:0x%lx, "
            "filePath:%s",
            m_usage, static_cast<unsigned long>(m_silkSampleRate),
            static_cast<unsigned long>(m_silkSamplesPerFrame),
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(m_file)), m_filePath.c_str());
    }
    return m_file != nullptr;
}

bool JXSilkFile::closeFile() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_file) {
        if (m_usage == kWrite) std::fflush(m_file);
        std::fclose(m_file);
        // The null handle makes a second close do nothing, as when the destructor follows an
        // explicit closeFile, and lets openFile open the path again.
        m_file = nullptr;
    }
    return true;
}

bool JXSilkFile::deleteFile() {
    PttConsole("PTT_silk deleteFile, filePath:%s", m_filePath.c_str());
    // Some platforms refuse to remove a file that is still open.
    closeFile();
    std::error_code error;
    if (!std::filesystem::exists(m_filePath, error)) return false;
    std::filesystem::remove(m_filePath, error);
    return true;
}

bool JXSilkFile::writeSilkHeader() {
    if (m_usage != kWrite || m_fileHeaderWrited || !m_file) return false;
    if (std::fwrite(kSilkHeader, 1, kSilkHeaderBytes, m_file) != kSilkHeaderBytes) return false;
    // The flag is set only after all 9 bytes are accepted, so a failed attempt does not block
    // another.
    m_fileHeaderWrited = true;
    return true;
}

bool JXSilkFile::writeFrame(std::span<const uint8_t> payload) {
    if (!m_file) return false;
    const uint16_t length = static_cast<uint16_t>(payload.size());
    // The low byte goes first, matching SignedLength: 300 is stored as 2C 01.
    const uint8_t head[2] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    if (std::fwrite(head, 1, 2, m_file) != 2) return false;
    return !payload.empty() && std::fwrite(payload.data(), 1, payload.size(), m_file) == payload.size();
}

// Moves the position by two bytes and expects an open file, which the callers check. A single byte
// left at the end counts as the end.
bool JXSilkFile::ReadLength(int16_t& length) {
    uint8_t head[2];
    if (std::fread(head, 1, 2, m_file) != 2) return false;
    length = SignedLength(head);
    return true;
}

bool JXSilkFile::readHeader() {
    bool result = false;
    if (m_file) {
        char header[kSilkHeaderBytes];
        if (std::fseek(m_file, 0, SEEK_SET) == 0 &&
            std::fread(header, 1, kSilkHeaderBytes, m_file) == kSilkHeaderBytes &&
            std::memcmp(header, kSilkHeader, kSilkHeaderBytes) == 0) {
            // A failed probe does not make the file invalid: one with only a header is still
            // accepted, with the default rate. The packet duration then keeps the value it had, 20
            // unless it was changed.
            if (!getSilkFrameInfo()) {
                m_silkSampleRate = kDefaultRate;
                m_silkSamplesPerFrame = kSamplesPerFrame;
            }
            result = true;
        }
    }
    PttConsole(
        "PTT_silk readHeader, silkSampleRate:%lu, silkSamplesPerFrame:%lu, silkDurationPreFrame:%lu, "
        "result:%d",
        static_cast<unsigned long>(m_silkSampleRate), static_cast<unsigned long>(m_silkSamplesPerFrame),
        static_cast<unsigned long>(m_silkDurationPreFrame), result ? 1 : 0);
    return result;
}

bool JXSilkFile::getSilkFrameInfo() {
    if (!m_file) return false;
    bool sound = false;
    // Reads at the current position, which readHeader has just left behind the header.
    const std::optional<std::vector<uint8_t>> frame = readFrame(1);
    if (frame && !frame->empty()) {
        ZOFT_SKP_Silk_TOC_struct toc{};
        ZOFT_SKP_Silk_SDK_get_TOC(frame->data(), static_cast<int32_t>(frame->size()), &toc);
        // A table with no frame or an unknown rate would give a frame duration of 0 (a division by
        // zero when skipping) or a rate the decoder refuses: such a packet tells nothing.
        const uint32_t rate = static_cast<uint32_t>(toc.fs_kHz) * 1000;
        if (toc.corrupt == 0 && toc.framesInPacket >= 1 && toc.fs_kHz > 0 && checkSampleRateValid(rate)) {
            m_silkSampleRate = rate;
            // A packet with two frames gives 40 ms, the unit for setFileOffset and getDuration.
            m_silkDurationPreFrame = static_cast<uint32_t>(toc.framesInPacket) * 20;
            m_silkSamplesPerFrame = kSamplesPerFrame;
            sound = true;
        }
    }
    // Going back lets the next readFrame return the probed packet again. The seek also clears an
    // end-of-file state left by the probe.
    std::fseek(m_file, static_cast<long>(kSilkHeaderBytes), SEEK_SET);
    return sound;
}

std::optional<std::vector<uint8_t>> JXSilkFile::readFrame(int count) {
    if (!m_file) return std::nullopt;
    std::vector<uint8_t> joined;
    for (int i = 0; i < count; ++i) {
        int16_t length = 0;
        if (!ReadLength(length)) break;
        // An empty frame still uses up one of the count rounds.
        if (length <= 0) continue;
        const size_t at = joined.size();
        joined.resize(at + static_cast<size_t>(length));
        const size_t got = std::fread(joined.data() + at, 1, static_cast<size_t>(length), m_file);
        // Shrinking to the old size removes the partial payload but keeps the frames joined before
        // it. At the end of the file the result is an empty vector, not nullopt.
        if (got != static_cast<size_t>(length)) joined.resize(at);
    }
    return joined;
}

void JXSilkFile::setFileOffset(float seconds) {
    if (!m_file || m_silkDurationPreFrame == 0) return;
    // With 40 ms packets, 0.1 s gives 2.5 and skips two. The skip starts at the current position,
    // so an offset from the beginning needs the position behind the header first.
    const float frames = seconds * 1000.0f / static_cast<float>(m_silkDurationPreFrame);
    // Written as a negation so that NaN returns here too.
    if (!(frames > 0.0f)) return;
    // Converting a float too large for long is undefined, so the value is capped first.
    const long n = frames >= 2147483647.0f ? 2147483647L : static_cast<long>(std::trunc(frames));
    uint8_t skip[512];
    for (long round = 0; round < n; ++round) {
        int16_t length = 0;
        if (!ReadLength(length)) break;  // the end of the file: the remaining rounds read nothing
        for (int left = length; left > 0;) {
            // A 1200-byte payload is read as 512, 512 and 176 bytes.
            const size_t want = std::min<size_t>(sizeof skip, static_cast<size_t>(left));
            const size_t got = std::fread(skip, 1, want, m_file);
            if (got == 0) break;
            left -= static_cast<int>(got);
        }
    }
}

float JXSilkFile::getDuration() {
    if (!m_file) return 0.0f;
    std::fseek(m_file, static_cast<long>(kSilkHeaderBytes), SEEK_SET);
    uint32_t count = 0;
    for (;;) {
        int16_t length = 0;
        if (!ReadLength(length)) break;
        // A zero length ends the count here, while SilkVoiceDurationMs counts it and goes on.
        if (length <= 0) {
            PttConsole("%s:PTT_silk frameLength:%hd", __func__, length);
            break;
        }
        // Seeking past the end of a file normally succeeds, so a last frame cut short is counted
        // and the next length read ends the loop.
        if (std::fseek(m_file, length, SEEK_CUR) != 0) break;
        ++count;
    }
    // This drops any position set earlier by setFileOffset.
    std::fseek(m_file, static_cast<long>(kSilkHeaderBytes), SEEK_SET);
    return static_cast<float>(count) * static_cast<float>(m_silkDurationPreFrame) / 1000.0f;
}

std::optional<std::vector<uint8_t>> JXSilkFile::getSilkDataFromFrame(std::span<const uint8_t> payload,
                                                                     int64_t frameNumber) const {
    // Readers take the 2-byte length as signed: a longer frame could not be read back.
    if (payload.empty() || payload.size() > INT16_MAX) return std::nullopt;
    // Joining the results for frames 1, 2, 3 in order gives one data-form buffer. A 3-byte payload
    // takes 10 + 2 + 3 = 15 bytes as frame 1 and 5 bytes later.
    const size_t head = frameNumber == 1 ? 1 + kSilkHeaderBytes : 0;
    std::vector<uint8_t> out(head + 2 + payload.size());
    if (head != 0) {
        out[0] = static_cast<uint8_t>(getSilkModel());
        std::memcpy(out.data() + 1, kSilkHeader, kSilkHeaderBytes);
    }
    const auto length = static_cast<uint16_t>(payload.size());
    out[head] = static_cast<uint8_t>(length);
    out[head + 1] = static_cast<uint8_t>(length >> 8);
    std::memcpy(out.data() + head + 2, payload.data(), payload.size());
    return out;
}

bool JXSilkFile::isSilkInData(std::span<const uint8_t> data) {
    // The size test comes first so that the comparison stays inside the buffer.
    if (data.size() < kDataFormMinBytes) return false;
    const int8_t index = static_cast<int8_t>(data[0]);
    return index >= 0 && index <= 4 && std::memcmp(data.data() + 1, kSilkHeader, kSilkHeaderBytes) == 0;
}

float JXSilkFile::getDurationInData(std::span<const uint8_t> data) {
    if (!isSilkInData(data)) {
        PttConsole("PTT_silk, getDurationInData error, not silk file!!!");
        return 0.0f;
    }
    size_t p = 1 + kSilkHeaderBytes;
    uint32_t count = 0;
    while (data.size() - p >= 2) {
        const int length = SignedLength(data.data() + p);
        // A length of 0 passes and counts as a frame, unlike in getDuration.
        if (length < 0) break;
        p += static_cast<size_t>(length) + 2;
        ++count;
        // A frame running past the end has been counted by now. Without this exit, the unsigned
        // subtraction in the loop condition would wrap and the next read would leave the buffer.
        if (p >= data.size()) break;
    }
    return static_cast<float>(count) * 20.0f / 1000.0f;
}

bool JXSilkFile::checkSampleRateValid(uint32_t rate) {
    for (uint32_t r : gs_silkModel)
        if (r == rate) return true;
    return false;
}

uint32_t JXSilkFile::getSilkModel() const {
    for (uint32_t i = 0; i < std::size(gs_silkModel); ++i)
        if (gs_silkModel[i] == m_silkSampleRate) return i;
    // 0 is also the position of 8000, so the result alone does not show an unknown rate.
    return 0;
}

std::string JXSilkFile::description() const {
    char line[1024];
    // snprintf cuts the line at 1023 characters, so a very long path loses its end.
    std::snprintf(line, sizeof line,
                  "PTT_silk, usage:%d, silkSampleRate:%u, silkSamplesPerFrame:%u, silkDurationPreFrame:%u, "
                  "fileHeaderWrited:%d, fileHandle:0x%lx, filePath:%s",
                  m_usage, m_silkSampleRate, m_silkSamplesPerFrame, m_silkDurationPreFrame,
                  m_fileHeaderWrited ? 1 : 0, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(m_file)),
                  m_filePath.c_str());
    return line;
}

}  // namespace vyx::ptt
