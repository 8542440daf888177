#pragma once
// The voice file: the 9 ASCII bytes "#!SILK_V3", then frames of a 16-bit little-endian length and
// that many payload bytes (one codec packet each), up to the end of the file; no count, no trailer.
// JXSilkFile reads or writes one such file; it also knows the in-memory data form, which carries one
// leading sample-rate index byte before the header.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vyx::ptt {

// The header every voice file starts with (no terminating NUL).
inline constexpr char kSilkHeader[] = "#!SILK_V3";
inline constexpr size_t kSilkHeaderBytes = 9;

// Milliseconds of audio in a voice file held in memory: 20 ms per complete frame walked from offset 9
// (the header bytes are not looked at). A length from 0x8000 to 0xFFFE stops the walk (logged);
// 0xFFFF moves it on by one byte; a frame cut short by the end does not count.
int64_t SilkVoiceDurationMs(std::span<const uint8_t> file);
// The same for the file at path; 0 when it cannot be read.
int64_t SilkVoiceFileDurationMs(const std::string& path);

class JXSilkFile {
public:
    enum Usage : int32_t { kRead = 0, kWrite = 1 };

    // Stores path and usage (0 reads, 1 writes, any other value opens nothing); nothing is opened yet.
    JXSilkFile(std::string filePath, int32_t usage);
    // Closes the file.
    ~JXSilkFile();
    JXSilkFile(const JXSilkFile&) = delete;
    JXSilkFile& operator=(const JXSilkFile&) = delete;

    // Opens the path ("wb" for writing, "rb" for reading) when no file is open; true when one is open.
    bool openFile();
    // Flushes and closes the file under the object's lock; always true.
    bool closeFile();
    // Closes and removes the file; true when it existed.
    bool deleteFile();
    // Writes the 9 header bytes once (write usage); false when already written or the write fails.
    bool writeSilkHeader();
    // Writes the low 16 bits of the payload's length, then the payload; false with no file or when a
    // write fails (an empty payload writes a length 0 and answers false).
    bool writeFrame(std::span<const uint8_t> payload);
    // Checks the header and probes the first packet (defaults 16000 Hz, 320 samples when the probe
    // fails); true for a voice file. Leaves the position behind the header.
    bool readHeader();
    // Reads the first packet's table of contents: true, with rate and frame duration taken from it,
    // when it is sound (not corrupt, 1 frame or more, a rate of 8, 12, 16 or 24 kHz). The position is
    // then set behind the header either way.
    bool getSilkFrameInfo();
    // Reads up to count frames from the current position and returns their payloads joined; nullopt
    // with no open file. Cut-short payloads and lengths of 0 or less contribute nothing.
    std::optional<std::vector<uint8_t>> readFrame(int count);
    // Skips trunc(seconds x 1000 / ms per frame) frames from the current position.
    void setFileOffset(float seconds);
    // Duration in seconds: frames counted from offset 9 to a length of 0 or less or the end (a
    // frame cut short counts); 0 with no open file. The position is then behind the header.
    float getDuration();
    // One frame in the data form: for frame number 1 the rate index and the header first, then the
    // 16-bit length and the payload; nullopt for an empty payload.
    std::optional<std::vector<uint8_t>> getSilkDataFromFrame(std::span<const uint8_t> payload,
                                                             int64_t frameNumber) const;

    // Whether data is in the data form: 11 bytes or more, a first byte from 0 to 4 (as a signed byte)
    // and "#!SILK_V3" at bytes 1 to 9.
    static bool isSilkInData(std::span<const uint8_t> data);
    // Duration in seconds of a buffer in the data form (frames x 20 ms); 0 for any other buffer.
    static float getDurationInData(std::span<const uint8_t> data);
    // Whether rate (Hz) is 8000, 12000, 16000 or 24000.
    static bool checkSampleRateValid(uint32_t rate);
    // The position of silkSampleRate in the rate table (8000, 12000, 16000, 24000); 0 when absent.
    uint32_t getSilkModel() const;
    // One line with the settings, the handle and the path, starting "PTT_silk, ".
    std::string description() const;

    uint32_t silkSampleRate() const { return m_silkSampleRate; }              // Hz; 0 before a header
    void setSilkSampleRate(uint32_t rate) { m_silkSampleRate = rate; }        // Hz
    uint32_t silkDurationPreFrame() const { return m_silkDurationPreFrame; }  // ms per frame
    void setSilkDurationPreFrame(uint32_t ms) { m_silkDurationPreFrame = ms; }
    uint32_t silkSamplesPerFrame() const { return m_silkSamplesPerFrame; }  // samples
    const std::string& filePath() const { return m_filePath; }
    void setFilePath(std::string path) { m_filePath = std::move(path); }
    int32_t usage() const { return m_usage; }

private:
    // Reads a signed 16-bit little-endian length; false at the end of the file.
    bool ReadLength(int16_t& length);

    std::mutex m_lock;
    std::string m_filePath;
    int32_t m_usage;
    std::FILE* m_file = nullptr;
    uint32_t m_silkSampleRate = 0;
    uint32_t m_silkSamplesPerFrame = 0;
    uint32_t m_silkDurationPreFrame = 20;
    bool m_fileHeaderWrited = false;
};

}  // namespace vyx::ptt
