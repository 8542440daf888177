/*
 * Handles the client's side of the configuration exchange: it builds requests, decodes server
 * replies, caches the accepted bytes in a file and tells listeners. A reply is decoded, handed
 * over for saving and then announced. Lookups prefer the server's configuration and fall back to
 * the cached one. The request builder has its own lock, while the listener list shares the decoder
 * class's lock.
 */
#include "cloud/config_pb_protocol.h"

#include <algorithm>
#include <cstdio>

#include "cloud/schedule_hop.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {

ConfigPBProtocol* ConfigPBProtocol::instance = nullptr;

namespace {
// A function-local static is built on first use, so the lock is ready even for a caller that runs
// during static initialization.
std::mutex& InstanceLock() {
    static std::mutex lock;
    return lock;
}
}  // namespace

IConfigPBProtocol* IConfigPBProtocol::GetInstance() {
    std::lock_guard<std::mutex> guard(InstanceLock());
    if (!ConfigPBProtocol::instance) ConfigPBProtocol::instance = new ConfigPBProtocol();
    return ConfigPBProtocol::instance;
}

void IConfigPBProtocol::DestoryInstance() {
    std::lock_guard<std::mutex> guard(InstanceLock());
    delete ConfigPBProtocol::instance;
    ConfigPBProtocol::instance = nullptr;
}

ConfigPBProtocol::ConfigPBProtocol() : m_s2c(ScopePtrNew) {}

ConfigPBProtocol::~ConfigPBProtocol() = default;

int ConfigPBProtocol::Init(uint64_t tinyId, const AVEngineCommon::tagTerminalInfo& info) {
    std::lock_guard<std::mutex> guard(m_requestLock);
    return m_c2s.Init(tinyId, info);
}

int ConfigPBProtocol::GetConfigRequest(char*& buffer, unsigned& size) {
    std::lock_guard<std::mutex> guard(m_requestLock);
    return m_c2s.pack(buffer, size);
}

void ConfigPBProtocol::UpdateSelfUIN(uint64_t tinyId) {
    std::lock_guard<std::mutex> guard(m_requestLock);
    m_c2s.UpdateSelfUIN(tinyId);
}

int ConfigPBProtocol::UnpackPBConfigInfo(const char* data, int length) {
    const int result = m_s2c->unpack(data, length);
    if (result < 0) return result;
    // Comes after the decoding check, so a refused reply does not overwrite the cache. The bytes
    // are copied because the write may run on the worker task after the caller's buffer is gone.
    saveConfigInNative(std::string(data, static_cast<size_t>(length)));
    std::vector<ConfigPushFunc> listeners;
    {
        std::lock_guard<std::mutex> guard(S2CConfigInfoPBProtocol::Lock());
        // Copied under the lock and called outside it, so a listener can register or unregister
        // without deadlocking; such a change takes effect with the next reply.
        listeners = m_listeners;
    }
    const ConfigSysInfoNew info = GetConfigSysInfoNew();
    for (ConfigPushFunc f : listeners) f(info);
    return result;
}

ConfigSysInfoNew ConfigPBProtocol::GetConfigSysInfoNew() {
    ConfigSysInfoNew server = m_s2c->ConfigInfo();
    if (server.m_bValid) return server;
    // The file is read on the calling thread, and only while no valid local copy is held. If the
    // file is absent or refused, the next call tries again, and the result can have m_bValid
    // false.
    if (!m_s2c->LocalConfigInfo().m_bValid) readConfigFromNative();
    return m_s2c->LocalConfigInfo();
}

void ConfigPBProtocol::registerConfigPush(ConfigPushFunc func) {
    std::lock_guard<std::mutex> guard(S2CConfigInfoPBProtocol::Lock());
    if (std::find(m_listeners.begin(), m_listeners.end(), func) == m_listeners.end())
        m_listeners.push_back(func);
}

void ConfigPBProtocol::unregisterConfigPush(ConfigPushFunc func) {
    std::lock_guard<std::mutex> guard(S2CConfigInfoPBProtocol::Lock());
    const auto it = std::find(m_listeners.begin(), m_listeners.end(), func);
    if (it != m_listeners.end()) m_listeners.erase(it);
}

void ConfigPBProtocol::loadLocalConfig(AVCallback* callback) {
    readConfigFromNativeAsy(callback);
}

std::string ConfigPBProtocol::CachePath() {
    LogWriter* writer = LogWriter::Current();
    std::string dir = writer ? writer->GetLogFileDir() : std::string();
    if (dir.empty()) return std::string();
    if (dir.back() != '/') dir += '/';
    return dir + kCacheName;
}

void ConfigPBProtocol::saveConfigInNative(std::string bytes) {
    RunOnScheduleThread<AVWorkerThreadTaskSchedule>(this, "saveConfigInNative", [bytes = std::move(bytes)] {
        const std::string path = CachePath();
        if (path.empty()) return;
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) return;
        const size_t written = fwrite(bytes.data(), 1, bytes.size(), f);
        if (written > 0) fflush(f);
        fclose(f);
    });
}

int ConfigPBProtocol::DecodeCache(const std::string& bytes, ConfigSysInfoNew& out) {
    // Decoding into a separate object leaves the server configuration held by m_s2c as it is.
    AVScopePtr<S2CConfigInfoPBProtocol> temporary(ScopePtrNew);
    const int result = temporary->unpack(bytes.data(), static_cast<int>(bytes.size()));
    if (result == 0) out = temporary->ConfigInfo();
    return result;
}

int ConfigPBProtocol::readConfigFromNative() {
    const std::string path = CachePath();
    if (path.empty()) return -1;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return -1;
    // The whole file is read; one byte beyond the cap tells an oversized file, which is refused.
    std::string bytes(kMaxCacheBytes + 1, '\0');
    size_t got = 0;
    // fread may deliver less than asked for, so reading goes on until it returns 0 or the buffer
    // is full.
    while (got < bytes.size()) {
        const size_t n = fread(bytes.data() + got, 1, bytes.size() - got, f);
        if (n == 0) break;
        got += n;
    }
    fclose(f);
    // The cap is 65536 bytes: a file of exactly that size passes, while 65537 bytes read means it
    // is too large. An empty file counts as a failed read.
    if (got == 0 || got > kMaxCacheBytes) return -1;
    bytes.resize(got);
    ConfigSysInfoNew decoded;
    const int result = DecodeCache(bytes, decoded);
    if (result == 0) m_s2c->SetLocalConfigInfo(decoded);
    return result;
}

void ConfigPBProtocol::readConfigFromNativeAsy(AVCallback* callback) {
    // The task captures this holder by value, which keeps the callback referenced until the task
    // has run.
    AVScopePtr<AVCallback> held(callback);
    RunOnScheduleThread<AVWorkerThreadTaskSchedule>(this, "readConfigFromNativeAsy", [this, held] {
        readConfigFromNative();
        // Completes with 0 whatever the read returned: it signals that the attempt is over, not
        // that a configuration was found.
        if (held) held->OnComplete(0, std::string());
    });
}

}  // namespace korvane::av
