/*
 * Test doubles for what the room calls: the room logic, the session, the application logic and the
 * delegate. Overrides store their arguments and any callback, then return a value that the test
 * can often set beforehand. Commands with a callback do not complete by themselves; the test
 * invokes the stored callback when it wants the answer, and can place other events before it.
 * ExtRoom is the room under test, with some inherited members opened to the tests.
 */
#pragma once
// Scripted surroundings for the route, switch, room-type and chorus code of the room: the room logic
// records its commands and lets the caller answer them; the delegate keeps each event's data as text.

#include <json/value.h>
#include <json/writer.h>

#include <list>
#include <string>
#include <vector>

#include "room/protocol/cs_0x199_0x200.h"
#include "room/protocol/pb_room_cmds.h"
#include "room/protocol/report_control_records.h"
#include "sdk/av_room_multi_impl.h"
#include "sdk/room_test_util.h"

namespace korvane::av::testing {

// A refused command is recorded like an accepted one: clearing an accept flag changes the return
// value only, so a test can check what was asked as well as how the room takes the refusal.
class ScriptedRoomLogic : public FakeRoomLogic {
public:
    bool GetParas(RoomStatParam* out) override {
        *out = paras;
        return true;
    }
    bool ChangeBlackList(tagBlackListAction* action, IAVGChangeAudioBlackListCallback* callback) override {
        // Stored as a copy, so each entry keeps the action as it was at the time of the call.
        routes.push_back(*action);
        routeCallback = callback;
        return acceptRoute;
    }
    bool ChangeRoomType(int roomType, int udtFlag, IAVGChangeRoomTypeCallback* callback) override {
        roomTypes.push_back({roomType, udtFlag});
        roomTypeCallback = callback;
        return acceptRoomType;
    }
    bool StartRoomSharing(const char*, uint64_t, const uint8_t*, uint32_t,
                          IAVGRoomSharingCallback* cb) override {
        // Start and stop share this one slot, so a stop replaces the callback of a start that is
        // still unanswered.
        sharingCallback = cb;
        return acceptSharing;
    }
    bool StopRoomSharing(IAVGRoomSharingCallback* cb) override {
        sharingCallback = cb;
        return acceptSharing;
    }
    bool SendC2Cdata(int eventId, int flag, std::list<uint64_t>& members, const std::string& text,
                     IAVGC2CDATACallback* callback) override {
        // Each message keeps its own callback, unlike the single slots above, so several can be
        // open together and be answered in any order. Members and text are copied because they
        // arrive by reference.
        c2c.push_back({eventId, flag, members, text, callback});
        return acceptC2C;
    }

    struct C2C {
        int eventId;
        int flag;
        std::list<uint64_t> members;
        std::string text;
        AVScopePtr<IAVGC2CDATACallback> callback;
    };
    bool acceptRoute = true, acceptRoomType = true, acceptSharing = true, acceptC2C = true;
    RoomStatParam paras;  // what GetParas hands out
    std::vector<tagBlackListAction> routes;
    AVScopePtr<IAVGChangeAudioBlackListCallback> routeCallback;
    std::vector<std::pair<int, int>> roomTypes;
    AVScopePtr<IAVGChangeRoomTypeCallback> roomTypeCallback;
    AVScopePtr<IAVGRoomSharingCallback> sharingCallback;
    std::vector<C2C> c2c;
};

class ScriptedSession : public FakeSession {
public:
    bool QuitRoomBeforeRoomSwitch() override { return quitBeforeSwitch; }
    bool RoomSwitch(uint32_t, const tagRoomSvrInfo* servers, uint32_t count, tagAVGAbilityOption*,
                    const uint8_t*, uint32_t) override {
        // One inner list per call, refused calls included: a count of 2 copies servers[0] and
        // servers[1], and a count of 0 adds an empty list.
        switches.emplace_back(servers, servers + count);
        return acceptSwitch;
    }
    bool ResetInterceptReceiveDataState() override {
        ++interceptResets;
        return true;
    }
    bool IsRoomRedirecting() override { return redirecting; }

    bool quitBeforeSwitch = true, acceptSwitch = true, redirecting = false;
    int interceptResets = 0;
    std::vector<std::vector<tagRoomSvrInfo>> switches;
};

class ScriptedAppLogic : public FakeAppLogic {
public:
    bool SwitchRoom(tag_bi_buf& ticket, const std::string& roomId, bool audio,
                    multi::app::EnterRoomCallback* callback) override {
        // The ticket is copied by its size, not up to a terminator, so zero bytes within it are
        // kept.
        switchCalls.push_back(
            {std::string(reinterpret_cast<const char*>(ticket.data), ticket.size), roomId, audio});
        switchCallback = callback;
        return true;
    }
    struct Call {
        std::string ticket, roomId;
        bool audio;
    };
    std::vector<Call> switchCalls;
    AVScopePtr<multi::app::EnterRoomCallback> switchCallback;
};

// Records events with their data as text: JSON objects compact, C texts as they are, ints in decimal.
class TextRoomDelegate : public RecordingRoomDelegate {
public:
    void OnRoomEvent(int32_t event, int32_t sub, void* data) override {
        std::string text;
        if (data) {
            // The event number decides what data points to, so a cast must match its event. Data
            // of an event not listed here is left unread and yields no text.
            if (event == 403 || event == 406) {
                Json::StreamWriterBuilder builder;
                // An empty indentation puts the whole object on one line, which lets a test
                // compare it as a single string.
                builder["indentation"] = "";
                text = Json::writeString(builder, *static_cast<Json::Value*>(data));
            } else if (event == 1002) {
                text = static_cast<const char*>(data);
            } else if (event == 400 || event == 401 || event == 402) {
                text = std::to_string(*static_cast<int*>(data));
            }
        }
        // The base class must add its line first, because the text is then appended to the last
        // one.
        RecordingRoomDelegate::OnRoomEvent(event, sub, data);
        std::lock_guard<std::mutex> guard(m_lock);
        // A value of 3 adds " 3" to the line. Without text only the blank is added, and the loop
        // below strips it again.
        lines.back() += " " + text;
        while (!lines.back().empty() && lines.back().back() == ' ') lines.back().pop_back();
    }
};

// Completion that records its code and text.
class TextCallback : public AVCallback {
public:
    void OnComplete(int code, const std::string& text) override {
        // Nothing is trimmed here: code 0 with an empty text is recorded as "0 " with its trailing
        // blank.
        results.push_back(std::to_string(code) + " " + text);
    }
    std::vector<std::string> results;
};

class ExtRoom : public AVRoomMultiImpl {
public:
    using AVRoomMultiImpl::AVRoomIPRedirectInternal;
    using AVRoomMultiImpl::AVRoomMultiImpl;
    using AVRoomMultiImpl::RemoveOCInterfaceFromList;
    using AVRoomMultiImpl::StatisticsCache;
    // Lets a test set the tick of the last receipt directly, so chorus code that depends on its
    // age can be tried without real waiting.
    void TestSetLastRecvTick(uint64_t tick) { ChorusState().lastRecvTick = tick; }
};

}  // namespace korvane::av::testing
