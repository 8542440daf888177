/*
 * Writes named debug sample streams to files and keeps its whole state in fixed-size global
 * tables. The public calls check the dump setting, then take g_dumpLock and hand over to the
 * helpers ending in Locked, which must run under that lock. BuildPath turns a name into a full
 * path, FindFileLocked decides whether its marker exists, and WriteLocked finds or opens the file.
 * The directory has to be set before short names work, and closing the dumps resets the cached
 * marker answers along with the files.
 */
#include "engine/dsp/qdsp_dump.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "engine/os/debug_dump.h"

char VYX_gappfilepath_QDSP[120];
char VYX_gQDSPfname[kVyxDumpSlots][kVyxDumpPathLen];
FILE* VYX_gQDSPfile[kVyxDumpSlots];
char VYX_gQDSPfname_have[kVyxDumpSlots][kVyxDumpPathLen];
char VYX_gQDSPfname_haveno[kVyxDumpSlots][kVyxDumpPathLen];

namespace {

// The capture and render threads may dump at once. The lock is only taken while dumps are
// switched on, so the real-time paths never touch it in normal operation.
std::mutex g_dumpLock;

// Cuts to 199 characters and terminates by hand, because strncpy adds no terminator when the
// source fills its limit. Lookups cut their key the same way, so a longer path still matches its
// stored form.
void CopyPath(char* dst, const char* src) {
    std::strncpy(dst, src, kVyxDumpPathLen - 1);
    dst[kVyxDumpPathLen - 1] = '\0';
}

void BuildPath(char* path, const char* name) {
    std::snprintf(path, kVyxDumpPathLen, "%s%s", VYX_gappfilepath_QDSP, name);
}

int FindFileLocked(const char* path) {
    char key[kVyxDumpPathLen];
    CopyPath(key, path);
    for (int i = 0; i < kVyxDumpSlots; ++i) {
        if (std::strcmp(key, VYX_gQDSPfname_haveno[i]) == 0) return 0;
        if (std::strcmp(key, VYX_gQDSPfname_have[i]) == 0) return 1;
    }
    if (TE::ZoftDebugSwitchExists(key)) {
        for (auto& entry : VYX_gQDSPfname_have) {
            if (entry[0] == '\0') {
                CopyPath(entry, key);
                return 1;
            }
        }
        // With 50 found names stored, a further one counts as missing although its marker exists.
        return 0;
    }
    for (auto& entry : VYX_gQDSPfname_haveno) {
        if (entry[0] == '\0') {
            CopyPath(entry, key);
            break;
        }
    }
    // A full table only means that the path is looked up again next time.
    return 0;
}

size_t WriteItems(FILE* file, const void* data, size_t size, size_t count, short fill) {
    if (file == nullptr) return 0;
    if (data != nullptr) return std::fwrite(data, size, count, file);
    // Null data: count samples equal to fill, written in pieces of the local buffer.
    constexpr size_t kPiece = 2112;
    short buffer[kPiece];
    std::fill(buffer, buffer + kPiece, fill);
    size_t written = 0;
    // 5000 samples go out as 2112, 2112 and 776.
    while (written < count) {
        size_t piece = std::min(kPiece, count - written);
        size_t n = std::fwrite(buffer, sizeof(short), piece, file);
        written += n;
        if (n < piece) break;
    }
    return written;
}

size_t WriteLocked(const void* data, size_t size, size_t count, const char* path, short fill) {
    // The fill value is a short, so it can only replace 2-byte items.
    if (data == nullptr && size != 2) return 0;
    char key[kVyxDumpPathLen];
    CopyPath(key, path);
    for (int i = 0; i < kVyxDumpSlots; ++i) {
        if (VYX_gQDSPfname[i][0] != '\0' && std::strcmp(key, VYX_gQDSPfname[i]) == 0) {
            // The file is null when opening it failed; the name keeps the slot, so later writes
            // return 0 without another attempt.
            return WriteItems(VYX_gQDSPfile[i], data, size, count, fill);
        }
    }
    for (int j = 0; j < kVyxDumpSlots; ++j) {
        if (VYX_gQDSPfname[j][0] != '\0') continue;
        CopyPath(VYX_gQDSPfname[j], key);
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // Names longer than 199 characters are cut.
        char fileName[kVyxDumpPathLen + 64];
        std::snprintf(fileName, sizeof(fileName), "%s%02d-%02d-%02d.pcm", key, local.tm_hour, local.tm_min,
                      local.tm_sec);
        fileName[kVyxDumpPathLen - 1] = '\0';
        VYX_gQDSPfile[j] = TE::ZoftOpenDumpFile(fileName, "wb");
        return WriteItems(VYX_gQDSPfile[j], data, size, count, fill);
    }
    return 0;
}

}  // namespace

void VYX_SetDebugDirectory_QDSP() {
    std::string folder = TE::ZoftDebugDumpFolder();
    std::memset(VYX_gappfilepath_QDSP, 0, sizeof(VYX_gappfilepath_QDSP));
    if (folder.empty()) return;
    if (folder.back() != '/') folder += '/';
    // 119 characters still fit; 120 would leave no room for the terminator.
    if (folder.size() >= sizeof(VYX_gappfilepath_QDSP)) return;
    std::memcpy(VYX_gappfilepath_QDSP, folder.data(), folder.size());
}

void VYX_CloseDumps_QDSP() {
    std::lock_guard<std::mutex> lock(g_dumpLock);
    for (int i = 0; i < kVyxDumpSlots; ++i) {
        if (VYX_gQDSPfile[i] != nullptr) std::fclose(VYX_gQDSPfile[i]);
        VYX_gQDSPfile[i] = nullptr;
    }
    // Names must go with their files: a name left beside a null file would make WriteLocked return
    // 0 for it.
    std::memset(VYX_gQDSPfname, 0, sizeof(VYX_gQDSPfname));
    std::memset(VYX_gQDSPfname_have, 0, sizeof(VYX_gQDSPfname_have));
    std::memset(VYX_gQDSPfname_haveno, 0, sizeof(VYX_gQDSPfname_haveno));
}

int VYX_findfile_QDSP(const char* path) {
    if (path == nullptr || !TE::ZoftDebugDumpsEnabled()) return 0;
    std::lock_guard<std::mutex> lock(g_dumpLock);
    return FindFileLocked(path);
}

int VYX_findfile(const char* name) {
    // Without a debug directory a bare name would resolve against the working directory.
    if (name == nullptr || VYX_gappfilepath_QDSP[0] == '\0' || !TE::ZoftDebugDumpsEnabled()) return 0;
    char path[kVyxDumpPathLen];
    BuildPath(path, name);
    return VYX_findfile_QDSP(path);
}

void VYX_fwrite_findordef(const void* data, size_t size, size_t count, const char* name, short fill) {
    if (name == nullptr || VYX_gappfilepath_QDSP[0] == '\0' || !TE::ZoftDebugDumpsEnabled()) return;
    char path[kVyxDumpPathLen];
    BuildPath(path, name);
    // One lock covers test and write. The mutex is not recursive, so this calls the Locked helper
    // and not VYX_findfile_QDSP, which would lock again.
    std::lock_guard<std::mutex> lock(g_dumpLock);
    if (FindFileLocked(path) == 1) WriteLocked(data, size, count, path, fill);
}

// Makes no marker test of its own: with the setting on, a new path gets a file as long as a slot
// is free.
size_t VYX_fwrite_t_QDSP(const void* data, size_t size, size_t count, const char* path, short fill) {
    if (path == nullptr || !TE::ZoftDebugDumpsEnabled()) return 0;
    std::lock_guard<std::mutex> lock(g_dumpLock);
    return WriteLocked(data, size, count, path, fill);
}
