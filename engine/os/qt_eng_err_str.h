#pragma once

namespace TE {

// Text of an engine result code (see qt_result.h); "Unknown Error" for codes not in the table.
const char* QTEngErrStr(int code);

}  // namespace TE
