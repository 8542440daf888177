// The context's role choice and the parameter records it hands to the session.
#include <gtest/gtest.h>

#include <map>

#include "sdk/audio_logic_double_test_util.h"
#include "sdk/context_test_util.h"

namespace korvane::av::testing {
namespace {

// A role configuration with the audio and net values of named roles.
class RoleConfigDouble : public AVCoreCloudLornEngineCtrl {
public:
    AVConfigValue GetValue() override { return document; }
    // Type 2 gives "Werewolf" and type 3 gives "Rhost"; an unlisted type such as 7 falls back to
    // "esports", so the double answers every type with some name.
    std::string MatchRoleName(int type) override {
        static const std::map<int, std::string> names = {{1, "esports"},   {2, "Werewolf"}, {3, "Rhost"},
                                                         {4, "Raudience"}, {5, "host"},     {6, "audience"}};
        auto it = names.find(type);
        return it == names.end() ? "esports" : it->second;
    }
    AVConfigValue GetRoleValue(const std::string&) override { return {}; }
    AVConfigValue GetRoleVideoValue(const std::string&) override { return {}; }
    AVConfigValue GetRoleAudioValue(const std::string& role) override { return Find(audio, role); }
    AVConfigValue GetRoleNetValue(const std::string& role) override { return Find(net, role); }
    void TryUpdateParamOnlyOnce(AVCallback*) override {}
    bool IsAlreadyUpdateParam() override { return true; }

    AVConfigValue document;
    std::map<std::string, AVConfigValue> audio;
    std::map<std::string, AVConfigValue> net;

private:
    // Looks up with find() because the map is const and operator[] would not compile on it. A role
    // that was never filled in yields a default-constructed value, which is how the tests express
    // "no figures for this role".
    static AVConfigValue Find(const std::map<std::string, AVConfigValue>& m, const std::string& role) {
        auto it = m.find(role);
        return it == m.end() ? AVConfigValue() : it->second;
    }
};

// Builds an object value with integer members only: Object({{"codec_prof", 4106}, {"kbps", 24}})
// has two members named by the pair's first half.
AVConfigValue Object(std::initializer_list<std::pair<const char*, int>> members) {
    AVConfigValue v(AVConfigValueType_Object);
    for (const auto& [name, value] : members) v.SetMember(name, AVConfigValue(value));
    return v;
}

class ContextEncParamTest : public ContextTest {
protected:
    // Fills the doubles but leaves the context untouched; a test that needs the context to see
    // them has to call Wire() or the peer setters itself.
    void SetUp() override {
        ContextTest::SetUp();
        session->audioLogic = audioLogic.get();
        config->audio["Rhost"] = Object({{"codec_prof", 4106}, {"kbps", 24}});
        config->audio["Werewolf"] = Object({{"codec_prof", 4129}, {"kbps", 64}});
        // Only "Werewolf" gets net values. "Rhost" therefore stands for a role with audio but no
        // net figures, and "Raudience" for one with neither.
        config->net["Werewolf"] =
            Object({{"rc_anti_dropout", 1}, {"rc_max_delay", 200}, {"rc_init_delay", 300}});
    }
    // Kept apart from SetUp so that a test can look at the bare context first, or hand over only
    // some of the doubles.
    void Wire() {
        AVContextImplTestPeer::SetSession(Context(), session.get());
        AVContextImplTestPeer::SetRoom(Context(), room.get());
        AVContextImplTestPeer::SetRoomInfo(Context(), info.get());
        AVContextImplTestPeer::SetCloudCtrl(Context(), config.get());
    }

    AVScopePtr<SessionDouble> session{ScopePtrNew};
    AVScopePtr<AudioLogicDouble> audioLogic{ScopePtrNew};
    AVScopePtr<RoomDouble> room{ScopePtrNew};
    AVScopePtr<RoomInfoDouble> info{ScopePtrNew};
    AVScopePtr<RoleConfigDouble> config{ScopePtrNew};
};

// Wire() is not called here, so the role values SetUp stored cannot reach the context and each
// read-out has to come back empty.
TEST_F(ContextEncParamTest, WithoutARoleConfigurationThereIsNoRoleAndNoFigures) {
    EXPECT_EQ(Context()->GetRoleNameByRoomType(2), "");
    EXPECT_TRUE(Context()->GetRoleInfoByAVControlRole("esports").empty());
    EXPECT_TRUE(Context()->GetRoleInfoByRoomType(2).empty());
}

TEST_F(ContextEncParamTest, RoleFollowsRoomTypeAndCaptureStream) {
    Wire();
    // With no capture stream, room type 2 takes the name the double lists under 3; once the stream
    // is enabled it takes the one listed under 2.
    EXPECT_EQ(Context()->GetRoleNameByRoomType(2), "Rhost");
    EXPECT_EQ(Context()->GetRoleNameByRoomType(7), "esports");
    audioLogic->recStreamEnabled = true;
    EXPECT_EQ(Context()->GetRoleNameByRoomType(2), "Werewolf");
    // The capture stream makes no difference to a type outside the double's list.
    EXPECT_EQ(Context()->GetRoleNameByRoomType(7), "esports");
    EXPECT_EQ(Context()->GetRoleInfoByRoomType(2).at("udt_flag"), 1);
}

TEST_F(ContextEncParamTest, FillAbilityHandsTheRoleParametersToTheSessionAndSwitchesConnectionKeeping) {
    Wire();
    audioLogic->recStreamEnabled = true;
    Context()->FillAVAbility(2);
    EXPECT_EQ(info->roomType, 2);
    ASSERT_EQ(audioLogic->codecParams.size(), 1u);
    EXPECT_EQ(audioLogic->codecParams[0].dwCodec, 4129u);
    // The configuration says 64 kbps and the record carries bits per second: 64 * 1000 = 64000.
    EXPECT_EQ(audioLogic->codecParams[0].dwBitrate, 64000u);
    ASSERT_EQ(session->udtParams.size(), 1u);
    // This value and the next are both 200, the role's rc_max_delay; the rc_init_delay of 300
    // shows up in neither.
    EXPECT_EQ(session->udtParams[0].dwRecvq, 200u);
    EXPECT_EQ(session->udtParams[0].dwTimelineDelta, 200u);
    EXPECT_EQ(session->udtParams[0].dwFlag, 1u);
    // Comparing the whole vector also proves that one FillAVAbility made exactly one switch call.
    EXPECT_EQ(room->ensureDC, std::vector<bool>{true});

    // The capture stream switched off: the host role has audio but no net value; -1 keeps the room type.
    audioLogic->recStreamEnabled = false;
    EXPECT_EQ(Context()->SetParameter("ConnectH5", "1"), 0);
    Context()->FillAVAbility(-1);
    EXPECT_EQ(info->roomType, 2);
    ASSERT_EQ(audioLogic->codecParams.size(), 2u);
    EXPECT_EQ(audioLogic->codecParams[1].dwCodec, 4106u);
    ASSERT_EQ(session->udtParams.size(), 2u);
    // The reference points into the vector, so it is taken after the last FillAVAbility; another
    // record could move the storage under it.
    const tagSpeciUDTParam& none = session->udtParams[1];
    EXPECT_EQ(none.dwSwitch, 1u);
    EXPECT_EQ(none.dwFlag, 1u);  // forced by "ConnectH5"
    // Without a net value the queue figures arrive as -1 in an unsigned field, which is
    // 4294967295.
    EXPECT_EQ(none.dwRecvq, static_cast<uint32_t>(-1));
    EXPECT_EQ(none.dwSendq, static_cast<uint32_t>(-1));
    EXPECT_EQ(room->ensureDC, (std::vector<bool>{true, false}));
}

TEST_F(ContextEncParamTest, AudienceRoleWithoutAudioKeepsTheAudioLogicsRecord) {
    Wire();
    // The type is put into the room info directly, since FillAVAbility(-1) works from the type
    // already there.
    info->roomType = 3;
    Context()->FillAVAbility(-1);
    // No audio figures means no codec record at all, while the transport record below is still
    // handed over.
    EXPECT_TRUE(audioLogic->codecParams.empty());
    EXPECT_EQ(session->udtParams.size(), 1u);
}

// A role configuration downloaded after the enter (the enter took the built-in document's figures)
// is the room's setting from then on: the session gets the role's parameters again and the engine is
// asked to apply them. A failed update, or one before any room, changes nothing.
TEST_F(ContextEncParamTest, ARoleConfigurationArrivingInTheRoomIsAppliedAtOnce) {
    // Only the role configuration is set at this point; session, room and room info are still
    // missing.
    AVContextImplTestPeer::SetCloudCtrl(Context(), config.get());
    Context()->OnRoleConfigurationUpdated(AVCoreCloudLornEngineCtrl::kUpdateSucceeded);
    EXPECT_TRUE(audioLogic->codecParams.empty());
    // The update has to end before the path that reports a missing session, so even the log stays
    // clean of that error.
    EXPECT_EQ(m_log->Count("ERROR. session is NULL."), 0);

    Wire();
    info->roomType = 2;
    Context()->FillAVAbility(-1);  // the enter, on the built-in document
    ASSERT_EQ(audioLogic->codecParams.size(), 1u);
    EXPECT_EQ(audioLogic->codecParams[0].dwCodec, 4106u);
    // Entering hands the record over but does not ask the engine to apply it; only the later
    // update does.
    EXPECT_EQ(audioLogic->appliedCodecParams, 0u);

    config->audio["Rhost"] = Object({{"codec_prof", 4129}, {"kbps", 30}, {"frame", 20}, {"min_antishake", 80}});
    // Update and read results are separate flags in one value. A successful read next to a failed
    // update changes nothing, and the opposite pair below is applied, so the update flag decides.
    Context()->OnRoleConfigurationUpdated(AVCoreCloudLornEngineCtrl::kUpdateFailed |
                                          AVCoreCloudLornEngineCtrl::kReadSucceeded);
    EXPECT_EQ(audioLogic->codecParams.size(), 1u);
    Context()->OnRoleConfigurationUpdated(AVCoreCloudLornEngineCtrl::kUpdateSucceeded |
                                          AVCoreCloudLornEngineCtrl::kReadFailed);
    ASSERT_EQ(audioLogic->codecParams.size(), 2u);
    EXPECT_EQ(audioLogic->codecParams[1].dwCodec, 4129u);
    EXPECT_EQ(audioLogic->codecParams[1].dwDuration, 20u);
    EXPECT_EQ(audioLogic->codecParams[1].dwAudJitterMinDelayMs, 80u);
    EXPECT_EQ(audioLogic->appliedCodecParams, 2u);
    // One record from the enter and one from the successful update; the failed update added none.
    EXPECT_EQ(session->udtParams.size(), 2u);
}

TEST_F(ContextEncParamTest, WithoutSessionOrAudioLogicNothingIsHandedOver) {
    // Neither Wire() nor SetSession has run, so this call meets a context with no session.
    Context()->FillAVAbility(2);
    EXPECT_EQ(m_log->Count("ERROR. session is NULL."), 1);
    // SetUp stored an audio logic in the session, so it is taken out before the context gets the
    // session.
    session->audioLogic = nullptr;
    AVContextImplTestPeer::SetSession(Context(), session.get());
    Context()->FillAVAbility(2);
    EXPECT_EQ(m_log->Count("ERROR. audio_logic is NULL."), 1);
    // A missing audio logic stops the transport parameters as well, not just the codec record.
    EXPECT_TRUE(session->udtParams.empty());
}

}  // namespace
}  // namespace korvane::av::testing
