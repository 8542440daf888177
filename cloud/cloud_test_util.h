#pragma once
// Helpers of the cloud channel tests: an SSO answer packet as the application server builds it, and
// the text of the SDK log written during a test.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/settings/settings.h"
#include "runtime/bin/tea.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av::testing {

inline void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
inline void PutLongBlock(std::vector<uint8_t>& out, const std::string& bytes) {
    PutU32(out, static_cast<uint32_t>(bytes.size() + 4));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// The inner part of an answer (before enciphering) carrying payload.
inline std::vector<uint8_t> SsoAnswerInner(const std::string& payload) {
    std::vector<uint8_t> inner;
    PutU32(inner, 40);  // head length, not checked
    PutU32(inner, 0);   // sequence
    PutU32(inner, 0);   // result
    PutLongBlock(inner, "");
    PutLongBlock(inner, "mivo_main.videoapp");
    PutLongBlock(inner, "");
    PutU32(inner, 0);  // flag word
    PutLongBlock(inner, payload);
    return inner;
}

// Enciphers inner under the settings' SSO key.
inline std::vector<uint8_t> SsoCipher(const std::vector<uint8_t>& inner) {
    const std::string key = vyx::settings::SsoKey();
    std::vector<uint8_t> cipher(inner.size() + 50);
    int len = static_cast<int>(cipher.size());
    oi_symmetry_encrypt2(inner.data(), static_cast<int>(inner.size()),
                         reinterpret_cast<const uint8_t*>(key.data()), cipher.data(), &len);
    cipher.resize(static_cast<size_t>(len));
    return cipher;
}

// A whole answer packet: outer frame, account block, then the given enciphered part.
inline std::vector<uint8_t> SsoAnswerFrame(const std::vector<uint8_t>& cipher,
                                           const std::string& account = "1234") {
    std::vector<uint8_t> packet;
    PutU32(packet, static_cast<uint32_t>(14 + account.size() + cipher.size()));
    PutU32(packet, 2000);
    packet.push_back(2);
    packet.push_back(30);
    PutLongBlock(packet, account);
    packet.insert(packet.end(), cipher.begin(), cipher.end());
    return packet;
}

inline std::vector<uint8_t> SsoAnswer(const std::string& payload) {
    return SsoAnswerFrame(SsoCipher(SsoAnswerInner(payload)));
}

// Routes the SDK log into a fresh folder for this test; Text() reads what was written so far.
class LogCapture {
public:
    LogCapture() {
        char pattern[] = "/tmp/vyx-cloud-log-XXXXXX";
        if (mkdtemp(pattern)) m_dir = pattern;
        LogWriter* writer = LogWriter::GetInstance();
        writer->SetLogLevel(LOG_LEVEL_VERBOSE, LOG_LEVEL_NONE);
        writer->SetLogPath(m_dir.c_str());
        writer->EnableWriteLog(true);
    }
    std::string Text() const {
        std::ifstream in(LogWriter::GetInstance()->GetLogFilePath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string m_dir;
};

}  // namespace korvane::av::testing
