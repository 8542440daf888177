// The room logic's media path: outgoing packets with their transport extension and the own
// position, incoming packets with their counts, sequence gaps, extensions and the members' relative
// positions, retransmission requests, and the member's 3D-voice state.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <limits>

#include "room/protocol/av_assert.h"
#include "room/protocol/proto/groupvideo_common.pb.h"
#include "room/protocol/stream_packet_codec.h"
#include "room/protocol/tlv_codec.h"
#include "room/session/avg_room_logic.h"
#include "room/session/i_avg_audio_logic.h"
#include "room/transport/udt_interfaces.h"
#include "room/transport/udt_recv_records.h"
#include "runtime/base/xp_number.h"
#include "runtime/base/xp_time.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_util.h"

namespace korvane::av {
namespace {

namespace gv = im::groupvideo;
constexpr const char* kTag = LogWriter::kTag;
// Media types of the head's byte 4.
constexpr uint8_t kMediaAudio = 1;
constexpr uint8_t kMediaSubVideo = 7;
constexpr uint8_t kMediaAudioPos = 10;
// Written into byte 4 of the position packets sent, and accepted beside kMediaAudioPos when
// receiving.
constexpr uint8_t kMediaPosition = 200;
// The elapsed time must exceed this value, so the earliest next position packet is 251 ms after
// the last.
constexpr uint64_t kPositionPacketMs = 250;
constexpr uint64_t kPositionLogMs = 5000;
// Compared with a plain "less than": a report may go once 1001 ms or more have passed.
constexpr uint64_t kReportGapMs = 1001;
constexpr uint32_t kMaxArqItems = 100;
// A custom message item: u32 sequence, u16 length and at most 256 bytes.
constexpr uint32_t kMaxCustomItem = 6 + 256;

// Sub-video, type 7, lies outside this range, so callers test for it separately.
bool IsVideo(uint8_t type) {
    return type >= 2 && type <= 5;
}

// The context's audio logic with a reference, or empty.
AVScopePtr<IAVGAudioLogic> ContextAudioLogic() {
    AVScopePtr<IAVGAudioLogic> out;
    AVCoreContextQuery* context = util::GetAVCoreContext();
    IAVGAudioLogic* logic = nullptr;
    if (context != nullptr && context->GetAudioLogic(&logic) && logic != nullptr) out.Attach(logic);
    return out;
}

uint32_t ReadU32(const uint8_t* p) {
    // Big-endian, and the caller must have checked that four bytes are there. The casts come
    // before the shifts so that a high first byte is not shifted into the sign of an int.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// own + (other - own) clamped to 32 bits: positions come from other members.
int32_t Relative(int32_t other, int32_t own) {
    // Two 32-bit positions can lie further apart than 32 bits hold, so the difference is taken in
    // 64: other 2000000000 and own -2000000000 give 4000000000, returned as 2147483647.
    const int64_t d = static_cast<int64_t>(other) - own;
    return static_cast<int32_t>(
        std::clamp<int64_t>(d, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

// The game report's completion, forwarded to the room logic while it lives.
class CAVGRoomLogic::GameReportCallback : public IAVGGameReportCallback {
public:
    // The room logic owns this callback through m_pGameReportCallback, so a strong reference back
    // would keep both alive for good.
    explicit GameReportCallback(CAVGRoomLogic* host) : m_host(host->GetWeakPtr<CAVGRoomLogic>()) {}
    void OnCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply, int x, int y, int z,
                    unsigned range) override {
        // The strong reference keeps the logic alive during the call; a completion that arrives
        // after its end is dropped.
        AVScopePtr<CAVGRoomLogic> host;
        if (m_host.GetScopePtr(host)) host->GameReportCallback_OnCallback(result, reply, x, y, z, range);
    }

private:
    AVWeakPtr<CAVGRoomLogic> m_host;
};

uint64_t CAVGRoomLogic::NowMs() {
    return xp_gettickcount();
}

// Returns 1 when the connection accepts the packet. Counting comes before the connection is
// tested, and a due position packet goes out ahead of the audio packet that triggered it.
int CAVGRoomLogic::SendStream(const uint8_t* head, uint32_t headLen, const uint8_t* data, uint32_t len,
                              uint32_t stamp, uint8_t type) {
    if (GetRoomState() != EAVGROOM_STATE_ENTERED) return 0;
    // The connection is taken once: the packet is counted and handed to that one, which refuses it
    // quietly once it has ended (the breakup rule deals with the connection).
    AVScopePtr<ICoreCsProcessor> cs;
    {
        // The lock covers just the copy of the pointer, so the connection is called without m_lock
        // held.
        std::lock_guard<std::mutex> guard(m_lock);
        cs = m_pCsProcessor;
    }
    // Head and data are copied into one fixed buffer: a larger packet is refused whole.
    if ((head == nullptr && headLen > 0) || (data == nullptr && len > 0) || headLen > kMaxStreamPacket ||
        len > kMaxStreamPacket - headLen) {
        // Also reached for a null pointer with a non-zero length. The size test subtracts instead
        // of adding because a sum could wrap: 10 + 0xFFFFFFFF would come out as 9 and pass.
        VYX_LOGE(kTag, "SendStream packet too large: head %u data %u", headLen, len);
        return 0;
    }
    // Filled for audio alone; the other media types go out with this extension empty.
    CTLVCodec extension;
    // Room for both items in one block.
    extension.SetGrowLen(512);
    if (type == kMediaAudio) {
        ++m_dwSendAudioPkg;
        m_u64AudioSendBytes += len;
        m_u64TotalSendBytes += len;
        if (AVScopePtr<IAVGAudioLogic> audio = ContextAudioLogic()) {
            const uint32_t total = audio->GetAccompanyFileTotalTimeByMs();
            const uint32_t current = audio->GetAccompanyFileCurrentPlayedTimeByMs();
            // One non-zero time is enough to send the item; with both at 0 it is left out.
            if (total != 0 || current != 0) {
                // Total first, then current, both big-endian, as ReadStreamExtension reads them
                // back. A total of 180000 ms is 0x0002BF20 and goes out as 00 02 BF 20.
                const uint8_t times[8] = {
                    static_cast<uint8_t>(total >> 24),   static_cast<uint8_t>(total >> 16),
                    static_cast<uint8_t>(total >> 8),    static_cast<uint8_t>(total),
                    static_cast<uint8_t>(current >> 24), static_cast<uint8_t>(current >> 16),
                    static_cast<uint8_t>(current >> 8),  static_cast<uint8_t>(current)};
                extension.AddTLV(UDT_EX_TLV_ROOM_CONTEXT, times, sizeof times);
            }
        }
        // Custom data is added in the audio branch because the receiving side reads this extension
        // from audio packets.
        uint8_t custom[kMaxCustomItem];
        uint32_t customLen = 0;
        if (TakeCustomDataForPacket(custom, sizeof custom, customLen))
            extension.AddTLV(UDT_EX_TLV_CUSTOM_DATA, custom, customLen);
    } else if (type >= 2 && type <= kMediaSubVideo) {
        // Type 6 passes the outer range but matches neither counter; its bytes still go into the
        // total.
        if (type == kMediaSubVideo)
            ++m_dwSendSubVideoPkg;
        else if (IsVideo(type))
            ++m_dwSendVideoPkg;
        m_u64TotalSendBytes += len;
    }
    if (m_pHelloInfo) m_pHelloInfo->OnSendStream(data, len);
    m_reportStats.OnSent(type, len);

    if (!cs) return AVAssertFail();
    // The media type is passed to the connection with transport version 2; with other versions it
    // gets 0.
    const bool v2 = GetUDTVersion() == 2;
    if (type == kMediaAudio && IsEnable3DVoice()) {
        const uint64_t now = NowMs();
        if (now - m_u64LastPositionPacket.load() > kPositionPacketMs) {
            // Stored before the send, so a position packet that fails to go out also waits for the
            // next interval.
            m_u64LastPositionPacket.store(now);
            SendPositionPacket(head, headLen, stamp, cs.get());
        }
    }
    uint8_t packet[kMaxStreamPacket];
    // The size check above guarantees that head and data fit. The length tests keep memcpy from
    // being given a null pointer, which is not allowed even for zero bytes.
    if (headLen > 0) std::memcpy(packet, head, headLen);
    if (len > 0) std::memcpy(packet + headLen, data, len);
    return cs->SendStream(packet, headLen + len, &extension, stamp, v2 ? type : 0) ? 1 : 0;
}

// Builds the head with its type replaced, one length byte, the serialized extent and the length
// byte again. With a 6-byte head and a 12-byte extent that makes 20 bytes, the length standing at
// 6 and 19. ReadPositionExtension looks for it at byte 6, so it relies on a 6-byte head.
void CAVGRoomLogic::SendPositionPacket(const uint8_t* head, uint32_t headLen, uint32_t stamp,
                                       ICoreCsProcessor* cs) {
    // Both messages live on the stack: the coordinate is lent to the extent and taken back.
    gv::SceneCoordinate coordinate;
    {
        // Sends the position last confirmed by a game report, not the one last wanted. The lock
        // keeps the three axes from different updates from mixing.
        std::lock_guard<std::mutex> guard(m_posLock);
        coordinate.set_int32_x(m_confirmedPos[0]);
        coordinate.set_int32_y(m_confirmedPos[1]);
        coordinate.set_int32_z(m_confirmedPos[2]);
    }
    gv::DataControlExtent extent;
    extent.unsafe_arena_set_allocated_msg_scene_coordinate(&coordinate);
    // The extent would otherwise delete a coordinate that lives on the stack. Locals are destroyed
    // in reverse order, so this runs before the extent's destructor, on the early return too.
    struct GiveBack {
        gv::DataControlExtent& e;
        ~GiveBack() { e.unsafe_arena_release_msg_scene_coordinate(); }
    } giveBack{extent};
    // This call also caches the sizes that SerializeWithCachedSizesToArray relies on, so it must
    // come first, with no change to the extent in between.
    const size_t size = extent.ByteSizeLong();
    // The length has to fit in one byte. If it does not, just the position is skipped and the
    // caller goes on with its audio.
    if (size > 255 || headLen + size + 2 > kMaxStreamPacket) return;
    uint8_t packet[kMaxStreamPacket];
    if (headLen > 0) std::memcpy(packet, head, headLen);
    if (headLen > 4) packet[4] = kMediaPosition;
    packet[headLen] = static_cast<uint8_t>(size);
    extent.SerializeWithCachedSizesToArray(packet + headLen + 1);
    packet[headLen + 1 + size] = static_cast<uint8_t>(size);
    const bool v2 = GetUDTVersion() == 2;
    cs->SendStream(packet, headLen + static_cast<uint32_t>(size) + 2, nullptr, stamp,
                   v2 ? kMediaPosition : 0);
}

// Returns how many sequence numbers were skipped before seq. With last at 10, packet 14 gives 3
// and moves last to 14; a late 12 then gives 0 and does not take back the loss already counted.
uint32_t CAVGRoomLogic::TrackSeq(SeqTracker& tracker, uint32_t seq) {
    if (!tracker.started) {
        tracker.started = true;
        // Places the start just before the first packet, so joining in the middle of a stream
        // counts no loss.
        tracker.last = seq - 1;
    }
    if (seq <= tracker.last) return 0;
    const uint32_t lost = seq - tracker.last - 1;
    tracker.last = seq;
    return lost;
}

// Updates the statistics, reads the extensions and then hands the packet to the sink. A packet too
// short for the statistics is still forwarded, and one carrying a position may reach the sink
// already rewritten as audio.
void CAVGRoomLogic::CsSink_OnRecvStream(tagStreamPacket* packet, bool /*udt*/, int* result, uint32_t value) {
    if (packet == nullptr) {
        AVAssertFail();
        return;
    }
    if (m_pHelloInfo) m_pHelloInfo->OnRecvStream(packet);
    const uint32_t size = packet->data.size;
    // Seven bytes cover the type at byte 4 and the extension length that ReadPositionExtension
    // reads at byte 6.
    if (size >= 7 && packet->data.data != nullptr) {
        // Held while the extension readers run, including their calls to the audio logic and the
        // sink's position event. ReadPositionExtension takes m_posLock inside it, so code holding
        // m_posLock must not take this lock.
        std::lock_guard<std::mutex> guard(m_pkgLock);
        const uint8_t type = packet->data.data[4];
        m_reportStats.OnReceived(type, size);
        auto it = std::find_if(m_vecPkgStat.begin(), m_vecPkgStat.end(),
                               [&](const tagAVPkgStatistics& s) { return s.u64Uin == packet->u64Uin; });
        // A member's first packet opens its record and leaves the sequence trackers alone. A type
        // that is neither audio nor video also opens a record, without setting a count.
        if (it == m_vecPkgStat.end()) {
            tagAVPkgStatistics record;
            record.u64Uin = packet->u64Uin;
            if (type == kMediaAudio) {
                record.dwAudioPkgCnt = 1;
                if (m_pHelloInfo) m_pHelloInfo->OnAudioRecvStream(packet);
            } else if (IsVideo(type) || type == kMediaSubVideo) {
                (type == kMediaSubVideo ? record.dwSubVideoPkgCnt : record.dwVideoPkgCnt) = 1;
                if (m_pHelloInfo) m_pHelloInfo->OnVideoRecvStream(packet);
            }
            m_vecPkgStat.push_back(std::move(record));
        } else if (IsVideo(type)) {
            ++it->dwVideoPkgCnt;
            // The tracker belongs to the room logic and not to the member's record, so one
            // sequence runs across all senders. Types 2 to 5 share it, while sub-video has no gap
            // count.
            const uint32_t lost = TrackSeq(m_videoSeq, packet->dwSeq);
            m_dwVideoGaps += lost;
            m_reportStats.OnGap(true, lost);
            if (m_pHelloInfo) m_pHelloInfo->OnVideoRecvStream(packet);
        } else if (type == kMediaSubVideo) {
            ++it->dwSubVideoPkgCnt;
            if (m_pHelloInfo) m_pHelloInfo->OnVideoRecvStream(packet);
        } else if (type == kMediaAudio) {
            ++it->dwAudioPkgCnt;
            const uint32_t lost = TrackSeq(m_audioSeq, packet->dwSeq);
            m_dwAudioGaps += lost;
            m_reportStats.OnGap(false, lost);
            if (m_pHelloInfo) m_pHelloInfo->OnAudioRecvStream(packet);
            ReadStreamExtension(packet->u64Uin, packet->ext, value);
        }
        // The type was read earlier, so the packet stays counted under its original type even when
        // this call turns it into audio.
        if (type == kMediaAudioPos || type == kMediaPosition) ReadPositionExtension(packet);
    }
    if (AVScopePtr<IAVGRoomSink> sink = Sink()) sink->OnRecvStream(this, packet, result, value);
}

void CAVGRoomLogic::ReadStreamExtension(uint64_t sender, const tag_bi_buf& ext, uint32_t counter) {
    // Holds pointers into the packet's extension, not copies, so the entries are valid only as
    // long as that buffer.
    std::vector<std::pair<const uint8_t*, uint32_t>> custom;
    const uint8_t* p = ext.data;
    // Null data counts as size 0: the loop is skipped and RecvCustomData is called with an empty
    // list.
    const uint32_t size = p ? ext.size : 0;
    uint32_t pos = 0;
    // Items of u16 type, u16 length and the value, read until the end or the first bad item.
    while (size - pos >= 4) {
        const uint16_t itemType = static_cast<uint16_t>(p[pos] << 8 | p[pos + 1]);
        const uint32_t n = static_cast<uint32_t>(p[pos + 2] << 8 | p[pos + 3]);
        // The loop condition guarantees at least 4 bytes, so the subtraction cannot wrap. With 12
        // bytes left, a value of up to 8 is accepted.
        if (n > size - pos - 4) break;
        const uint8_t* item = p + pos + 4;
        // Advanced before the item is handled, so an unknown type or the "continue" below moves on
        // to the next item instead of reading the same one again.
        pos += 4 + n;
        if (itemType == UDT_EX_TLV_ROOM_CONTEXT) {
            AVScopePtr<IAVGAudioLogic> audio = ContextAudioLogic();
            if (!audio) continue;
            // Two 32-bit times are read below. A shorter item ends the loop, but custom items
            // gathered before it are still delivered.
            if (n < 8) {
                VYX_LOGE(kTag, "get total or cur failed");
                break;
            }
            // The largest 64-bit number has 20 digits, so 24 characters hold it with its
            // terminator.
            char id[24];
            std::snprintf(id, sizeof id, "%" PRIu64, sender);
            audio->SetOtherAccompanyTimeByMs(id, ReadU32(item), ReadU32(item + 4));
        } else if (itemType == UDT_EX_TLV_CUSTOM_DATA) {
            custom.emplace_back(item, n);
        }
    }
    RecvCustomData(sender, counter, custom);
}

// Reads the extent that follows the length at byte 6, reports the sender's relative position and
// then cuts the extent out when more data follows it. The caller must have checked for at least 7
// bytes.
void CAVGRoomLogic::ReadPositionExtension(tagStreamPacket* packet) {
    uint8_t* data = packet->data.data;
    const uint32_t size = packet->data.size;
    const uint32_t extLen = data[6];
    // An extent that claims to run past the packet's end leaves the packet unchanged.
    if (7 + extLen > size) return;
    gv::DataControlExtent extent;
    if (extent.ParseFromArray(data + 7, static_cast<int>(extLen))) {
        const int64_t ownTeam = GetTeamId();
        // A sender that gives no team is treated as a member of the own team.
        int64_t senderTeam = ownTeam;
        if (extent.has_msg_game_audio_setting() && extent.msg_game_audio_setting().has_uint32_team_id())
            senderTeam = extent.msg_game_audio_setting().uint32_team_id();
        if (extent.has_msg_scene_coordinate()) {
            const gv::SceneCoordinate& c = extent.msg_scene_coordinate();
            const uint64_t sender = packet->u64Uin;
            int32_t own[3];
            uint32_t range = 0;
            bool log = false;
            const uint64_t now = NowMs();
            {
                std::lock_guard<std::mutex> guard(m_posLock);
                // Copied so that logging and the sink calls below run without m_posLock held.
                std::memcpy(own, m_confirmedPos, sizeof own);
                range = m_dwWantedRange;
                // The flag lets the first position be logged whatever the clock says; after that a
                // line needs at least 5001 ms since the previous one.
                if (!m_bPositionLogged || now - m_u64LastPositionLog >= kPositionLogMs + 1) {
                    m_bPositionLogged = true;
                    m_u64LastPositionLog = now;
                    log = true;
                }
            }
            if (log) {
                VYX_LOGI(kTag, "position change|selfpos(%d, %d, %d), %llu(%d, %d, %d), range=%d, 3DInTeam=%d",
                         own[0], own[1], own[2], static_cast<unsigned long long>(sender), c.int32_x(),
                         c.int32_y(), c.int32_z(), static_cast<int>(range), IsEnableTeam3DVoice() ? 1 : 0);
            }
            // Decides between the real offset and 0, 0, 0. With both in team 5, team 3D voice off
            // and the sender not on the forced list, the sender is reported at the listener's own
            // place; an own team of 0 gives the real offset. Need3DEffectForce locks m_posLock, so
            // this must stay outside the block above.
            const bool spatial =
                IsEnableTeam3DVoice() || senderTeam != ownTeam || ownTeam == 0 || Need3DEffectForce(sender);
            if (AVScopePtr<IAVGRoomSink> sink = Sink()) {
                if (spatial)
                    sink->OnUinPositionChanged(this, sender, Relative(c.int32_x(), own[0]),
                                               Relative(c.int32_y(), own[1]), Relative(c.int32_z(), own[2]));
                else
                    sink->OnUinPositionChanged(this, sender, 0, 0, 0);
            }
        }
    }
    // Runs even if the extent did not parse. A bare position packet with a 6-byte head is exactly
    // extLen + 8 bytes long and stays as it is. With size 100 and extLen 20, the 73 bytes from 27
    // on move to 6 and the size becomes 79. The ranges can overlap, hence memmove.
    if (size > extLen + 8) {
        data[4] = kMediaAudio;
        std::memmove(data + 6, data + 7 + extLen, size - (7 + extLen));
        packet->data.size = size - (extLen + 1);
    }
}

// Returns true on every path, including when nothing was requested, so the result does not tell
// whether a request went out.
bool CAVGRoomLogic::ARQRequest(uint64_t member, uint32_t kind, const uint32_t* sequences, uint32_t count) {
    // Sequences beyond the first 100 are dropped from this request; the limit is also the size of
    // the stack array below.
    const uint32_t n = std::min(count, kMaxArqItems);
    if (n == 0 || sequences == nullptr) return true;
    AVScopePtr<ICoreCsProcessor> cs;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        cs = m_pCsProcessor;
    }
    // Gives null both for a missing connection and for one that does not implement this interface.
    auto* handler = dynamic_cast<IUDTRecvEventCallBack*>(cs.get());
    if (handler == nullptr) return true;
    tagReplyData items[kMaxArqItems];
    for (uint32_t i = 0; i < n; ++i) {
        items[i].llAccount = member;
        items[i].cSubType = static_cast<uint8_t>(kind);
        items[i].dwSenerSeq = sequences[i];
    }
    // Passes the number of items, not of bytes. The array is on the stack and is valid only during
    // this call.
    handler->UdtRecvHandleEvent(0, reinterpret_cast<uint8_t*>(items), n, 1, 1);
    return true;
}

// ---- 3D voice ----

bool CAVGRoomLogic::PositionSettled() {
    // Position and range are compared under one lock, so a half-finished update is not taken for a
    // settled state.
    std::lock_guard<std::mutex> guard(m_posLock);
    return std::equal(m_wantedPos, m_wantedPos + 3, m_confirmedPos) && m_dwWantedRange == m_dwConfirmedRange;
}

// Stores the wanted position, starts a report if it is not yet confirmed, and passes the position
// and axes to the sink on each call with a non-null position, whether or not a report went out.
void CAVGRoomLogic::UpdateSelfPosition(int* position, float* axisForward, float* axisRight, float* axisUp) {
    if (position == nullptr) {
        AVAssertFail();
        return;
    }
    bool settled = false;
    uint32_t range = 0;
    {
        std::lock_guard<std::mutex> guard(m_posLock);
        for (int i = 0; i < 3; ++i) m_wantedPos[i] = position[i];
        // A confirmed position of 0, 0, 0 does not count as settled, so a member standing at the
        // origin goes on reporting, limited by the report gap.
        const bool confirmedZero = m_confirmedPos[0] == 0 && m_confirmedPos[1] == 0 && m_confirmedPos[2] == 0;
        settled = !confirmedZero && std::equal(m_wantedPos, m_wantedPos + 3, m_confirmedPos);
        range = m_dwWantedRange;
    }
    // Called after the lock is released, because checkUpdateSelfPostion takes the same
    // non-recursive mutex.
    if (!settled) checkUpdateSelfPostion();
    if (AVScopePtr<IAVGRoomSink> sink = Sink())
        sink->OnSelfPositionChanged(this, position, axisForward, axisRight, axisUp, static_cast<int>(range));
}

void CAVGRoomLogic::UpdateAudioRecvRange(int range) {
    int32_t pos[3];
    const uint64_t now = NowMs();
    {
        std::lock_guard<std::mutex> guard(m_posLock);
        // Stored before the early returns, so a range that comes too soon is not lost: the next
        // position report carries it as well.
        m_dwWantedRange = static_cast<uint32_t>(range);
        if (m_dwWantedRange == m_dwConfirmedRange) return;
        // With the last range report at 10000, a call at 10500 stops here and one at 11001 goes
        // on.
        if (now - m_u64LastRangeReport < kReportGapMs) return;
        std::memcpy(pos, m_wantedPos, sizeof pos);
    }
    // Created on first use and then shared by range and position reports.
    if (!m_pGameReportCallback) m_pGameReportCallback.Attach(new GameReportCallback(this));
    // The time is recorded only when GameReport returns true, so a report that could not be
    // started may be tried again at once.
    if (GameReport(pos[0], pos[1], pos[2], static_cast<unsigned>(range), m_pGameReportCallback.get())) {
        std::lock_guard<std::mutex> guard(m_posLock);
        m_u64LastRangeReport = now;
    }
}

int CAVGRoomLogic::GetAudioRecvRange() {
    std::lock_guard<std::mutex> guard(m_posLock);
    // This is the confirmed range; after UpdateAudioRecvRange it stays at the old value until a
    // report succeeds.
    return static_cast<int>(m_dwConfirmedRange);
}

void CAVGRoomLogic::checkUpdateSelfPostion() {
    int32_t pos[3];
    uint32_t range = 0;
    const uint64_t now = NowMs();
    {
        std::lock_guard<std::mutex> guard(m_posLock);
        // Position reports have their own timestamp, so a recent range report does not hold them
        // back.
        if (now - m_u64LastGameReport < kReportGapMs) return;
        std::memcpy(pos, m_wantedPos, sizeof pos);
        range = m_dwWantedRange;
    }
    if (!m_pGameReportCallback) m_pGameReportCallback.Attach(new GameReportCallback(this));
    if (GameReport(pos[0], pos[1], pos[2], range, m_pGameReportCallback.get())) {
        std::lock_guard<std::mutex> guard(m_posLock);
        m_u64LastGameReport = now;
    }
}

// Records what a successful report confirmed and starts another if the wanted values differ. After
// a failure the confirmed values stay, so any difference remains and is tried again, subject to
// the report gaps.
void CAVGRoomLogic::GameReportCallback_OnCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataReply* /*reply*/,
                                                  int x, int y, int z, unsigned range) {
    bool rangeDiffers = false, positionDiffers = false;
    uint32_t wantedRange = 0;
    {
        std::lock_guard<std::mutex> guard(m_posLock);
        if (result == EAVGCALLBACK_SUCC) {
            // These are the values that came with the completion; the wanted position may have
            // moved on meanwhile, which the comparison below detects.
            m_confirmedPos[0] = x;
            m_confirmedPos[1] = y;
            m_confirmedPos[2] = z;
            m_dwConfirmedRange = range;
        }
        wantedRange = m_dwWantedRange;
        rangeDiffers = m_dwWantedRange != m_dwConfirmedRange;
        positionDiffers = !std::equal(m_wantedPos, m_wantedPos + 3, m_confirmedPos);
    }
    // Both calls lock m_posLock themselves, so they work from results taken under the lock and run
    // after its release. If both values differ, each call applies its own time limit.
    if (rangeDiffers) UpdateAudioRecvRange(static_cast<int>(wantedRange));
    if (positionDiffers) checkUpdateSelfPostion();
}

int CAVGRoomLogic::AddSameTeamSpatializer(const char* member) {
    uint64_t id = 0;
    if (member == nullptr || xp_str2uint64(member, &id) == 0) {
        VYX_LOGE(kTag, "AddSameTeamSpatializer AV_ERR_INVALID_ARGUMENT");
        return 1004;
    }
    std::lock_guard<std::mutex> guard(m_posLock);
    // Refusing duplicates keeps one entry per member, so a single erase in
    // RemoveSameTeamSpatializer is enough.
    if (std::find(m_vecSameTeam3D.begin(), m_vecSameTeam3D.end(), id) != m_vecSameTeam3D.end()) {
        VYX_LOGE(kTag, "AddSameTeamSpatializer AV_ERR_INVALID_ARGUMENT");
        return 1004;
    }
    VYX_LOGI(kTag, "AddSameTeamSpatializer push %s", member);
    m_vecSameTeam3D.push_back(id);
    return 0;
}

int CAVGRoomLogic::RemoveSameTeamSpatializer(const char* member) {
    uint64_t id = 0;
    if (member != nullptr) xp_str2uint64(member, &id);
    std::lock_guard<std::mutex> guard(m_posLock);
    // A null member is mapped to the end of the list and so shares the error path of a member that
    // is not listed.
    auto it = member ? std::find(m_vecSameTeam3D.begin(), m_vecSameTeam3D.end(), id) : m_vecSameTeam3D.end();
    if (it == m_vecSameTeam3D.end()) {
        VYX_LOGE(kTag, "RemoveSameTeamSpatializer AV_ERR_INVALID_ARGUMENT");
        return 1004;
    }
    VYX_LOGI(kTag, "RemoveSameTeamSpatializer erase %s", member);
    m_vecSameTeam3D.erase(it);
    return 0;
}

bool CAVGRoomLogic::Need3DEffectForce(uint64_t member) {
    // Takes m_posLock, so a caller that already holds it would deadlock.
    std::lock_guard<std::mutex> guard(m_posLock);
    return std::find(m_vecSameTeam3D.begin(), m_vecSameTeam3D.end(), member) != m_vecSameTeam3D.end();
}

}  // namespace korvane::av
