/*
 * Turns log calls into fixed-width text lines and sends them to a dated file, to standard error,
 * or to both. The free functions and the runtime hook look up the process writer and pass their
 * arguments on to WriteLogArgs, which formats a line once for both destinations. The file step may
 * first switch to a new day's file and afterwards rotate one that has grown too large. m_lock
 * guards the open file, its byte count, the paths and the dates. Methods ending in Locked need it
 * held already, because a std::mutex cannot be locked twice by one thread.
 */
#include "runtime/sdk/log_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <list>

#include "platform/paths/paths.h"
#include "runtime/base/xp_thread_id.h"
#include "runtime/bin/xp_file.h"
#include "runtime/sdk/file_util.h"

std::atomic<LogWriter*> LogWriter::s_logWriter{nullptr};
// Shared by all writers in the process, unlike the size limit, because the static GenLogFileSuffix
// reads it too.
std::atomic<int> LogWriter::m_maxLogFileCount{3};

namespace {

using korvane::av::xp::io::CFile;

constexpr uint64_t kMegabyte = 1024 * 1024;
constexpr size_t kMaxDirBytes = 511;
// The widths from here to kLocationChars, plus the level letter and five separators, give a prefix
// of 18+1+5+7+44+5 = 80 characters before the message.
constexpr int kTimeChars = 18;
constexpr int kThreadChars = 5;
constexpr int kTagChars = 7;
constexpr int kLocationChars = 44;

// A threshold of 2 admits levels up to 2. NONE needs its own test: its value is -1, so a line of
// level -1 would otherwise pass the comparison.
bool Admits(int level, int threshold) {
    return threshold != LOG_LEVEL_NONE && level <= threshold;
}

char LevelLetter(int level) {
    switch (level) {
        case -1:
            return 'F';
        case 0:
            return 'U';
        case 1:
            return 'E';
        case 2:
            return 'I';
        case 3:
            return 'D';
        case 4:
            return 'V';
        default:
            return '?';
    }
}

// Gives the part after the last separator, so "korvane::av::CRoom::Enter" with ':' becomes
// "Enter". Null becomes an empty text, which keeps a null pointer away from the %s in FormatLine.
const char* AfterLast(const char* text, char separator) {
    if (!text) return "";
    const char* found = std::strrchr(text, separator);
    return found ? found + 1 : text;
}

// Uses localtime_r with its own struct because localtime returns shared storage that another
// logging thread could overwrite.
tm LocalTime(time_t t) {
    tm local{};
    localtime_r(&t, &local);
    return local;
}

}  // namespace

LogWriter::LogWriter() {
    m_logDir = GenDefaultLogDir();
    // A virtual call inside a constructor runs the LogWriter version, so a subclass clock has no
    // effect until SetLogPath computes the path and dates again.
    const timeval now = Now();
    const std::string name = GenLogFileName(now.tv_sec, kFilePrefix, kFileExt);
    m_logFilePath = JoinDir(m_logDir, name);
    const tm local = LocalTime(now.tv_sec);
    m_fileYear = local.tm_year;
    m_fileMonth = local.tm_mon;
    m_fileDay = local.tm_mday;
}

LogWriter::~LogWriter() {
    CloseLogFile();
}

LogWriter* LogWriter::GetInstance() {
    // Never destroyed: objects released during process exit may still log through it.
    static LogWriter* const instance = [] {
        auto* writer = new LogWriter;
        // The release store pairs with the acquire load in Current, so a thread that sees the
        // pointer also sees the finished writer.
        s_logWriter.store(writer, std::memory_order_release);
        return writer;
    }();
    return instance;
}

timeval LogWriter::Now() const {
    timeval now{};
    gettimeofday(&now, nullptr);
    return now;
}

void LogWriter::WriteLog(int level, const char* tag, const char* file, int line, const char* function,
                         const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    WriteLogArgs(level, tag, file, line, function, format, arguments);
    va_end(arguments);
}

void LogWriter::WriteLogArgs(int level, const char* tag, const char* file, int line, const char* function,
                             const char* format, va_list arguments) {
    const int file_level = m_fileLevel.load();
    const int console_level = m_consoleLevel.load();
    // Leaves before the clock is read and the text is formatted, so a line nobody wants costs two
    // atomic loads and the comparisons.
    if (!Admits(level, file_level) && !Admits(level, console_level)) return;

    const timeval now = Now();
    char buffer[kMaxLineChars + 1];
    const int length = FormatLine(buffer, now, static_cast<uint32_t>(xpthread_selfid()), level, tag, file,
                                  line, function, format, arguments);
    // Receives the date of the same instant that stamped the line, so the stamp and the choice of
    // day file agree. The file threshold is checked again inside, since this point is also reached
    // for lines that only the console admits.
    WriteLogToFile(buffer, length, level, LocalTime(now.tv_sec));
    // The console echo goes to standard error: a library leaves standard output to its application.
    if (Admits(level, console_level)) std::fprintf(stderr, "%s\n", buffer);
}

int LogWriter::FormatLine(std::span<char, kMaxLineChars + 1> out, const timeval& now, uint32_t thread_id,
                          int level, const char* tag, const char* file, int line, const char* function,
                          const char* format, va_list arguments) {
    std::memset(out.data(), ' ', out.size() - 1);
    out[out.size() - 1] = '\0';

    const tm local = LocalTime(now.tv_sec);
    char time_text[32];
    size_t n = std::strftime(time_text, sizeof(time_text), "%m/%d %H:%M:%S", &local);
    std::snprintf(time_text + n, sizeof(time_text) - n, ".%03ld", static_cast<long>(now.tv_usec / 1000));
    // The time field below has a minimum width but no precision, so this cut is what holds it at
    // 18 characters: 14 for date and time, 4 for the milliseconds.
    time_text[kTimeChars] = '\0';

    char thread_text[16];
    std::snprintf(thread_text, sizeof(thread_text), "%u", thread_id);
    char location[512];
    std::snprintf(location, sizeof(location), "%s(%d):%s", AfterLast(file, '/'), line,
                  AfterLast(function, ':'));

    // Thread id, tag and location have equal width and precision, so each is padded when short and
    // cut when long: id 42 becomes "   42" and 1234567 becomes "12345".
    int pos = std::snprintf(out.data(), out.size(), "%-*s|%c|%*.*s|%-*.*s|%-*.*s|", kTimeChars, time_text,
                            LevelLetter(level), kThreadChars, kThreadChars, thread_text, kTagChars, kTagChars,
                            tag ? tag : "", kLocationChars, kLocationChars, location);
    // Counts the terminating zero: with an 80-character prefix it is 1024 - 80 = 944, so 943
    // message characters fit.
    const int room = kMaxLineChars + 1 - pos;
    int written = format ? std::vsnprintf(out.data() + pos, static_cast<size_t>(room), format, arguments) : 0;
    // A formatting error keeps the prefix alone, terminated again because the buffer past it may
    // hold partial output.
    if (written < 0) {
        out[pos] = '\0';
        return pos;
    }
    if (written >= room) return kMaxLineChars;  // cut: the line is full and gets no newline
    pos += written;
    // Adds a newline unless the message brought one. A message of 943 characters fills the line
    // exactly and gets none, while one of 942 still has room for it.
    if (pos < kMaxLineChars && (written == 0 || out[pos - 1] != '\n')) {
        out[pos++] = '\n';
        out[pos] = '\0';
    }
    return pos;
}

int LogWriter::SetLogLevel(int file_level, int console_level) {
    if (file_level < -1 || file_level > 4 || console_level < -1 || console_level > 4)
        return kErrInvalidArgument;
    m_fileLevel.store(file_level);
    m_consoleLevel.store(console_level);
    // Matters only with writing enabled. A file that is already open stays as it is, because
    // OpenLogFileLocked acts only when m_file is null, so a change of threshold adds no second
    // start line.
    if (m_enabled.load()) {
        if (file_level == LOG_LEVEL_NONE) {
            CloseLogFile();
        } else {
            OpenLogFile();
        }
    }
    return 0;
}

void LogWriter::GetLogLevel(int& file_level, int& console_level) const {
    file_level = m_fileLevel.load();
    console_level = m_consoleLevel.load();
}

int LogWriter::SetLogPath(const char* path) {
    std::lock_guard<std::mutex> guard(m_lock);
    return SetLogPathLocked(path);
}

// Recomputes directory, file name and dates together, then reopens the file if one was in use. The
// caller holds m_lock; WriteLogToFile comes here while writing a line. Except for an empty path, a
// result of 1004 still means that logging moved, either to the default directory or to a path cut
// at 511 bytes, and then nothing is pruned.
int LogWriter::SetLogPathLocked(const char* path) {
    if (!path || !*path) return kErrInvalidArgument;
    const bool writing = m_enabled.load() && m_fileLevel.load() != LOG_LEVEL_NONE;
    if (writing) CloseLogFileLocked();
    const std::string directory = GenLogDir(path, false);
    const timeval now = Now();
    const tm local = LocalTime(now.tv_sec);
    m_logDir = directory;
    m_logFilePath = JoinDir(directory, GenLogFileName(now.tv_sec, kFilePrefix, kFileExt));
    m_fileYear = local.tm_year;
    m_fileMonth = local.tm_mon;
    m_fileDay = local.tm_mday;
    if (writing) OpenLogFileLocked();
    if (directory != path) return kErrInvalidArgument;
    // Runs after the reopening, so that a newly created file counts toward the limit.
    DeleteOldLogFile(directory);
    return 0;
}

void LogWriter::EnableWriteLog(bool on) {
    // Stored even when the file threshold is NONE, so that a later SetLogLevel knows it has to
    // open the file.
    m_enabled.store(on);
    if (m_fileLevel.load() == LOG_LEVEL_NONE) return;
    if (on) {
        OpenLogFile();
    } else {
        CloseLogFile();
    }
}

bool LogWriter::EnableWriteXpLog(bool on) {
    syslog_hook(on ? &log_writer_syslog_hook : nullptr);
    syslog_setlevel(4);
    return true;
}

std::string LogWriter::GetLogFilePath() const {
    // The lock covers the copy, because a date change on another thread may assign a new path.
    std::lock_guard<std::mutex> guard(m_lock);
    return m_logFilePath;
}

std::string LogWriter::GetLogFileDir() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_logDir;
}

void LogWriter::SetMaxFileSize(int megabytes) {
    if (megabytes >= 1 && megabytes <= 4) {
        m_maxLogFileSize.store(5 * kMegabyte);
        WriteLog(LOG_LEVEL_INFO, kTag, __FILE__, __LINE__, __func__,
                 "too small to support, m_maxLogFileSize has been set to %d.",
                 static_cast<int>(m_maxLogFileSize.load()));
    } else if (megabytes >= 5 && megabytes <= 50) {
        m_maxLogFileSize.store(static_cast<uint64_t>(megabytes) * kMegabyte);
        WriteLog(LOG_LEVEL_INFO, kTag, __FILE__, __LINE__, __func__, "m_maxLogFileSize has been set to %d.",
                 static_cast<int>(m_maxLogFileSize.load()));
    } else {
        m_maxLogFileSize.store(50 * kMegabyte);
        WriteLog(LOG_LEVEL_INFO, kTag, __FILE__, __LINE__, __func__,
                 "too large to support or illegal input, m_maxLogFileSize has been set to %d.",
                 static_cast<int>(m_maxLogFileSize.load()));
    }
}

void LogWriter::SetMaxFileNum(int count) {
    LogWriter* writer = Current();
    if (count >= 1 && count <= 3) {
        // Only stores the number; surplus files go at the next successful SetLogPath or date
        // change.
        m_maxLogFileCount.store(count);
        if (writer) {
            writer->WriteLog(LOG_LEVEL_INFO, kTag, __FILE__, __LINE__, __func__,
                             "m_maxLogFileCount has been set to %d.", count);
        }
    } else {
        m_maxLogFileCount.store(3);
        if (writer) {
            writer->WriteLog(LOG_LEVEL_INFO, kTag, __FILE__, __LINE__, __func__,
                             "too large to support or illegal input, m_maxLogFileCount has been set to %d.",
                             3);
        }
    }
}

void LogWriter::DeleteFiles(const std::vector<std::string>& names) {
    std::lock_guard<std::mutex> guard(m_lock);
    const bool was_open = m_file != nullptr;
    // The file is closed first because the list may name the current one, which the reopening
    // below then creates anew and empty.
    CloseLogFileLocked();
    for (const std::string& name : names) {
        const std::string path = JoinDir(m_logDir, name);
        if (CFile::IsExisted(path.c_str())) std::remove(path.c_str());
    }
    if (was_open) {
        m_file = korvane::av::util::vyx_fopen(m_logFilePath.c_str(), "a");
        // ftell gives -1 on failure. Without the clamp the cast would make that a huge count and
        // the next line would trigger a rotation.
        m_fileBytes = m_file ? static_cast<uint64_t>(std::max(0L, std::ftell(m_file))) : 0;
    }
}

bool LogWriter::IsFileOpen() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_file != nullptr;
}

std::string LogWriter::GenDefaultLogDir() {
    const std::string folder = vyx::platform::DocumentsDir();
    return GenLogDir(folder.c_str(), true);
}

std::string LogWriter::GenLogDir(const char* path, bool quiet) {
    std::string directory = path ? path : "";
    if (directory.size() > kMaxDirBytes) directory.resize(kMaxDirBytes);
    if (!directory.empty() && vyx::platform::CreatePrivateDirectories(directory)) return directory;
    // The default directory is itself built with quiet set, which ends the recursion when that one
    // cannot be created either.
    return quiet ? std::string() : GenDefaultLogDir();
}

std::string LogWriter::GenLogFileName(time_t t, const char* prefix, const char* ext) {
    const tm local = LocalTime(t);
    char name[256];
    std::snprintf(name, sizeof(name), "%s_%04d%02d%02d.%s", prefix ? prefix : "", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, ext ? ext : "");
    return name;
}

std::string LogWriter::GenLogFileSuffix(int n) {
    // With a count of 3, 1 gives ".1" and 2 gives ".2", while 0 and 3 give nothing.
    if (n <= 0 || n >= m_maxLogFileCount.load()) return {};
    return "." + std::to_string(n);
}

bool LogWriter::CompareLogName(const std::string& a, const std::string& b) {
    // Prefix, "_", eight digits and ".log".
    const size_t k = std::strlen(kFilePrefix) + 1 + 8 + 1 + std::strlen(kFileExt);
    const int head = a.compare(0, k, b, 0, k);
    if (head != 0) return head < 0;
    const std::string rest_a = a.size() > k ? a.substr(k) : std::string();
    const std::string rest_b = b.size() > k ? b.substr(k) : std::string();
    // Reversed on purpose: a higher suffix is an older file, and pruning deletes from the front.
    return rest_a > rest_b;
}

std::string LogWriter::LogTrimUin(const char* text) {
    if (!text) return {};
    const size_t length = std::strlen(text);
    // Texts of four characters or fewer are hidden whole, since their tail would be the entire
    // value.
    if (length > 4) return std::string("*-") + (text + length - 4);
    return "*-";
}

std::string LogWriter::LogTrimUin(uint64_t value) {
    // No zero padding: 10007 gives "*-7".
    return "*-" + std::to_string(static_cast<uint32_t>(value) % 10000);
}

bool LogWriter::OpenLogFile() {
    std::lock_guard<std::mutex> guard(m_lock);
    return OpenLogFileLocked();
}

bool LogWriter::OpenLogFileLocked() {
    // If the open fails m_file stays null, and WriteLogToFile drops lines until a later call opens
    // the file.
    if (!m_file) {
        m_file = korvane::av::util::vyx_fopen(m_logFilePath.c_str(), "a");
        if (m_file) {
            std::fprintf(m_file, "\n%s\n", std::string(144, '*').c_str());
            std::fprintf(m_file, "Start to print log. Process ID[%d]\n", static_cast<int>(getpid()));
            std::fflush(m_file);
            m_fileBytes = static_cast<uint64_t>(std::max(0L, std::ftell(m_file)));
        }
    }
    return m_file != nullptr;
}

void LogWriter::CloseLogFile() {
    std::lock_guard<std::mutex> guard(m_lock);
    CloseLogFileLocked();
}

void LogWriter::CloseLogFileLocked() {
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
    m_fileBytes = 0;
}

void LogWriter::WriteLogToFile(const char* line, int length, int level, const tm& local) {
    if (!Admits(level, m_fileLevel.load())) return;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_file) return;
    // Tests for a different date, not a later one, so setting the clock back a day also switches
    // files.
    const bool new_day =
        local.tm_year != m_fileYear || local.tm_mon != m_fileMonth || local.tm_mday != m_fileDay;
    if (new_day || m_logDir.size() <= 1) {
        // A copy, because SetLogPathLocked assigns m_logDir and afterwards still reads the path it
        // was given.
        std::string directory = m_logDir;
        if (directory.size() <= 1) directory = GenDefaultLogDir();
        SetLogPathLocked(directory.c_str());
        if (!m_file) return;
    }
    const size_t written = std::fwrite(line, 1, static_cast<size_t>(length), m_file);
    // Hands the line to the system at once, so other readers see it and a crash of the process
    // does not lose it.
    std::fflush(m_file);
    m_fileBytes += written;
    // Checked after the write, so the line that crosses the limit stays in the old file.
    if (m_fileBytes > m_maxLogFileSize.load()) RenameFileNameLocked();
}

// Shifts the files up by one suffix and starts an empty one. With a count of 3, ".2" is deleted,
// ".1" becomes ".2" and the current file becomes ".1". With a count of 1 the oldest file is the
// current one, the loop does not run and the log restarts. Errors go straight to stderr, because
// WriteLog would try to take m_lock again.
void LogWriter::RenameFileNameLocked() {
    CloseLogFileLocked();
    const bool report = m_consoleLevel.load() > 1;
    const int max = m_maxLogFileCount.load();
    const std::string oldest = m_logFilePath + GenLogFileSuffix(max - 1);
    if (CFile::IsExisted(oldest.c_str()) && std::remove(oldest.c_str()) != 0 && report) {
        std::fprintf(stderr, "LogWriter|remove error! path= %s\n", oldest.c_str());
    }
    // Runs from the highest suffix down, so each target name is vacated before a file moves onto
    // it.
    for (int n = max - 1; n >= 1; --n) {
        const std::string from = m_logFilePath + GenLogFileSuffix(n - 1);
        const std::string to = m_logFilePath + GenLogFileSuffix(n);
        if (CFile::IsExisted(from.c_str()) && std::rename(from.c_str(), to.c_str()) != 0 && report) {
            std::fprintf(stderr, "LogWriter|rename error! path=%s\n", from.c_str());
        }
    }
    m_file = korvane::av::util::vyx_fopen(m_logFilePath.c_str(), "w");
    m_fileBytes = 0;
}

void LogWriter::DeleteOldLogFile(const std::string& directory) {
    std::list<std::string> found;
    // The pattern also matches rotated files, so the limit counts them together with the plain
    // files of every date. It repeats kFilePrefix and kFileExt as text and must change with them.
    korvane::av::util::FindFiles(found, directory, "KEVSDK_*.log*");
    const size_t max = static_cast<size_t>(m_maxLogFileCount.load());
    if (found.size() <= max) return;
    std::vector<std::string> names(found.begin(), found.end());
    std::sort(names.begin(), names.end(), &CompareLogName);
    // The early return above keeps this unsigned subtraction from wrapping around.
    for (size_t i = 0; i < names.size() - max; ++i) {
        const std::string path = JoinDir(directory, names[i]);
        if (std::remove(path.c_str()) != 0 && m_consoleLevel.load() > 1) {
            std::fprintf(stderr, "LogWriter|remove error! path= %s\n", names[i].c_str());
        }
    }
}

std::string LogWriter::JoinDir(const std::string& directory, const std::string& name) const {
    if (!directory.empty() && directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

void VyxLog(int level, const char* tag, const char* file, int line, const char* function, const char* format,
            ...) {
    LogWriter* writer = LogWriter::Current();
    if (!writer) return;
    va_list arguments;
    va_start(arguments, format);
    writer->WriteLogArgs(level, tag, file, line, function, format, arguments);
    va_end(arguments);
}

extern "C" void LogFunc(int level, const char* tag, const char* file, int line, const char* function,
                        const char* format, va_list arguments) {
    if (LogWriter* writer = LogWriter::Current())
        writer->WriteLogArgs(level, tag, file, line, function, format, arguments);
}

extern "C" void log_writer_syslog_hook(esyslog_type, const char* module, int line, const char* text, int) {
    if (LogWriter* writer = LogWriter::Current()) {
        // The runtime's text is passed as an argument to "%s", so percent signs in it are printed
        // and not read as conversions.
        writer->WriteLog(LOG_LEVEL_ERROR, module, "XPLOG", line, module, "%s", text ? text : "");
    }
}

extern "C" int GetLogPath(char* buffer) {
    if (!buffer) return -1;
    const std::string folder = vyx::platform::DocumentsDir();
    // A folder of at most 1023 bytes leaves one byte of a zero-filled 1024-byte buffer untouched,
    // and that byte ends the text for the caller.
    if (folder.empty() || folder.size() >= 1024) return -1;
    std::memcpy(buffer, folder.data(), folder.size());
    return 0;
}

extern "C" int GetLogPathForMac(char* buffer) {
    return GetLogPath(buffer);
}
