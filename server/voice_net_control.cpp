#include "server/voice_net_control.h"

namespace vyx::server {

// Without these settings a member's receiver keeps its built-in timeline, made for streamed media:
// it releases audio some 1.5 s behind the newest packet and adds a second's wait after a loss. A
// voice call wants each packet released as soon as a lost one has had its chance to come again:
// - Mode bits 0 and 2. Bit 0 is the low-delay mode: a sender's output starts the out delay after
//   its first packet, and loss requests are paced by the round trip. Bit 2 makes the release point
//   follow half the spread of the arrival delays, between the minimum and maximum delay below,
//   without the extra wait after a loss (100-300 ms in the low-delay mode), and has the sender take
//   the resend times as given (no 50 ms or 2 s floors) and send no second copies of re-sent audio,
//   which on a narrow link would only add to what is lost.
// - Minimum delay 40 ms (two packets), maximum 100 ms. The listener's engine holds its own jitter
//   buffer behind the release, and plays a re-sent packet that comes in its turn there even when the
//   release point has passed it: a packet lost on its way to the server is sent again some 30-50 ms
//   later, and one lost on the way to the listener is asked for as soon as the next one shows the gap
//   and comes back within a round trip, so the two delays together cover both. The spread of the
//   re-sent packets' delays moves the release point up towards the maximum while the loss lasts
//   (on a busy machine the re-sends come late enough to reach any maximum; at 200 ms a call with a
//   fifth of its datagrams dropped played 300 ms late against the plain call's 150 ms). With a
//   floor of one packet the release point followed each late re-send up and down, and each time it
//   moved up the release slowed and the engine's buffer behind it ran dry (10 of 173 spoken blocks
//   played silent in one call); two packets keep it still through the usual re-sends.
// - Output starts 40 ms after a sender's first packet, so the timeline starts at its target.
// - The release point holds still while the buffered audio lies within 40 ms (two packets) above
//   it; the low-delay mode's own 10 ms is less than a packet, so the release would speed up and
//   slow down at nearly every packet, and the engine's playout behind it would stretch.
// - When less audio than the target waits (on a busy machine the arrivals come late, often several
//   at once), the release point slows by a sixteenth (slow factor 32) rather than the built-in
//   quarter (8): slowed by a quarter, the release fed the engine's playout behind it slower than it
//   plays, its buffer ran dry and spoken blocks played silent, and the release point, fallen behind
//   its target, came back at a twelfth of the pace only (B's own delay estimate then lay 14-22 ms
//   off what B played, against 3-4 ms at a sixteenth).
// - The receiver asks for a missing packet at its first two scans without waiting for the arrival
//   jitter (first-request limit 2), scans every 10 ms, and asks again a round trip (plus 25 ms)
//   later.
// - The sender re-sends an unacknowledged packet 20 ms past its round trip's time-out, at least
//   30 ms and at most 200 ms after the last send, up to four times, and lets a packet go 600 ms
//   after its first send: audio older than that would miss its turn at the listener anyway.
access::NetControl VoiceNetControl() {
    access::NetControl net;
    access::UDTParam* p = net.mutable_msg_udt_param();
    p->set_uint32_enable(1);
    p->set_uint32_mode(1 | 4);
    p->set_uint32_min_delay(40);
    p->set_uint32_recvq(100);
    p->set_uint32_out_delay(40);
    p->set_uint32_ext_small(40);
    p->set_uint32_step_factor((12u << 16) | 32u);
    p->set_uint32_reget1(200);
    p->set_uint32_reget2(100);
    p->set_uint32_resend_ctrl((2u << 16) | 2u);
    p->set_uint32_scan_time(10);
    p->set_uint32_sendq(600);
    p->set_uint32_rtt_delta(20);
    p->set_uint32_min_resend(30);
    p->set_uint32_max_resend(200);
    p->set_uint32_max_resend_cnt(4);
    return net;
}

}  // namespace vyx::server
