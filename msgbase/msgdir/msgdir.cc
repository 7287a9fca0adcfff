// The *.MSG driver's area and message operations: opening and listing an
// area, creating and opening message files, writing header, address lines,
// kludge lines and text, reading them back, and the high-water mark kept in
// message 1. All file access goes through oscalls and ShareOpen.
#include "msgbase/msgdir/msgdir.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "msgbase/control.h"
#include "msgbase/msgdir/msgformat.h"
#include "msgbase/os/dirfind.h"
#include "msgbase/os/os.h"
#include "msgbase/os/oscalls.h"
#include "msgbase/structrw/omsg.h"

namespace {

constexpr uint32_t kHighWaterUnknown = 0xFFFFFFFFu;

// A new message whose number keeps turning out to be taken gives up after
// this many tries rather than chase another program forever.
constexpr int kCreateAttempts = 16;

// Kludge lines are collected from this much of the body first, and from
// twice as much each time the run of kludge lines reaches the end of it.
constexpr size_t kControlProbe = 512;

// A reader fetches this much of a message file's start in one read: the
// header and, for most messages, the whole body, so that the read alone
// tells the file's length.
constexpr size_t kFirstRead = 4096;
static_assert(kFirstRead >= OMSG_SIZE + kControlProbe, "the first read holds the first probe");

// Room for the directory, five digits and ".msg".
constexpr size_t kFileNameSize = MSGDIR_PATH_SIZE + 16;

MSGDIRDATA *Data(const MSGAREA *area) { return static_cast<MSGDIRDATA *>(area->driverData); }

// The head is the first member, so the two pointers are interchangeable.
MSGDIRMSG *DirMsg(MSGHANDLE *msg) { return reinterpret_cast<MSGDIRMSG *>(msg); }

void MsgFileName(const MSGDIRDATA *data, uint32_t number, char *name) {
  std::snprintf(name, kFileNameSize, "%s%u.msg", data->dirPath, number);
}

const uint32_t *ListBegin(const MSGAREA *area) { return Data(area)->numbers; }
const uint32_t *ListEnd(const MSGAREA *area) { return Data(area)->numbers + area->msgCount; }

// A read-only area refuses whatever would write: true (MBERR_WRITEFAIL).
bool RefusedReadOnly(const MSGAREA *area) {
  if (!Data(area)->readOnly) return false;
  ferrolerr = MBERR_WRITEFAIL;
  return true;
}

bool Listed(const MSGAREA *area, uint32_t number) {
  return std::binary_search(ListBegin(area), ListEnd(area), number);
}

void FreeArea(MSGAREA *area, AREAOPS *ops, MSGDIRDATA *data) {
  if (data != nullptr) std::free(data->numbers);
  delete data;
  delete ops;
  if (area != nullptr) area->id = 0;
  delete area;
}

// Puts number into the ascending list unless it is there already; false
// when memory for a larger list is refused.
bool RecordNumber(MSGAREA *area, uint32_t number) {
  MSGDIRDATA *data = Data(area);
  if (area->msgCount + 1 >= data->capacity && !MsgDirGrowList(&data->numbers, &data->capacity)) {
    return false;
  }
  uint32_t *end = data->numbers + area->msgCount;
  uint32_t *at = std::lower_bound(data->numbers, end, number);
  if (at != end && *at == number) return true;
  std::memmove(at + 1, at, static_cast<size_t>(end - at) * sizeof(uint32_t));
  *at = number;
  ++area->msgCount;
  return true;
}

// The number a new message would take now. Number 1 is where an area keeps
// its high-water mark and is replaced whenever the mark is saved, so no new
// message is ever put there, in any kind of area.
uint32_t NextNewNumber(const MSGAREA *area) {
  uint32_t number = area->highestMsg + 1;
  return number == 1 ? 2 : number;
}

// Creates the file of a new message under the next free number and gives
// its descriptor, or -1 with ferrolerr set. The create is exclusive and is
// itself the test whether the number is free: a file that another program
// added since the last listing, even one added a moment before the create,
// is never overwritten; the area is listed again and the next number tried.
int CreateNewMessage(MSGAREA *area, uint32_t *number) {
  MSGDIRDATA *data = Data(area);
  char name[kFileNameSize];
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    const uint32_t candidate = NextNewNumber(area);
    // A file name cannot carry more than 16 bits: a larger number would
    // be listed as a small one and land on messages that exist.
    if (candidate > MSGDIR_MAX_NUMBER) {
      ferrolerr = MBERR_BADFILE;
      return -1;
    }
    area->highestMsg = candidate;
    MsgFileName(data, candidate, name);
    int fd = ShareOpen(name, O_RDWR | O_CREAT | O_EXCL, 0, 0666);
    if (fd >= 0) {
      *number = candidate;
      return fd;
    }
    if (errno != EEXIST) break;
    if (!MsgDirScan(area)) return -1;
  }
  ferrolerr = MBERR_BADFILE;
  return -1;
}

// Resolves MSGNUM_CURRENT, MSGNUM_NEXT and MSGNUM_PREVIOUS against the
// area's current message; other numbers pass unchanged. false (with
// MBERR_NOTFOUND) when there is no such message.
bool ResolveNumber(const MSGAREA *area, uint32_t *number) {
  const uint32_t *begin = ListBegin(area);
  const uint32_t *end = ListEnd(area);
  switch (*number) {
    case MSGNUM_CURRENT:
      *number = area->currentMsg;
      break;
    case MSGNUM_NEXT: {
      const uint32_t *at = std::upper_bound(begin, end, area->currentMsg);
      *number = at == end ? 0 : *at;
      break;
    }
    case MSGNUM_PREVIOUS: {
      const uint32_t *at = std::lower_bound(begin, end, area->currentMsg);
      *number = at == begin ? 0 : *(at - 1);
      break;
    }
    default:
      if (*number <= MSGDIR_MAX_NUMBER) return true;
      *number = 0;
      break;
  }
  if (*number != 0) return true;
  ferrolerr = MBERR_NOTFOUND;
  return false;
}

// File access through the handle. The handle remembers where the file
// stands and how long it is, so the posting road makes no seek that would
// not move the position.

bool SeekTo(MSGDIRMSG *m, int64_t offset) {
  if (m->filePos == offset) return true;
  if (oscalls.lseek(m->fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    m->filePos = -1;
    ferrolerr = MBERR_BADFILE;
    return false;
  }
  m->filePos = offset;
  return true;
}

// The file's length, or -1 (MBERR_BADFILE) when it cannot be measured.
int64_t FileLength(MSGDIRMSG *m) {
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

// Writes count bytes in one write at the current position; false
// (MBERR_WRITEFAIL) when short.
bool WriteAll(MSGDIRMSG *m, const void *buf, size_t count) {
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

// Reads up to count bytes at offset, continuing after partial reads; the
// number read (short only at the end of the file), or -1.
ssize_t ReadAt(MSGDIRMSG *m, int64_t offset, void *buf, size_t count) {
  if (!SeekTo(m, offset)) return -1;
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

// Length of the body behind the header, or -1 when the file cannot be
// measured.
int64_t BodyLength(MSGDIRMSG *m) {
  int64_t size = FileLength(m);
  if (size < 0) return -1;
  return size > static_cast<int64_t>(OMSG_SIZE) ? size - static_cast<int64_t>(OMSG_SIZE) : 0;
}

// Collects the kludge lines at the start of the body, once per handle. A
// run of kludge lines longer than the first probe is read further until it
// ends, so the text never starts inside a kludge line. probe holds the first
// probed bytes of the body when the caller has read them already; only what
// it does not hold is read again. 1, or 0 with ferrolerr set.
int LoadControl(MSGDIRMSG *m, const char *probe = nullptr, size_t probed = 0) {
  if (m->control != nullptr) return 1;
  int64_t body = BodyLength(m);
  if (body < 0) return 0;
  const size_t limit = static_cast<size_t>(std::min<int64_t>(body, INT32_MAX));
  size_t want = std::min(limit, kControlProbe);
  for (;;) {
    size_t offset = 0;
    char *control;
    ssize_t got;
    if (probe != nullptr && probed >= want) {
      got = static_cast<ssize_t>(want);
      control = CollectBodyKludges(probe, want, &offset);
    } else {
      char *buf = static_cast<char *>(std::malloc(want == 0 ? 1 : want));
      if (buf == nullptr) {
        ferrolerr = MBERR_NOMEM;
        return 0;
      }
      got = ReadAt(m, static_cast<int64_t>(OMSG_SIZE), buf, want);
      if (got < 0) {
        std::free(buf);
        ferrolerr = MBERR_BADFILE;
        return 0;
      }
      control = CollectBodyKludges(buf, static_cast<size_t>(got), &offset);
      std::free(buf);
    }
    if (control == nullptr) return 0;  // MBERR_NOMEM set
    if (offset == static_cast<size_t>(got) && static_cast<size_t>(got) == want && want < limit) {
      MbFreeText(control);
      want = std::min(limit, want * 2);
      continue;
    }
    size_t length = std::strlen(control);
    m->control = control;
    m->controlLength = length == 0 ? 0 : static_cast<int32_t>(length + 1);
    m->textOffset = static_cast<uint32_t>(offset);
    return 1;
  }
}

// Room for the header and the longest address lines (INTL, FMPT and TOPT,
// each under 64 characters).
constexpr size_t kHeadRoom = OMSG_SIZE + 3 * 64;

// Where the address-line writer puts the lines: behind the packed header,
// so that both go to the file in one write.
struct AddrLineBuffer {
  uint8_t *out;
  size_t used;
  size_t room;
};

void CollectAddrLine(const char *line, void *context) {
  auto *buffer = static_cast<AddrLineBuffer *>(context);
  const size_t n = std::min(std::strlen(line), buffer->room - buffer->used);
  std::memcpy(buffer->out + buffer->used, line, n);
  buffer->used += n;
}

// Writes the high-water-mark message into 1.msg. Failures are not reported:
// the close goes on without the mark.
void WriteHighWaterMessage(MSGAREA *area) {
  MSGHANDLE *msg = MsgDirOpenMsg(area, MSGMODE_CREATE, 1);
  if (msg == nullptr) return;
  XMSG header;
  MsgDirHwmHeader(area->highWater, &header);
  MsgDirWriteMsg(msg, 0, &header, kHwmBody, MSGDIR_HWM_BODY_SIZE, MSGDIR_HWM_BODY_SIZE, 0, nullptr);
  MsgDirCloseMsg(msg);
}

// ---------------------------------------------------------------------------
// The slots no path of the posting program reaches.

int MsgDirSetMsgPos(MSGHANDLE *msg, uint32_t position) {
  if (CheckMsgHandle(msg)) return -1;
  msg->position = position;
  ferrolerr = MBERR_NONE;
  return 0;
}

uint32_t MsgDirGetMsgPos(MSGHANDLE *msg) {
  if (CheckMsgHandle(msg)) return 0xFFFFFFFFu;
  ferrolerr = MBERR_NONE;
  return msg->position;
}

// A *.MSG message is identified by its number alone.
uint32_t MsgDirNumToUid(MSGAREA *area, uint32_t number) {
  if (CheckAreaHandle(area)) return 0xFFFFFFFFu;
  if (!Listed(area, number)) {
    ferrolerr = MBERR_NOTFOUND;
    return 0;
  }
  ferrolerr = MBERR_NONE;
  return number;
}

uint32_t MsgDirUidToNum(MSGAREA *area, uint32_t uid, uint16_t kind) {
  if (CheckAreaHandle(area)) return 0;
  const uint32_t *begin = ListBegin(area);
  const uint32_t *end = ListEnd(area);
  uint32_t number = 0;
  switch (kind) {
    case UID_EXACT:
      number = std::binary_search(begin, end, uid) ? uid : 0;
      break;
    case UID_NEXT: {
      const uint32_t *at = std::lower_bound(begin, end, uid);
      number = at == end ? 0 : *at;
      break;
    }
    case UID_PREVIOUS: {
      const uint32_t *at = std::upper_bound(begin, end, uid);
      number = at == begin ? 0 : *(at - 1);
      break;
    }
    default:
      break;
  }
  ferrolerr = number == 0 ? MBERR_NOTFOUND : MBERR_NONE;
  return number;
}

uint32_t MsgDirGetHighWaterMark(MSGAREA *area) {
  if (CheckAreaHandle(area)) return 0;
  if (area->highWater != kHighWaterUnknown) return area->highWater;
  // Looking at message 1 is not a move through the area.
  const uint32_t current = area->currentMsg;
  MSGHANDLE *msg = MsgDirOpenMsg(area, MSGMODE_READ, 1);
  if (msg == nullptr) return 0;  // left unknown: a later call tries again
  area->currentMsg = current;
  XMSG header;
  int32_t read = MsgDirReadMsg(msg, &header, 0, 0, nullptr, 0, nullptr);
  area->highWater =
      read >= 0 && IsHwmMarker(header.fromName, sizeof header.fromName) ? header.replyTo : 0;
  MsgDirCloseMsg(msg);
  return area->highWater;
}

int MsgDirSetHighWaterMark(MSGAREA *area, uint32_t mark) {
  if (CheckAreaHandle(area)) return -1;
  if (RefusedReadOnly(area)) return -1;
  if (mark != area->highWater) Data(area)->highWaterChanged = 1;
  area->highWater = mark;
  return 0;
}

uint32_t MsgDirGetTextLength(MSGHANDLE *msg) {
  if (CheckMsgHandle(msg)) return 0;
  MSGDIRMSG *m = DirMsg(msg);
  if (!LoadControl(m)) return 0;
  int64_t body = BodyLength(m);
  if (body <= static_cast<int64_t>(m->textOffset)) return 0;
  int64_t text = std::min<int64_t>(body - static_cast<int64_t>(m->textOffset), INT32_MAX);
  m->textLength = static_cast<int32_t>(text);
  return static_cast<uint32_t>(text);
}

uint32_t MsgDirGetControlLength(MSGHANDLE *msg) {
  if (CheckMsgHandle(msg)) return 0;
  MSGDIRMSG *m = DirMsg(msg);
  if (!LoadControl(m)) return 0;
  return static_cast<uint32_t>(m->controlLength);
}

// The template every area copies into its own table.
const AREAOPS kMsgDirOps = {
    // 0: write the high-water mark if it changed, then release the area
    //    unless message handles are still open.
    MsgDirCloseArea,
    // 1: create a message (0: the next free number) or open an existing one.
    MsgDirOpenMsg,
    // 2: close the message file and release the handle.
    MsgDirCloseMsg,
    // 3: header, kludge lines and text of an existing message.
    MsgDirReadMsg,
    // 4: header, address lines, kludge lines and text into the message file.
    MsgDirWriteMsg,
    // 5: delete a listed message's file.
    MsgDirKillMsg,
    // 6: checks the handle only; the files are shared one by one.
    MsgDirLockArea,
    // 7: checks the handle only.
    MsgDirUnlockArea,
    // 8: the read position in the text.
    MsgDirSetMsgPos,
    // 9: the read position in the text.
    MsgDirGetMsgPos,
    // 10: a message's unique id is its number.
    MsgDirNumToUid,
    // 11: a number back from an id through the list: exact, next, previous.
    MsgDirUidToNum,
    // 12: the mark kept in message 1, read the first time it is asked for.
    MsgDirGetHighWaterMark,
    // 13: a new mark, written to message 1 when the area is closed.
    MsgDirSetHighWaterMark,
    // 14: bytes of text behind the kludge lines.
    MsgDirGetTextLength,
    // 15: bytes of kludge information with its NUL; 0 when there is none.
    MsgDirGetControlLength,
};

}  // namespace

const MBDRIVER kMsgDirDriver = {"*.MSG", MsgDirOpenArea, MsgDirValidateArea};

// ---------------------------------------------------------------------------
// Area operations.

MSGAREA *MsgDirOpenArea(const char *path, uint16_t mode, uint16_t type) {
  auto *area = new (std::nothrow) MSGAREA{};
  auto *ops = new (std::nothrow) AREAOPS{};
  auto *data = new (std::nothrow) MSGDIRDATA{};
  if (area == nullptr || ops == nullptr || data == nullptr) {
    FreeArea(area, ops, data);
    ferrolerr = MBERR_NOMEM;
    return nullptr;
  }
  area->id = MSGAREA_ID;
  area->isEcho = (type & AREA_ECHO) ? 1 : 0;
  area->driverData = data;

  // A path that does not fit whole is refused: cut short it would name
  // another directory.
  const char separator = OsPathSeparator();
  const size_t length = path == nullptr ? 0 : std::strlen(path);
  const bool needsSeparator = length > 0 && path[length - 1] != separator;
  if (path == nullptr || length + (needsSeparator ? 1 : 0) >= MSGDIR_PATH_SIZE) {
    FreeArea(area, ops, data);
    ferrolerr = MBERR_NOTFOUND;
    return nullptr;
  }
  std::memcpy(data->dirPath, path, length + 1);
  AddTrailingChar(data->dirPath, separator);

  area->recordSize = sizeof(MSGAREA);
  area->msgCount = 0;
  area->highestMsg = 0;
  area->highWater = kHighWaterUnknown;

  data->readOnly = mode == AREAMODE_READONLY ? 1 : 0;
  const bool mayCreate = mode != AREAMODE_EXISTING && mode != AREAMODE_READONLY;
  if (!PathExists(path) && (!mayCreate || oscalls.mkdir(path, 0755) != 0)) {
    FreeArea(area, ops, data);
    ferrolerr = MBERR_NOTFOUND;
    return nullptr;
  }
  if (!MsgDirScan(area)) {
    FreeArea(area, ops, data);
    return nullptr;  // MBERR_NOMEM
  }

  *ops = kMsgDirOps;
  area->ops = ops;
  area->headerSize = sizeof(XMSG);
  ferrolerr = MBERR_NONE;
  return area;
}

int MsgDirCloseArea(MSGAREA *area) {
  if (CheckAreaHandle(area)) return -1;
  MSGDIRDATA *data = Data(area);
  if (data->highWaterChanged) WriteHighWaterMessage(area);
  if (data->openMsgCount != 0) {
    ferrolerr = MBERR_MSGSOPEN;
    return -1;
  }
  FreeArea(area, area->ops, data);
  ferrolerr = MBERR_NONE;
  return 0;
}

int MsgDirLockArea(MSGAREA *area) {
  if (CheckAreaHandle(area)) return -1;
  ferrolerr = MBERR_NONE;
  return 0;
}

int MsgDirUnlockArea(MSGAREA *area) {
  if (CheckAreaHandle(area)) return -1;
  ferrolerr = MBERR_NONE;
  return 0;
}

int MsgDirKillMsg(MSGAREA *area, uint32_t number) {
  if (CheckAreaHandle(area)) return -1;
  if (RefusedReadOnly(area)) return -1;
  MSGDIRDATA *data = Data(area);
  uint32_t *end = data->numbers + area->msgCount;
  uint32_t *at = std::lower_bound(data->numbers, end, number);
  if (at == end || *at != number) {
    ferrolerr = MBERR_NOTFOUND;
    return -1;
  }
  char name[kFileNameSize];
  MsgFileName(data, number, name);
  if (oscalls.unlink(name) != 0) {
    ferrolerr = MBERR_NOTFOUND;
    return -1;
  }
  std::memmove(at, at + 1, static_cast<size_t>(end - at - 1) * sizeof(uint32_t));
  --area->msgCount;
  if (number == area->highestMsg) {
    area->highestMsg = area->msgCount == 0 ? 0 : data->numbers[area->msgCount - 1];
  }
  if (area->highWater != kHighWaterUnknown && area->highWater != 0 && number <= area->highWater) {
    MsgDirSetHighWaterMark(area, number - 1);
  }
  ferrolerr = MBERR_NONE;
  return 0;
}

uint16_t MsgDirValidateArea(const char *path) {
  ferrolerr = MBERR_NONE;
  return PathExists(path) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Message operations.

MSGHANDLE *MsgDirOpenMsg(MSGAREA *area, uint16_t mode, uint32_t number) {
  if (CheckAreaHandle(area)) return nullptr;
  MSGDIRDATA *data = Data(area);
  if (mode != MSGMODE_READ && RefusedReadOnly(area)) return nullptr;
  if (!ResolveNumber(area, &number)) return nullptr;

  char name[kFileNameSize];
  int fd;
  if (mode == MSGMODE_CREATE) {
    if (number == 0) {
      fd = CreateNewMessage(area, &number);
      if (fd < 0) return nullptr;
    } else {
      // A given number is created or replaced, listed or not.
      MsgFileName(data, number, name);
      fd = ShareOpen(name, O_RDWR | O_CREAT | O_TRUNC, 0, 0666);
      if (fd < 0) {
        ferrolerr = MBERR_BADFILE;
        return nullptr;
      }
    }
  } else {
    int flags = mode == MSGMODE_READ        ? O_RDONLY
                : mode == MSGMODE_WRITE     ? O_WRONLY
                : mode == MSGMODE_READWRITE ? O_RDWR
                                            : -1;
    if (flags < 0 || number == 0 || !Listed(area, number)) {
      ferrolerr = MBERR_NOTFOUND;
      return nullptr;
    }
    MsgFileName(data, number, name);
    fd = ShareOpen(name, flags, 0, 0);
    if (fd < 0) {
      ferrolerr = MBERR_NOTFOUND;
      return nullptr;
    }
  }
  area->currentMsg = number;

  auto *m = new (std::nothrow) MSGDIRMSG{};
  if (m == nullptr || (mode == MSGMODE_CREATE && !RecordNumber(area, number))) {
    delete m;
    oscalls.close(fd);
    ferrolerr = MBERR_NOMEM;
    return nullptr;
  }
  m->head.area = area;
  m->head.id = MSGHANDLE_ID;
  m->head.position = 0;
  m->controlLength = -1;
  m->control = nullptr;
  m->textLength = mode == MSGMODE_CREATE ? 0 : -1;
  m->textOffset = 0;
  m->addrLineBytes = 0;
  m->created = mode == MSGMODE_CREATE ? 1 : 0;
  m->fd = fd;
  m->filePos = 0;
  m->fileEnd = mode == MSGMODE_CREATE ? 0 : -1;  // created or cut to length 0
  ++data->openMsgCount;
  ferrolerr = MBERR_NONE;
  return &m->head;
}

int MsgDirCloseMsg(MSGHANDLE *msg) {
  if (CheckMsgHandle(msg)) return -1;
  MSGDIRMSG *m = DirMsg(msg);
  --Data(msg->area)->openMsgCount;
  MbFreeText(m->control);
  oscalls.close(m->fd);
  m->head.id = 0;
  delete m;
  ferrolerr = MBERR_NONE;
  return 0;
}

int MsgDirWriteMsg(MSGHANDLE *msg, uint16_t append, const XMSG *xmsg, const char *text,
                   uint32_t textLength, uint32_t /*totalLength*/, uint32_t controlLength,
                   const char *control) {
  if (controlLength == 0) control = nullptr;
  if (CheckMsgHandle(msg)) return -1;
  MSGDIRMSG *m = DirMsg(msg);

  // Without memory for the kludge lines the message goes without them.
  std::unique_ptr<char, void (*)(void *)> lines(
      control != nullptr ? ControlToKludgeLines(control) : nullptr, MbFreeText);
  const size_t linesLength = lines ? std::strlen(lines.get()) : 0;
  bool linesWritten = linesLength == 0;

  if (xmsg != nullptr) {
    uint8_t head[kHeadRoom];
    OMSG header;
    OmsgFromXmsg(xmsg, &header);
    pack_omsg(head, &header);
    size_t headLength = OMSG_SIZE;
    // Address lines belong to a file this handle created; in a message that
    // was opened or read they would overwrite the body that is there.
    if (append == 0 && m->created && m->control == nullptr && m->addrLineBytes == 0 &&
        !msg->area->isEcho) {
      AddrLineBuffer buffer = {head + OMSG_SIZE, 0, sizeof head - OMSG_SIZE};
      MsgDirWriteAddrLines(xmsg, CollectAddrLine, &buffer, control);
      m->addrLineBytes = static_cast<uint16_t>(buffer.used);
      headLength += buffer.used;
    }
    const int64_t controlStart = static_cast<int64_t>(OMSG_SIZE) + m->addrLineBytes;
    if (!SeekTo(m, 0)) return -1;

    // When the kludge lines follow directly, header, address lines and
    // kludge lines go out in one write.
    std::unique_ptr<uint8_t, void (*)(void *)> joined(nullptr, std::free);
    if (!linesWritten && static_cast<int64_t>(headLength) == controlStart) {
      joined.reset(static_cast<uint8_t *>(std::malloc(headLength + linesLength)));
    }
    if (joined) {
      std::memcpy(joined.get(), head, headLength);
      std::memcpy(joined.get() + headLength, lines.get(), linesLength);
      if (!WriteAll(m, joined.get(), headLength + linesLength)) return -1;
      linesWritten = true;
    } else if (!WriteAll(m, head, headLength) || !SeekTo(m, controlStart)) {
      return -1;
    }
  } else if (append == 0 || control != nullptr) {
    if (!SeekTo(m, static_cast<int64_t>(OMSG_SIZE) + m->addrLineBytes)) return -1;
  }

  if (!linesWritten && !WriteAll(m, lines.get(), linesLength)) return -1;
  if (append != 0) {
    int64_t end = FileLength(m);
    if (end < 0 || !SeekTo(m, end)) return -1;
  }
  if (text != nullptr && !WriteAll(m, text, textLength)) return -1;

  ferrolerr = MBERR_NONE;
  return 0;
}

int32_t MsgDirReadMsg(MSGHANDLE *msg, XMSG *xmsg, uint32_t offset, uint32_t textBytes, char *text,
                      uint32_t controlBytes, char *control) {
  if (CheckMsgHandle(msg)) return -1;
  MSGDIRMSG *m = DirMsg(msg);

  // The header and the start of the body come in one positional read; a
  // short read also tells the file's length, so no seek measures it.
  uint8_t head[kFirstRead];
  size_t probed = 0;
  if (xmsg != nullptr) {
    const ssize_t got = oscalls.pread(m->fd, head, sizeof head, 0);
    if (got < static_cast<ssize_t>(OMSG_SIZE)) {
      ferrolerr = MBERR_BADFILE;
      return -1;
    }
    if (got < static_cast<ssize_t>(sizeof head)) m->fileEnd = got;
    probed = static_cast<size_t>(got) - OMSG_SIZE;
    OMSG header;
    unpack_omsg(head, &header);
    XmsgFromOmsg(&header, xmsg, mi.defaultZone);
    BlankControlChars(xmsg->fromName, sizeof xmsg->fromName);
    BlankControlChars(xmsg->toName, sizeof xmsg->toName);
    BlankControlChars(xmsg->subject, sizeof xmsg->subject);
  }

  const bool wantsText = text != nullptr && textBytes != 0;
  const bool wantsControl = control != nullptr && controlBytes != 0;
  if ((xmsg != nullptr || wantsText || wantsControl) &&
      !LoadControl(m, xmsg != nullptr ? reinterpret_cast<const char *>(head + OMSG_SIZE) : nullptr,
                   probed)) {
    return -1;
  }
  if (xmsg != nullptr) ApplyAddressKludges(m->control, xmsg);

  if (wantsControl) {
    size_t n = std::min<size_t>(std::strlen(m->control), controlBytes - 1);
    std::memcpy(control, m->control, n);
    control[n] = '\0';
  }

  int32_t got = 0;
  if (wantsText) {
    const off_t start = static_cast<off_t>(OMSG_SIZE) + static_cast<off_t>(m->textOffset) +
                        static_cast<off_t>(offset);
    ssize_t n = ReadAt(m, start, text, std::min<uint32_t>(textBytes, INT32_MAX));
    if (n < 0) {
      ferrolerr = MBERR_BADFILE;
      return -1;
    }
    got = static_cast<int32_t>(n);
    msg->position = offset + static_cast<uint32_t>(got);
  }
  ferrolerr = MBERR_NONE;
  return got;
}
