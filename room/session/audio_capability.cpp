/*
 * Decodes the audio capability blob in one forward pass and logs what it finds. The begin mark and
 * the version are checked first, because the version fixes the entry size for the loop that
 * follows. Entries are appended to the caller's limit as they are read, and the end mark is
 * checked last, so a false result can leave entries behind in limit.
 */
#include "room/session/audio_capability.h"

#include "runtime/sdk/log_writer.h"

namespace korvane::av {
namespace {

constexpr const char* kTag = LogWriter::kTag;

uint32_t ReadU16(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
}
uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// One entry of entrySize bytes (10 or 12) at p.
TAudioCodecLimit ReadEntry(const uint8_t* p, uint32_t entrySize) {
    TAudioCodecLimit e;
    e.codecType = ReadU16(p);
    // Rates are stored in units of 10 bit/s, so 2400 stands for 24000 bit/s.
    e.minRate = ReadU16(p + 2) * 10;
    e.maxRate = ReadU16(p + 4) * 10;
    uint32_t typical = ReadU16(p + 6) * 10;
    // Raised to the minimum first and lowered to the maximum second, so the maximum wins if the
    // two are reversed.
    if (typical < e.minRate) typical = e.minRate;
    if (typical > e.maxRate) typical = e.maxRate;
    e.typicalRate = typical;
    // One bit per capability, highest bit first: 0xA0 sets dtx and codecFec. Byte 8 of the entry
    // isn't read.
    const uint8_t flags = p[9];
    e.dtx = flags >> 7 & 1;
    e.rs = flags >> 6 & 1;
    e.codecFec = flags >> 5 & 1;
    e.fecMerge = flags >> 4 & 1;
    e.energyReport = flags >> 3 & 1;
    e.flagBit2 = flags >> 2 & 1;
    e.bandWidth = flags >> 1 & 1;
    e.complexity = flags & 1;
    if (entrySize == 12) {
        const uint8_t flags2 = p[11];
        e.fecDouble = flags2 >> 7 & 1;
        e.bandWidthV2 = flags2 >> 6 & 1;
        e.autoRequest = flags2 >> 5 & 1;
    }
    return e;
}

}  // namespace

bool AudioCapabilityDec(const uint8_t* blob, int length, TAudioLimit* limit) {
    if (blob == nullptr || length < 1 || limit == nullptr) {
        VYX_LOGE(kTag, "param err");
        VYX_LOGE(kTag, "AV_ASSERT_NO_MESSAGE Failed %s(%d)", __FILE__, __LINE__);
        return false;
    }
    const auto size = static_cast<uint32_t>(length);
    // The size test comes first so that the mark is not read from a blob shorter than 4 bytes.
    if (size < 4 || ReadU32(blob) != kAudioCapBeginMark) {
        VYX_LOGE(kTag, " unse_cap_magicword_begin err: %u ", size < 4 ? 0u : ReadU32(blob));
        return false;
    }
    if (size < 6) {
        VYX_LOGE(kTag, " ucCap_ver unKnow version : %u ", 0u);
        return false;
    }
    const uint32_t version = ReadU16(blob + 4);
    uint32_t entrySize = 0;
    if (version == 2) {
        entrySize = 12;
    } else if (version == 1) {
        entrySize = 10;
    } else {
        VYX_LOGE(kTag, " ucCap_ver unKnow version : %u ", version);
        return false;
    }
    uint32_t pos = 6;
    // An entry is read only when it and the end mark after it lie inside the blob.
    while (size >= 11 && size - pos >= entrySize + 4) {
        const TAudioCodecLimit e = ReadEntry(blob + pos, entrySize);
        pos += entrySize;
        VYX_LOGI(kTag,
                 "AUDIO LIMITED ****nLen:%u ucCap_ver:%d, cCodecType:%u nMaxRate:%u nMinRate:%u "
                 "nTypicalRate:%u ucCodec_FEC_cap:%u ucComplexity:%u ucDTX_Cap:%u ucRS_Cap:%u "
                 "ucFEC_Merge_cap:%u ucEnergy_Report_cap:%u ucBand_Width_cap:%u ucFEC_Double_cap:%u "
                 "ucBand_Width_V2_cap:%u ucAutoRequest_cap:%u",
                 size, static_cast<int>(version), e.codecType, e.maxRate, e.minRate, e.typicalRate,
                 e.codecFec, e.complexity, e.dtx, e.rs, e.fecMerge, e.energyReport, e.bandWidth, e.fecDouble,
                 e.bandWidthV2, e.autoRequest);
        // pos has already moved on, so skipping a surplus entry still leads to the end mark. The
        // negative test protects the index, as count comes from the caller.
        if (limit->count < 0 || limit->count >= TAudioLimit::kMaxEntries) {
            VYX_LOGE(kTag, "codec cap num is not enough");
            continue;
        }
        limit->entries[limit->count++] = e;
    }
    if (size - pos < 4 || ReadU32(blob + pos) != kAudioCapEndMark) {
        VYX_LOGE(kTag, "unse_cap_magicword_end : %u ", size - pos < 4 ? 0u : ReadU32(blob + pos));
        return false;
    }
    // Set only on success; after a failure the version keeps the value the caller put there.
    limit->version = version;
    return true;
}

}  // namespace korvane::av
