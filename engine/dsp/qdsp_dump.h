#pragma once
// Debug PCM dumps: raw samples (host byte order, no header) written to
// <debug directory><name>HH-MM-SS.pcm, only while the engine's dump setting is on and a marker
// file of that name exists in the debug directory. Marker answers are cached until the dumps
// are closed (engine stop).
#include <cstddef>
#include <cstdio>

inline constexpr int kVyxDumpSlots = 50;
inline constexpr int kVyxDumpPathLen = 200;

// The debug directory with a trailing '/', set when the engine starts; empty disables dumps.
extern char VYX_gappfilepath_QDSP[120];
// Full paths of the dumps opened in this run, and their files (parallel tables).
extern char VYX_gQDSPfname[kVyxDumpSlots][kVyxDumpPathLen];
extern FILE* VYX_gQDSPfile[kVyxDumpSlots];
// Paths whose marker file was found, and paths whose marker was missing.
extern char VYX_gQDSPfname_have[kVyxDumpSlots][kVyxDumpPathLen];
extern char VYX_gQDSPfname_haveno[kVyxDumpSlots][kVyxDumpPathLen];

// Sets the debug directory to the engine's dump folder plus '/' (empty when it does not fit or
// cannot be had). Called at engine start; creates the folder.
void VYX_SetDebugDirectory_QDSP();

// Closes every dump file and clears the three name tables (engine stop).
void VYX_CloseDumps_QDSP();

// 1 when the marker file `name` exists in the debug directory, else 0.
int VYX_findfile(const char* name);

// The cached marker test on a full path: 1 or 0.
int VYX_findfile_QDSP(const char* path);

// Writes count items of size bytes to the dump `name` when its marker exists.
void VYX_fwrite_findordef(const void* data, size_t size, size_t count, const char* name, short fill);

// Writes count items to the dump file of a full path, opening it on first use; null data with
// size 2 writes count samples equal to fill. Returns the number of items written.
size_t VYX_fwrite_t_QDSP(const void* data, size_t size, size_t count, const char* path, short fill);
