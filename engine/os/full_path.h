#pragma once

namespace TE {

// Directories that GetFullPath joins a name to.
enum EFullPathKind : unsigned {
    FULL_PATH_RESOURCES = 0,   // the directory of the running executable
    FULL_PATH_DEBUG_DUMP = 1,  // <documents>/ZOFT_DBG_DUMP (created 0700), else <documents>
    FULL_PATH_DOCUMENTS = 2,   // <documents> (created 0700)
};

// Joins the directory of `kind` with "/" and `name` into out (outLen bytes with the NUL).
// Returns out, or null (out left empty) for a null argument, an unknown kind, a directory that
// cannot be had, or a path that does not fit. The engine uses the documents kinds only for debug
// dumps and switch files, so kinds 1 and 2 answer null unless dumps are enabled
// (ZoftDebugDumpsEnabled). <documents> is $VYX_DATA_DIR, else $XDG_DATA_HOME/vyx, else
// ~/.local/share/vyx.
char* GetFullPath(unsigned kind, const char* name, char* out, int outLen);

}  // namespace TE
