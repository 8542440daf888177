/*
 * Sends each combination of the two controls through SelectAbilityPush and the room-side decoder,
 * then compares what arrives with what was sent. A control left out must come back as a null
 * pointer.
 */
#include "server/select_ability_push.h"

#include <gtest/gtest.h>

#include "room/protocol/sc_pb_pushes.h"
#include "server/select_ability_push_test_util.h"
#include "server/voice_net_control.h"

namespace {

using namespace korvane::av;
namespace access = korvane::im::groupvideo::access;

// What a member's room logic reads of a push the server built: each control given arrives, and only
// those.
TEST(SelectAbilityPushTest, TheMemberReadsTheControlsGivenAndNoOthers) {
    access::AudioControl audio;
    audio.set_uint32_bit_rate(24);
    audio.set_uint32_packet_span(40);
    const access::NetControl net = vyx::server::VoiceNetControl();
    struct Case {
        const char* what;
        const access::AudioControl* audio;
        const access::NetControl* net;
    };
    // The cases point at the locals above, so those must outlive the loop.
    const Case cases[] = {
        {"audio control only", &audio, nullptr},
        {"net control only", nullptr, &net},
        {"both", &audio, &net},
        {"neither", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string body = vyx::server::SelectAbilityPush(c.audio, c.net);
        CScopePtr<Sc0x11B_0x11C::tagDataRecv> recv;
        // A fatal failure inside the helper returns only from the helper; this wrapper ends the
        // test too, before recv is dereferenced undecoded.
        ASSERT_NO_FATAL_FAILURE(vyx::server::testing::DecodeSelectAbilityPush(body, &recv));
        EXPECT_FALSE(recv->pVideoControl);
        // Checks presence both ways: for "net control only" both sides must be false. It is fatal
        // so that the reads below never follow a null pointer.
        ASSERT_EQ(recv->pAudioControl != nullptr, c.audio != nullptr);
        if (c.audio) {
            EXPECT_EQ(recv->pAudioControl->dwBitRate, audio.uint32_bit_rate());
            EXPECT_EQ(recv->pAudioControl->dwPacketSpan, audio.uint32_packet_span());
        }
        ASSERT_EQ(recv->pNetControl != nullptr, c.net != nullptr);
        if (c.net) {
            // The decoded net control is flat, while the sent values sit one level down in the UDT
            // parameters.
            const access::UDTParam& sent = net.msg_udt_param();
            EXPECT_EQ(recv->pNetControl->dwEnable, sent.uint32_enable());
            EXPECT_EQ(recv->pNetControl->dwMode, sent.uint32_mode());
            EXPECT_EQ(recv->pNetControl->dwMinDelay, sent.uint32_min_delay());
            EXPECT_EQ(recv->pNetControl->dwRecvQ, sent.uint32_recvq());
            EXPECT_EQ(recv->pNetControl->dwResendCtrl, sent.uint32_resend_ctrl());
            EXPECT_EQ(recv->pNetControl->dwStepFactor, sent.uint32_step_factor());
        }
    }
}

}  // namespace
