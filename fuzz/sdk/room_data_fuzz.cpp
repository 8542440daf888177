// Drives an entered room with arbitrary member-to-member data (any text, time stamp and sender, as
// chorus messages or not), chorus operations and timer firings, route replies, and the answers of a
// switch and of a redirect (any server list, count, key and result), interleaved with switch and
// room-type requests. Each step's first byte picks the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cloud/config_test_drain.h"
#include "room/protocol/cs_cmd_data.h"
#include "runtime/sdk/av_task_schedule.h"
#include "sdk/av_room_multi_info_impl.h"
#include "sdk/room_ext_doubles_test_util.h"

using namespace korvane::av;
using namespace korvane::av::testing;

namespace {

// Cursor over the input that yields zeros once it is used up, so a step that has begun can finish
// without checking for the end at each read.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_p(data), m_end(data + size) {}
    bool More() const { return m_p < m_end; }
    uint8_t U8() { return More() ? *m_p++ : 0; }
    // Takes the bytes most significant first: 0x01 0x02 gives 258. If only 0x01 is left, the
    // missing byte counts as 0 and the result is 256.
    uint64_t U64(int bytes) {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | U8();
        return v;
    }
    std::string Text() {
        const size_t n = std::min<size_t>(U8(), static_cast<size_t>(m_end - m_p));
        std::string s(reinterpret_cast<const char*>(m_p), n);
        m_p += n;
        return s;
    }

private:
    const uint8_t* m_p;
    const uint8_t* m_end;
};

// Gives 0, -1 or -2.
EAVGCALLBACK_RESULT Result(Reader& in) {
    return static_cast<EAVGCALLBACK_RESULT>(-static_cast<int>(in.U8() % 3));
}

}  // namespace

// The room's timers start, stop and free themselves on the worker task, as in the SDK: run it, so
// that every room made here takes its timers with it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    korvane::av::testing::RunWorkerTaskUntilExit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    FakeRoomContext context;
    context.roomState = AVRoomMulti::STATE_ENTERING;
    AVScopePtr<ScriptedSession> session(ScopePtrNew);
    // The raw pointer is kept to reach the stored callbacks later; it stays usable because session
    // holds the object until the function ends.
    ScriptedRoomLogic* logic = new ScriptedRoomLogic;
    session->logic.Attach(logic);
    context.session = session;
    AVScopePtr<ScriptedAppLogic> appLogic(ScopePtrNew);
    AVScopePtr<TextRoomDelegate> delegate(ScopePtrNew);
    AVScopePtr<AVRoomMultiInfo> info;
    AVCoreRoomMulti::EnterParam param;
    param.relation_id = "room-1";
    AVRoomMultiInfoImpl::CreateInstance(param, info);
    AVScopePtr<ExtRoom> room;
    // The room is declared after the objects whose raw pointers it is given, so those outlive it
    // even without the explicit teardown at the end.
    room.Attach(new ExtRoom(info.get(), appLogic.get(), session.get(), delegate.get()));
    room->EnterRoom();
    // Answers the enter request with success before the loop, so that the steps act on an entered
    // room.
    session->Answer(EAVGCALLBACK_SUCC, nullptr, 7, 0);

    // The cap of 96 steps bounds the time one input can take, however long it is.
    for (int step = 0; step < 96 && in.More(); ++step) {
        switch (in.U8() % 12) {
            case 0: {
                // Member-to-member data: a chorus message built from the input, or the raw text.
                VYX_C2CDATA record;
                // Senders are 599 to 602, the same range the chorus operations below use, so
                // messages and operations can concern the same member.
                record.u64SrcUin = in.U8() % 4 + 599;
                // Time stamps run from 0 to 65535 in no particular order, so a later message may
                // carry an earlier one.
                record.u64SvrTimestamp = in.U64(2);
                if (in.U8() & 1) {
                    // Small ranges make repeated and matching values likely: 0 to 2 for eventID
                    // and UUID, 0 to 12 for chorusStatus.
                    record.strData = "{\"eventID\":" + std::to_string(in.U8() % 3) +
                                     ",\"chorusStatus\":" + std::to_string(in.U8() % 13) +
                                     ",\"UUID\":" + std::to_string(in.U8() % 3) + "}";
                } else {
                    record.strData = in.Text();
                }
                // The record is a local passed by address, so it is valid only until the end of
                // this case.
                room->RoomLogic_OnRoomEvent(405, in.U8() % 2, &record);
                break;
            }
            case 1:
                room->StartChorus(std::to_string(in.U8() % 4 + 599));
                break;
            case 2:
                room->StopChorus();
                break;
            case 3:
                room->StartChorusVocalAccompaniment(std::to_string(in.U8() % 4 + 599));
                break;
            case 4:
                room->StopChorusVocalAccompaniment();
                break;
            case 5:
                room->OnChorusTimerOnMainThread();
                // Set after the firing above, so the new tick of 0 to 255 can matter only to later
                // calls.
                if (in.U8() & 1) room->TestSetLastRecvTick(in.U64(1));
                break;
            case 6: {
                // A reply can be delivered only once logic holds a route callback; otherwise the
                // step does nothing.
                if (!logic->routeCallback) break;
                tagCsCmdDataReply reply;
                reply.dwResult = static_cast<uint32_t>(in.U64(4));
                // The result and the reply are chosen independently, so success may come with a
                // null reply and a failure with a filled one.
                logic->routeCallback->OnCallback(Result(in), (in.U8() & 1) ? &reply : nullptr);
                break;
            }
            case 7: {
                const std::string id = in.Text();
                // The length given may be out of range; the bytes behind it always exist.
                const int length = static_cast<int>(in.U64(2) % 600) - 8;
                std::string ticket = in.Text();
                // One byte more than the length: 591 gives a ticket of 592 bytes, and any negative
                // length leaves a single byte.
                ticket.resize(std::max(length, 0) + 1, 't');
                // Chosen before SwitchRoom so that it is already in place when the session is
                // asked to switch.
                session->quitBeforeSwitch = in.U8() & 1;
                room->SwitchRoom(id.c_str(), ticket.c_str(), length, in.U8() & 1);
                if (in.U8() & 1) room->RoomLogic_OnRoomSwitchStart();
                break;
            }
            case 8:
            case 9: {
                // Switch and redirect answers share one callback type, so the same code can answer
                // either of them.
                multi::app::EnterRoomCallback* cb =
                    (in.U8() & 1) ? appLogic->switchCallback.get() : appLogic->redirectCallback.get();
                // With no callback waiting there is nothing to answer, so the step may raise a
                // redirect instead.
                if (!cb) {
                    if (in.U8() & 1) room->RoomLogic_OnIpRedirect(xp::strutf8(in.Text().c_str()), in.U8(), 0);
                    break;
                }
                std::vector<multi::app::RoomServerInfo> servers(in.U8() % 6);
                // Takes eight bytes per server; a braced list is evaluated left to right, so the
                // fields are read in the order written.
                for (auto& s : servers)
                    s = {static_cast<uint32_t>(in.U64(4)), static_cast<uint16_t>(in.U64(2)), in.U8(),
                         in.U8()};
                // Kept in a local so that the bytes handed to buf stay alive through the callback.
                const std::string key = in.Text();
                tag_bi_buf buf(reinterpret_cast<const uint8_t*>(key.data()), static_cast<int>(key.size()));
                session->acceptSwitch = in.U8() & 1;
                // The count may claim fewer entries than there are, never more.
                const unsigned count = servers.empty() ? 0 : in.U8() % (servers.size() + 1);
                // OnSuccess gets a code from -2 to 253 and OnError one from 0 to 65535, so a
                // success may carry a non-zero code and an error may carry 0.
                if (in.U8() & 1)
                    cb->OnSuccess(static_cast<int>(in.U64(1)) - 2, &buf, servers.data(), count);
                else
                    cb->OnError(static_cast<int>(in.U64(2)), key);
                break;
            }
            case 10: {
                // Picks one of four sub-steps; kind 3 does nothing until logic holds a room-type
                // callback.
                const uint8_t kind = in.U8() % 4;
                if (kind == 0)
                    room->RoomLogic_OnRoomSwitchStatus(static_cast<int>(in.U8()) - 1, in.U8(), in.U8() % 6);
                if (kind == 1) room->RoomLogic_OnIpRedirectStatus(static_cast<int>(in.U8()) - 1, in.U8());
                if (kind == 2) room->ChangeRoomType(in.U8() % 6, nullptr);
                if (kind == 3 && logic->roomTypeCallback)
                    logic->roomTypeCallback->OnCallback(Result(in), nullptr);
                break;
            }
            default:
                room->SetServerAudioRoute(in.U8() % 5, {std::to_string(in.U8())}, in.U8() % 5, {},
                                          in.U8() % 4);
                break;
        }
        // Polled after each step, so what a step queued gets its turn before the next one begins.
        PollMain();
    }
    // The room is destroyed and released first, then a last poll runs while the context, session
    // and delegates still exist.
    room->Destroy();
    room.reset();
    PollMain();
    return 0;
}
