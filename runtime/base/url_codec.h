#pragma once
// The URL coder of the service requests: percent-encoding of query values and its inverse.
#include <string>
#include <string_view>

namespace vyx::ptt {

// Letters, digits and "-", ".", "_", "~" are copied; a space becomes "+"; every other byte becomes "%"
// and its value as two upper-case hexadecimal digits.
std::string url_encode(std::string_view text);

// "%" and two characters become one byte (16 x first + second; digits 0-9, letters from 10 upwards in
// either case, any other character 0); "+" becomes a space; other bytes are copied. A "%" with fewer
// than two characters after it is copied as it stands with what follows. The result ends at the first
// decoded zero byte.
std::string url_decode(std::string_view text);

}  // namespace vyx::ptt
