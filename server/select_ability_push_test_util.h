#pragma once
// A select-ability push body as a member's room logic decodes it, for the server's tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "room/protocol/sc_pb_pushes.h"

namespace vyx::server::testing {

// Decodes body into *out (which then holds what was decoded); a failure of the test when it does
// not decode.
inline void DecodeSelectAbilityPush(const std::string& body,
                                    korvane::av::CScopePtr<korvane::av::Sc0x11B_0x11C::tagDataRecv>* out) {
    korvane::av::Sc0x11B_0x11C::CCmdCodec codec;
    korvane::av::Sc0x11B_0x11C::tagDataRecv* recv = nullptr;
    ASSERT_TRUE(codec.DecodeBuffer(reinterpret_cast<const uint8_t*>(body.data()),
                                   static_cast<uint32_t>(body.size()), &recv, nullptr));
    out->Attach(recv);
}

}  // namespace vyx::server::testing
