#pragma once
// TwoSecondReport: the two-second report files (slot 7 of the singleton table). Declared here with
// what the room stack calls; the report itself is built with the reporting services.
#include "runtime/sdk/av_object.h"

namespace korvane::av {

class TwoSecondReport : public AVObject {
public:
    // Report file kinds of WritePBDate.
    enum : int { kHelloRequest = 1, kHelloAnswer = 2, kControlPush = 3, kAbilitySpecialParam = 4 };

    // The report with an added reference in *out; false when it does not exist.
    static bool GetInstance(TwoSecondReport** out);

    // Appends the base64 text of length bytes of data and CR LF to the report file of type (1..4);
    // false and nothing written below report level 2, for null data, length <= 0 or another type.
    virtual bool WritePBDate(const char* name, int type, const char* data, int length) = 0;
};

}  // namespace korvane::av
