#pragma once
// One packet of the sender's store, and one entry of its loss ledger. Ticks are ms of the transport's
// tick; 0 means "not yet".
#include <cstdint>

#include "room/transport/udt_block_pool.h"
#include "room/transport/udt_interfaces.h"
#include "room/transport/udt_ref_count.h"

struct tagUDTSendPacket : public udtns::VRefCountSafe {
    uint32_t dwSeq = 0;                    // packet sequence given by the host
    uint32_t dwFirstTime = 0;              // first transmission; 0 = not yet sent
    uint32_t dwLastTime = 0;               // latest transmission (first send, resend or second copy)
    udtns::VUDTPtr<IUDTRawData> pRawData;  // the encoded packet, held only while congestion control is on
    uint32_t dwResendCnt = 0;
    uint32_t dwSaveTime = 0;  // when the host stored it
    uint8_t cSubType = 0;     // 1 audio, anything else video
    uint8_t cDoubleSendCnt = 0;
    uint8_t cResent = 0;

    // One is stored for every packet sent: they come from the block pools.
    static void* operator new(size_t size) {
        return size == sizeof(tagUDTSendPacket)
                   ? udtns::BlockPool<sizeof(tagUDTSendPacket), alignof(tagUDTSendPacket)>::Get()
                   : ::operator new(size);
    }
    static void operator delete(void* p, size_t size) noexcept {
        if (size == sizeof(tagUDTSendPacket))
            udtns::BlockPool<sizeof(tagUDTSendPacket), alignof(tagUDTSendPacket)>::Put(p);
        else
            ::operator delete(p);
    }
};

struct tagUDTSendLoss {
    uint32_t dwSeq = 0;
    uint32_t dwSendTime = 0;  // first transmission, 0 while unsent
    uint8_t cAcked = 0;
    uint8_t cDropped = 0;  // removed unsent: lost at once
};

// The media sub type of audio packets.
constexpr uint8_t kUdtSubTypeAudio = 1;
