// The *.MSG driver's area operations and its message handles: opening and
// listing an area, opening message files, creating new ones under a
// temporary name and putting them in place whole under their numbers, the
// high-water mark kept in message 1 and the table of operations. Writing and
// reading a message's contents are msgwrite.cc and msgread.cc. All file
// access goes through oscalls and ShareOpen.
#include "msgbase/msgdir/msgdir.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "msgbase/areahead.h"
#include "msgbase/control.h"
#include "msgbase/msgdir/msgcheck.h"
#include "msgbase/msgdir/msgfile.h"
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

const uint32_t *ListBegin(const MSGAREA *area) { return MsgDirData(area)->numbers; }
const uint32_t *ListEnd(const MSGAREA *area) { return MsgDirData(area)->numbers + area->msgCount; }

// A read-only area refuses whatever would write: true (MBERR_WRITEFAIL).
bool RefusedReadOnly(const MSGAREA *area) { return AreaRefusesChange(MsgDirData(area)->readOnly); }

bool Listed(const MSGAREA *area, uint32_t number) {
  return std::binary_search(ListBegin(area), ListEnd(area), number);
}

void FreeArea(MSGAREA *area, MSGDIRDATA *data) {
  if (data != nullptr) {
    CloseDirectory(data->dirHandle);
    std::free(data->numbers);
    std::free(data->listedRegular);
  }
  delete data;
  FreeAreaHead(area);
}

// Puts number into the ascending list unless it is there already; false
// when memory for a larger list is refused.
bool RecordNumber(MSGAREA *area, uint32_t number) {
  MSGDIRDATA *data = MsgDirData(area);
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

// Chooses the number of a new message: the one after the highest the area
// knows, which then counts as used. false (MBERR_BADFILE) past the last
// number a file name can carry: a larger number would be listed as a small
// one and land on messages that exist.
bool TakeNewNumber(MSGAREA *area, uint32_t *number) {
  const uint32_t candidate = NextNewNumber(area);
  if (candidate > MSGDIR_MAX_NUMBER) {
    MsgDirData(area)->failureNote =
        "no message number is left: the area's highest is 65535, the last a message file can "
        "carry";
    ferrolerr = MBERR_BADFILE;
    return false;
  }
  area->highestMsg = candidate;
  area->currentMsg = candidate;
  *number = candidate;
  return true;
}

// Puts a finished new message in place under its number. A new message
// (number 0 at the open) never replaces a file: the name is taken by link,
// which refuses an existing one, so a file that another program added since
// the last listing, even a moment before, is kept; the area is listed again
// and the next number tried. A given number replaces what is there. Lists the
// number; false with ferrolerr set.
bool PutInPlace(MSGAREA *area, MSGDIRMSG *m) {
  MSGDIRDATA *data = MsgDirData(area);
  char name[MSGDIR_FILE_NAME_SIZE];
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    MsgDirFileName(data, m->number, name);
    if (MsgDirPublishTemp(m->fd, m->tempName, name, m->replaces) == 0) {
      m->tempName[0] = '\0';
      // Room for the number was made beforehand, so this cannot fail.
      RecordNumber(area, m->number);
      return true;
    }
    if (errno == ESTALE) {
      // Another run removed the file as a leftover before this run held
      // it: its bytes go to a new temporary file, which is tried instead.
      m->tempName[0] = '\0';
      char copyName[MSGDIR_FILE_NAME_SIZE];
      int copy = MsgDirCopyToNewTemp(data, m->fd, copyName);
      if (copy < 0) break;
      oscalls.close(m->fd);
      m->fd = copy;
      std::memcpy(m->tempName, copyName, sizeof m->tempName);
      continue;
    }
    if (errno != EEXIST || m->replaces) break;
    if (!MsgDirScan(area)) return false;  // MBERR_NOMEM
    if (!TakeNewNumber(area, &m->number)) return false;
    if (area->msgCount + 1 >= data->capacity && !MsgDirGrowList(&data->numbers, &data->capacity)) {
      ferrolerr = MBERR_NOMEM;
      return false;
    }
  }
  ferrolerr = MBERR_WRITEFAIL;
  return false;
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
  if (mark != area->highWater) MsgDirData(area)->highWaterChanged = 1;
  area->highWater = mark;
  return 0;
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
    // 8: the read position in the text, as every area keeps it.
    AreaSetMsgPos,
    // 9: the read position in the text, as every area keeps it.
    AreaGetMsgPos,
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

const MBDRIVER kMsgDirDriver = {
    .name = "*.MSG",
    .OpenArea = MsgDirOpenArea,
    .ValidateArea = MsgDirValidateArea,
    .type = AREA_MSGDIR,
    .prefix = '\0',
    .displayName = "*.MSG",
    .flags = 0,
    .kindBits = AREA_ECHO,
    // Room for the separator and the NUL.
    .maxPath = MSGDIR_PATH_SIZE - 2,
    .baseFile = nullptr,
    .messageFile = ".msg",
    .originFile = "ORIGIN.",
    .indexFile = nullptr,
    .indexRecordSize = 0,
    .openFiles = nullptr,
    .files = nullptr,
    .Check = MsgDirCheck,
    .RepairNote = nullptr,
    .RepairArea = nullptr,
    .FailureNote = MsgDirFailureNote,
    .SetDomains = nullptr,
    .ListMsgs = nullptr,
    .MsgDeleted = nullptr,
    .OpenForOne = MsgDirOpenForOne,
};

// ---------------------------------------------------------------------------
// Area operations.

namespace {

// refused is the reason the look at path failed. Something in the way that
// is not a directory keeps a reason of its own: a directory that may not be
// read the look's ("Permission denied", not the make's "exists"), anything
// else (a dangling link) the make's.
bool MadeOrFoundDirectory(const char *path, int refused) {
  if (oscalls.mkdir(path, 0755) == 0) return true;
  const int reason = errno;
  if (reason == EEXIST && PathExists(path)) return true;
  errno = reason == EEXIST && refused != ENOENT ? refused : reason;
  return false;
}

}  // namespace

namespace {

// Opens the area at path; with only nonzero (read-only), the directory is
// not listed and the area lists that number alone.
MSGAREA *OpenArea(const char *path, uint16_t mode, uint16_t type, uint32_t only) {
  MSGAREA *area = NewAreaHead(type);
  if (area == nullptr) return nullptr;  // MBERR_NOMEM
  auto *data = new (std::nothrow) MSGDIRDATA{};
  if (data == nullptr) {
    FreeArea(area, data);
    ferrolerr = MBERR_NOMEM;
    return nullptr;
  }
  data->dirHandle = -1;
  area->driverData = data;

  // A path that does not fit whole is refused: cut short it would name
  // another directory.
  const char separator = OsPathSeparator();
  const size_t length = path == nullptr ? 0 : std::strlen(path);
  const bool needsSeparator = length > 0 && path[length - 1] != separator;
  if (path == nullptr || length + (needsSeparator ? 1 : 0) >= MSGDIR_PATH_SIZE) {
    FreeArea(area, data);
    ferrolerr = MBERR_NOTFOUND;
    return nullptr;
  }
  std::memcpy(data->dirPath, path, length + 1);
  AddTrailingChar(data->dirPath, separator);

  area->msgCount = 0;
  area->highestMsg = 0;
  area->highWater = kHighWaterUnknown;

  data->readOnly = mode == AREAMODE_READONLY ? 1 : 0;
  const bool mayCreate = mode != AREAMODE_EXISTING && mode != AREAMODE_READONLY;
  // A directory another run made between the look and the mkdir is the
  // area, as if it had been there all along.
  if (!PathExists(path) && (!mayCreate || !MadeOrFoundDirectory(path, errno))) {
    FreeArea(area, data);
    ferrolerr = MBERR_NOTFOUND;
    return nullptr;
  }
  MSGDIRLEFTOVERS leftovers;
  if (only != 0) {
    // One message is read by its own name: nothing to list, and the file
    // is opened by path.
    data->numbers = static_cast<uint32_t *>(std::malloc(MSGDIR_LIST_STEP * sizeof(uint32_t)));
    if (data->numbers == nullptr) {
      FreeArea(area, data);
      ferrolerr = MBERR_NOMEM;
      return nullptr;
    }
    data->capacity = MSGDIR_LIST_STEP;
    if (only <= MSGDIR_MAX_NUMBER) {
      data->numbers[0] = only;
      area->msgCount = 1;
      area->highestMsg = only;
    }
  } else {
    // Readers open the files the scan lists through the directory's handle;
    // without one (refused, or a build that opens by path) by path.
    data->dirHandle = OpenDirectory(data->dirPath);
    if (!MsgDirScan(area, mayCreate ? &leftovers : nullptr)) {
      FreeArea(area, data);
      return nullptr;  // MBERR_NOMEM
    }
  }

  *area->ops = kMsgDirOps;
  area->headerSize = sizeof(XMSG);
  // Leftovers of killed runs go before this writer adds files of its own.
  if (mayCreate) MsgDirRemoveLeftovers(data, &leftovers);
  ferrolerr = MBERR_NONE;
  return area;
}

}  // namespace

MSGAREA *MsgDirOpenArea(const char *path, uint16_t mode, uint16_t type) {
  return OpenArea(path, mode, type, 0);
}

MSGAREA *MsgDirOpenForOne(const char *path, uint16_t type, uint32_t number) {
  if (number == 0) {
    ferrolerr = MBERR_NOTFOUND;
    return nullptr;
  }
  return OpenArea(path, AREAMODE_READONLY, type, number);
}

int MsgDirCloseArea(MSGAREA *area) {
  if (CheckAreaHandle(area)) return -1;
  MSGDIRDATA *data = MsgDirData(area);
  if (data->highWaterChanged) WriteHighWaterMessage(area);
  if (AreaRefusesClose(data->openMsgCount)) return -1;
  FreeArea(area, data);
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
  MSGDIRDATA *data = MsgDirData(area);
  uint32_t *end = data->numbers + area->msgCount;
  uint32_t *at = std::lower_bound(data->numbers, end, number);
  if (at == end || *at != number) {
    ferrolerr = MBERR_NOTFOUND;
    return -1;
  }
  char name[MSGDIR_FILE_NAME_SIZE];
  MsgDirFileName(data, number, name);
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

const char *MsgDirFailureNote(MSGAREA *area) {
  if (CheckAreaHandle(area) || area->ops == nullptr || area->ops->CloseArea != MsgDirCloseArea) {
    return nullptr;
  }
  return MsgDirData(area)->failureNote;
}

uint16_t MsgDirValidateArea(const char *path) {
  ferrolerr = MBERR_NONE;
  return PathExists(path) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Message operations.

MSGHANDLE *MsgDirOpenMsg(MSGAREA *area, uint16_t mode, uint32_t number) {
  if (CheckAreaHandle(area)) return nullptr;
  MSGDIRDATA *data = MsgDirData(area);
  data->failureNote = nullptr;
  if (mode != MSGMODE_READ && RefusedReadOnly(area)) return nullptr;
  if (!ResolveNumber(area, &number)) return nullptr;

  char name[MSGDIR_FILE_NAME_SIZE];
  int fd;
  const bool create = mode == MSGMODE_CREATE;
  const bool replaces = create && number != 0;
  if (create) {
    // The message is written under a temporary name and put in place under
    // its number at CloseMsg (PutInPlace). A new message's number is chosen
    // now and used up even when the create fails; a given number is created
    // or replaced, listed or not.
    if (number == 0 && !TakeNewNumber(area, &number)) return nullptr;
    fd = MsgDirCreateTemp(data, name);
    if (fd < 0) {
      ferrolerr = MBERR_BADFILE;
      return nullptr;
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
    MsgDirFileName(data, number, name);
    const char *base = name + std::strlen(data->dirPath);
    fd = flags == O_RDONLY && MsgDirListedRegular(data, number)
             ? ShareOpenListed(data->dirHandle, base, name)
             : ShareOpen(name, flags, 0, 0);
    if (fd < 0) {
      ferrolerr = MBERR_NOTFOUND;
      return nullptr;
    }
  }
  area->currentMsg = number;

  // Room for the number in the list is made now, so that putting the
  // message in place cannot fail for memory once its file has its name.
  auto *m = new (std::nothrow) MSGDIRMSG{};
  if (m == nullptr || (create && area->msgCount + 1 >= data->capacity &&
                       !MsgDirGrowList(&data->numbers, &data->capacity))) {
    delete m;
    if (create) {
      MsgDirDropTemp(fd, name);
    } else {
      oscalls.close(fd);
    }
    ferrolerr = MBERR_NOMEM;
    return nullptr;
  }
  m->head.area = area;
  m->head.id = MSGHANDLE_ID;
  m->head.position = 0;
  m->controlLength = -1;
  m->control = nullptr;
  m->textLength = create ? 0 : -1;
  m->textOffset = 0;
  m->addrLineBytes = 0;
  m->created = create ? 1 : 0;
  m->replaces = replaces ? 1 : 0;
  m->failed = 0;
  m->number = number;
  if (create) std::memcpy(m->tempName, name, sizeof m->tempName);
  m->fd = fd;
  m->filePos = 0;
  m->fileEnd = create ? 0 : -1;  // a new file
  ++data->openMsgCount;
  ferrolerr = MBERR_NONE;
  return &m->head;
}

int MsgDirCloseMsg(MSGHANDLE *msg) {
  if (CheckMsgHandle(msg)) return -1;
  MSGDIRMSG *m = MsgDirMsg(msg);
  MSGAREA *area = msg->area;
  --MsgDirData(area)->openMsgCount;
  MbFreeText(m->control);
  bool stored = true;
  uint16_t code = MBERR_NONE;
  MsgWriteHeld(m);  // a failure marks the message failed
  if (m->created) {
    // A message that a write failed on is cut or empty: it never takes a
    // number. The file is still held (and locked) while it gets its name.
    stored = !m->failed && PutInPlace(area, m);
    code = m->failed ? static_cast<uint16_t>(MBERR_WRITEFAIL) : ferrolerr;
    if (!stored && m->tempName[0] != '\0') {
      // Given up; its name may have gone to another writer's file meanwhile.
      MsgDirDropTemp(m->fd, m->tempName);
      m->fd = -1;
    }
  }
  // A close that fails may have lost what was written.
  if (m->fd >= 0 && oscalls.close(m->fd) != 0 && m->created && stored) {
    stored = false;
    code = static_cast<uint16_t>(MBERR_WRITEFAIL);
  }
  m->head.id = 0;
  delete m;
  ferrolerr = stored ? static_cast<uint16_t>(MBERR_NONE) : code;
  return stored ? 0 : -1;
}
