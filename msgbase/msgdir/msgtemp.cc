// The temporary files new messages are written to before they are put in
// place under their numbers, and the removal of those that killed runs left
// behind.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "msgbase/msgdir/msgfile.h"
#include "msgbase/os/dirfind.h"
#include "msgbase/os/lockbytes.h"
#include "msgbase/os/os.h"
#include "msgbase/os/oscalls.h"

namespace {

// Names tried before a create gives up: each taken name (another writer's
// file, or a leftover) moves on to the next.
constexpr int kTempAttempts = 16;

constexpr char kTempPrefix[] = "vt";
constexpr char kTempSuffix[] = ".tmp";
constexpr size_t kTempDigits = 6;

void TempName(const MSGDIRDATA *data, uint32_t tag, char *name) {
  std::snprintf(name, MSGDIR_FILE_NAME_SIZE, "%s%s%06x%s", data->dirPath, kTempPrefix,
                static_cast<unsigned>(tag & 0xFFFFFFu), kTempSuffix);
}

// Whether a listed name is one of ours: the prefix, six hex digits and the
// suffix, in either case (the DOS-family listings ignore case).
bool IsTempName(const char *name) {
  const size_t prefix = sizeof kTempPrefix - 1;
  const size_t suffix = sizeof kTempSuffix - 1;
  if (std::strlen(name) != prefix + kTempDigits + suffix) return false;
  if (strncasecmp(name, kTempPrefix, prefix) != 0) return false;
  for (size_t i = prefix; i < prefix + kTempDigits; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return strcasecmp(name + prefix + kTempDigits, kTempSuffix) == 0;
}

// Holds the file against the leftover removal of other runs: where the
// build locks, the first byte. That one byte is the whole hold: a remover
// asks for it exclusively, and on Linux its sharing open's shared lock over
// the whole file is refused by it as well.
bool HoldTemp(int fd) { return mi.sharing == 0 || LockByte(fd, MSGDIR_TEMP_LOCK_BYTE) == 0; }

}  // namespace

// The name is removed only while it still names the file: a file that lost
// its name to another run's leftover removal may see the name given to a new
// file of another writer. Left behind, a file given up would stay until the
// next writer's leftover removal.
void MsgDirDropTemp(int fd, const char *name) {
  struct stat held, named;
  if (oscalls.fstat(fd, &held) == 0 && oscalls.stat(name, &named) == 0 &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
    oscalls.unlink(name);
  }
  oscalls.close(fd);
}

int MsgDirCreateTemp(const MSGDIRDATA *data, char *name) {
  const uint32_t base = OsProcessId() * kTempAttempts;
  // A refused lock may read EACCES as well as a refused create: only when
  // every name was refused so is it the directory that may not be written.
  bool all_refused = true;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    TempName(data, base + static_cast<uint32_t>(attempt), name);
    // Made without the sharing open's lock: no other program opens a file
    // of this name, so the lock on its first byte below is all it needs.
    int fd = OpenUnlocked(name, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
      // Taken, or held by a run that is removing it as a leftover this very
      // moment: another name.
      if (errno != EACCES) all_refused = false;
      if (errno == EEXIST || errno == EAGAIN || errno == EACCES) continue;
      return -1;
    }
    all_refused = false;
    // A file that cannot be held is given up: no other run ever writes into
    // it, and a run that holds it only removes it too.
    if (!HoldTemp(fd)) {
      MsgDirDropTemp(fd, name);
      continue;
    }
    return fd;
  }
  errno = all_refused ? EACCES : EEXIST;
  return -1;
}

int MsgDirPublishTemp(int fd, const char *name, const char *target, int replace) {
  // Linked through the descriptor, the file named is the one this run
  // wrote, and a file without a name is refused: the link itself tells
  // whether the temporary name is still the file's (it never has another),
  // so the temporary name is then this run's to remove.
  if (!replace) {
    if (oscalls.linkOpen(fd, target) == 0) {
      // A temporary name that stays behind (the unlink failed or the run
      // ended here) is a second name of a message already in place; a later
      // run removes it.
      oscalls.unlink(name);
      return 0;
    }
    if (errno == EEXIST) return -1;
  }
  // Put in place by its temporary name instead (no link through the
  // descriptor here, or a replacing rename): only while that is the file's.
  struct stat st;
  if (oscalls.fstat(fd, &st) != 0) return -1;
  if (st.st_nlink == 0) {
    errno = ESTALE;
    return -1;
  }
  return PublishFile(name, target, replace);
}

int MsgDirCopyToNewTemp(const MSGDIRDATA *data, int fd, char *name) {
  int copy = MsgDirCreateTemp(data, name);
  if (copy < 0) return -1;
  char buffer[16384];
  off_t at = 0;
  for (;;) {
    ssize_t n = oscalls.pread(fd, buffer, sizeof buffer, at);
    if (n == 0) return copy;
    if (n < 0 || oscalls.write(copy, buffer, static_cast<size_t>(n)) != n) break;
    at += n;
  }
  int saved = errno;
  MsgDirDropTemp(copy, name);
  errno = saved;
  return -1;
}

namespace {

// Removes the file named entry in the area's directory when it is a
// temporary file that no live writer holds.
void RemoveIfLeftover(const MSGDIRDATA *data, const char *entry) {
  if (!IsTempName(entry)) return;
  char path[MSGDIR_FILE_NAME_SIZE];
  std::snprintf(path, sizeof path, "%s%s", data->dirPath, entry);
  // A live writer's file refuses the sharing open (its exclusive lock) or
  // the exclusive lock on its first byte: it is left alone.
  int fd = ShareOpen(path, O_RDWR, 0, 0);
  if (fd < 0) return;
  if (HoldTemp(fd)) {
    // Removed only while the name still names the file found stale: a
    // new writer may have made a file of the same name since.
    struct stat held, named;
    if (oscalls.fstat(fd, &held) == 0 && oscalls.stat(path, &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      oscalls.unlink(path);
    }
  }
  oscalls.close(fd);
}

}  // namespace

const char kMsgDirTempPattern[] = "vt*.tmp";

void MsgDirRemoveLeftovers(const MSGDIRDATA *data, const MSGDIRLEFTOVERS *found) {
  if (found != nullptr && !found->more) {
    for (uint32_t i = 0; i < found->count; ++i) RemoveIfLeftover(data, found->names[i]);
    return;
  }
  char pattern[MSGDIR_FILE_NAME_SIZE];
  std::snprintf(pattern, sizeof pattern, "%s%s", data->dirPath, kMsgDirTempPattern);
  DIRFIND *find = DirFindFirst(pattern, 0);
  if (find == nullptr) return;
  do {
    RemoveIfLeftover(data, DirFindName(find));
  } while (DirFindNext(find) == 0);
  DirFindClose(find);
}
