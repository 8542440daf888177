// Feeds arbitrary bytes to the bridge's receive path as incoming room media, with the engine
// initialised on the test double: the first byte picks the reliable-UDP switch and the sequence.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "room/session/fake_zoft_engine_test_util.h"
#include "room/session/multi_media_engine.h"

using namespace korvane::av;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static testing::FakeZoftEngine engine;
    static CMultiMediaEngine* bridge = [] {
        engine.record = false;
        testing::FakeZoftFactory::Install(&engine);
        auto* b = new CMultiMediaEngine("fuzz");
        b->InitAudEngine();
        return b;
    }();
    if (size == 0) return 0;
    bridge->SetUdtSwitch(data[0] & 1);
    std::vector<uint8_t> packet(data + 1, data + size);  // the bridge reads exactly len bytes
    int result = 0;
    bridge->ReceiveNetData(0, data[0], data[0] >> 1, packet.data(), static_cast<uint32_t>(packet.size()),
                           &result, data[0] & 0x80 ? 7 : 0);
    return 0;
}
