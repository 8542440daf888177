// Feeds arbitrary bytes to the AV session's receive path as a room media packet, with an opened
// session whose bridge drives the engine double: the first eight bytes are the sender's id (also
// put on the audio logic's black list when its low byte is 0xB1), the rest the media bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "room/protocol/stream_packet_codec.h"
#include "room/session/avg_session.h"
#include "room/session/fake_zoft_engine_test_util.h"
#include "room/session/multi_media_engine.h"

using namespace korvane::av;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static testing::FakeZoftEngine engine;
    static CAVGSession* session = [] {
        engine.record = false;
        testing::FakeZoftFactory::Install(&engine);
        auto* s = new CAVGSession();
        s->Create(nullptr);
        s->Open();
        IMultiMediaEngine* bridge = nullptr;
        if (s->GetCoreMediaEngine(&bridge)) {
            static_cast<CMultiMediaEngine*>(bridge)->InitAudEngine();
            bridge->Release();
        }
        return s;
    }();
    if (size < 8) return 0;
    uint64_t sender = 0;
    std::memcpy(&sender, data, 8);
    IAVGAudioLogic* audio = nullptr;
    if ((sender & 0xFF) == 0xB1 && session->QueryAudioLogic(&audio)) {
        audio->Blacklist_Add(sender);
        audio->Release();
    }
    CScopePtr<tagStreamPacket> packet = MakeRecord<tagStreamPacket>();
    packet->u64Uin = sender;
    packet->dwSeq = size > 8 ? data[8] : 0;
    packet->data = tag_bi_buf(data + 8, static_cast<int>(size - 8));
    int result = 0;
    session->RoomLogic_OnRecvStream(nullptr, packet.get(), &result, size > 9 ? data[9] : 0);
    return 0;
}
