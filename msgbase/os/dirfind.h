// The directory search and existence tests the *.MSG driver lists an area
// with. Every build declares them here; each build's search lives in its own
// file of msgbase/os, the wildcard matcher in common/.
#ifndef FERROL_DIRFIND_H
#define FERROL_DIRFIND_H

#include <cstdint>

// A search in progress. Its contents differ by build; callers reach the name
// of the current entry through DirFindName.
struct DIRFIND;

// Longest entry name a search hands out; longer names are cut to this.
constexpr int DIRFIND_NAMELEN = 12;

// Starts a search for entries matching pattern (a directory path, a slash,
// and a wildcard name; no slash means the current directory). attributes
// selects entry kinds where the system knows them (0: normal files); the
// Linux build ignores it. The handle positioned on the first match, or null
// when nothing matches, the directory cannot be listed, a part of the pattern
// is too long, or memory is refused.
DIRFIND *DirFindFirst(const char *pattern, int attributes);

// Starts a search for the entries matching either of two patterns of one
// directory (first and second as DirFindFirst takes them, with the same
// directory part): the Linux build reads the directory once and hands out
// each entry that matches either (the first pattern tried first), the OS/2
// and DOS builds search for the first pattern to its end, then for the
// second. DirFindWhich tells which pattern the current entry matched. Null
// as DirFindFirst, when neither pattern matches anything.
DIRFIND *DirFindFirstOf(const char *first, const char *second, int attributes);

// 0 when the current entry matched the first pattern (or the search has one
// pattern), 1 when it matched the second; -1 for a null handle.
int DirFindWhich(const DIRFIND *find);

// Moves to the next match: 0, or -1 when none is left or the handle is null.
int DirFindNext(DIRFIND *find);

// Ends the search and frees the handle; null is accepted.
void DirFindClose(DIRFIND *find);

// The current entry's name (at most DIRFIND_NAMELEN characters), or null for
// a null handle.
const char *DirFindName(const DIRFIND *find);

// The current entry's size in bytes, or -1 when this build's search tells
// no sizes (Linux) or the handle is null.
int64_t DirFindSize(const DIRFIND *find);

// 1 when this build's search saw the current entry as a regular file of its
// own (not a link to one), 0 when it saw something else, cannot tell, or the
// handle is null. On Linux the directory's entry type; the OS/2 and DOS
// searches tell no types and give 0.
int DirFindRegular(const DIRFIND *find);

// Called by an area scan after each listed entry with the count of numbers
// listed so far: the OS/2 build yields the processor for 1 ms whenever the
// count stands at 127 modulo 128; the others do nothing.
void OsScanPause(uint32_t listed);

// 1 when name matches the wildcard pattern, else 0. "?" stands for any one
// character and "*" for any run of characters; a "*" takes the character
// after it literally, so "**" needs a "*" in the name. Case matters.
int WildMatch(const char *name, const char *pattern);

// A handle on the directory path for ShareOpenListed, which then opens the
// files in it by name without walking the path again; -1 when the directory
// cannot be opened, and always on the OS/2 and DOS builds, which open by
// path. CloseDirectory ends it (-1 is accepted).
int OpenDirectory(const char *path);
void CloseDirectory(int dir);

// 1 when an entry matching path exists, else 0. A path whose last part has no
// wildcard is one status query of that exact name, whatever the directory
// holds; otherwise the directory is searched.
int DirFileExists(const char *path);

// 1 when path can be opened for reading (any readable file, or a directory),
// else 0. Nothing stays open.
int PathExists(const char *path);

#endif  // FERROL_DIRFIND_H
