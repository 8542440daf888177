#pragma once
// LogWriter: the SDK's process-wide log file writer. Every SDK line goes through it: formatted as
// time | level letter | thread id | tag | location | message (at most 1023 characters), appended to
// "KEVSDK_YYYYMMDD.log" in the log directory, echoed to standard output up to the console threshold,
// moved to a new file at a date change, rotated past the size limit and pruned to the file count.
//
// Other code logs with the VYX_LOG* macros below (or VyxLog / LogFunc), which do nothing until
// LogWriter::GetInstance() has been called once.

#include <sys/time.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "runtime/base/xp_syslog.h"

// Log levels: a line of level L reaches a destination with threshold T when T != -1 and L <= T.
enum LOG_LEVEL : int {
    LOG_LEVEL_NONE = -1,
    LOG_LEVEL_ERROR = 1,
    LOG_LEVEL_INFO = 2,
    LOG_LEVEL_DEBUG = 3,
    LOG_LEVEL_VERBOSE = 4,
};

class LogWriter {
public:
    // Result of a refused argument (the public "invalid argument" code).
    static constexpr int kErrInvalidArgument = 1004;
    // Longest line in characters (a 1024-byte buffer with its terminating zero).
    static constexpr int kMaxLineChars = 1023;
    static constexpr const char* kFilePrefix = "KEVSDK";
    static constexpr const char* kFileExt = "log";
    // The tag of the SDK's own lines.
    static constexpr const char* kTag = "VYX";

    // Log directory from GenDefaultLogDir, file path for today; thresholds INFO (file) and ERROR
    // (console); 50 MB size limit; writing disabled, no file open.
    LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;
    // Closes the file.
    virtual ~LogWriter();

    // The process writer, created on first use; publishes s_logWriter.
    static LogWriter* GetInstance();
    // The process writer once GetInstance has run, else null (callers skip logging then).
    static LogWriter* Current() { return s_logWriter.load(std::memory_order_acquire); }

    // Formats and writes one line (levels as LOG_LEVEL; file is a source path, line a source line).
    void WriteLog(int level, const char* tag, const char* file, int line, const char* function,
                  const char* format, ...) __attribute__((format(printf, 7, 8)));
    // The same with a va_list.
    void WriteLogArgs(int level, const char* tag, const char* file, int line, const char* function,
                      const char* format, va_list arguments) __attribute__((format(printf, 7, 0)));

    // Sets the file and console thresholds (each -1..4, else 1004 and nothing changes); with writing
    // enabled a file threshold of -1 closes the file and any other opens it. 0 on success.
    int SetLogLevel(int file_level, int console_level);
    // The file and console thresholds.
    void GetLogLevel(int& file_level, int& console_level) const;
    // Moves logging to directory path (created 0700 as needed) and today's file there, pruning old
    // files. 0; 1004 for an empty path or when another directory had to be used.
    int SetLogPath(const char* path);
    // Switches file writing on or off (opens or closes the file unless the file threshold is -1).
    void EnableWriteLog(bool on);
    // Routes the runtime's log lines into this writer (on) or not (off); the runtime keeps the first
    // hook ever installed. Sets the runtime's level to 4 either way. Returns true.
    bool EnableWriteXpLog(bool on);
    // The current log file path and log directory.
    std::string GetLogFilePath() const;
    std::string GetLogFileDir() const;
    // Sets the size limit from megabytes: 1..4 -> 5 MB, 5..50 -> n MB, anything else -> 50 MB.
    void SetMaxFileSize(int megabytes);
    // The size limit in bytes.
    uint64_t GetMaxFileSize() const { return m_maxLogFileSize.load(); }
    // Sets the file count kept (class-wide): 1..3 taken, anything else -> 3.
    static void SetMaxFileNum(int count);
    static int GetMaxFileNum() { return m_maxLogFileCount.load(); }
    // Closes the file, deletes each named file (names inside the log directory) that exists, reopens
    // the current file for appending.
    void DeleteFiles(const std::vector<std::string>& names);
    // Whether a log file is open now.
    bool IsFileOpen() const;

    // The default log directory: the user's documents folder, created 0700; empty when it cannot be.
    std::string GenDefaultLogDir();
    // Creates every missing directory along path (0700) and returns the path (at most 511 bytes
    // of it); on failure an empty text when quiet, else GenDefaultLogDir().
    std::string GenLogDir(const char* path, bool quiet);

    // "prefix_YYYYMMDD.ext" for the local date of t.
    static std::string GenLogFileName(time_t t, const char* prefix, const char* ext);
    // ".n", or empty for n == 0 or n >= the file count.
    static std::string GenLogFileSuffix(int n);
    // Order of log file names for pruning: older date first; for one date ".2" before ".1" before none.
    static bool CompareLogName(const std::string& a, const std::string& b);
    // "*-" and the last four characters of a text longer than four, else "*-"; empty for null.
    static std::string LogTrimUin(const char* text);
    // "*-" and the low 32 bits of value modulo 10000.
    static std::string LogTrimUin(uint64_t value);

    // Formats one line into out (the whole buffer is used; out[1023] becomes 0) for the time now
    // (local time) and the thread id; returns the line's length in characters.
    static int FormatLine(std::span<char, kMaxLineChars + 1> out, const timeval& now, uint32_t thread_id,
                          int level, const char* tag, const char* file, int line, const char* function,
                          const char* format, va_list arguments) __attribute__((format(printf, 9, 0)));

    // Deletes the oldest log files of directory beyond the maximum file count.
    void DeleteOldLogFile(const std::string& directory);

protected:
    // The wall clock the writer stamps lines and names files with (a seam for date-change tests).
    virtual timeval Now() const;

private:
    bool OpenLogFile();
    void CloseLogFile();
    // Locked forms: the caller holds m_lock.
    bool OpenLogFileLocked();
    void CloseLogFileLocked();
    int SetLogPathLocked(const char* path);
    void WriteLogToFile(const char* line, int length, int level, const tm& local);
    void RenameFileNameLocked();
    std::string JoinDir(const std::string& directory, const std::string& name) const;

    static std::atomic<LogWriter*> s_logWriter;
    static std::atomic<int> m_maxLogFileCount;

    mutable std::mutex m_lock;  // the open file, its byte count, the path texts and the dates
    std::string m_logFilePath;
    std::string m_logDir;
    std::atomic<int> m_fileLevel{LOG_LEVEL_INFO};
    std::atomic<int> m_consoleLevel{LOG_LEVEL_ERROR};
    std::FILE* m_file = nullptr;
    uint64_t m_fileBytes = 0;
    std::atomic<bool> m_enabled{false};
    int m_fileYear = 0, m_fileMonth = 0, m_fileDay = 0;
    std::atomic<uint64_t> m_maxLogFileSize{52428800};
};

// Writes one line through the process writer; nothing while there is none.
void VyxLog(int level, const char* tag, const char* file, int line, const char* function, const char* format,
            ...) __attribute__((format(printf, 6, 7)));

extern "C" {
// The transport's log function: WriteLogArgs on the process writer when it exists.
void LogFunc(int level, const char* tag, const char* file, int line, const char* function, const char* format,
             va_list arguments) __attribute__((format(printf, 6, 0)));
// The runtime log hook: the runtime's line at level 1, tag and function = module, file "XPLOG".
void log_writer_syslog_hook(esyslog_type type, const char* module, int line, const char* text,
                            int header_length);
// Copies the documents folder path into buffer (1024 zero-filled bytes, no terminator written);
// 0, or -1 when there is no such folder or it does not fit.
int GetLogPath(char* buffer);
// The log-path query under its other name: the same as GetLogPath.
int GetLogPathForMac(char* buffer);
}

// Log macros: stamp the caller's source file, line and function.
#define VYX_LOG(level, tag, ...) ::VyxLog((level), (tag), __FILE__, __LINE__, __func__, __VA_ARGS__)
#define VYX_LOGE(tag, ...) VYX_LOG(LOG_LEVEL_ERROR, (tag), __VA_ARGS__)
#define VYX_LOGI(tag, ...) VYX_LOG(LOG_LEVEL_INFO, (tag), __VA_ARGS__)
#define VYX_LOGD(tag, ...) VYX_LOG(LOG_LEVEL_DEBUG, (tag), __VA_ARGS__)
#define VYX_LOGV(tag, ...) VYX_LOG(LOG_LEVEL_VERBOSE, (tag), __VA_ARGS__)
