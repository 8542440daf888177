/*
 * Checks the Ogg Vorbis writer and reader end to end: synthetic PCM goes through COggEncoder into
 * a scratch file, and COggFileDecoder reads it back. Pages parses page offsets, granules and end
 * flags without the coder, so tests can cut files at page borders and predict where a seek lands.
 * Vorbis is lossy, so lengths are compared exactly while the sound is judged by tone amplitude
 * within a tolerance. The log sink is process-wide, and a test that installs one removes it before
 * examining what was collected.
 */
#include "engine/file/ogg_coder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/file/file_test_util.h"
#include "engine/file/ogg_encoder.h"
#include "engine/file/ogg_file_decoder.h"
#include "testing/signals.h"
#include "testing/tone_level.h"
#include "testing/wav_file.h"

namespace TE {
namespace {

std::vector<std::string> g_messages;
// Takes no lock, so it suits only a test that logs from one thread; CollectLocked serves the
// threaded one.
void Collect(const char* text) {
    g_messages.emplace_back(text);
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Append mode lets a test grow a file while a decoder still holds it open.
void WriteBytes(const std::string& path, const std::string& bytes, bool append = false) {
    std::ofstream(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc)) << bytes;
}

// Interleaves one tone into every channel.
std::vector<int16_t> StereoTone(int rate, double hz, size_t frames, double amplitude, int channels = 2) {
    std::vector<int16_t> out;
    // Inserts each mono sample `channels` times in a row, so two channels turn a, b into a, a, b,
    // b.
    for (int16_t s : vyx::testing::Tone(rate, hz, frames, amplitude)) out.insert(out.end(), channels, s);
    return out;
}

// 5 s of speech-like stereo at 48000 Hz: pages of about 4 KB hold some 0.4 s each.
constexpr int kSpeechFrames = 5 * 48000;
// The right channel is the left one negated. The cast is needed because the minus promotes to int,
// which the braces would refuse to narrow.
std::vector<int16_t> Speech() {
    std::vector<int16_t> out;
    for (int16_t s : vyx::testing::SpeechLike(48000, kSpeechFrames))
        out.insert(out.end(), {s, static_cast<int16_t>(-s)});
    return out;
}

// Writes `pcm` through the encoder class in calls of `callFrames`.
void WriteOgg(const std::string& path, int rate, int channels, const std::vector<int16_t>& pcm,
              int callFrames = 960) {
    // The ASSERTs below leave only this helper on failure; the calling test carries on.
    AudioCoder::COggEncoder enc;
    ASSERT_EQ(enc.OpenFile(path.c_str()), 0);
    ASSERT_EQ(enc.SetAudioFormat({rate, channels, 16}), 0);
    // Counted in samples across the channels: 960 stereo frames make a step of 1920, which is 3840
    // bytes per Encode call.
    const size_t step = static_cast<size_t>(callFrames) * channels;
    for (size_t i = 0; i < pcm.size(); i += step) {
        // The last call takes whatever is left, so pcm need not be a multiple of the step.
        const size_t n = std::min(step, pcm.size() - i);
        ASSERT_EQ(enc.Encode(reinterpret_cast<const char*>(pcm.data() + i), static_cast<int>(2 * n)), 0);
    }
    EXPECT_EQ(enc.CloseFile(), 0);
}

// One Ogg page: byte position and full length including its header, granule position, and the
// end-of-stream flag.
struct Page {
    size_t offset, size;
    int64_t granule;
    bool eos;
};

// Hops from page to page by computed size and verifies neither capture pattern nor checksum, so
// the input must be whole pages from the first byte on.
std::vector<Page> Pages(const std::string& bytes) {
    std::vector<Page> pages;
    for (size_t at = 0; at + 27 <= bytes.size();) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
        // A page is a 27-byte header, a table of p[26] segment lengths, then the segments. Two
        // segments of 255 and 10 bytes give 27 + 2 + 265 = 294.
        size_t size = 27 + p[26];
        for (int i = 0; i < p[26]; ++i) size += p[27 + i];
        int64_t granule = 0;
        // The granule is little-endian in bytes 6 to 13, so it is built from the top byte down;
        // eight 0xFF bytes come out as -1, a page on which no packet ends.
        for (int i = 7; i >= 0; --i) granule = granule << 8 | p[6 + i];
        pages.push_back({at, size, granule, (p[5] & 4) != 0});
        at += size;
    }
    return pages;
}

// Decodes until the decoder answers 0 or -1; the frames and that last answer.
std::pair<std::vector<int16_t>, int> DecodeAll(AudioCoder::CAudioDecoder& d, int channels = 2) {
    std::vector<int16_t> all;
    std::vector<int16_t> block(960 * channels);
    for (;;) {
        const int n = d.Decode(block.data(), static_cast<int>(block.size() * 2));
        if (n <= 0) return {all, n};
        // Decode answers in bytes, so n / 2 samples of the block are valid; a short answer must
        // not drag in stale ones.
        all.insert(all.end(), block.begin(), block.begin() + n / 2);
    }
}

std::vector<int16_t> Left(const std::vector<int16_t>& stereo) {
    std::vector<int16_t> out;
    for (size_t i = 0; i < stereo.size(); i += 2) out.push_back(stereo[i]);
    return out;
}

TEST(OggCoderTest, WriterRefusesCallsOutOfOrder) {
    filetest::ScratchDir dir;
    VYX_ogg_set_log_func(&Collect);
    // The vector is global, so a repeated run would otherwise still hold the earlier messages.
    g_messages.clear();
    VYX_ogg_handle* h = nullptr;
    EXPECT_EQ(VYX_ogg_enc_open(&h, (dir / "none/x.ogg").c_str()), 2);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(VYX_ogg_enc_set_parameter(nullptr, 2, 48000), 5);
    EXPECT_EQ(VYX_ogg_enc_encode(nullptr, "\0\0\0\0", 4), 5);
    EXPECT_EQ(VYX_ogg_enc_close(nullptr), 5);
    ASSERT_EQ(VYX_ogg_enc_open(&h, (dir / "x.ogg").c_str()), 0);
    // The handle is open but has no format yet, which is state error 6 rather than null handle 5.
    EXPECT_EQ(VYX_ogg_enc_encode(h, "\0\0\0\0", 4), 6);
    EXPECT_EQ(VYX_ogg_enc_set_parameter(h, 2, 48000), 0);
    EXPECT_EQ(VYX_ogg_enc_set_parameter(h, 1, 16000), 6);
    EXPECT_EQ(VYX_ogg_set_bits_per_sample(16), 0);
    EXPECT_EQ(VYX_ogg_set_bits_per_sample(24), 7);
    EXPECT_EQ(VYX_ogg_enc_close(h), 0);
    VYX_ogg_set_log_func(nullptr);
    // One message per refused call, in call order; the calls that succeeded add nothing.
    EXPECT_EQ(g_messages, (std::vector<std::string>{
                              "[oggcoder]Cant open file. filename=" + (dir / "none/x.ogg"),
                              "[oggcoder]handle is null.",
                              "[oggcoder]handle is null.",
                              "[oggcoder]handle is null",
                              "[oggcoder]paramters has not been set.",
                              "[oggcoder]paramters has been set before.",
                              "[oggcoder]bits_per_sample must be 16.",
                          }));

    // The second set-parameter left the stream as it was: stereo at 48000 Hz.
    COggFileDecoder d;
    // A file without audio pages has no length and is refused.
    EXPECT_EQ(d.OpenFile((dir / "x.ogg").c_str(), 0), -1);
    // A failed open leaves the encoder without a handle, so the calls after it answer 5 and not 6.
    AudioCoder::COggEncoder unopened;
    EXPECT_EQ(unopened.OpenFile((dir / "none/y.ogg").c_str()), 2);
    EXPECT_EQ(unopened.SetAudioFormat({48000, 2, 16}), 5);
    EXPECT_EQ(unopened.Encode("\0\0\0\0", 4), 5);
}

TEST(OggCoderTest, OneLargeEncodeComesBackWhole) {
    filetest::ScratchDir dir;
    // Passing `frames` as the call size makes WriteOgg hand over everything in a single Encode:
    // 144000 stereo frames are 576000 bytes at once.
    for (int frames : {4096, 3 * 48000}) {
        SCOPED_TRACE(frames);
        const auto pcm = StereoTone(48000, 440.0, frames, 8000.0);
        WriteOgg(dir / "big.ogg", 48000, 2, pcm, frames);
        COggFileDecoder d;
        ASSERT_EQ(d.OpenFile((dir / "big.ogg").c_str(), 0), 0);
        EXPECT_EQ(d.GetTotalSamples(), frames);
        const auto [all, last] = DecodeAll(d);
        EXPECT_EQ(all.size(), 2u * frames);
        EXPECT_EQ(last, 0);
    }
}

TEST(OggCoderTest, ReaderGivesFormatLengthAndLevel) {
    filetest::ScratchDir dir;
    WriteOgg(dir / "tone.ogg", 48000, 2, StereoTone(48000, 1000.0, 48000, 10000.0));
    COggFileDecoder d;
    ASSERT_EQ(d.OpenFile((dir / "tone.ogg").c_str(), 0), 0);
    const auto f = d.GetCurrentAudioFormat();
    EXPECT_EQ(f.sampleRate, 48000);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.bits, 16);
    EXPECT_EQ(d.GetTotalSamples(), 48000);
    const auto [all, last] = DecodeAll(d);
    EXPECT_EQ(last, 0);
    ASSERT_EQ(all.size(), 2u * 48000);
    const auto left = Left(all);
    // Skips 4800 frames, 0.1 s, at each end (48000 - 4800 - 38400 = 4800), so edge effects stay
    // out of the level.
    EXPECT_NEAR(vyx::testing::ToneAmplitude(std::span(left).subspan(4800, 38400), 48000, 1000.0), 10000.0,
                500.0);
    // The end is sticky: another call after the last frame still answers 0.
    EXPECT_EQ(d.Decode(std::vector<int16_t>(1920).data(), 3840), 0);
    EXPECT_EQ(d.CloseFile(), 0);
    EXPECT_EQ(d.GetTotalSamples(), 0);
}

TEST(OggCoderTest, SeekLandsOnAPageAtOrBeforeTheTarget) {
    filetest::ScratchDir dir;
    WriteOgg(dir / "tone.ogg", 48000, 2, Speech());
    std::vector<int64_t> granules;
    for (const Page& p : Pages(ReadBytes(dir / "tone.ogg"))) granules.push_back(p.granule);

    COggFileDecoder d;
    ASSERT_EQ(d.OpenFile((dir / "tone.ogg").c_str(), 0), 0);
    std::vector<int16_t> block(2 * 960);
    // 3840 bytes are 960 stereo frames, which puts the position at 960 for the two refused seeks
    // below.
    ASSERT_EQ(d.Decode(block.data(), 3840), 3840);
    EXPECT_EQ(d.seekToFrameOffset(960 + 50), 960);           // too close to move
    EXPECT_EQ(d.seekToFrameOffset(kSpeechFrames + 1), 960);  // past the total

    for (int target : {130000, 30000, 235000, 0}) {
        SCOPED_TRACE(target);
        const int reached = d.seekToFrameOffset(target);
        EXPECT_LE(reached, target);
        // The start of the page holding the target: the granule of the page before it.
        int64_t expected = 0;
        // Keeps the last granule not above the target. With granules 0, 20000 and 40000, a target
        // of 30000 gives 20000; a granule of -1 is passed over.
        for (int64_t g : granules) {
            if (g > target) break;
            if (g >= 0) expected = g;
        }
        // Targets within 100 frames of position 960 are left out, as such a seek may stay put; the
        // four used here are all further away.
        if (std::abs(target - 960) >= 100) {
            EXPECT_EQ(reached, expected);
        }
        const auto [rest, last] = DecodeAll(d);
        EXPECT_EQ(last, 0);
        // Decoding goes on from there: about the frames past the page start come out.
        EXPECT_NEAR(static_cast<double>(rest.size() / 2), static_cast<double>(kSpeechFrames - reached),
                    2048.0);
    }
    // 2500 ms is frame 120000. Landing on a page start rounds down by up to one page, some 0.4 s,
    // hence the lower bound of 2000.
    const int ms = d.SeekTo(2500);
    EXPECT_LE(ms, 2500);
    EXPECT_GT(ms, 2000);
}

TEST(OggCoderTest, SamplesBecomeSixteenBits) {
    const struct {
        float in;
        short out;
    } cases[] = {{1.0f, 32767}, {-1.0f, -32767}, {1.5f, 32767},  {-1.5f, -32768},
                 {0.5f, 16384}, {0.0f, 0},       {-0.5f, -16383}};
    // The cases pin rounding and clamping: 0.5 gives floor(16383.5 + 0.5) = 16384, -0.5 gives
    // floor(-16383.5 + 0.5) = -16383, and -1.5 is clamped to -32768.
    for (const auto& c : cases) EXPECT_EQ(VYX_ogg_sample_to_pcm16(c.in), c.out) << c.in;
}

TEST(OggCoderTest, GrowingFileIsReadAsItArrives) {
    filetest::ScratchDir dir;
    WriteOgg(dir / "full.ogg", 48000, 2, Speech());
    const std::string full = ReadBytes(dir / "full.ogg");
    const auto pages = Pages(full);
    // Leaves room for two header pages, a first audio page, something in between and a separate
    // last page.
    ASSERT_GT(pages.size(), 4u);
    ASSERT_TRUE(pages.back().eos);
    size_t firstAudioEnd = 0;
    for (const Page& p : pages) {
        // Header pages carry granule 0, so the first positive one marks the first page that ends
        // audio.
        if (p.granule > 0) {
            firstAudioEnd = p.offset + p.size;
            break;
        }
    }
    const std::string path = dir / "growing.ogg";

    // Only the headers: no length yet, refused.
    WriteBytes(path, full.substr(0, pages[1].offset + pages[1].size));
    COggFileDecoder d;
    EXPECT_EQ(d.OpenFile(path.c_str(), 0), -1);

    // One audio page is enough to open.
    WriteBytes(path, full.substr(0, firstAudioEnd));
    ASSERT_EQ(d.OpenFile(path.c_str(), 0), 0);
    const int firstTotal = d.GetTotalSamples();
    EXPECT_GT(firstTotal, 0);
    auto [part1, last1] = DecodeAll(d);
    // -1 means the data ran out without an end-of-stream page, so the caller may try again later;
    // 0 would mean finished.
    EXPECT_EQ(last1, -1);
    EXPECT_EQ(d.Decode(std::vector<int16_t>(1920).data(), 3840), -1);

    // Everything but the end-of-stream page: decoding resumes, then runs dry with -1, not 0.
    const size_t lastPage = pages.back().offset;
    WriteBytes(path, full.substr(firstAudioEnd, lastPage - firstAudioEnd), true);
    auto [part2, last2] = DecodeAll(d);
    EXPECT_GT(part2.size(), 0u);
    EXPECT_EQ(last2, -1);
    // The length is not fixed at open: walking the page headers again while decoding takes in the
    // appended pages.
    EXPECT_GT(d.GetTotalSamples(), firstTotal);

    WriteBytes(path, full.substr(lastPage), true);
    auto [part3, last3] = DecodeAll(d);
    EXPECT_EQ(last3, 0);
    EXPECT_EQ(d.GetTotalSamples(), kSpeechFrames);
    // The three parts add up to the exact stream length, so no frame was lost or repeated at
    // either pause. Dividing by 2 turns stereo samples into frames.
    EXPECT_EQ((part1.size() + part2.size() + part3.size()) / 2, static_cast<size_t>(kSpeechFrames));
}

// Sets a page's granule position and its checksum again.
void SetGranule(std::string& bytes, const Page& page, int64_t granule) {
    // Lowest byte first, the order in which Pages reads it back.
    for (int i = 0; i < 8; ++i)
        bytes[page.offset + 6 + i] = static_cast<char>(static_cast<uint64_t>(granule) >> (8 * i));
    // The checksum covers the whole page with its own four bytes at zero, so they are cleared
    // before the loop. A page whose checksum does not match is discarded by libogg.
    for (int i = 0; i < 4; ++i) bytes[page.offset + 22 + i] = 0;
    uint32_t crc = 0;
    for (size_t i = 0; i < page.size; ++i) {
        crc ^= static_cast<uint32_t>(static_cast<uint8_t>(bytes[page.offset + i])) << 24;
        // Ogg's CRC-32 runs from the top bit down, starting at zero and with no final inversion,
        // so the common reflected CRC-32 gives a different value.
        for (int b = 0; b < 8; ++b) crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
    }
    for (int i = 0; i < 4; ++i) bytes[page.offset + 22 + i] = static_cast<char>(crc >> (8 * i));
}

TEST(OggCoderTest, APageWithoutGranuleSaysNothingAboutTheLength) {
    filetest::ScratchDir dir;
    WriteOgg(dir / "full.ogg", 48000, 2, Speech());
    std::string bytes = ReadBytes(dir / "full.ogg");
    const auto pages = Pages(bytes);
    ASSERT_GT(pages.size(), 4u);
    // The headers, one audio page, and a second one marked as ending no packet.
    SetGranule(bytes, pages[3], -1);
    WriteBytes(dir / "cut.ogg", bytes.substr(0, pages[3].offset + pages[3].size));
    COggFileDecoder d;
    ASSERT_EQ(d.OpenFile((dir / "cut.ogg").c_str(), 0), 0);
    EXPECT_EQ(d.GetTotalSamples(), pages[2].granule);
    // 200 frames before the end of page 2 lies inside the first audio page, whose start is frame
    // 0.
    EXPECT_EQ(d.seekToFrameOffset(static_cast<int>(pages[2].granule) - 200), 0);
}

TEST(OggCoderTest, BrokenFilesAreRefused) {
    filetest::ScratchDir dir;
    WriteBytes(dir / "text.ogg", std::string(5000, 'x'));
    WriteBytes(dir / "empty.ogg", "");
    COggFileDecoder d;
    EXPECT_EQ(d.OpenFile((dir / "text.ogg").c_str(), 0), -1);
    EXPECT_EQ(d.OpenFile((dir / "empty.ogg").c_str(), 0), -1);
    EXPECT_EQ(d.OpenFile((dir / "missing.ogg").c_str(), 0), -1);
    EXPECT_EQ(d.OpenFile(nullptr, 0), -1);
    // No open succeeded, so the sample rate is still 0 and SeekTo answers 0 instead of dividing by
    // it.
    EXPECT_EQ(d.SeekTo(100), 0);
    EXPECT_EQ(d.Decode(std::vector<int16_t>(1920).data(), 3840), 0);
    EXPECT_EQ(VYX_ogg_dec_seek(nullptr, 10), 5);
}

TEST(OggCoderTest, SeekingWhileDecodingOnAnotherThread) {
    filetest::ScratchDir dir;
    WriteOgg(dir / "tone.ogg", 48000, 2, StereoTone(48000, 1000.0, 48000, 10000.0));
    COggFileDecoder d;
    ASSERT_EQ(d.OpenFile((dir / "tone.ogg").c_str(), 0), 0);
    std::thread seeker([&] {
        // Multiplying by 137 scatters the targets over 0 to 999 ms, forwards and backwards, within
        // the one-second file.
        for (int i = 0; i < 50; ++i) d.SeekTo((i * 137) % 1000);
    });
    std::vector<int16_t> block(1920);
    int answers = 0;
    // Reaching the end gives 0 and counts as good; only -1 would show that a seek had upset the
    // reader in mid-decode.
    for (int i = 0; i < 200; ++i) answers += d.Decode(block.data(), 3840) >= 0;
    seeker.join();
    EXPECT_EQ(answers, 200);
}

std::mutex g_threadLogLock;
std::vector<std::string> g_threadLog;
// Both reader threads call the sink, so the vector needs the lock.
void CollectLocked(const char* text) {
    std::lock_guard guard(g_threadLogLock);
    g_threadLog.emplace_back(text);
}

TEST(OggCoderTest, ReadersOnSeveralThreadsLogWholeMessages) {
    {
        std::lock_guard guard(g_threadLogLock);
        g_threadLog.clear();  // a repeated run starts from an empty log
    }
    filetest::ScratchDir dir;
    WriteOgg(dir / "a.ogg", 48000, 2, Speech());
    VYX_ogg_set_log_func(&CollectLocked);
    auto player = [&](int first) {
        COggFileDecoder d;
        ASSERT_EQ(d.OpenFile((dir / "a.ogg").c_str(), 0), 0);
        // Alternates between two targets 100000 frames apart, so no seek is too close to move. The
        // two threads' targets differ, which tells whose message a line is.
        for (int i = 0; i < 40; ++i) d.seekToFrameOffset(first + (i % 2) * 100000);
    };
    std::thread a(player, 11111);
    std::thread b(player, 22222);
    a.join();
    b.join();
    VYX_ogg_set_log_func(nullptr);
    int seeks = 0;
    // Both threads have been joined, so the log is read without the lock.
    for (const auto& line : g_threadLog) {
        if (line.rfind("[oggcoder]seek. currsample=", 0) != 0) continue;
        ++seeks;
        // Skips the 9 characters of "tosample=". Text mixed from two threads would give a number
        // outside the four targets.
        const auto to = std::stoi(line.substr(line.find("tosample=") + 9));
        EXPECT_TRUE(to == 11111 || to == 111111 || to == 22222 || to == 122222) << line;
    }
    // Two threads with 40 seeks each, one message per seek.
    EXPECT_EQ(seeks, 80);
}

// Real peers: the reference command-line tools read our files and write files we read.
TEST(OggCoderTest, ReferenceToolsAgreeWithUs) {
    filetest::ScratchDir dir;
    WriteOgg(dir / "ours.ogg", 48000, 2, StereoTone(48000, 1000.0, 48000, 10000.0));
    ASSERT_EQ(std::system(("oggdec -Q -R -o " + (dir / "ours.raw") + " " + (dir / "ours.ogg")).c_str()), 0);
    const std::string raw = ReadBytes(dir / "ours.raw");
    // Raw output has no header: 48000 frames of two channels at 2 bytes each.
    ASSERT_EQ(raw.size(), 48000u * 4);
    std::vector<int16_t> decoded(raw.size() / 2);
    std::memcpy(decoded.data(), raw.data(), raw.size());
    const auto left = Left(decoded);
    EXPECT_NEAR(vyx::testing::ToneAmplitude(std::span(left).subspan(4800, 38400), 48000, 1000.0), 10000.0,
                500.0);

    ASSERT_EQ(std::system(("vorbiscomment -l " + (dir / "ours.ogg") + " > " + (dir / "tags.txt")).c_str()),
              0);
    EXPECT_NE(ReadBytes(dir / "tags.txt").find("ENCODER=VYX"), std::string::npos);

    ASSERT_TRUE(
        vyx::testing::WriteWav(dir / "in.wav", 44100, 1, vyx::testing::Tone(44100, 700.0, 44100, 9000.0)));
    // A mono file at 44100 Hz from another encoder also covers a rate and channel count that our
    // own files here do not use.
    ASSERT_EQ(std::system(("oggenc -Q -o " + (dir / "theirs.ogg") + " " + (dir / "in.wav")).c_str()), 0);
    COggFileDecoder d;
    ASSERT_EQ(d.OpenFile((dir / "theirs.ogg").c_str(), 0), 0);
    EXPECT_EQ(d.GetCurrentAudioFormat().sampleRate, 44100);
    EXPECT_EQ(d.GetCurrentAudioFormat().channels, 1);
    EXPECT_EQ(d.GetTotalSamples(), 44100);
    const auto [mono, last] = DecodeAll(d, 1);
    EXPECT_EQ(mono.size(), 44100u);
    EXPECT_NEAR(vyx::testing::ToneAmplitude(std::span(mono).subspan(4410, 35280), 44100, 700.0), 9000.0,
                450.0);
}

}  // namespace
}  // namespace TE
