// The per-build platform primitives: the sharing open, byte-range locks and
// the path separator, and (with the *.MSG driver) directory search and
// existence tests. Each build links exactly one implementation file.
#ifndef FERROL_OS_H
#define FERROL_OS_H

#include <cstdint>

// Opens path with the system's open flags and permission bits under this
// build's sharing rule. The handle, or -1 when the open fails or another
// program holds the file in a way the rule refuses. Leaves nothing open on
// failure.
int ShareOpen(const char *path, int flags, int exclusive, int permissions);

// Exclusive lock on [start, start+length) of an open file; 0 when granted at
// once, -1 when refused.
int LockRange(int fd, uint32_t start, uint32_t length);

// As LockRange, but waits until granted; nonzero when the wait itself fails.
int LockRangeWait(int fd, uint32_t start, uint32_t length);

// Releases a range; 0, or -1 when the system refuses.
int UnlockRange(int fd, uint32_t start, uint32_t length);

// Takes again, without waiting, the hold that this build's sharing open
// keeps on [start, start+length) of a file open for reading (length 0: to
// the end and beyond), after it was dropped: on Linux a shared lock, which
// closing another descriptor of the file or releasing a range lock within it
// takes away; nothing on the OS/2 and DOS builds. 0, or -1 when refused.
int ShareKeep(int fd, uint32_t start, uint32_t length);

// Appends c to text when text is non-null, non-empty and does not already end
// with c. The caller provides room for one more character. Returns text.
char *AddTrailingChar(char *text, char c);

// Removes one trailing occurrence of c. Returns text.
char *RemoveTrailingChar(char *text, char c);

// Claims a name machine-wide: a handle while this process holds it, -1 when
// another running process holds it (or no claim can be made). The claim ends
// with ReleaseName or with the process.
int ClaimName(const char *name);
void ReleaseName(int claim);

// This build's path separator, platform tag ("UNX", "2", "386") and the
// value MbOpenLibrary gives mi.sharing (0 turns every lock request off).
char OsPathSeparator();
const char *OsPlatformTag();
uint16_t OsSharing();

// Rewrites path in place the way this build shows a path it is about to use,
// and gives it: unchanged on Linux; title case (TitleCasePath) on the OS/2
// and DOS builds, whose file systems ignore case, so the new name opens the
// same file.
char *OsShowPath(char *path);

// In place: the first letter of each run of letters in upper case, the
// other letters of the run in lower case ("area\net.txt" becomes
// "Area\Net.Txt"). Letters are A to Z in either case. Gives path.
char *TitleCasePath(char *path);

// The clock the MSGID serials come from, read through the program's clock
// (MbClockNow): calendar seconds on Linux and DOS; on OS/2 hundredths of the
// day plus the day count (day + (month * 3057 - 3007) / 100) times 144000,
// from the local date and time.
uint32_t OsSerialClock();

#endif  // FERROL_OS_H
