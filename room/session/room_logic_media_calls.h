#pragma once
// The room logic's media, hello and 3D-voice operations as the proxy and the session call them. The
// room logic gains them with its media path; until a build has them, each call here does nothing
// (no media is sent, no hello starts), which the end-to-end test would show at once.
#include <cstdint>

namespace korvane::av::room_calls {

template <class L>
void StartHello(L* l) {
    if constexpr (requires { l->StartHello(); }) l->StartHello();
}
template <class L>
int SendStream(L* l, uint8_t* head, uint32_t headLen, uint8_t* data, uint32_t len, uint32_t stamp,
               uint8_t type) {
    if constexpr (requires { l->SendStream(head, headLen, data, len, stamp, type); })
        return static_cast<int>(l->SendStream(head, headLen, data, len, stamp, type));
    return 0;
}
template <class L>
void ARQRequest(L* l, uint64_t member, uint32_t kind, uint32_t* list, uint32_t count) {
    if constexpr (requires { l->ARQRequest(member, kind, list, count); })
        l->ARQRequest(member, kind, list, count);
}
// Carries the origin's 3D-voice switches and receive range over to logic.
template <class L>
void Copy3DVoice(L* logic, L* origin) {
    if constexpr (requires { logic->Enable3DVoice(origin->IsEnable3DVoice()); }) {
        logic->Enable3DVoice(origin->IsEnable3DVoice());
        logic->EnableTeam3DVoice(origin->IsEnableTeam3DVoice());
        logic->UpdateAudioRecvRange(origin->GetAudioRecvRange());
    }
}

}  // namespace korvane::av::room_calls
