#pragma once
// Test helper: protoc's own reading (--decode) of serialised bytes as a message of a report schema.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

namespace korvane::av::testing {

// The text protoc prints for bytes as message type (full name) of proto_file in proto_dir, with its
// error text when it fails.
inline std::string ProtocDecode(const std::string& protoc, const std::string& proto_dir,
                                const std::string& proto_file, const std::string& type,
                                const std::string& bytes) {
    std::string path = ::testing::TempDir() + "protoc_decode_XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) return "mkstemp failed";
    const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    if (!written) return "write failed";
    const std::string command = "'" + protoc + "' --decode=" + type + " -I '" + proto_dir + "' " +
                                proto_file + " < '" + path + "' 2>&1";
    std::string output;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (pipe) {
        char buffer[4096];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe.get())) > 0) output.append(buffer, n);
    }
    std::remove(path.c_str());
    return output;
}

}  // namespace korvane::av::testing
