/*
 * Checks type detection and the coder factories. Two tables pair paths or file contents with the
 * expected type number; the second writes each row to a scratch folder first, because sniffing
 * opens the file. The factory test identifies each coder by dynamic_cast and gives it back through
 * the Destroy functions.
 */
#include "engine/file/audio_file_coder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "engine/file/file_test_util.h"
#include "engine/file/ios_audio_file_decoder.h"
#include "engine/file/mp3_encoder.h"
#include "engine/file/ogg_encoder.h"
#include "engine/file/ogg_file_decoder.h"

namespace TE {
namespace {

TEST(AudioFileTypeTest, ExtensionRule) {
    // Only all-lower or all-upper case counts, so a.Mp3 is 0. Three characters decide, so s.mp3x
    // is 1. Trailing dots are dropped, so "x.mp3." is 1.
    const struct {
        const char* path;
        int type;
    } cases[] = {
        {"a.b.MP3", 1}, {"a.Mp3", 0}, {"x.oggvorbis", 2}, {"s.mp3x", 1},
        {"noext", 0},   {"s.m4a", 0}, {"s.mp4", 0},       {"t.aac", 3},
        {"t.AAC", 3},   {"t.Aac", 0}, {"w.wav", 4},       {"w.WAV", 4},
        {"o.OGG", 2},   {"mp3", 1},   {"dir.d/a.mp", 0},  {"x.mp3.", 1},
        {"...", 0},     {"", 0},      {nullptr, 0},       {"/tmp/v.1/x.wav", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        EXPECT_EQ(GetAudioFileType(c.path, 0), c.type);
    }
    // A long path is judged by its end.
    EXPECT_EQ(GetAudioFileType((std::string(600, 'd') + ".mp3").c_str(), 0), 1);
}

TEST(AudioFileTypeTest, SniffingLooksAtTheFirstTwelveBytes) {
    filetest::ScratchDir dir;
    // Brings the four-byte heads to 20 bytes, past the 12 that sniffing needs.
    const std::string pad(16, '\0');
    // Name and content disagree in several rows: adts.wav is 3 because the bytes win, while
    // riff.wav has no WAVE mark and gets 4 from its name. Heads with zero bytes inside state their
    // length of 12, as a plain literal would be cut at the first zero.
    const struct {
        const char* name;
        std::string head;
        int type;
    } cases[] = {
        {"short.mp3", std::string(11, 'x'), 0},
        {"empty.ogg", "", 0},
        {"box.bin",
         std::string("\0\0\0\x20"
                     "ftypM4A ",
                     12) +
             pad,
         5},
        {"adts.wav", "\xFF\xF1\x50\x80" + pad, 3},
        {"crc.aac", "\xFF\xF9\x50\x80" + pad, 3},
        {"crc.bin", "\xFF\xF9\x50\x80" + pad, 0},
        {"sync.mp3", "\xFF\xFB\x90\x64" + pad, 1},
        {"sync.bin", "\xFF\xFB\x90\x64" + pad, 0},
        {"id3.mp3", "ID3\x04" + pad, 1},
        {"page.mp3", "OggS" + pad, 2},
        {"wave.bin", std::string("RIFF\x24\0\0\0WAVE", 12) + pad, 4},
        {"riff.bin", std::string("RIFF\x24\0\0\0AVI ", 12) + pad, 0},
        {"riff.wav", std::string("RIFF\x24\0\0\0AVI ", 12) + pad, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before the file is sniffed.
        std::ofstream(path, std::ios::binary) << c.head;
        EXPECT_EQ(GetAudioFileType(path.c_str(), 1), c.type);
    }
    // A file that cannot be opened gives -1; its .mp3 name is not consulted.
    EXPECT_EQ(GetAudioFileType((dir / "missing.mp3").c_str(), 1), -1);
    EXPECT_EQ(GetAudioFileType(nullptr, 1), -1);
}

TEST(AudioCoderFactoryTest, MakesTheCoderForEachType) {
    for (int type : {-1, 0, 1, 3, 4, 5, 2}) {
        SCOPED_TRACE(type);
        AudioCoder::CAudioDecoder* d = nullptr;
        EXPECT_EQ(CreateDecoder(type, &d), 0);
        ASSERT_NE(d, nullptr);
        if (type == 2) {
            EXPECT_NE(dynamic_cast<COggFileDecoder*>(d), nullptr);
        } else {
            EXPECT_NE(dynamic_cast<CiOSAudioFileDecoder*>(d), nullptr);
        }
        const auto format = d->GetCurrentAudioFormat();
        EXPECT_EQ(format.sampleRate + format.channels + format.bits, 0);
        EXPECT_EQ(d->GetTotalSamples(), 0);
        DestroyDecoder(d);
    }

    filetest::EngineLog log;
    // Starts as a non-null value that is never dereferenced, so the null check after the first
    // call proves that CreateEncoder wrote to it.
    AudioCoder::CAudioEncoder* e = reinterpret_cast<AudioCoder::CAudioEncoder*>(0x1);
    EXPECT_EQ(CreateEncoder(3, &e), 7);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(CreateEncoder(0, &e), 7);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(CreateEncoder(2, &e), 0);
    EXPECT_NE(dynamic_cast<AudioCoder::COggEncoder*>(e), nullptr);
    DestroyEncoder(e);
    EXPECT_EQ(CreateEncoder(1, &e), 0);
    EXPECT_NE(dynamic_cast<AudioCoder::CMP3Encoder*>(e), nullptr);
    DestroyEncoder(e);
    DestroyEncoder(nullptr);
    DestroyDecoder(nullptr);
    // The refused request for type 3 is counted too, since the line is logged before the type is
    // examined.
    EXPECT_EQ(log.Count("create encoder. type=3"), 1);
    EXPECT_EQ(log.Count("create encoder. type=1"), 1);
}

}  // namespace
}  // namespace TE
