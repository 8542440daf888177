/*
 * Reads and writes Ogg Vorbis files through libogg and libvorbis, with all state of a stream in
 * one handle. Decoding pulls bytes through the sync layer into pages, packets and then samples; a
 * separate walk over the page headers learns the length and serial. The file may still be growing
 * while it is read, so code 1 means no more data for now and a later call carries on. Encoding
 * runs the other way: open, set the parameters once, encode, then close, which writes the end of
 * the stream.
 */
#include "engine/file/ogg_coder.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <random>

namespace {

constexpr int kReadBlock = 4096;          // bytes handed to the sync layer per read
constexpr int kWalkInterval = 20;         // decode calls between two page walks
constexpr int kSeekTolerance = 100;       // frames: a seek closer than this to the position is ignored
constexpr int kMaxAnalysisFrames = 2048;  // frames handed to the analysis per piece
constexpr int kPageHeader = 27;           // bytes of an Ogg page header before its lacing table

std::atomic<VYX_ogg_log_func> g_sink{nullptr};

// Composes each message in its own buffer, so that several readers may log at once.
void Log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* fmt, ...) {
    // Read once, so that a change of sink between the check and the call can't matter.
    const VYX_ogg_log_func sink = g_sink.load();
    if (!sink) return;
    char text[2048];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    sink(text);
}

// Reads a little-endian value whatever the machine's byte order: 44 AC 00 00 gives 0xAC44 = 44100.
// The cast keeps a high top byte from being shifted into the sign of an int.
uint32_t Le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

size_t ReadSome(FILE* f, void* dst, size_t n) {
    // The file may have grown since the last read ran into its end.
    std::clearerr(f);
    return std::fread(dst, 1, n, f);
}

// Walks the page headers from the last one read to learn the stream length and serial.
void WalkPages(VYX_ogg_handle* h) {
    // A negative countdown means the last page has been seen, so the length is final.
    if (!h->file || h->walkCountdown < 0) return;
    h->walkCountdown = kWalkInterval;
    const long position = std::ftell(h->file);
    std::fseek(h->file, 0, SEEK_END);
    h->fileSize = static_cast<int32_t>(std::min<long>(std::ftell(h->file), INT32_MAX));
    std::fseek(h->file, 0, SEEK_SET);
    const int32_t before = h->totalSamples;
    // Starts from the last header reached, not from the top. The first seek is relative to the
    // start of the file, the later ones to the end of a lacing table.
    long skip = h->walkOffset;
    for (;;) {
        if (std::fseek(h->file, skip, SEEK_CUR) != 0) break;
        // Kept before the header is read. If the file ends here for now, the next walk tries the
        // same place again.
        h->walkOffset = static_cast<int32_t>(std::ftell(h->file));
        uint8_t head[kPageHeader];
        if (ReadSome(h->file, head, sizeof head) < sizeof head) break;
        if (std::memcmp(head, "OggS", 4) != 0) break;
        // A granule of -1 marks a page on which no packet ends: it says nothing about the length.
        const bool noGranule = Le32(head + 6) == 0xFFFFFFFFu && Le32(head + 10) == 0xFFFFFFFFu;
        const uint32_t granule = Le32(head + 6);
        if (!noGranule && granule != 0) {
            h->totalSamples = static_cast<int32_t>(granule);
            h->serial = static_cast<int32_t>(Le32(head + 14));
        }
        // The end-of-stream flag: nothing follows this page, so walking stops for good.
        if (head[5] & 0x04) {
            h->walkCountdown = -1;
            break;
        }
        uint8_t lacing[255];
        const size_t segments = head[26];
        if (ReadSome(h->file, lacing, segments) < segments) break;
        // The lacing values add up to the size of the page body: 255, 255 and 10 mean 520 bytes to
        // skip.
        skip = 0;
        for (size_t i = 0; i < segments; ++i) skip += lacing[i];
    }
    if (h->totalSamples != before) Log("[oggcoder]total sample:%d->%d", before, h->totalSamples);
    // Decoding reads through the same FILE, so its position has to be put back.
    std::fseek(h->file, position, SEEK_SET);
}

// Takes the next packet into h->op: 0, or 1 / 3 / 4 as the codes say.
int NextPacket(VYX_ogg_handle* h) {
    for (;;) {
        // A positive answer is a packet, 0 asks for another page and a negative one reports a gap
        // in the data.
        const int got = ogg_stream_packetout(&h->os, &h->op);
        if (got > 0) return 0;
        if (got < 0) return 3;
        for (;;) {
            const int page = ogg_sync_pageout(&h->oy, &h->og);
            if (page > 0) break;
            if (page < 0) return 3;
            if (h->endOfStream) return 4;
            char* buffer = ogg_sync_buffer(&h->oy, kReadBlock);
            const size_t n = ReadSome(h->file, buffer, kReadBlock);
            // The states stay as they are, so a later call goes on from here once the file has
            // grown.
            if (n == 0) return 1;
            ogg_sync_wrote(&h->oy, static_cast<long>(n));
        }
        // After a seek pages do not follow on: take each as the one expected.
        h->os.pageno = ogg_page_pageno(&h->og);
        if (ogg_page_eos(&h->og)) h->endOfStream = 1;
        ogg_stream_pagein(&h->os, &h->og);
    }
}

int ReadHeaders(VYX_ogg_handle* h) {
    // headerPackets is 0 before the states exist, then the number of the header expected next, and
    // 4 once all three are in. A call that runs out of data returns 1 and the next resumes at the
    // missing header.
    if (h->headerPackets == 0) {
        ogg_sync_init(&h->oy);
        vorbis_info_init(&h->vi);
        vorbis_comment_init(&h->vc);
        // The stream refuses pages with another serial, so WalkPages has to run before this.
        ogg_stream_init(&h->os, h->serial);
        h->headerPackets = 1;
    } else if (h->headerPackets > 3) {
        // All headers were read but the synthesis couldn't be set up; calling again doesn't repeat
        // the attempt.
        return 3;
    }
    while (h->headerPackets <= 3) {
        const int r = NextPacket(h);
        if (r != 0) return r;
        if (vorbis_synthesis_headerin(&h->vi, &h->vc, &h->op) < 0) {
            Log("[oggcoder]headerin falied.");
            return 3;
        }
        ++h->headerPackets;
    }
    if (vorbis_synthesis_init(&h->vd, &h->vi) != 0) {
        Log("[oggcoder]synthesis_init falied.");
        return 3;
    }
    vorbis_block_init(&h->vd, &h->vb);
    Log("[oggcoder] init decoder succeeded.sr=%d,ch=%d,samples=%d", static_cast<int>(h->vi.rate),
        h->vi.channels, h->totalSamples);
    h->initialised = 1;
    return 0;
}

// The order matters: the block goes before the synthesis state it belongs to, and the info last,
// because the synthesis state still refers to it while being cleared.
void ClearStates(VYX_ogg_handle* h) {
    vorbis_block_clear(&h->vb);
    vorbis_dsp_clear(&h->vd);
    ogg_stream_clear(&h->os);
    ogg_sync_clear(&h->oy);
    vorbis_comment_clear(&h->vc);
    vorbis_info_clear(&h->vi);
}

bool WritePage(VYX_ogg_handle* h) {
    const bool ok =
        std::fwrite(h->og.header, 1, h->og.header_len, h->file) == static_cast<size_t>(h->og.header_len) &&
        std::fwrite(h->og.body, 1, h->og.body_len, h->file) == static_cast<size_t>(h->og.body_len);
    return ok;
}

// Moves every block the analysis has ready through the encoder and writes the pages that fill.
void Drain(VYX_ogg_handle* h) {
    // Each block may yield packets and each packet may fill pages. ogg_stream_pageout holds data
    // back until a page is worth writing, except at the end of the stream, where it gives out the
    // rest.
    while (vorbis_analysis_blockout(&h->vd, &h->vb) == 1) {
        vorbis_analysis(&h->vb, nullptr);
        vorbis_bitrate_addblock(&h->vb);
        while (vorbis_bitrate_flushpacket(&h->vd, &h->op)) {
            ogg_stream_packetin(&h->os, &h->op);
            while (!h->endOfStream && ogg_stream_pageout(&h->os, &h->og)) {
                WritePage(h);
                if (ogg_page_eos(&h->og)) h->endOfStream = 1;
            }
        }
    }
}

}  // namespace

void VYX_ogg_set_log_func(VYX_ogg_log_func sink) {
    g_sink.store(sink);
}

short VYX_ogg_sample_to_pcm16(float x) {
    // NaN would pass through the clamp, and its conversion to short is undefined.
    if (std::isnan(x)) return 0;
    // Rounds to the nearest step and saturates: 0.5 gives 16384, -1.0 gives -32767 and 1.5 gives
    // 32767.
    return static_cast<short>(std::clamp(std::floor(x * 32767.0f + 0.5f), -32768.0f, 32767.0f));
}

int VYX_ogg_set_bits_per_sample(int bits) {
    if (bits == 16) return 0;
    Log("[oggcoder]bits_per_sample must be 16.");
    return 7;
}

int VYX_ogg_dec_open(VYX_ogg_handle** handle, const char* path) {
    if (!handle) return 5;
    auto* h = new VYX_ogg_handle();
    int r = 0;
    h->file = path ? std::fopen(path, "rb") : nullptr;
    if (!h->file) {
        Log("[oggcoder]Cant open file. filename=%s", path ? path : "");
        r = 2;
    } else {
        WalkPages(h);
        r = ReadHeaders(h);
    }
    // Code 1 is no failure: the headers aren't complete yet, and the handle is kept so that a
    // later call can finish them.
    if (r > 1) {
        Log("[oggcoder]open file failed. ret=%d", r);
        VYX_ogg_dec_close(h);
        *handle = nullptr;
        return r;
    }
    *handle = h;
    return r;
}

int VYX_ogg_dec_close(VYX_ogg_handle* h) {
    if (!h) {
        Log("[oggcoder]handle is null");
        return 0;
    }
    if (h->file) std::fclose(h->file);
    ClearStates(h);
    delete h;
    return 0;
}

int VYX_ogg_dec_get_parameter(VYX_ogg_handle* h, int* channels, int* rate) {
    if (!h) {
        Log("[oggcoder]handle is null.");
        return 5;
    }
    if (!h->initialised) {
        const int r = ReadHeaders(h);
        // With code 1 the values are handed over as far as they are known; before the first header
        // both are 0.
        if (r > 1) return r;
    }
    if (channels) *channels = h->vi.channels;
    if (rate) *rate = static_cast<int>(h->vi.rate);
    return 0;
}

int VYX_ogg_dec_get_total_sample(VYX_ogg_handle* h) {
    // The length as of the last page walk, so it can rise while the file grows.
    return h ? h->totalSamples : 0;
}

int VYX_ogg_dec_get_current_sample(VYX_ogg_handle* h) {
    return h ? h->currentSample : 0;
}

int VYX_ogg_dec_seek(VYX_ogg_handle* h, int toSample) {
    if (!h) {
        Log("[oggcoder]handle is null.");
        return 5;
    }
    if (!h->initialised) {
        Log("[oggcoder]handle not inited.");
        return 6;
    }
    Log("[oggcoder]seek. currsample=%d, tosample=%d", h->currentSample, toSample);
    // Targets past the known length or close by leave everything in place. From position 48000, a
    // seek to 48099 is ignored and one to 48100 is carried out.
    if (toSample > h->totalSamples ||
        std::abs(static_cast<long>(toSample) - h->currentSample) < kSeekTolerance) {
        return h->currentSample;
    }
    // Stays set until the new states stand; decoding answers 6 meanwhile.
    h->seeking = 1;
    // Drops samples and page data from before the jump. The info and comments are kept, so the
    // headers needn't be read again.
    vorbis_block_clear(&h->vb);
    vorbis_dsp_clear(&h->vd);
    ogg_stream_clear(&h->os);
    ogg_sync_clear(&h->oy);
    h->currentSample = 0;

    // Find the first page that ends past the target: its data starts at the granule of the one before.
    long pageStart = 0;
    std::fseek(h->file, 0, SEEK_SET);
    // For pages ending at 0, 44000 and 88000 and a target of 50000, the walk stops at the third
    // page with currentSample at 44000. Decoding resumes at page starts only, so the position
    // reached can lie well before the target.
    for (;;) {
        pageStart = std::ftell(h->file);
        uint8_t head[kPageHeader];
        if (ReadSome(h->file, head, sizeof head) < sizeof head || std::memcmp(head, "OggS", 4) != 0) break;
        const bool noGranule = Le32(head + 6) == 0xFFFFFFFFu && Le32(head + 10) == 0xFFFFFFFFu;
        const int64_t granule = Le32(head + 6);
        // The last page is taken whatever its granule, as there is none after it to choose.
        if (head[5] & 0x04) break;
        if (!noGranule) {
            if (granule > toSample) break;
            h->currentSample = static_cast<int32_t>(granule);
        }
        uint8_t lacing[255];
        const size_t segments = head[26];
        if (ReadSome(h->file, lacing, segments) < segments) break;
        long body = 0;
        for (size_t i = 0; i < segments; ++i) body += lacing[i];
        if (std::fseek(h->file, body, SEEK_CUR) != 0) break;
    }
    // Back to the start of the chosen page's header, because the sync layer needs the page whole.
    std::fseek(h->file, pageStart, SEEK_SET);
    ogg_sync_init(&h->oy);
    ogg_stream_init(&h->os, h->serial);
    // Otherwise a seek back after the end was reached would still make NextPacket answer 4.
    h->endOfStream = 0;
    if (vorbis_synthesis_init(&h->vd, &h->vi) != 0) {
        Log("[oggcoder]synthesis_init falied.");
        return 0;
    }
    vorbis_block_init(&h->vd, &h->vb);
    h->seeking = 0;
    Log("[oggcoder]seek. realsample=%d", h->currentSample);
    return h->currentSample;
}

int VYX_ogg_dec_decode(VYX_ogg_handle* h, short* pcm, int* bytes) {
    if (!h) {
        Log("[oggcoder]handle is null");
        if (bytes) *bytes = 0;
        return 5;
    }
    if (!bytes || !pcm) return 5;
    // On entry *bytes is the room in pcm, on return the bytes written. Samples can come with a
    // nonzero code: if 300 stereo frames are left of 960 wanted, *bytes is 1200 and the code is 4.
    const int asked = *bytes;
    *bytes = 0;
    if (!h->initialised) {
        const int r = ReadHeaders(h);
        if (r != 0) return r;
    }
    if (h->seeking) return 6;
    const int channels = h->vi.channels;
    // Whole frames only: 4099 bytes of stereo room hold 1024 frames, and 3 bytes stay unused.
    const int wanted = asked / (channels * 2);
    int produced = 0;
    int code = 0;
    while (produced < wanted) {
        float** planes = nullptr;
        const int ready = vorbis_synthesis_pcmout(&h->vd, &planes);
        if (ready <= 0) {
            code = NextPacket(h);
            if (code != 0) break;
            // A packet the synthesis refuses is skipped. Several packets may be needed before
            // samples appear, since Vorbis blocks overlap and the first one yields none.
            if (vorbis_synthesis(&h->vb, &h->op) == 0) vorbis_synthesis_blockin(&h->vd, &h->vb);
            continue;
        }
        const int take = std::min(ready, wanted - produced);
        for (int c = 0; c < channels; ++c) {
            short* out = pcm + static_cast<size_t>(produced) * channels + c;
            for (int i = 0; i < take; ++i, out += channels) {
                *out = VYX_ogg_sample_to_pcm16(planes[c][i]);
            }
        }
        // Reports only what was copied; the remaining samples wait for the next call.
        vorbis_synthesis_read(&h->vd, take);
        produced += take;
    }
    h->currentSample += produced;
    // Getting past the known length shows that the file has grown since the last walk. The
    // countdown below refreshes the length now and then even before that happens.
    if (h->currentSample > h->totalSamples) WalkPages(h);
    if (h->walkCountdown > 0 && --h->walkCountdown == 0) WalkPages(h);
    *bytes = produced * channels * 2;
    return code;
}

// Only creates the file. The first bytes are written when the parameters are set.
int VYX_ogg_enc_open(VYX_ogg_handle** handle, const char* path) {
    if (!handle) return 5;
    FILE* f = path ? std::fopen(path, "wb") : nullptr;
    if (!f) {
        Log("[oggcoder]Cant open file. filename=%s", path ? path : "");
        return 2;
    }
    auto* h = new VYX_ogg_handle();
    h->file = f;
    *handle = h;
    return 0;
}

int VYX_ogg_enc_set_parameter(VYX_ogg_handle* h, int channels, int rate) {
    if (!h) {
        Log("[oggcoder]handle is null.");
        return 5;
    }
    if (h->initialised) {
        Log("[oggcoder]paramters has been set before.");
        return 6;
    }
    vorbis_info_init(&h->vi);
    if (vorbis_encode_init_vbr(&h->vi, channels, rate, 0.1f) != 0) {
        Log("[oggcoder]encode init failed. ch=%d, sr=%d", channels, rate);
        // The handle stays without parameters, so the caller may try again with others.
        vorbis_info_clear(&h->vi);
        return 3;
    }
    vorbis_comment_init(&h->vc);
    vorbis_comment_add_tag(&h->vc, "ENCODER", "VYX");
    vorbis_analysis_init(&h->vd, &h->vi);
    vorbis_block_init(&h->vd, &h->vb);
    std::random_device random;
    // Chained or multiplexed Ogg streams are told apart by serial, hence a random one; the mask
    // keeps it from being negative.
    ogg_stream_init(&h->os, static_cast<int>(random() & 0x7FFFFFFF));
    ogg_packet header, comment, codebooks;
    // Vorbis wants these three packets first and in this order. Flushing them at once makes the
    // audio start on a page of its own.
    vorbis_analysis_headerout(&h->vd, &h->vc, &header, &comment, &codebooks);
    ogg_stream_packetin(&h->os, &header);
    ogg_stream_packetin(&h->os, &comment);
    ogg_stream_packetin(&h->os, &codebooks);
    while (ogg_stream_flush(&h->os, &h->og)) WritePage(h);
    h->initialised = 1;
    return 0;
}

int VYX_ogg_enc_encode(VYX_ogg_handle* h, const char* data, int bytes) {
    if (!h) {
        Log("[oggcoder]handle is null.");
        return 5;
    }
    if (!h->initialised) {
        Log("[oggcoder]paramters has not been set.");
        return 6;
    }
    if (!data || bytes <= 0) return 0;
    const int channels = h->vi.channels;
    // Bytes that don't fill a whole frame at the end of the call are dropped, not kept for the
    // next one.
    const int frames = bytes / (channels * 2);
    const auto* in = reinterpret_cast<const uint8_t*>(data);
    // The analysis takes the call in pieces it has room for.
    for (int done = 0; done < frames;) {
        // 5000 frames go in as 2048, 2048 and 904.
        const int n = std::min(kMaxAnalysisFrames, frames - done);
        float** buffer = vorbis_analysis_buffer(&h->vd, n);
        for (int i = 0; i < n; ++i) {
            for (int c = 0; c < channels; ++c, in += 2) {
                // Splits the interleaved little-endian samples into one plane per channel, scaled
                // so that -32768 becomes -1.0 and 16384 becomes 0.5.
                buffer[c][i] = static_cast<int16_t>(in[0] | in[1] << 8) / 32768.0f;
            }
        }
        // n is at least 1 here; a count of 0 would tell the analysis that the stream has ended.
        vorbis_analysis_wrote(&h->vd, n);
        Drain(h);
        done += n;
    }
    return 0;
}

int VYX_ogg_enc_close(VYX_ogg_handle* h) {
    if (!h) {
        Log("[oggcoder]handle is null");
        return 5;
    }
    if (h->initialised) {
        // The count of 0 marks the end, so that Drain gets the last blocks and the page with the
        // end-of-stream flag. A handle whose parameters were never set skips this and leaves an
        // empty file.
        vorbis_analysis_wrote(&h->vd, 0);
        Drain(h);
        ogg_stream_clear(&h->os);
        vorbis_block_clear(&h->vb);
        vorbis_dsp_clear(&h->vd);
        vorbis_comment_clear(&h->vc);
        vorbis_info_clear(&h->vi);
    }
    std::fclose(h->file);
    delete h;
    return 0;
}
