/*
 * Maps engine result codes to fixed English text with one switch. The strings are literals, so
 * callers may keep the pointer for the life of the program and must not free it.
 */
#include "engine/os/qt_eng_err_str.h"

#include "engine/os/qt_result.h"

namespace TE {

const char* QTEngErrStr(int code) {
    switch (code) {
        case QT_S_OK:
            return "OK";
        case QT_S_FALSE:
            return "False";
        case QT_S_MORE_ITEMS:
            return "More Item(s)";
        case QT_S_NO_MORE_ITEM:
            return "No More Item";
        case QT_S_NEED_INPUT:
            return "Need Input Data";
        // This is the value of QT_E_FAIL; -2 to -9 have no named constant in qt_result.h.
        case -1:
            return "Generic Error";
        case -2:
            return "Generic Error -2";
        case -3:
            return "Generic Error -3";
        case -4:
            return "Generic Error -4";
        case -5:
            return "Generic Error -5";
        case -6:
            return "Generic Error -6";
        case -7:
            return "Generic Error -7";
        case -8:
            return "Generic Error -8";
        case -9:
            return "Generic Error -9";
        // The QT_E_ constants from here on are 32-bit patterns with the high bit set, cast to int:
        // 0x80000000 becomes -2147483648. They all lie far below -9, so they cannot collide with
        // the small negative codes above.
        case QT_E_OUT_OF_MEMORY:
            return "Out of Memory";
        case QT_E_POINTER:
            return "Null Pointer";
        case QT_E_INVALID_ARG:
            return "Invalid Argument";
        case QT_E_BUILD_TOPO:
            return "Error Building Topo";
        case QT_E_START_ENGINE:
            return "Error Starting Engine";
        case QT_E_STOP_ENGINE:
            return "Error Stopping Engine";
        case QT_E_NOT_FOUND:
            return "Item Not Found";
        case QT_E_CREATE_CAPTURE:
            return "Error Creating Audio Capture";
        case QT_E_INIT_CAPTURE:
            return "Error Initializing Audio Capture";
        case QT_E_START_CAPTURE:
            return "Error Starting Audio Capture";
        case QT_E_CREATE_RENDERER:
            return "Error Creating Audio Renderer";
        case QT_E_INIT_RENDERER:
            return "Error Initializing Audio Renderer";
        case QT_E_START_RENDERER:
            return "Error Starting Audio Renderer";
        case QT_E_QT:
            return "Error QT xxx";
        // Differs from QT_E_QT only in the high bit, 0x20000 against 0x80020000, so this one is
        // positive.
        case QT_W_QT:
            return "Warning QT ooo";
        // Values just outside the known ranges land here too, such as 5, -10 and 0x80000007.
        default:
            return "Unknown Error";
    }
}

}  // namespace TE
