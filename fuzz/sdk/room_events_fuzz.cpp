// Drives a room over a scripted session with arbitrary session events, enter answers (0x109 with any
// result, reply code, message and room type) and enter-command answers in redirect mode (0x01 with
// any server list and key), interleaved with enters, exits, connection-keeping checks and role-change
// answers. Each step's first byte picks the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cloud/config_test_drain.h"
#include "room/protocol/cs_cmd_data.h"
#include "runtime/sdk/av_task_schedule.h"
#include "sdk/av_room_multi_impl.h"
#include "sdk/av_room_multi_info_impl.h"
#include "sdk/room_test_util.h"

using namespace korvane::av;
using namespace korvane::av::testing;

namespace {

// Turns the fuzzer's bytes into at most 64 calls on one room, built anew for each input over a
// fake session, application logic and delegate. Reader hands the bytes out in order: each step's
// first byte picks the action and the following ones become its arguments. The room is reached
// directly, through the session's event sink, and through callbacks the fakes hold, so the steps
// that answer a callback first check that there is one. Other steps only alter the fakes, and
// later calls then meet the changed state. No order between the steps is assumed.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_p(data), m_end(data + size) {}
    bool More() const { return m_p < m_end; }
    // Gives 0 once the input is used up, so a step cut off halfway still runs to its end with
    // zeros for the missing arguments.
    uint8_t U8() { return More() ? *m_p++ : 0; }
    uint32_t U32() {
        uint32_t v = 0;
        // The first byte ends up highest: 01 02 03 04 gives 0x01020304. If the input ends after
        // 01, the other three bytes read as 0 and the result is 0x01000000.
        for (int i = 0; i < 4; ++i) v = v << 8 | U8();
        return v;
    }
    std::string Text() {
        const size_t n = std::min<size_t>(U8() % 48, static_cast<size_t>(m_end - m_p));
        std::string s(reinterpret_cast<const char*>(m_p), n);
        m_p += n;
        return s;
    }

private:
    const uint8_t* m_p;
    const uint8_t* m_end;
};

// Exposes the periodic check.
class FuzzRoom : public AVRoomMultiImpl {
public:
    using AVRoomMultiImpl::AVRoomMultiImpl;
    using AVRoomMultiImpl::EnsureDCTick;
};

}  // namespace

// The room's timers (connection keeping among them) start, stop and free themselves on the worker
// task, as in the SDK: run it, so that every room made here takes its timers with it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // libFuzzer calls this once before the first input, so the worker is started a single time and
    // serves the rooms of every input.
    korvane::av::testing::RunWorkerTaskUntilExit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    FakeRoomContext context;
    context.roomState = AVRoomMulti::STATE_ENTERING;
    context.session.Attach(new FakeSession);
    AVScopePtr<FakeAppLogic> appLogic(ScopePtrNew);
    AVScopePtr<RecordingRoomDelegate> delegate(ScopePtrNew);
    AVScopePtr<AVRoomMultiInfo> info;
    AVRoomMultiInfoImpl::CreateInstance(AVCoreRoomMulti::EnterParam{}, info);
    const multi::app::RoomServerInfo first[] = {{0x0100007F, 7000, 1, 0}, {0x0200007F, 7001, 0, 1}};
    info->SetServerInfoList(first, 2);
    AVScopePtr<FuzzRoom> room;
    // The room gets raw pointers to objects owned by the locals above. It is declared after them,
    // so it would also be destroyed before them if the explicit release at the end were moved.
    room.Attach(new FuzzRoom(info.get(), appLogic.get(), context.session.get(), delegate.get()));
    FakeSession& session = *context.session;
    CAVGSessionSinkAdapterMgr& sink = *context.fanOut;

    // More() is only asked between steps; the cap of 64 bounds the time one long input can take.
    for (int step = 0; step < 64 && in.More(); ++step) {
        switch (in.U8() % 12) {
            case 0:
                // Set before the call, so that EnterRoom starts from any of the states 0 to 4 and
                // not only from an idle session.
                session.logic->state = static_cast<EAVGROOM_STATE>(in.U8() % 5);
                room->EnterRoom();
                break;
            case 1: {
                if (session.requests.empty()) break;
                // The remainder is negated, giving 0, -1 or -2: a byte of 5 gives -2.
                const EAVGCALLBACK_RESULT result =
                    static_cast<EAVGCALLBACK_RESULT>(-static_cast<int>(in.U8() % 3));
                AVScopePtr<tagCsCmdDataReply> reply;
                // An even byte leaves reply null, so the callback is also answered without any
                // reply data, whatever the result code says.
                if (in.U8() & 1) {
                    reply.Attach(new tagCsCmdDataReply);
                    reply->dwResult = in.U32();
                    const std::string msg = in.Text();
                    if (!msg.empty()) reply->strErrMsg = msg.c_str();
                }
                // Held in a pointer of its own because the answer may make the room change
                // session.requests while the callback is still running. The step does not remove
                // the request, so a later step can answer the same one again.
                AVScopePtr<IAVGRoomRequestCallback> cb = session.requests.back().callback;
                cb->OnCallback(cb.get(), result, reply.get(), in.U32(), false, 0,
                               static_cast<int>(in.U8() % 5));
                break;
            }
            case 2: {
                const uint8_t kind = in.U8();
                switch (kind % 10) {
                    case 0:
                        sink.RoomLogic_OnStateChanged(in.U8(), in.U8());
                        break;
                    case 1: {
                        uint32_t t = 0;
                        uint16_t p = 0, s = 0;
                        // The statistics are filled in before the hello, so that code reading them
                        // during the event meets any pair of numbers, including more received than
                        // expected.
                        session.audio->stat.expected = in.U32();
                        session.audio->stat.received = in.U32();
                        sink.RoomLogic_OnHelloBegin(&t, &p, &s);
                        break;
                    }
                    case 2:
                        sink.RoomLogic_OnServerRefused(static_cast<uint16_t>(in.U32()),
                                                       static_cast<int>(in.U32()));
                        break;
                    case 3:
                        sink.RoomLogic_OnServerKickOut(in.U8());
                        break;
                    case 4:
                        sink.RoomLogic_OnConnectBreakup();
                        break;
                    case 5:
                        sink.RoomLogic_OnConnectResume();
                        break;
                    case 6:
                        sink.RoomLogic_OnRoomUserUpdate(in.U32(), in.U32(), in.U32());
                        break;
                    case 7:
                        sink.RoomLogic_OnAudioStreamsNumUpdate();
                        break;
                    case 8:
                        sink.RoomLogic_OnRoomTypeChanged(static_cast<int32_t>(in.U32()),
                                                         static_cast<int32_t>(in.U32()));
                        break;
                    default:
                        sink.RoomLogic_OnSelfAudioBeSelected(in.U8() & 1);
                        break;
                }
                break;
            }
            case 3: {
                if (!appLogic->redirectCallback) break;
                // Between 0 and 5 servers; with 0, the success answer carries an empty list.
                std::vector<multi::app::RoomServerInfo> servers(in.U8() % 6);
                // Braces evaluate from left to right, so each entry takes 4 + 4 + 1 + 1 = 10 bytes
                // in a fixed order. The second value keeps the low half of its four bytes: 00 01
                // 1B 58 becomes 0x1B58, which is 7000.
                for (auto& s : servers) s = {in.U32(), static_cast<uint16_t>(in.U32()), in.U8(), in.U8()};
                const std::string key = in.Text();
                // Built on the bytes of key, which therefore has to stay alive and unchanged until
                // the answer below has returned.
                tag_bi_buf buf(reinterpret_cast<const uint8_t*>(key.data()), static_cast<int>(key.size()));
                if (in.U8() & 1)
                    appLogic->redirectCallback->OnSuccess(static_cast<int>(in.U32()), &buf, servers.data(),
                                                          static_cast<unsigned>(servers.size()));
                else
                    appLogic->redirectCallback->OnError(static_cast<int>(in.U32()), key);
                break;
            }
            case 4:
                room->EnsureDC(in.U8() & 1);
                break;
            case 5:
                room->EnsureDCTick();
                break;
            case 6:
                room->ExitRoom(static_cast<int>(in.U32()));
                break;
            case 7:
                if (session.logic->abilityCallback)
                    session.logic->abilityCallback->OnCallback(
                        static_cast<EAVGCALLBACK_RESULT>(-static_cast<int>(in.U8() % 3)), nullptr);
                break;
            case 8:
                // Changes what the session reports without raising an event, so the room only
                // meets the new values when it next looks.
                session.logic->state = static_cast<EAVGROOM_STATE>(in.U8() % 5);
                session.logic->server = {in.U32(), static_cast<uint16_t>(in.U32()), in.U8()};
                session.logic->accType = in.U8();
                session.logic->acceptAbility = in.U8() & 1;
                break;
            case 9:
                // Overwrites the context's state behind the room's back, so calls also arrive in
                // states the room did not bring about itself.
                context.roomState = in.U8() % 4;
                break;
            case 10:
                room->ChangeRoleByRoomType(static_cast<int>(in.U8()), nullptr);
                break;
            default:
                session.acceptRequest = in.U8() & 1;
                break;
        }
    }
    // Destroy comes before the last reference is dropped, and PollMain after both, while the
    // context, session and delegate still exist for whatever work is left to run.
    room->Destroy();
    room.reset();
    PollMain();
    return 0;
}
