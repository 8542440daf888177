/*
 * Turns the engine's numeric states, routes, device kinds and codec ids into text for display. The
 * tables are plain arrays indexed by the value itself, and NameAt reads them with a bounds check;
 * codec ids are too sparse for that, so CodecName searches a list of id and name pairs. Neither
 * lookup returns null for an unmatched value.
 */
#include "engine/stat/engine_stat_types.h"

namespace TE {

// The position of an entry is its EEngineRunState value: E_STOP is 6, so entry 6 must be its name.
// A new state needs its name at the matching place and a larger bound here and in the header.
const char* const strEngineRunState[9] = {"E_UNKOWN", "E_CREATE", "E_INIT",   "E_START",  "E_PAUSE",
                                          "E_RESUME", "E_STOP",   "E_UNINIT", "E_DESTROY"};
const char* const interruptOwnerStr[2] = {"SDK", "Client"};
const char* const outRouteStr[7] = {"NA",           "Receiver",      "Speaker", "Headphones",
                                    "BluetoothHFP", "BluetoothA2DP", "USBAudio"};
const char* const inRouteStr[5] = {"NA", "BuiltInMic", "WiredMic", "USBAudio", "BluetoothHFP"};
const char* const micOrientationStr[5] = {"Unkown", "Top", "Bottom", "Front", "Back"};
const char* const micPolarPatternStr[4] = {"Unkown", "Omnidirectional", "Cardioid", "Subcardioid"};
const char* const androidDeviceType[6] = {"NONE", "Voip_Java", "Music_Java", "OpenSLES", "AAudio", "Idle"};
const char* const strAccompanyArray[5] = {"KAccompanyState: Stop", "KAccompanyState: Start",
                                          "KAccompanyState: Pause", "KAccompanyState: DelayStop",
                                          "KAccompanyState: None"};
const char* const strRecordArray[4] = {"KRecordState: Stop", "KRecordState: Start", "KRecordState: Pause",
                                       "KRecordState: None"};

namespace {

struct CodecNameEntry {
    int nCodec;
    const char* pName;
};

// Searched in this order.
constexpr CodecNameEntry CODES_NAME[] = {
    {4096, "AUDIO"},        {4097, "PCM"},      {4098, "SPEEX_MONO"}, {4099, "CELT_0_11_1"},
    {4100, "SPEEX_ST"},     {4101, "SPEEX_IS"}, {4102, "SILK"},       {4103, "CELT_AUDIO"},
    {4104, "G711_A"},       {4105, "G711_U"},   {4106, "AAC_HEV2"},   {4107, "AAC_HEV2_STD"},
    {4108, "AAC_LC_STD"},   {8192, "VIDEO"},    {12288, "MUX"},       {12289, "DAVUR"},
    {12290, "RR_INTERNAL"}, {16384, "SUB"},     {20480, "MISC"},      {4129, "OPUS"},
};

}  // namespace

// An id must match exactly: 4129 is compared with all twenty entries and gives "OPUS" from the
// last one, while 4109 matches none and gives "UNKNOWN".
const char* CodecName(int codec) {
    for (const CodecNameEntry& e : CODES_NAME) {
        if (e.nCodec == codec) return e.pName;
    }
    return "UNKNOWN";
}

// The caller passes the entry count because the table arrives as a bare pointer. With outRouteStr
// and a count of 7, index 6 gives "USBAudio", while 7 and -1 give "".
const char* NameAt(const char* const* table, int count, int index) {
    return (index >= 0 && index < count) ? table[index] : "";
}

}  // namespace TE
