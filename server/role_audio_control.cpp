#include "server/role_audio_control.h"

namespace vyx::server {
namespace access = korvane::im::groupvideo::access;
namespace {
// The jitter buffer's drop scale factor a client gives every role.
constexpr uint32_t kDropScaleFactor = 100;
}  // namespace

access::AudioControl RoleAudioControl(const RoleAudio& role, uint32_t bitRate, uint32_t spanMs) {
    access::AudioControl c;
    c.set_uint32_sample_rate(role.sampleRate);
    c.set_uint32_codec_type(role.codec);
    c.set_uint32_channels(role.channels);
    c.set_uint32_bit_rate(bitRate);
    c.set_uint32_packet_span(spanMs);
    c.set_uint32_packet_redundance(0);
    // The Reed-Solomon values and the merged-packet mode the client uses before any push.
    c.set_uint32_rs_param1(6);
    c.set_uint32_rs_param2(0);
    c.set_uint32_rate_control_type(0);
    c.set_uint32_audio_mtu(0);
    c.set_bool_aec(role.aec == 1);
    c.set_bool_agc(role.agc == 1);
    c.set_bool_ns(role.ans == 1);
    c.set_bool_dtx(false);
    c.set_bool_vad(role.vad == 1);
    c.set_bool_rr_stat(true);
    c.set_uint32_jbm_1(role.minMaxDelayMs);
    c.set_uint32_jbm_2(role.maxMaxDelayMs);
    c.set_uint32_jbm_3(kDropScaleFactor);
    c.set_uint32_jbm_0(role.minDelayMs);
    c.set_bool_rs(true);
    c.set_uint32_arq_kth(kOveruseThreshold);
    // Retransmission requests of the engine stay off, as before any push.
    c.set_bool_arq(false);
    c.set_uint32_arq_mode(0);
    c.set_uint32_arq_var(0);
    c.set_uint32_arq_avg(0);
    c.set_uint32_arq_factor(0);
    c.set_uint32_arq_dl(0);
    c.set_uint32_arq_req_cnt(0);
    c.set_uint32_arq_jit_fac(0);
    c.set_uint32_arq_gap(0);
    c.set_uint32_arq_jdelay(0);
    return c;
}

}  // namespace vyx::server
