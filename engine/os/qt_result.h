#pragma once

namespace TE {

// Engine result codes. Codes with the high bit set are failures; the small positive codes are the
// node-interface results. Texts for all of them come from QTEngErrStr.
inline constexpr int QT_S_OK = 0;
inline constexpr int QT_S_FALSE = 1;
inline constexpr int QT_S_MORE_ITEMS = 2;
inline constexpr int QT_S_NO_MORE_ITEM = 3;
inline constexpr int QT_S_NEED_INPUT = 4;
inline constexpr int QT_E_FAIL = -1;
inline constexpr int QT_E_OUT_OF_MEMORY = static_cast<int>(0x80000000u);
inline constexpr int QT_E_POINTER = static_cast<int>(0x80000001u);
inline constexpr int QT_E_INVALID_ARG = static_cast<int>(0x80000002u);
inline constexpr int QT_E_BUILD_TOPO = static_cast<int>(0x80000003u);
inline constexpr int QT_E_START_ENGINE = static_cast<int>(0x80000004u);
inline constexpr int QT_E_STOP_ENGINE = static_cast<int>(0x80000005u);
inline constexpr int QT_E_NOT_FOUND = static_cast<int>(0x80000006u);
inline constexpr int QT_E_CREATE_CAPTURE = static_cast<int>(0x80010000u);
inline constexpr int QT_E_INIT_CAPTURE = static_cast<int>(0x80010001u);
inline constexpr int QT_E_START_CAPTURE = static_cast<int>(0x80010002u);
inline constexpr int QT_E_CREATE_RENDERER = static_cast<int>(0x80010003u);
inline constexpr int QT_E_INIT_RENDERER = static_cast<int>(0x80010004u);
inline constexpr int QT_E_START_RENDERER = static_cast<int>(0x80010005u);
inline constexpr int QT_E_QT = static_cast<int>(0x80020000u);
inline constexpr int QT_W_QT = 0x20000;

}  // namespace TE
