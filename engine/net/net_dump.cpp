/*
 * Records raw network packets to a dump file while a marker file is present. The constructor makes
 * every decision once: if any step fails, m_pFile stays null and Write does nothing for the
 * object's lifetime.
 */
#include "engine/net/net_dump.h"

#include <cstdio>
#include <ctime>

#include "engine/buffer/dat_buf.h"
#include "engine/os/debug_dump.h"
#include "engine/os/full_path.h"
#include "engine/os/tick_count.h"
#include "engine/packet/zoft_fmt.h"

namespace TE {

CNetDump::CNetDump(const char* marker, const char* prefix) {
    char path[1024];
    if (GetFullPath(FULL_PATH_DOCUMENTS, marker, path, sizeof(path)) == nullptr) return;
    // Opened only to see whether it exists; its contents are not read.
    FILE* probe = std::fopen(path, "r");
    if (probe == nullptr) return;
    std::fclose(probe);
    const std::string folder = ZoftDebugDumpFolder();
    if (folder.empty()) return;
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char name[1024];
    // With prefix NetSrcDump at 09:05:07 the name ends in NetSrcDump--09-05-07.csv.
    std::snprintf(name, sizeof(name), "%s/%s--%02d-%02d-%02d.csv", folder.c_str(), prefix, local.tm_hour,
                  local.tm_min, local.tm_sec);
    auto file = std::make_unique<CQTFile>();
    if (file->OpenWrite(name, 0, 0) == 0) m_pFile = std::move(file);
}

void CNetDump::Write(CDatBuf* buf, bool eos) {
    if (!m_pFile || buf == nullptr) return;
    const std::span<uint8_t> p = buf->Payload();
    zoft_fmt_desc d;
    if (p.empty() || zoft_fmt_decode(p.data(), static_cast<int>(p.size()), &d) != 0) return;
    const bool eosPacket = d.kind == FMT_KIND_CMD && d.cmd == FMT_CMD_EOS;
    const int64_t now100n = static_cast<int64_t>(static_cast<uint32_t>(xc_time_of_day_ms())) * 10000;
    // End-of-stream packets leave the previous delay figures in place but are still written below.
    // A packet time 200000 units behind the clock gives -20 ms.
    if (!eos && !eosPacket) {
        const int64_t packet = zoft_fmt_ts_100n(&d, d.ts);
        m_nDelayNow = static_cast<int32_t>((packet - now100n) / 10000);
        m_nDelayArrival = static_cast<int32_t>((packet - buf->m_llSysTime) / 10000);
    }
    m_pFile->Write(p.data(), static_cast<int>(p.size()), now100n, buf->m_nUidHi, buf->m_nUidLo);
}

}  // namespace TE
