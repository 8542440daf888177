#pragma once
// tagRoomInfo: the record of one room shared by the room logic, the packet coder and the room
// connection: the room's ids, its signature (the authentication bytes of every frame) and the time of
// the last decoded packet. Read and stamped from the connection's task, the engine's send thread and
// the transport's receive thread, so every field is atomic or locked.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "runtime/bin/bi_buffer.h"
#include "runtime/bin/st_obj.h"

namespace korvane::av {

struct tagRoomInfo : public tag_st_obj {
    // A gap longer than this between two decoded packets raises the decode gap flag (ms).
    static constexpr uint64_t kDecodeGapMs = 30000;

    // The room's numeric id (0 until the enter answer).
    uint32_t GetRoomID() const { return m_dwRoomID.load(); }
    void SetRoomID(uint32_t id) { m_dwRoomID.store(id); }
    // The room's second number, the location (carried as the second room id of every frame).
    uint32_t GetLocation() const { return m_dwLocation.load(); }
    void SetLocation(uint32_t location) { m_dwLocation.store(location); }
    // The upper 32 bits of the extended room id.
    uint32_t GetHighRoomWord() const { return m_dwHighRoomWord.load(); }
    void SetHighRoomWord(uint32_t word) { m_dwHighRoomWord.store(word); }
    // The access type of the enter answer.
    uint8_t GetAccType() const { return m_cAccType.load(); }
    void SetAccType(uint8_t type) { m_cAccType.store(type); }

    // A copy of the room signature (bytes).
    CBIBuffer GetSig() const;
    // Replaces the room signature by len bytes (0 empties it).
    void SetSig(const uint8_t* data, uint32_t len);

    // Stamps the last-decode time with the monotonic clock (ms).
    void UpdateDecodeTick();
    // Stamps the last-decode time with now (monotonic ms); raises the gap flag when a previous stamp
    // exists and now lies more than kDecodeGapMs after it.
    void UpdateDecodeTickAt(uint64_t now);
    // Monotonic ms of the last decoded packet, 0 before the first.
    uint64_t GetLastDecodeTick() const { return m_u64LastDecodeTick.load(); }
    // Whether a long gap between two decoded packets was seen since the last clear.
    bool HasDecodeGap() const { return m_bDecodeGap.load() != 0; }
    void ClearDecodeGap() { m_bDecodeGap.store(0); }

private:
    std::atomic<uint32_t> m_dwRoomID{0};
    std::atomic<uint32_t> m_dwLocation{0};
    std::atomic<uint32_t> m_dwHighRoomWord{0};
    std::atomic<uint8_t> m_cAccType{0};
    std::atomic<uint64_t> m_u64LastDecodeTick{0};
    std::atomic<uint8_t> m_bDecodeGap{0};
    mutable std::mutex m_sigLock;
    CBIBuffer m_bufSig;
};

}  // namespace korvane::av
