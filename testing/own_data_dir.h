// Scratch files of a test go to the data folder its process owns (testing/own_data_dir.cpp, linked
// into every test binary): two suites run at once on one machine, or two cases of one suite, each
// write their own file instead of one under a fixed name in the shared temporary folder.
#pragma once

#include <cstdlib>
#include <string>

namespace vyx::testing {

inline std::string OwnTestFolder() {
    const char* dir = std::getenv("VYX_DATA_DIR");
    return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

inline std::string OwnTestFile(const std::string& name) {
    return OwnTestFolder() + "/" + name;
}

}  // namespace vyx::testing
