#pragma once
// Reader and writers of the engine's voice packets (versions 0 to 3). Multi-byte fields are
// big-endian except the sender ids of extension element 0x8002 and the 2-byte length of unknown
// version-3 extension elements (least significant byte first). No function allocates; every read
// is checked against the given length.
#include <cstdint>

namespace TE {

// Engine codec id of each 4-bit packet codec number (number 15 is invalid).
inline constexpr int PACKET_ENC_IN_TYPES[15] = {4098, 4099, 4100, 4101, 4097, 4102, 4103, 4104,
                                                4105, 4106, 4107, 4108, 4112, 4128, 4129};

}  // namespace TE

// Packet kinds (high nibble of byte 0).
inline constexpr uint8_t FMT_KIND_VOICE = 0;
inline constexpr uint8_t FMT_KIND_CMD = 1;
inline constexpr uint8_t FMT_KIND_FEC = 2;
inline constexpr uint8_t FMT_KIND_RR = 3;
inline constexpr uint8_t FMT_KIND_MERGED = 5;
inline constexpr uint8_t FMT_KIND_ARQ_REQ = 13;
inline constexpr uint8_t FMT_KIND_ARQ = 14;

// Command codes of kind-1 packets.
inline constexpr uint32_t FMT_CMD_EOS = 1;
inline constexpr uint32_t FMT_CMD_FRAMES = 2;  // version-1 frame container

// Rate modes (3 bits) and the codec number assumed without a format byte.
inline constexpr uint8_t FMT_MOD_NB = 0;  // 8000 Hz
inline constexpr uint8_t FMT_CODEC_SILK = 5;

// Sample rate of each rate mode (0: invalid mode), Hz.
inline constexpr int MOD_TO_SRATE[8] = {8000, 0, 16000, 0, 24000, 0, 32000, 48000};
// samples = t100ns x NUM / DEN, per rate mode.
inline constexpr int TS_FROM_100N_NUM[8] = {1, 1, 1, 1, 3, 1, 2, 3};
inline constexpr int TS_FROM_100N_DEN[8] = {1250, 1, 625, 1, 1250, 1, 625, 625};

// Extension tags of version 3.
inline constexpr uint16_t FMT_EXT_ENERGY = 0x1001;
inline constexpr uint16_t FMT_EXT_SENDERS = 0x8002;
inline constexpr int FMT_MAX_SENDERS = 6;

// Process-wide count of packets read with an assumed format (used only in log text).
extern int nUnkownFmtPacket;

// Decode record of one packet.
struct zoft_fmt_desc {
    uint8_t flags;         // flags byte; 0x9E for versions 0 and 1
    uint8_t kind;          // packet kind
    uint8_t version;       // 0..3
    uint32_t sid;          // stream id; 0xFFFFFFFF when a version-3 packet has none
    uint32_t ts;           // timestamp in samples at the packet's rate; 0 when absent
    uint8_t head_nibble;   // version 2: low nibble of byte 0
    uint8_t ver_nibble;    // version 2: high nibble of byte 1
    uint8_t channels;      // 1 or 2
    uint8_t mode;          // rate mode 0..7
    uint8_t codec;         // codec number 0..15
    uint8_t duration;      // frame duration in 20 ms units
    uint32_t cmd;          // kind 1: the command code, 0 when unreadable
    uint16_t seq;          // version 3 sequence number; 0xFFFF when absent
    uint16_t energy;       // value of extension element 0x1001
    uint8_t sender_count;  // ids taken from extension element 0x8002
    uint64_t senders[FMT_MAX_SENDERS];
    int32_t status;  // 0 or the decode error, returned again by zoft_fmt_payload
    const uint8_t* packet;
    int32_t packet_len;      // bytes
    const uint8_t* payload;  // next frame (or its length prefix)
    int32_t left;            // bytes from payload to the end of the frame list
    uint8_t prefix;          // frame length prefix: 0 none, 1 or 2 bytes, 4 (version-1 32-bit)
};

// Writer parameters.
struct zoft_fmt_param {
    uint32_t size;  // sizeof(zoft_fmt_param), 80
    uint8_t flags;
    uint8_t kind;
    uint32_t sid;
    uint32_t ts;  // samples
    uint8_t channels;
    uint8_t mode;
    uint8_t codec;
    uint8_t duration;
    uint16_t seq;
    uint8_t energy_present;
    uint16_t energy;
    uint8_t sender_count;
    uint64_t senders[FMT_MAX_SENDERS];
};

// Writer state.
struct zoft_fmt_enc_ctx {
    uint8_t flags;
    uint8_t* start;
    int32_t capacity;  // bytes
    uint8_t* cur;
    int32_t left;      // bytes of room after cur
    int32_t two_byte;  // 2-byte frame lengths on
    int32_t one_byte;  // 1-byte frame lengths on
    int32_t status;    // 0, -1 (a frame or the terminator did not fit) or -5 (an extension did not fit)
};

// Clears the record and parses the head: 0, or -2/-3/-4/-6 (also kept in desc->status). A null
// desc returns -2; a null packet or length 0 returns 0 with the cleared record.
int zoft_fmt_decode(const uint8_t* packet, int len, zoft_fmt_desc* desc);

// Next frame of the payload: 0 with *frame and *len set, 1 when no frame is left, or an error
// (the kept decode status first).
int zoft_fmt_payload(zoft_fmt_desc* desc, const uint8_t** frame, int* len);

// A timestamp in samples at the record's rate mode converted to 100 ns; 0 for a null record.
int64_t zoft_fmt_ts_100n(const zoft_fmt_desc* desc, uint32_t ts);

// Version 2: writes the head into buf (capacity bytes); 0, or -1 for missing arguments.
int zoft_fmt_enc_begin_v2(const zoft_fmt_param* param, uint8_t* buf, int capacity, zoft_fmt_enc_ctx* ctx);
// Appends one frame with its length prefix; 0, or -1 (status -1) when it does not fit.
int zoft_fmt_enc_payload_v2(zoft_fmt_enc_ctx* ctx, const uint8_t* frame, int len);
// Appends the terminator when prefixes are on and reports the packet length (bytes); the status.
int zoft_fmt_enc_end_v2(zoft_fmt_enc_ctx* ctx, int* out_len);

// Version 3: writes the head and the extension block; failures show in ctx->status.
void zoft_fmt_enc_begin_v3(const zoft_fmt_param* param, uint8_t* buf, int capacity, zoft_fmt_enc_ctx* ctx);
int zoft_fmt_enc_payload_v3(zoft_fmt_enc_ctx* ctx, const uint8_t* frame, int len);
int zoft_fmt_enc_end_v3(zoft_fmt_enc_ctx* ctx, int* out_len);
// Largest size in bytes of a version-3 packet with these flags and extensions, frames frames and
// payload_bytes bytes of frames.
int zoft_fmt_enc_size_v3(const zoft_fmt_param* param, int frames, int payload_bytes);
// Writes a complete version-3 end-of-stream packet (kind 1, command 1); the writer status.
int zoft_fmt_enc_eos_v3(const zoft_fmt_param* param, uint8_t* buf, int capacity, int* out_len);
