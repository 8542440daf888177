// The transport's sender and receiver under network input: arbitrary packets (senders, stream
// types, sequences, stamps and head facts), acknowledgements, parameters, clear requests, sync
// offsets and time steps, in arbitrary order. Whatever arrives, the receiver stays within its caps.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "room/transport/avg_udt_recv.h"
#include "room/transport/avg_udt_send.h"
#include "room/transport/udt_test_host.h"

namespace {

using namespace udt_test;

template <class T>
T Pick(FuzzedDataProvider& input) {
    return input.ConsumeIntegral<T>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Values drawn once the bytes run out come back as zero or the lower bound of their range, so
    // a step that starts on the last byte still runs to its end.
    FuzzedDataProvider input(data, size);
    ManualTick tick;
    TickScope scope(&tick);
    // The hosts are declared before recv and send, which hold pointers to them; locals are
    // destroyed in reverse order, so the hosts outlive both.
    FakeRecvHost recvHost;
    FakeSendHost sendHost;
    CAVGUdtRecv recv(&recvHost);
    CAVGUdtSend send(&sendHost);
    recv.StartManual();
    send.Start();
    int steps = 0;
    // The counter rises before the comparison, so at most 3999 steps run however long the input
    // is.
    while (input.remaining_bytes() > 0 && ++steps < 4000) {
        switch (input.ConsumeIntegralInRange<int>(0, 9)) {
            case 0: {
                tagUdtPacketHeadInfo head;
                const uint8_t sender = input.ConsumeIntegralInRange<uint8_t>(0, 80);
                const uint8_t subType = input.ConsumeIntegralInRange<uint8_t>(0, 8);
                head.cMediaType = subType == kUdtSubAudio ? 1 : 2;
                head.cFrameType = input.ConsumeIntegralInRange<uint8_t>(0, 2);
                head.cPkgIdx = Pick<uint8_t>(input);
                head.cPkgCount = Pick<uint8_t>(input);
                head.cFecCount = Pick<uint8_t>(input);
                head.cFrameIdx = Pick<uint8_t>(input);
                // The sender number is reused here, so every packet of one sender carries the same
                // cGopIdx.
                head.cGopIdx = sender;
                head.dwDataTimeStamp = Pick<uint32_t>(input);
                const uint32_t seq = Pick<uint16_t>(input);
                // About half the calls pass no packet object, so the receiver also meets a
                // sequence and head facts with nothing behind them.
                auto* packet = input.ConsumeBool() ? new TestRecvData(seq, head) : nullptr;
                recv.UDTReceiveNetData(seq, sender, Pick<uint32_t>(input), Pick<uint16_t>(input), subType,
                                       packet, Pick<uint16_t>(input));
                if (packet) packet->Release();
                break;
            }
            case 1:
                // Time moves before the round so that the round sees the new tick; a step of 0
                // runs it again at the same time.
                tick.now += input.ConsumeIntegralInRange<uint32_t>(0, 3000);
                recv.RunRound();
                break;
            case 2:
                // Half the draws force 3, which a plain byte would hit only once in 256.
                recv.SetRoomState(input.ConsumeBool() ? 3 : Pick<uint8_t>(input));
                break;
            case 3:
                recv.ClearRecvChn(input.ConsumeIntegralInRange<uint8_t>(0, 80), Pick<uint8_t>(input));
                break;
            case 4: {
                tagUDTRecvParams p;
                // ConsumeBytes returns fewer bytes when the input runs short. Only those are
                // copied, so the tail of p stays as constructed, while the copied part can give
                // fields values no caller would choose.
                const auto bytes = input.ConsumeBytes<uint8_t>(sizeof(p));
                std::copy(bytes.begin(), bytes.end(), reinterpret_cast<uint8_t*>(&p));
                recv.UDTSetRecvParams(p);
                recv.UDTSetRecvRTT(Pick<uint16_t>(input));
                break;
            }
            case 5:
                recv.SetSyncDiff(Pick<uint8_t>(input), Pick<int16_t>(input), Pick<int16_t>(input),
                                 Pick<int16_t>(input));
                if (input.ConsumeBool()) recv.DisableSyncTemp(Pick<uint8_t>(input));
                break;
            case 6: {
                auto* raw =
                    new TestRawData(PacketBytes(Pick<uint16_t>(input), input.ConsumeIntegralInRange(0, 300)));
                send.UDTSaveRawData(raw, raw->GetSize(), Pick<uint16_t>(input), Pick<uint8_t>(input));
                raw->Release();
                break;
            }
            case 7: {
                // The list may be empty; data() may then be null, with a count of 0.
                std::vector<uint32_t> acks(input.ConsumeIntegralInRange<size_t>(0, 40));
                for (uint32_t& ack : acks) ack = Pick<uint16_t>(input);
                send.UDTRecvACK(acks.data(), static_cast<uint16_t>(acks.size()));
                break;
            }
            case 8:
                tick.now += input.ConsumeIntegralInRange<uint32_t>(0, 500);
                send.UDTOnTimer(input.PickValueInArray({1001u, 1003u, 1004u}));
                // Emptied after each timer step so that what the host has gathered does not pile
                // up over thousands of steps.
                sendHost.sent.clear();
                break;
            case 9: {
                tagUDTSendParams p;
                const auto bytes = input.ConsumeBytes<uint8_t>(sizeof(p));
                std::copy(bytes.begin(), bytes.end(), reinterpret_cast<uint8_t*>(&p));
                send.UDTSetSendParams(p);
                break;
            }
        }
        // Checked after every step, whichever case ran, so an abort points at the step that broke
        // the cap.
        if (recv.GetChannelCount() > CAVGUdtRecv::kMaxChannels) std::abort();
    }
    // The array has exactly as many slots as the limit passed in, so a larger returned count would
    // not match the records it can hold.
    tagRecvChnStatInfo records[CAVGUdtRecv::kMaxChannels];
    if (recv.GetRecvChnInfo(records, CAVGUdtRecv::kMaxChannels) > CAVGUdtRecv::kMaxChannels) std::abort();
    recv.Stop();
    send.Stop();
    return 0;
}
