/*
 * Decodes voice packets with head versions 0 to 3 and encodes versions 2 and 3. zoft_fmt_decode
 * parses the head into a descriptor, and zoft_fmt_payload then takes one frame per call by moving
 * the descriptor's payload and left. Encoding runs begin, payload for each frame, then end, over
 * one context whose cur and left mark the free space. A failed head or encoding step is kept in
 * status, which later calls report. Head fields are stored high byte first.
 */
#include "engine/packet/zoft_fmt.h"

#include <cstring>

#include "engine/os/zoft_log.h"

// Running number shown in the log: version-3 packets that lack a format byte where one is
// expected, and version-3 commands other than end of stream.
int nUnkownFmtPacket = 0;

namespace {

constexpr uint8_t kV01Flags = 0x9E;
constexpr uint32_t kNoSid = 0xFFFFFFFFu;
constexpr uint16_t kNoSeq = 0xFFFF;
// Bounds the walk over one extension block, whatever its length.
constexpr int kMaxExtElements = 256;

// Byte of the extension-length run that encodes a remainder of 1..15.
constexpr uint8_t padding_option[16] = {0,    0x10, 0x04, 0x14, 0x01, 0x11, 0x05, 0x15,
                                        0x03, 0x13, 0x07, 0x17, 0x0F, 0x1F, 0x3F, 0x7F};
// Default frame duration by codec number and rate mode (1 everywhere).
constexpr uint8_t fmt_def_dur(int /*codec*/, int /*mode*/) {
    return 1;
}

uint16_t Rd16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
uint32_t Rd32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint8_t* Wr16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
    return p + 2;
}
uint8_t* Wr32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
    return p + 4;
}

// Worth of one extension-length byte: bits 0-6 weigh 4, 4, 2, 2, 1, 1, 1.
int ExtLenWorth(uint8_t b) {
    static constexpr int kWeight[7] = {4, 4, 2, 2, 1, 1, 1};
    int sum = 0;
    for (int i = 0; i < 7; ++i)
        if (b & (1u << i)) sum += kWeight[i];
    return sum;
}

int Fail(zoft_fmt_desc* d, int err) {
    d->status = err;
    // With left at 0 no payload byte can be taken from a packet whose head was refused.
    d->left = 0;
    return err;
}

void SetDefaultFormat(zoft_fmt_desc* d) {
    d->channels = 1;
    d->mode = FMT_MOD_NB;
    d->codec = FMT_CODEC_SILK;
}

// Reads the first frame of a command packet (prefix width w) as the command, without moving the
// payload cursor. 0 or -4.
int ReadCommand(zoft_fmt_desc* d) {
    const uint8_t* p = d->payload;
    const int left = d->left;
    // Without a prefix the whole rest of the packet is the command frame.
    int len = left;
    int w = d->prefix;
    if (w == 1) {
        if (left < 1) return Fail(d, -4);
        len = p[0];
    } else if (w == 2) {
        if (left < 2) return Fail(d, -4);
        len = Rd16(p);
    }
    // The command word needs 4 bytes and must lie inside the packet. The cursor stays put on
    // success, so zoft_fmt_payload still delivers this frame as the first one.
    if (len < 4 || len > left - w) {
        d->cmd = 0;
        return Fail(d, -4);
    }
    d->cmd = Rd32(p + w);
    return 0;
}

int DecodeV01(const uint8_t* p, int len, zoft_fmt_desc* d) {
    // Version 0 has a 16-bit stream id, version 1 a 32-bit one; that is the 2 bytes of difference.
    const int hdr = d->version == 0 ? 8 : 10;
    if (len < hdr) return Fail(d, -2);
    d->flags = kV01Flags;
    SetDefaultFormat(d);
    d->duration = 1;
    if (d->version == 0) {
        d->sid = Rd16(p + 2);
        d->ts = Rd32(p + 4);
    } else {
        d->sid = Rd32(p + 2);
        d->ts = Rd32(p + 6);
    }
    d->payload = p + hdr;
    d->left = len - hdr;
    if (d->kind == FMT_KIND_VOICE) return 0;
    if (d->kind != FMT_KIND_CMD) return Fail(d, -2);
    if (len < hdr + 8) return Fail(d, -4);
    const uint32_t body = Rd32(p + hdr);
    // The body length counts the command word, hence the minimum of 4. The check before it makes
    // len - hdr - 4 at least 4, so the cast cannot wrap. A version-1 packet of 30 bytes allows a
    // body of up to 16, of which 12 are left for frames.
    if (body < 4 || body > static_cast<uint32_t>(len - hdr - 4)) return Fail(d, -4);
    d->cmd = Rd32(p + hdr + 4);
    d->payload = p + hdr + 8;
    d->left = static_cast<int>(body) - 4;
    d->prefix = d->version == 1 ? 4 : 0;
    return 0;
}

int DecodeV2(const uint8_t* p, int len, zoft_fmt_desc* d) {
    d->head_nibble = p[0] & 0x0F;
    d->ver_nibble = p[1] >> 4;
    const uint8_t f = p[2];
    d->flags = f;
    d->sid = 0;
    const int tsLen = (f & 0x10) ? ((f & 0x08) ? 4 : 2) : 0;
    // The full head size is worked out from the flags first, so one check covers all the reads
    // below. Flags 0x96 give 3 + 4 + 2 + 1 + 1 = 11 bytes.
    const int need = 3 + ((f & 0x80) ? 4 : 0) + tsLen + ((f & 0x04) ? 1 : 0) + ((f & 0x02) ? 1 : 0);
    if (len < need) return Fail(d, -2);
    if (d->kind != FMT_KIND_VOICE && d->kind != FMT_KIND_CMD) return Fail(d, -2);
    const uint8_t* q = p + 3;
    if (f & 0x80) {
        d->sid = Rd32(q);
        q += 4;
    }
    if (tsLen == 4)
        d->ts = Rd32(q);
    else if (tsLen == 2)
        d->ts = Rd16(q);
    q += tsLen;
    SetDefaultFormat(d);
    if (f & 0x04) {
        const uint8_t fmt = *q++;
        d->channels = (fmt & 0x80) ? 2 : 1;
        d->mode = (fmt >> 4) & 0x07;
        d->codec = fmt & 0x0F;
    }
    if (f & 0x02) {
        d->duration = *q++;
        // A duration of 0 would later divide by zero in the jitter buffer; 5 is the largest
        // packing the coders make.
        if (d->duration < 1 || d->duration > 5) return Fail(d, -3);
    } else {
        d->duration = fmt_def_dur(d->codec, d->mode);
    }
    // Bit 0x20 counts only together with 0x40: it turns 1-byte length prefixes into 2-byte ones.
    d->prefix = (f & 0x40) ? ((f & 0x20) ? 2 : 1) : 0;
    d->payload = q;
    d->left = static_cast<int>(p + len - q);
    if (d->kind == FMT_KIND_CMD) return ReadCommand(d);
    return 0;
}

// Walks the version-3 extension block [q, q + ext); 0 or -6.
int WalkExtensions(const uint8_t* q, int ext, zoft_fmt_desc* d) {
    const uint8_t* end = q + ext;
    // Elements past the limit are ignored without an error; the caller skips the block by its
    // announced size, not by where this walk stops.
    for (int n = 0; n < kMaxExtElements && q != end; ++n) {
        const int left = static_cast<int>(end - q);
        // No element is shorter than 3 bytes, and this check also makes q[2] readable.
        if (left < 3) return -6;
        const uint16_t tag = Rd16(q);
        int valueLen = 0;
        int headLen = 2;
        if (tag == FMT_EXT_ENERGY) {
            valueLen = 2;
        } else if (tag == FMT_EXT_SENDERS || ((tag & 0x8000) && (tag & 0x3000) == 0)) {
            headLen = 3;
            valueLen = q[2];
        } else if (tag & 0x8000) {
            if (left < 4) return -6;
            headLen = 4;
            // This length is stored low byte first, unlike the tag before it.
            valueLen = q[2] | (q[3] << 8);
        } else {
            valueLen = ((tag >> 12) & 3) + 1;
        }
        // Keeps the value inside the block, so the reads below need no checks of their own.
        if (valueLen > left - headLen) return -6;
        const uint8_t* v = q + headLen;
        if (tag == FMT_EXT_ENERGY) {
            d->energy = Rd16(v);
        } else if (tag == FMT_EXT_SENDERS && valueLen >= 1 && valueLen <= 8 * FMT_MAX_SENDERS &&
                   valueLen % 8 == 0) {
            d->sender_count = static_cast<uint8_t>(valueLen / 8);
            for (int i = 0; i < d->sender_count; ++i) {
                uint64_t id = 0;
                // Ids are stored low byte first, so the bytes are taken from the last to the
                // first.
                for (int b = 7; b >= 0; --b) id = (id << 8) | v[8 * i + b];
                d->senders[i] = id;
            }
        }
        q = v + valueLen;
    }
    return 0;
}

// The parts follow each other as 3 fixed bytes, the run of extension-length bytes, the optional
// fields, the extension block and the payload. The order of the reads below must match this.
int DecodeV3(const uint8_t* p, int len, zoft_fmt_desc* d) {
    const uint8_t f = p[2];
    d->flags = f;
    const int fixed = ((f & 0x20) ? 1 : 0) + ((f & 0x10) ? 1 : 0) + ((f & 0x04) ? 2 : 0) +
                      ((f & 0x02) ? 4 : 0) + ((f & 0x01) ? 4 : 0);
    if (len < 3 + fixed) return Fail(d, -2);
    const uint8_t* q = p + 3;
    const uint8_t* end = p + len;
    int ext = 0;
    if (f & 0x80) {
        // Each length byte adds up to 15, and its top bit says that another one follows. The end
        // is tested before each read because the length of the run is not known beforehand.
        for (;;) {
            if (q == end) return Fail(d, -2);
            const uint8_t b = *q++;
            ext += ExtLenWorth(b);
            if (!(b & 0x80)) break;
        }
    }
    // Covers the optional fields and the extension block together, so the reads up to the payload
    // stay inside the packet.
    if (end - q < fixed + ext) return Fail(d, -2);
    d->duration = 0;
    if (f & 0x20) {
        d->duration = *q++;
        if (d->duration < 1 || d->duration > 5) return Fail(d, -3);
    }
    SetDefaultFormat(d);
    if (f & 0x10) {
        const uint8_t fmt = *q++;
        d->channels = (fmt & 0x80) ? 2 : 1;
        d->mode = (fmt >> 4) & 0x07;
        d->codec = fmt & 0x0F;
        // A mode without a sample rate cannot be played, so the packet is refused here.
        if (MOD_TO_SRATE[d->mode] == 0 || d->codec == 15) return Fail(d, -2);
    } else if (d->kind != FMT_KIND_CMD && d->kind != FMT_KIND_FEC && d->kind != FMT_KIND_MERGED) {
        ++nUnkownFmtPacket;
        ZoftLogPrintf(2, __FILE__, __LINE__,
                      "[Error]Unkown Fmt,we force set it to FMT_CODEC_SILK FMT_MOD_NB(8000,1),%d\n",
                      nUnkownFmtPacket);
    }
    // Must come after the format byte, since the default is looked up by codec and mode.
    if (!(f & 0x20)) d->duration = fmt_def_dur(d->codec, d->mode);
    d->seq = kNoSeq;
    if (f & 0x04) {
        d->seq = Rd16(q);
        q += 2;
    }
    if (f & 0x02) {
        d->ts = Rd32(q);
        q += 4;
    }
    // A packet without a stream id is marked with all bits set, while version 2 uses 0.
    d->sid = kNoSid;
    if (f & 0x01) {
        d->sid = Rd32(q);
        q += 4;
    }
    if (ext > 0 && WalkExtensions(q, ext, d) != 0) return Fail(d, -6);
    q += ext;
    // Bit 0x08 wins over 0x40, so with both set the prefixes have 2 bytes.
    d->prefix = (f & 0x08) ? 2 : ((f & 0x40) ? 1 : 0);
    d->payload = q;
    d->left = static_cast<int>(end - q);
    switch (d->kind) {
        case FMT_KIND_CMD: {
            const int rc = ReadCommand(d);
            if (rc != 0) return rc;
            if (d->cmd == FMT_CMD_EOS) {
                ZoftLogPrintf(2, __FILE__, __LINE__, "Reveive EOS\n");
            } else {
                // Other commands are counted and logged, but the packet is still accepted.
                ++nUnkownFmtPacket;
                ZoftLogPrintf(2, __FILE__, __LINE__,
                              "[Error]Unkown Fmt(CMD but Not Eos),we force set it to FMT_CODEC_SILK "
                              "FMT_MOD_NB(8000,1),%d\n",
                              nUnkownFmtPacket);
            }
            return 0;
        }
        case FMT_KIND_VOICE:
        case FMT_KIND_FEC:
        case FMT_KIND_RR:
        case 4:
        case FMT_KIND_MERGED:
        case FMT_KIND_ARQ_REQ:
        case FMT_KIND_ARQ:
            return 0;
        default:
            // An unknown kind is refused only after the head has been parsed, so an error in the
            // head is reported first.
            return Fail(d, -2);
    }
}

// One frame of a list with 1- or 2-byte prefixes, or the whole rest without prefixes.
int NextPrefixedFrame(zoft_fmt_desc* d, const uint8_t** frame, int* len) {
    if (d->left <= 0) {
        d->left = 0;
        return 1;
    }
    const int w = d->prefix;
    if (w == 0) {
        *frame = d->payload;
        *len = d->left;
        // Using up the rest makes the next call return 1.
        d->payload += d->left;
        d->left = 0;
        return 0;
    }
    if (d->left < w) {
        d->left = 0;
        return -2;
    }
    const int n = (w == 2) ? Rd16(d->payload) : d->payload[0];
    // A zero length is the end mark that EncEnd writes; bytes behind it are not read.
    if (n == 0) {
        d->left = 0;
        return 1;
    }
    if (n > d->left - w) {
        d->left = 0;
        return -2;
    }
    *frame = d->payload + w;
    *len = n;
    d->payload += w + n;
    // With 1-byte prefixes and 5 bytes left, a frame of 2 bytes uses 3 and leaves 2.
    d->left -= w + n;
    return 0;
}

int NextV1ContainerFrame(zoft_fmt_desc* d, const uint8_t** frame, int* len) {
    if (d->left <= 0) {
        d->left = 0;
        return 1;
    }
    if (d->left < 4) {
        d->left = 0;
        // Kept in status, so later calls return the error again and not the end of the list.
        d->status = -4;
        return -4;
    }
    const uint32_t n = Rd32(d->payload);
    // A set top bit also ends the list, which keeps the later cast to int from turning negative.
    if (n == 0 || (n & 0x80000000u)) {
        d->left = 0;
        return 1;
    }
    if (n > static_cast<uint32_t>(d->left - 4)) {
        d->left = 0;
        d->status = -4;
        return -4;
    }
    *frame = d->payload + 4;
    *len = static_cast<int>(n);
    d->payload += 4 + n;
    d->left -= 4 + static_cast<int>(n);
    return 0;
}

int PrefixWidth(const zoft_fmt_enc_ctx* ctx) {
    return ctx->two_byte ? 2 : (ctx->one_byte ? 1 : 0);
}

// Appends one frame behind its length prefix. A refused frame writes nothing and sets status,
// which EncEnd returns later. With prefixes, an empty frame writes a zero length, which a reader
// takes for the end of the list.
int EncPayload(zoft_fmt_enc_ctx* ctx, const uint8_t* frame, int len) {
    if (ctx == nullptr) return -1;
    const int w = PrefixWidth(ctx);
    const int maxLen = w == 1 ? 0xFF : 0xFFFF;
    if (len < 0 || (len > 0 && frame == nullptr) || (w > 0 && len > maxLen) || ctx->cur == nullptr ||
        len > ctx->left - w) {
        ctx->status = -1;
        return -1;
    }
    if (w == 2)
        ctx->cur = Wr16(ctx->cur, static_cast<uint16_t>(len));
    else if (w == 1)
        *ctx->cur++ = static_cast<uint8_t>(len);
    if (len > 0) std::memcpy(ctx->cur, frame, static_cast<size_t>(len));
    ctx->cur += len;
    ctx->left -= w + len;
    return 0;
}

int EncEnd(zoft_fmt_enc_ctx* ctx, int* out_len) {
    if (ctx == nullptr) return -1;
    const int w = PrefixWidth(ctx);
    // Only a list with prefixes gets an end mark; without them the single frame reaches to the end
    // of the packet.
    if (w > 0) {
        if (ctx->cur == nullptr || ctx->left < w) {
            ctx->status = -1;
        } else {
            std::memset(ctx->cur, 0, static_cast<size_t>(w));
            ctx->cur += w;
            ctx->left -= w;
        }
    }
    // A head that could not be written leaves no packet: report 0 bytes, not the whole buffer.
    if (out_len != nullptr) *out_len = ctx->cur == nullptr ? 0 : ctx->capacity - ctx->left;
    // Returns the error kept from the earlier steps, so a caller can check once, at the end.
    return ctx->status;
}

void InitCtx(zoft_fmt_enc_ctx* ctx, uint8_t flags, uint8_t* buf, int capacity) {
    *ctx = zoft_fmt_enc_ctx{};
    ctx->flags = flags;
    ctx->start = buf;
    ctx->capacity = capacity;
    ctx->cur = buf;
    ctx->left = capacity;
}

// Extension bytes E of a version-3 head.
int ExtBytes(const zoft_fmt_param* param) {
    const int senders = param->sender_count > FMT_MAX_SENDERS ? FMT_MAX_SENDERS : param->sender_count;
    // Energy takes 2 tag and 2 value bytes; the sender list takes 2 tag bytes, 1 length byte and 8
    // per id. Energy with two senders makes 4 + 19 = 23.
    return (param->energy_present ? 4 : 0) + (senders > 0 ? 3 + 8 * senders : 0);
}

int V3FixedBytes(uint8_t f) {
    return 3 + ((f & 0x20) ? 1 : 0) + ((f & 0x10) ? 1 : 0) + ((f & 0x04) ? 2 : 0) + ((f & 0x02) ? 4 : 0) +
           ((f & 0x01) ? 4 : 0);
}

uint8_t FormatByte(const zoft_fmt_param* param) {
    // Packs what the decoders unpack: codec 1, mode 2 and two channels give 0xA1.
    return static_cast<uint8_t>((param->codec & 0x0F) | ((param->mode << 4) & 0x70) |
                                (param->channels > 1 ? 0x80 : 0));
}

}  // namespace

int zoft_fmt_decode(const uint8_t* packet, int len, zoft_fmt_desc* desc) {
    if (desc == nullptr) return -2;
    *desc = zoft_fmt_desc{};
    desc->channels = 1;
    desc->duration = 1;
    desc->seq = kNoSeq;
    desc->packet = packet;
    desc->packet_len = len;
    // A missing or empty packet is not an error: the descriptor keeps its defaults.
    if (packet == nullptr || len == 0) return 0;
    if (len < 3) return Fail(desc, -2);
    desc->kind = packet[0] >> 4;
    desc->version = packet[1] & 0x0F;
    switch (desc->version) {
        case 0:
        case 1:
            return DecodeV01(packet, len, desc);
        case 2:
            return DecodeV2(packet, len, desc);
        case 3:
            return DecodeV3(packet, len, desc);
        default:
            return Fail(desc, -3);
    }
}

int zoft_fmt_payload(zoft_fmt_desc* desc, const uint8_t** frame, int* len) {
    if (desc == nullptr || frame == nullptr || len == nullptr) return -3;
    // Checked first, so a packet that failed to decode never delivers a frame.
    if (desc->status != 0) return desc->status;
    switch (desc->version) {
        case 0:
            if (desc->kind == FMT_KIND_CMD) return -1;
            return NextPrefixedFrame(desc, frame, len);
        case 1:
            if (desc->kind == FMT_KIND_VOICE) return NextPrefixedFrame(desc, frame, len);
            if (desc->kind == FMT_KIND_CMD || desc->cmd == FMT_CMD_FRAMES)
                return NextV1ContainerFrame(desc, frame, len);
            return -1;
        case 2:
        case 3:
            return NextPrefixedFrame(desc, frame, len);
        default:
            return -3;
    }
}

int64_t zoft_fmt_ts_100n(const zoft_fmt_desc* desc, uint32_t ts) {
    if (desc == nullptr) return 0;
    // The mask keeps the index inside 0 to 7 for both tables.
    const int mode = desc->mode & 7;
    // Widened to 64 bits before the multiplication, which could overflow 32 bits.
    return static_cast<int64_t>(ts) * TS_FROM_100N_DEN[mode] / TS_FROM_100N_NUM[mode];
}

int zoft_fmt_enc_begin_v2(const zoft_fmt_param* param, uint8_t* buf, int capacity, zoft_fmt_enc_ctx* ctx) {
    if (param == nullptr || ctx == nullptr) return -1;
    const uint8_t f = param->flags;
    InitCtx(ctx, f, buf, capacity);
    const int tsLen = (f & 0x10) ? ((f & 0x08) ? 4 : 2) : 0;
    const int head = 3 + ((f & 0x80) ? 4 : 0) + tsLen + ((f & 0x04) ? 1 : 0) + ((f & 0x02) ? 1 : 0);
    if (buf == nullptr || capacity < head) {
        // A null cur makes each later payload call fail and lets EncEnd report 0 bytes.
        ctx->status = -1;
        ctx->cur = nullptr;
        ctx->left = 0;
        return -1;
    }
    uint8_t* q = buf;
    *q++ = static_cast<uint8_t>(param->kind << 4);
    *q++ = 2;
    *q++ = f;
    if (f & 0x80) q = Wr32(q, param->sid);
    if (tsLen == 4)
        q = Wr32(q, param->ts);
    else if (tsLen == 2)
        q = Wr16(q, static_cast<uint16_t>(param->ts));
    if (f & 0x04) *q++ = FormatByte(param);
    if (f & 0x02) *q++ = param->duration;
    ctx->one_byte = (f & 0x40) && !(f & 0x20);
    ctx->two_byte = (f & 0x40) && (f & 0x20);
    ctx->cur = q;
    ctx->left = capacity - head;
    return 0;
}

int zoft_fmt_enc_payload_v2(zoft_fmt_enc_ctx* ctx, const uint8_t* frame, int len) {
    return EncPayload(ctx, frame, len);
}

int zoft_fmt_enc_end_v2(zoft_fmt_enc_ctx* ctx, int* out_len) {
    return EncEnd(ctx, out_len);
}

// Returns nothing: a failure is left in status and comes out of zoft_fmt_enc_end_v3.
void zoft_fmt_enc_begin_v3(const zoft_fmt_param* param, uint8_t* buf, int capacity, zoft_fmt_enc_ctx* ctx) {
    if (ctx == nullptr) return;
    if (param == nullptr) {
        InitCtx(ctx, 0, buf, capacity);
        ctx->status = -1;
        return;
    }
    uint8_t f = param->flags;
    const int ext = (f & 0x80) ? ExtBytes(param) : 0;
    // With nothing to put in the block its flag is cleared, or a reader would look for length
    // bytes that are not there.
    if (ext == 0) f &= 0x7F;
    InitCtx(ctx, f, buf, capacity);
    // Rounds up to 15 per byte: 23 extension bytes need 2 length bytes, and 0 need none.
    const int extLenBytes = (ext + 14) / 15;
    const int head = V3FixedBytes(f) + extLenBytes;
    if (buf == nullptr || capacity < head) {
        ctx->status = -1;
        ctx->cur = nullptr;
        ctx->left = 0;
        return;
    }
    uint8_t* q = buf;
    *q++ = static_cast<uint8_t>(param->kind << 4);
    *q++ = 3;
    *q++ = f;
    // Each byte but the last is worth 15 and has the continue bit set. The last one covers the
    // remainder, which is 8 for 23 and 15 for 30, so the table index stays within 1 to 15.
    for (int i = 0; i < extLenBytes; ++i)
        *q++ = (i + 1 < extLenBytes) ? 0xFF : padding_option[ext - 15 * (extLenBytes - 1)];
    if (f & 0x20) *q++ = param->duration;
    if (f & 0x10) *q++ = FormatByte(param);
    if (f & 0x04) q = Wr16(q, param->seq);
    if (f & 0x02) q = Wr32(q, param->ts);
    if (f & 0x01) q = Wr32(q, param->sid);
    ctx->two_byte = (f & 0x08) ? 1 : 0;
    ctx->one_byte = (!(f & 0x08) && (f & 0x40)) ? 1 : 0;
    ctx->cur = q;
    ctx->left = capacity - head;
    if (ext == 0) return;
    if (param->energy_present) {
        if (ctx->left < 4) {
            // The length bytes already written count this element, so a packet that ends with a
            // non-zero status must not be sent.
            ctx->status = -5;
        } else {
            ctx->cur = Wr16(Wr16(ctx->cur, FMT_EXT_ENERGY), param->energy);
            ctx->left -= 4;
        }
    }
    const int senders = param->sender_count > FMT_MAX_SENDERS ? FMT_MAX_SENDERS : param->sender_count;
    if (senders > 0) {
        const int need = 3 + 8 * senders;
        if (ctx->left < need) {
            ctx->status = -5;
        } else {
            uint8_t* s = Wr16(ctx->cur, FMT_EXT_SENDERS);
            *s++ = static_cast<uint8_t>(8 * senders);
            for (int i = 0; i < senders; ++i)
                for (int b = 0; b < 8; ++b) *s++ = static_cast<uint8_t>(param->senders[i] >> (8 * b));
            ctx->cur = s;
            ctx->left -= need;
        }
    }
}

int zoft_fmt_enc_payload_v3(zoft_fmt_enc_ctx* ctx, const uint8_t* frame, int len) {
    return EncPayload(ctx, frame, len);
}

int zoft_fmt_enc_end_v3(zoft_fmt_enc_ctx* ctx, int* out_len) {
    return EncEnd(ctx, out_len);
}

int zoft_fmt_enc_size_v3(const zoft_fmt_param* param, int frames, int payload_bytes) {
    if (param == nullptr) return 0;
    const uint8_t f = param->flags;
    int head = V3FixedBytes(f);
    if (f & 0x80) {
        const int ext = ExtBytes(param);
        // With no extension data this adds 0, which matches the flag being cleared in
        // zoft_fmt_enc_begin_v3.
        head += ext + (ext + 14) / 15;
    }
    const int w = (f & 0x08) ? 2 : ((f & 0x40) ? 1 : 0);
    // A single frame needs its own prefix and the end mark, hence twice the width.
    if (frames <= 1) return head + payload_bytes + 2 * w;
    // One prefix for each frame and one for the end mark: 3 frames of 60 bytes in total with
    // 2-byte prefixes need 68 after the head. Without prefixes it still counts 2 each, so the
    // result is an upper bound.
    return head + payload_bytes + (w != 0 ? w : 2) * (frames + 1);
}

int zoft_fmt_enc_eos_v3(const zoft_fmt_param* param, uint8_t* buf, int capacity, int* out_len) {
    if (param == nullptr) return -1;
    // Works on a copy, so the caller's kind stays as it was while flags, time stamp and stream id
    // carry over.
    zoft_fmt_param eos = *param;
    eos.kind = FMT_KIND_CMD;
    static constexpr uint8_t kEosCmd[4] = {0, 0, 0, 1};
    zoft_fmt_enc_ctx ctx;
    zoft_fmt_enc_begin_v3(&eos, buf, capacity, &ctx);
    // The result can be ignored because a failure stays in the context and is returned by the next
    // call.
    zoft_fmt_enc_payload_v3(&ctx, kEosCmd, 4);
    return zoft_fmt_enc_end_v3(&ctx, out_len);
}
