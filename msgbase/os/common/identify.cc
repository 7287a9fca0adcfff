// What a path names and how long it is, asked of the system without asking
// for the file's times (statx with a mask of the inode number and the size),
// for the identify slot of every build's system-call table.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>

#include "msgbase/os/oscalls.h"

int IdentifyPath(const char *path, struct stat *st) {
  struct statx sx;
  if (::statx(AT_FDCWD, path, 0, STATX_INO | STATX_SIZE, &sx) != 0) {
    // A system without statx answers by the plain status query.
    return errno == ENOSYS ? ::stat(path, st) : -1;
  }
  std::memset(st, 0, sizeof *st);
  st->st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st->st_ino = static_cast<ino_t>(sx.stx_ino);
  st->st_size = static_cast<off_t>(sx.stx_size);
  return 0;
}
