// The DOS-family file system of the OS/2 and DOS builds, laid over this
// machine's: how their paths (drive letters, backslashes, names in any case)
// name the files here. Both builds' system services map every path with it.
#ifndef FERROL_EMUL_DOSPATH_H
#define FERROL_EMUL_DOSPATH_H

#include <cstddef>

// Room for a mapped path and its NUL.
constexpr size_t DOSPATH_MAX = 1024;

// Maps a DOS-family path onto this file system:
//  - "\" and "/" both separate components, and runs of them count as one;
//  - a drive letter and colon in front are dropped: "X:\dir" (any letter)
//    is "/dir", since this machine has one root, and "X:name" is "name" in
//    the working directory, the current directory of every drive ("X:" alone
//    is ".");
//  - each component names the entry of its directory whose name is the same
//    without regard to case: the exact name when it exists, else the least
//    in byte order of those that differ only in case. A component ending in
//    "." that names nothing names the entry without that dot ("ORIGIN." is
//    "ORIGIN", as on the DOS family);
//  - from the first component that names nothing on, components are kept as
//    written, which is the name a create makes.
// 0 with the mapped path in out (size bytes), or -1 with errno ENAMETOOLONG
// when it does not fit (EINVAL for a null path).
int DosMapPath(const char *path, char *out, size_t size);

// 1 when path is a drive root: a letter and a colon, alone or followed by
// one backslash; else 0.
int IsDriveRoot(const char *path);

#endif  // FERROL_EMUL_DOSPATH_H
