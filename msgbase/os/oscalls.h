// The system calls the library makes on files, gathered in one table so that
// tests can put a failing call in place (a short write, a refused lock) and
// reach error paths no real disk would show on demand.
#ifndef FERROL_OSCALLS_H
#define FERROL_OSCALLS_H

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

struct OSCALLS {
  int (*open)(const char *path, int flags, mode_t mode);
  // A name opened in a directory held open (OpenDirectory), so that the
  // files of a listed area are reached without walking its path each time.
  int (*openat)(int dir, const char *name, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void *buf, size_t count);
  ssize_t (*write)(int fd, const void *buf, size_t count);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*lock)(int fd, int cmd, struct flock *request);  // fcntl locks
  int (*unlink)(const char *path);
  int (*mkdir)(const char *path, mode_t mode);
  int (*ftruncate)(int fd, off_t length);  // ShareOpen's cut to length 0
  // Transfers at a given offset that leave the descriptor's own offset where
  // it was: a frame is written or read without a seek before it.
  ssize_t (*pwrite)(int fd, const void *buf, size_t count, off_t offset);
  ssize_t (*pread)(int fd, void *buf, size_t count, off_t offset);
  // What an open descriptor or a path names (links followed): the sharing
  // open refuses anything but a regular file, and a leftover is removed only
  // while its name still names the file that was found stale.
  int (*fstat)(int fd, struct stat *st);
  int (*stat)(const char *path, struct stat *st);
  // A second name for a file, refused when the new name exists: a finished
  // message file is put in place under its number this way, so the number
  // is still claimed exclusively. rename replaces whatever the new name held.
  int (*link)(const char *from, const char *to);
  // A second name for an open file, refused like link's when the new name
  // exists, and refused (ENOENT) when the file has no name left: a new
  // message file gets its number this way, so that the file named is the one
  // this run wrote and holds, whatever its temporary name names by then.
  // ENOSYS where there is no such call (the OS/2 and DOS builds).
  int (*linkOpen)(int fd, const char *to);
  int (*rename)(const char *from, const char *to);
  // What a path names (links followed) and its length: st_dev, st_ino and
  // st_size, nothing else. Unlike stat it does not ask for the file's
  // times: a file system that hands out fine-grained times once they were
  // asked for then updates the file's inode at each later write, where it
  // otherwise updates it once per tick of its clock. A JAM change looks at
  // base.jdx this way before every message.
  int (*identify)(const char *path, struct stat *st);
};

// The system's identify (statx), for the tables of every build.
int IdentifyPath(const char *path, struct stat *st);

// The system's write and pwrite for the tables of every build, carried on
// past a transfer the system cuts short: a count short of the whole then
// always comes with errno set to the reason (EFBIG at the file-size limit,
// ENOSPC on a full disk), never with whatever errno held before.
ssize_t WriteWhole(int fd, const void *buf, size_t count);
ssize_t PwriteWhole(int fd, const void *buf, size_t count, off_t offset);

// The table in force; starts as this build's own calls.
extern OSCALLS oscalls;

// This build's own calls, for restoring the table: the system's on Linux;
// on the OS/2 and DOS builds the system's with each path first mapped onto
// this machine's file system (msgbase/os/emul/dospath.h).
extern const OSCALLS kSystemCalls;

#endif  // FERROL_OSCALLS_H
