/*
 * These tests pin down the voice file format by building byte sequences by hand and comparing what
 * the readers make of them. The same bytes go through the in-memory walk, the path version and a
 * JXSilkFile object, because their counting rules differ for damaged input. Further tests write
 * real packets and read them back, following one file position through reads and skips, and check
 * the data form without opening a file.
 */
#include "ptt/jx_silk_file.h"

#include <gtest/gtest.h>

#include "ptt/ptt_test_util.h"
#include "runtime/sdk/log_capture_test_util.h"

namespace vyx::ptt {
namespace {

using testing::Bytes;
using testing::ScratchDir;
using testing::VoiceFile;

Bytes Frame(size_t n, uint8_t fill = 0x55) {
    return Bytes(n, fill);
}

TEST(JXSilkFileTest, DurationsOfATableOfFiles) {
    const Bytes two = VoiceFile({Frame(40), Frame(40)});
    // Without its last byte the second frame is incomplete: the millisecond walk leaves it out and
    // gives 20, while getDuration counts it and gives 0.04.
    Bytes cut = two;
    cut.pop_back();
    Bytes stop = VoiceFile({Frame(40)});
    // FE FF is -2, the highest length that stops the millisecond walk.
    stop.insert(stop.end(), {0xFE, 0xFF});
    stop.insert(stop.end(), {0x02, 0x00, 1, 2});  // never reached
    // FF FF (-1) moves the walk on by one byte: 0x02 0x00 then reads as a 2-byte frame.
    Bytes minusOne = VoiceFile({});
    // The -1 itself counts as a frame. The walk goes from offset 9 to 10, reads FF 02 as 767 and
    // runs past the 15 bytes, which leaves 20 ms. getDuration stops at the -1 and gives 0.
    minusOne.insert(minusOne.end(), {0xFF, 0xFF, 0x02, 0x00, 9, 9});
    Bytes leading = VoiceFile({Frame(40)});
    // The extra byte shifts the header, so offset 9 holds its last character, 0x33, followed by
    // the length byte 0x28. That false length runs past the end: the walk counts nothing,
    // getDuration counts one frame.
    leading.insert(leading.begin(), 2);
    // The walk counts the zero length and the frame behind it, 40 ms; getDuration stops at the
    // zero length.
    Bytes zero = VoiceFile({Frame(0), Frame(10)});
    struct Case {
        const char* name;
        Bytes file;
        int64_t ms;     // the millisecond rule
        float seconds;  // getDuration (after readHeader when the header is good)
        bool header;    // readHeader
    };
    const Case cases[] = {
        {"two frames", two, 40, 0.04f, true},
        {"last byte missing", cut, 20, 0.04f, true},
        {"length FE FF", stop, 20, 0.02f, true},
        {"length FF FF", minusOne, 20, 0.0f, true},
        {"five bytes", Bytes{'#', '!', 'S', 'I', 'L'}, 0, 0.0f, false},
        {"header only", VoiceFile({}), 0, 0.0f, true},
        {"leading index byte", leading, 0, 0.02f, false},  // the walk from 9 reads a length of 0x2833
        {"zero length", zero, 40, 0.0f, true},
        {"misspelt", Bytes{'#', '!', 'S', 'I', 'L', 'K', '_', 'V', '4', 1, 0, 7}, 20, 0.02f, false},
        {"empty", Bytes{}, 0, 0.0f, false},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("f.silk");
        testing::WriteBytes(path, c.file);
        EXPECT_EQ(SilkVoiceDurationMs(c.file), c.ms);
        EXPECT_EQ(SilkVoiceFileDurationMs(path), c.ms);
        // The object closes its handle at the end of each round, before the next case overwrites
        // the same path.
        JXSilkFile file(path, JXSilkFile::kRead);
        ASSERT_TRUE(file.openFile());
        EXPECT_EQ(file.readHeader(), c.header);
        if (c.header) {
            EXPECT_EQ(file.silkSampleRate(), 16000u) << "junk packets give the defaults";
            EXPECT_EQ(file.silkSamplesPerFrame(), 320u);
        }
        // getDuration seeks to offset 9 itself, so it also gives a result after a failed
        // readHeader.
        EXPECT_FLOAT_EQ(file.getDuration(), c.seconds);
    }
}

TEST(JXSilkFileTest, BadFrameLengthIsLoggedWithTheWalkStopped) {
    korvane::av::testing::SdkLogCapture log;
    Bytes file = VoiceFile({Frame(3)});
    file.insert(file.end(), {0x00, 0x80});  // -32768
    EXPECT_EQ(SilkVoiceDurationMs(file), 20);
    // The message shows the length plus 2. The good frame before it still counts.
    EXPECT_EQ(log.Count("[PTTEngine]Error FrameLen = -32766"), 1);
}

TEST(JXSilkFileTest, ReadFrameSkipsEmptyAndCutFrames) {
    ScratchDir dir;
    Bytes bytes = VoiceFile({Bytes{1, 2}, Bytes{}, Bytes{3}});
    // The length claims five bytes but only two follow.
    bytes.insert(bytes.end(), {5, 0, 9, 9});  // a last frame cut short
    testing::WriteBytes(dir.File("f"), bytes);
    JXSilkFile file(dir.File("f"), JXSilkFile::kRead);
    // Nullopt is kept for a file that is not open; the reads below that find nothing return an
    // empty vector.
    EXPECT_FALSE(file.readFrame(1).has_value()) << "nothing open";
    ASSERT_TRUE(file.openFile());
    ASSERT_TRUE(file.readHeader());
    EXPECT_EQ(file.readFrame(0), Bytes{});
    // The second of the two rounds is spent on the empty frame, so the next read starts at the 3.
    EXPECT_EQ(file.readFrame(2), (Bytes{1, 2}));
    // Asking for more frames than remain is no error: the cut frame is dropped and the end stops
    // the loop.
    EXPECT_EQ(file.readFrame(5), (Bytes{3}));
    EXPECT_EQ(file.readFrame(1), Bytes{});
}

TEST(JXSilkFileTest, WrittenFileReadsBackWithTheProbedRateAndSkips) {
    ScratchDir dir;
    const std::string path = dir.File("w.silk");
    const std::vector<Bytes> packets = testing::TonePackets(6, 2);  // 40 ms packets
    ASSERT_EQ(packets.size(), 6u);
    {
        JXSilkFile writer(path, JXSilkFile::kWrite);
        EXPECT_FALSE(writer.writeSilkHeader()) << "not open yet";
        ASSERT_TRUE(writer.openFile());
        EXPECT_TRUE(writer.writeSilkHeader());
        EXPECT_FALSE(writer.writeSilkHeader()) << "only once";
        for (const Bytes& p : packets) EXPECT_TRUE(writer.writeFrame(p));
        // The length 0 stays in the file although the call answers false, and the next checks
        // depend on it.
        EXPECT_FALSE(writer.writeFrame({})) << "an empty frame writes a length 0 and fails";
        EXPECT_TRUE(writer.closeFile());
    }
    // Each of the seven lengths counts as 20 ms here, although the packets hold 40 ms.
    EXPECT_EQ(SilkVoiceFileDurationMs(path), 7 * 20) << "the empty frame counts in the millisecond rule";
    JXSilkFile reader(path, JXSilkFile::kRead);
    ASSERT_TRUE(reader.openFile());
    EXPECT_FALSE(reader.writeSilkHeader()) << "read usage";
    ASSERT_TRUE(reader.readHeader());
    EXPECT_EQ(reader.silkSampleRate(), 16000u);
    // The value comes from the first packet's table of contents, which reports two frames of 20
    // ms.
    EXPECT_EQ(reader.silkDurationPreFrame(), 40u);
    EXPECT_EQ(reader.getSilkModel(), 2u);
    EXPECT_FLOAT_EQ(reader.getDuration(), 0.24f) << "six frames of 40 ms, stopping at the empty one";
    // getDuration has put the position behind the header, so the skip starts at the first packet.
    reader.setFileOffset(0.1f);  // trunc(100 / 40) = 2 frames
    EXPECT_EQ(reader.readFrame(1), packets[2]);
    reader.setFileOffset(-1.0f);
    // A negative offset skips nothing and does not go back, so reading goes on with the fourth
    // packet.
    EXPECT_EQ(reader.readFrame(1), packets[3]);
    reader.setFileOffset(100.0f);  // past the end: the rounds read nothing
    EXPECT_EQ(reader.readFrame(1), Bytes{});
    // A frame duration of 0 must not divide.
    reader.setSilkDurationPreFrame(0);
    reader.setFileOffset(1.0f);
    // The reader is still open; deleteFile closes it before removing the path. The second call
    // finds no file.
    EXPECT_TRUE(reader.deleteFile());
    EXPECT_FALSE(reader.deleteFile());
}

TEST(JXSilkFileTest, DataForm) {
    const Bytes header = {'#', '!', 'S', 'I', 'L', 'K', '_', 'V', '3'};
    // Builds a data-form buffer: the index byte, the 9 header bytes, then tail. An empty tail
    // gives 10 bytes, one below the minimum.
    auto with = [&](uint8_t index, Bytes tail) {
        Bytes out = {index};
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    EXPECT_FALSE(JXSilkFile::isSilkInData(header));
    EXPECT_FALSE(JXSilkFile::isSilkInData(with(2, {}))) << "10 bytes: nothing behind the header";
    EXPECT_FALSE(JXSilkFile::isSilkInData(with(5, {0})));
    // 0x80 is -128 as a signed byte, so it fails the lower limit.
    EXPECT_FALSE(JXSilkFile::isSilkInData(with(0x80, {0})));
    EXPECT_TRUE(JXSilkFile::isSilkInData(with(2, {0})));
    EXPECT_TRUE(JXSilkFile::isSilkInData(with(4, {0})));

    // The file is never opened: building frames needs only the sample rate, and the other
    // functions used here are static or work on settings.
    JXSilkFile file("unused", JXSilkFile::kWrite);
    file.setSilkSampleRate(24000);
    const Bytes payload = {7, 8, 9};
    const std::optional<Bytes> first = file.getSilkDataFromFrame(payload, 1);
    ASSERT_TRUE(first);
    // 24000 is at position 3 of the rate table, which gives the leading byte. The next 3 is the
    // payload length.
    EXPECT_EQ(*first, with(3, {3, 0, 7, 8, 9}));
    // Later frames carry no index byte or header, so they can be appended to the first.
    EXPECT_EQ(*file.getSilkDataFromFrame(payload, 2), (Bytes{3, 0, 7, 8, 9}));
    EXPECT_FALSE(file.getSilkDataFromFrame({}, 1));
    // The largest frame a reader takes back (its length is read signed) and one byte more.
    const std::optional<Bytes> largest = file.getSilkDataFromFrame(Bytes(32767, 1), 2);
    ASSERT_TRUE(largest);
    EXPECT_GT(JXSilkFile::getDurationInData(with(3, *largest)), 0.0f);
    // 32768 would be stored as 00 80 and read back as -32768.
    EXPECT_FALSE(file.getSilkDataFromFrame(Bytes(32768, 1), 2));
    file.setSilkSampleRate(44100);
    EXPECT_EQ(file.getSilkModel(), 0u);

    // Two frames, the second running past the end (it still counts), then a negative length stops.
    EXPECT_FLOAT_EQ(JXSilkFile::getDurationInData(with(2, {1, 0, 5, 9, 0, 1})), 0.04f);
    EXPECT_FLOAT_EQ(JXSilkFile::getDurationInData(with(2, {1, 0, 5, 0xFF, 0xFF, 0})), 0.02f);
    ::testing::internal::CaptureStderr();
    // The header alone has no index byte and is shorter than 11 bytes, so it is refused with a
    // message on stderr.
    EXPECT_FLOAT_EQ(JXSilkFile::getDurationInData(header), 0.0f);
    EXPECT_NE(
        ::testing::internal::GetCapturedStderr().find("PTT_silk, getDurationInData error, not silk file!!!"),
        std::string::npos);
    for (uint32_t rate : {8000u, 12000u, 16000u, 24000u}) EXPECT_TRUE(JXSilkFile::checkSampleRateValid(rate));
    for (uint32_t rate : {0u, 11025u, 32000u, 48000u}) EXPECT_FALSE(JXSilkFile::checkSampleRateValid(rate));
}

}  // namespace
}  // namespace vyx::ptt
