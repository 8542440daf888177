#pragma once
// The client configuration decoded from the application server's answer (or from its cached copy).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane::av {

struct ConfigSysInfoNew {
    // Feature switches; each set from its bit of the answer's switch word when the word is present.
    struct SwtichInfo {
        bool bIsBeConfig = false;  // the answer carried a switch word
        bool m_bSwitchBit0 = true;
        bool m_bSwitchBit3 = true;
        bool m_bSwitchBit1 = false;
        bool m_bSwitchBit2 = true;
        bool m_bSwitchBit4 = true;
        bool m_bSwitchBit5 = false;
        bool m_bSwitchBit6 = false;
        bool m_bSwitchBit30 = false;
        bool m_isLC = false;             // bit 31: AAC-LC replaces HE-AAC v2 with 960-sample frames
        bool m_isStandardHEV2 = false;   // bit 32: HE-AAC v2 with 1024-sample frames replaces it
        bool m_isHowlingEnable = false;  // bit 33: howling suppression on
        bool m_isRNNEnable = false;      // bit 35: neural noise suppressor on
    };
    // The audio switch-point block, copied whole.
    struct AudioSwitchPointInfo {
        bool m_bHasValue = false;
        std::array<int32_t, 4> m_values1{};  // fields 1..4
        std::string m_text1;                 // field 6
        std::array<int32_t, 4> m_values2{};  // fields 7..10
        std::string m_text2;                 // field 12
    };
    // One typed transfer buffer.
    struct TransBuffer {
        int32_t type = 0;
        std::string content;
    };

    bool m_bIsWriteLocalLog = true;
    bool m_bHasCameraInfo = false;
    std::array<int32_t, 10> m_cameraInfo{};  // camera numbers 1..10
    bool m_bHasSharpZoftInfo = false;
    std::array<int32_t, 8> m_sharpZoftInfo{};  // engine numbers 1..8
    SwtichInfo m_SwitchInfo;
    AudioSwitchPointInfo m_audioPointInfo;
    std::vector<TransBuffer> transBufferList;  // in answer order
    bool m_bValid = false;                     // set by a successful decoding
};

}  // namespace korvane::av
