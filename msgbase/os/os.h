// The per-build platform primitives: the sharing open, byte-range locks and
// the path separator, and (with the *.MSG driver) directory search and
// existence tests. Each build links exactly one implementation file.
#ifndef FERROL_OS_H
#define FERROL_OS_H

#include <cstdint>

// Opens path with the system's open flags and permission bits under this
// build's sharing rule. The handle, or -1 when the open fails, path names
// anything but a regular file (OpenRegularFile), or another program holds
// the file in a way the rule refuses. Never waits; leaves nothing open on
// failure.
int ShareOpen(const char *path, int flags, int exclusive, int permissions);

// ShareOpen(path, O_RDONLY, 0, 0) for a file that this build's directory
// search has listed as a regular file of its own (DirFindRegular), with the
// type check left out where that is safe. name is path's last part and dir
// a handle on the directory the search listed (OpenDirectory), or -1. On
// Linux the open goes by name through dir when there is one, follows no
// symbolic link, never waits, and takes the shared lock: a name that has
// since become a link is opened as ShareOpen opens path (and refused unless
// it leads to a regular file); one that has since become a FIFO or a
// directory opens, but every read of it fails. The OS/2 and DOS builds open
// path as ShareOpen does. The handle, or -1 with nothing left open.
int ShareOpenListed(int dir, const char *name, const char *path);

// Opens path with the system's open flags and permission bits and takes no
// lock of any kind on it, for a base whose programs share it by byte-range
// locks alone (JAM): a lock over the whole file there would shut out every
// other program's lock on the base. Never waits on the file; anything but a
// regular file is refused as OpenRegularFile refuses it. The handle, or -1
// with nothing left open.
int OpenUnlocked(const char *path, int flags, int permissions);

// The open every build's ShareOpen makes: without waiting (O_NONBLOCK, so a
// FIFO or a device cannot stall it) and only of a regular file. Anything else
// is closed again and refused with errno EISDIR (a directory) or ENODEV (a
// FIFO, socket or device). The descriptor, or -1.
int OpenRegularFile(const char *path, int flags, int permissions);

// As OpenRegularFile, and *length is the file's length as the open found it
// (or -1 where the open did not look at it: an exclusive create).
int OpenRegularFileSized(const char *path, int flags, int permissions, long long *length);

// ShareOpen(path, O_RDONLY, 0, 0) for a file that is then read from its
// start to its end, and *length the file's length as the open found it, or
// -1 where this build's open does not tell it.
int ShareOpenToRead(const char *path, long long *length);

// Puts the finished file temp in place under name, as one step that readers
// see whole: after it name holds the file complete and temp is gone (on a
// file system that keeps a second name, a run killed in between leaves
// temp as that second name). Without replace, a name that exists is never
// touched: -1 with errno EEXIST, the file staying at temp; with replace,
// what name held is replaced. 0, or -1 with errno.
int PublishFile(const char *temp, const char *name, int replace);

// Exclusive lock on [start, start+length) of an open file; 0 when granted at
// once, -1 when refused. Which bytes are locked, by whom and why: lockbytes.h.
int LockRange(int fd, uint32_t start, uint32_t length);

// As LockRange, but waits until granted; nonzero when the wait itself fails.
int LockRangeWait(int fd, uint32_t start, uint32_t length);

// As LockRange, but waits while another process holds the range, for at
// most about ms milliseconds (sleeping, never spinning); -1 when the time
// ran out or the system refuses.
int LockRangeWithin(int fd, uint32_t start, uint32_t length, uint32_t ms);

// Releases a range; 0, or -1 when the system refuses.
int UnlockRange(int fd, uint32_t start, uint32_t length);

// Takes again, without waiting, the hold that this build's sharing open
// keeps on [start, start+length) of a file open for reading (length 0: to
// the end and beyond), after it was dropped: on Linux a shared lock, which
// closing another descriptor of the file or releasing a range lock within it
// takes away; nothing on the OS/2 and DOS builds. 0, or -1 when refused.
int ShareKeep(int fd, uint32_t start, uint32_t length);

// Gives back an exclusive range this process holds, keeping the sharing
// open's hold on it: on Linux one request that turns the lock into a shared
// one in place, so that no other process can take the range in between as
// it could between an unlock and a ShareKeep; on the OS/2 and DOS builds an
// UnlockRange. 0, or -1 when the system refuses (the range then stays
// locked as it was).
int UnlockRangeKeepShared(int fd, uint32_t start, uint32_t length);

// Appends c to text when text is non-null, non-empty and does not already end
// with c. The caller provides room for one more character. Returns text.
char *AddTrailingChar(char *text, char c);

// Removes one trailing occurrence of c. Returns text.
char *RemoveTrailingChar(char *text, char c);

// Opens, for reading and writing, a file of state that every run on the
// machine shares. A missing file is made with the text initial, whole: it is
// written beside the name and then put in place, so that no run ever finds
// it empty (readable and writable by its owner and group only, whatever the
// umask). Never follows a symbolic link and never waits on a pipe or device
// in its place. The handle, or -1 with a reason for the user in *reason:
// anything but a regular file is refused, and on Linux also a file any user
// may write, and in a directory any user may write a file owned neither by
// this user nor by the directory's owner.
int OsOpenStateFile(const char *path, const char *initial, const char **reason);

// As OsOpenStateFile, but for reading only, and a missing file is not made:
// -1 with *reason null then. What a dry run looks at, changing nothing.
int OsOpenStateFileToRead(const char *path, const char **reason);

// Claims a name machine-wide: a handle while this process holds it, -1 when
// another running process holds it (or no claim can be made). The claim ends
// with ReleaseName or with the process.
int ClaimName(const char *name);
void ReleaseName(int claim);

// This process's id, asked of the system once per process (again in a forked
// child): what names a run's temporary files and its log lines.
uint32_t OsProcessId();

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

// The clock the MSGID serials come from, read through the clock table
// (osclock.now, osclock.h): calendar seconds on Linux and DOS; on OS/2 hundredths of the
// day plus the day count (day + (month * 3057 - 3007) / 100) times 144000,
// from the local date and time.
uint32_t OsSerialClock();

// Sleeps until the serial clock may show its next value, never spinning: to
// the next calendar second on Linux and DOS (OsSleepNextSecond), one
// hundredth through DosSleep on OS/2. A caller reads the clock again after
// it, since a sleep may end early.
void OsSleepSerialTick();

#endif  // FERROL_OS_H
