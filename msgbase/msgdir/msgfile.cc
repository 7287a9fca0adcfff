// File access of the *.MSG driver's message handles: seeks that are made
// only when they move the position, whole writes, reads that continue after
// partial ones, and the file names of messages.
#include "msgbase/msgdir/msgfile.h"

#include <cstdlib>
#include <cstring>

#include "msgbase/digits.h"
#include "msgbase/os/oscalls.h"

// Put together by hand: every open of a message makes one, and the listing
// of a large area feels a formatted print per message.
void MsgDirFileName(const MSGDIRDATA *data, uint32_t number, char *name) {
  static_assert(MSGDIR_FILE_NAME_SIZE >= MSGDIR_PATH_SIZE - 1 + 10 + 5,
                "room for 10 digits, .msg, NUL");
  const size_t dirLength = strnlen(data->dirPath, MSGDIR_PATH_SIZE - 1);
  std::memcpy(name, data->dirPath, dirLength);
  std::memcpy(PutDecimal(name + dirLength, number, 0, 0), ".msg", 5);
}

bool MsgSeekTo(MSGDIRMSG *m, int64_t offset) {
  if (m->filePos == offset) return true;
  if (oscalls.lseek(m->fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    m->filePos = -1;
    ferrolerr = MBERR_BADFILE;
    return false;
  }
  m->filePos = offset;
  return true;
}

int64_t MsgFileLength(MSGDIRMSG *m) {
  if (m->fileEnd >= 0) return m->fileEnd;
  off_t end = oscalls.lseek(m->fd, 0, SEEK_END);
  if (end < 0) {
    m->filePos = -1;
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  m->filePos = m->fileEnd = end;
  return end;
}

bool MsgWriteAll(MSGDIRMSG *m, const void *buf, size_t count) {
  if (count == 0) return true;
  ssize_t n = oscalls.write(m->fd, buf, count);
  if (n != static_cast<ssize_t>(count)) {
    m->filePos = m->fileEnd = -1;
    ferrolerr = MBERR_WRITEFAIL;
    return false;
  }
  if (m->filePos >= 0) {
    m->filePos += n;
    if (m->fileEnd >= 0 && m->filePos > m->fileEnd) m->fileEnd = m->filePos;
  } else {
    m->fileEnd = -1;
  }
  return true;
}

bool MsgWriteHeld(MSGDIRMSG *m) {
  if (m->held == nullptr) return true;
  const bool written = MsgWriteAll(m, m->held, m->heldLength);
  std::free(m->held);
  m->held = nullptr;
  m->heldLength = 0;
  if (!written) m->failed = 1;
  return written;
}

ssize_t MsgReadAt(MSGDIRMSG *m, int64_t offset, void *buf, size_t count) {
  if (!MsgSeekTo(m, offset)) return -1;
  size_t done = 0;
  while (done < count) {
    ssize_t n = oscalls.read(m->fd, static_cast<char *>(buf) + done, count - done);
    if (n < 0) {
      m->filePos = -1;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
    m->filePos += n;
  }
  return static_cast<ssize_t>(done);
}
