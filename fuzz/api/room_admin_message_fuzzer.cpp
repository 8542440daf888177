// Room-administration data comes from other members: whatever its record and text, a member executes
// nothing, raises nothing and answers nothing for a sender that is not its administrator, and
// handling never crashes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/im_manager_impl.h"
#include "runtime/sdk/json_text.h"
#include "runtime/sdk/main_thread_help.h"

namespace {

using namespace korvane::av;

constexpr uint64_t kSelf = 1002;
constexpr uint64_t kAdmin = 1001;

// Stands in for the application around the manager and counts what it is made to do. Sending,
// raising an event and switching a device or stream each add to actions; plain queries do not, and
// neither does setting the forbidden flag, which is only stored.
struct Host : IMManagerHost {
    std::string SelfIdentifier() override { return std::to_string(kSelf); }
    uint64_t SelfUin() override { return kSelf; }
    bool IsRoomEntered() override { return true; }
    int SendC2CData(int, int, const std::list<uint64_t>&, const std::string&) override {
        ++actions;
        return 0;
    }
    void RaiseEvent(int, const Json::Value& message) override {
        ++actions;
        if (!message.isObject()) std::abort();
    }
    // A fixed clock keeps a run repeatable for the same input.
    uint64_t NowMs() override { return 1'700'000'000'000; }
    int EnableAudioCaptureDevice(bool) override { return ++actions, 0; }
    int EnableAudioPlayDevice(bool) override { return ++actions, 0; }
    int EnableAudioSend(bool) override { return ++actions, 0; }
    int EnableAudioRecv(bool) override { return ++actions, 0; }
    bool IsAudioCaptureDeviceEnabled() override { return true; }
    bool IsAudioPlayDeviceEnabled() override { return true; }
    bool IsAudioSendEnabled() override { return true; }
    bool IsAudioRecvEnabled() override { return true; }
    bool IsUserOperationForbidden() override { return forbidden; }
    void SetUserOperationForbidden(bool on) override { forbidden = on; }
    int actions = 0;
    bool forbidden = false;
};

// Reads a T from the front of the input and advances past it. When fewer bytes remain, the missing
// ones stay zero, so it never reads beyond the end.
template <class T>
T Take(const uint8_t*& data, size_t& size) {
    T value{};
    const size_t n = size < sizeof value ? size : sizeof value;
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool inited = (MainThreadHelp::GetInstance()->Init(), true);
    (void)inited;
    // Declared before the manager that calls into it, so it is destroyed after it.
    Host host;
    RoomAdminPolicy policy;
    policy.administrators = {std::to_string(kAdmin)};
    IMManagerImpl manager(host, policy, false);
    manager.SetServerRoomID(4242);
    manager.EnterGroup("hall");

    // A few records per input: flag, sender (own, the administrator or another), receivers, stamp.
    while (size > 4) {
        VYX_C2CDATA record;
        const uint8_t head = Take<uint8_t>(data, size);
        // Bits 0-1 give the flag, bits 2-3 the sender, bits 4 and 5 the receivers. For example,
        // 0x19 is flag 1 from sender 1003 to kSelf alone.
        record.dwFlag = head & 3;
        const uint8_t who = (head >> 2) & 3;
        record.u64SrcUin = who == 0 ? kAdmin : who == 1 ? kSelf : 1003;
        if (head & 0x10) record.listDstUin.push_back(kSelf);
        if (head & 0x20) record.listDstUin.push_back(1004);
        record.u64SvrTimestamp = Take<uint8_t>(data, size);
        // std::min takes size by reference, so it compares with what is left after the length byte
        // was taken. With 5 bytes at the loop's start and a length byte of 200, the text gets the
        // last 2.
        const size_t length = std::min<size_t>(Take<uint8_t>(data, size), size);
        record.strData.assign(reinterpret_cast<const char*>(data), length);
        data += length;
        size -= length;
        Json::Value json;
        // Text that is not JSON is still delivered, as a JSON string.
        if (!util::ParseJsonText(record.strData, json)) json = Json::Value(record.strData);

        // Taken anew for each record, so actions an administrator's record caused earlier do not
        // count against a later sender.
        const int before = host.actions;
        manager.OnRecC2CMessage(record, json);
        // Polling before the comparison charges work deferred to the main thread to this record
        // rather than the next.
        MainThreadHelp::GetInstance()->Poll();
        if (record.u64SrcUin != kAdmin && host.actions != before) std::abort();
    }
    // The helper outlives this call, so it is polled once more while host and manager still exist.
    MainThreadHelp::GetInstance()->Poll();
    return 0;
}
