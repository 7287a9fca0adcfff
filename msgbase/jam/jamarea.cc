// The JAM driver's area layer: opening, creating and closing a base, the
// area lock of a batch, the index lookup and the positional transfers every
// part of the driver uses. Ends with the operation table every JAM area
// copies and the driver entry. One change under the byte is jamlock.cc.
//
// The lock. A tosser tries byte 0 of base.jhr without waiting, about once a
// second for about ten seconds, and gives up on the base after that. So this
// driver holds the byte only while it changes the base: one message's
// appends and the base header's rewrite, a fraction of a second. LockArea
// takes no byte at all; it only marks the area as taken for a batch, and
// every message of the batch takes and gives back the byte for its own
// change. A multi-part posting therefore leaves the base free between its
// parts, also while the posting waits for the next clock second, and a
// tosser that comes in between finds the base sound: each change re-reads
// the base header under the byte, so what another program added meanwhile
// is kept. No file of a base is ever locked whole (OpenUnlocked), since a
// lock over the whole of base.jhr would refuse every tosser's byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "msgbase/areahead.h"
#include "msgbase/dates.h"
#include "msgbase/jam/jam.h"
#include "msgbase/jam/jamcheck.h"
#include "msgbase/jam/jamdriver.h"
#include "msgbase/os/dirfind.h"
#include "msgbase/os/os.h"
#include "msgbase/os/oscalls.h"

namespace {

void CloseFiles(JAMAREADATA *jd) {
  for (int *fd : {&jd->hdrFd, &jd->txtFd, &jd->idxFd}) {
    if (*fd >= 0) oscalls.close(*fd);
    *fd = -1;
  }
}

// Frees the area keeping errno, so that the caller can still tell why an
// open failed.
void FreeArea(MSGAREA *area) {
  const int saved = errno;
  JAMAREADATA *jd = JamData(area);
  if (jd != nullptr) {
    CloseFiles(jd);
    JamFreeWindows(jd);
  }
  delete jd;
  FreeAreaHead(area);
  errno = saved;
}

// A new base header: made now, no messages, numbering from 1.
void NewBase(JAMBASE *base) {
  std::memset(base, 0, sizeof *base);
  base->signature = JAM_SIGNATURE;
  base->date_created = JamLocalSeconds(static_cast<int64_t>(MbClockNow()));
  base->password_crc = JAM_NO_CRC;
  base->base_msg_num = 1;
}

// Opens one of the base's files, creating it when create is set. -1 with
// errno from the open.
int OpenFile(const char *basePath, const char *extension, int access, bool create) {
  char path[JAM_FILE_PATH_SIZE];
  JamFilePath(path, basePath, extension);
  return OpenUnlocked(path, access | (create ? O_CREAT : 0), 0666);
}

// Makes one of the base's files new, exclusively: *fresh when this call
// made it, an empty regular file that needs no look (OpenRegularFile asks
// nothing of what an exclusive create made). A file that another process
// made meanwhile is opened as it is. -1 with errno from the open.
int OpenNewFile(const char *basePath, const char *extension, int access, bool *fresh) {
  char path[JAM_FILE_PATH_SIZE];
  JamFilePath(path, basePath, extension);
  int fd = OpenUnlocked(path, access | O_CREAT | O_EXCL, 0666);
  *fresh = fd >= 0;
  if (fd < 0 && errno == EEXIST) fd = OpenUnlocked(path, access | O_CREAT, 0666);
  return fd;
}

// The failure of an open: a file of the base that cannot be opened for
// another reason than being missing (no permission, not a regular file) is
// MBERR_NOTFOUND with errno kept, so that the caller can say why; a missing
// file of a base that exists is damage.
void OpenFailed(bool missingIsDamage) {
  ferrolerr = errno == ENOENT && missingIsDamage ? MBERR_BADFILE : MBERR_NOTFOUND;
}

// 1 when base.jdt, base.jdx or base.jlr is there.
bool AnyOtherFile(const char *basePath) {
  char path[JAM_FILE_PATH_SIZE];
  for (const char *extension : {"jdt", "jdx", "jlr"}) {
    JamFilePath(path, basePath, extension);
    if (DirFileExists(path)) return true;
  }
  return false;
}

// Opens base.jhr, creating it when mayCreate and no file of the base is
// there. A base whose header file is missing while another of its files is
// there is not made new over them (they may hold another program's
// messages): refused as damaged, nothing created. Another process that
// makes the base meanwhile makes base.jhr first, so it is looked for again
// before the refusal. *fresh when this call made base.jhr (empty). The
// descriptor, or -1 with ferrolerr and errno.
int OpenHeaderFile(const char *basePath, int access, bool mayCreate, bool *fresh) {
  *fresh = false;
  int fd = OpenFile(basePath, "jhr", access, false);
  if (fd < 0 && errno == ENOENT && mayCreate) {
    if (!AnyOtherFile(basePath)) {
      fd = OpenNewFile(basePath, "jhr", access, fresh);
    } else {
      fd = OpenFile(basePath, "jhr", access, false);
      if (fd < 0 && errno == ENOENT) {
        ferrolerr = MBERR_BADFILE;
        return -1;
      }
    }
  }
  if (fd < 0) OpenFailed(false);
  return fd;
}

// A writer never writes base.jlr, so it only sees that the file is there:
// an existing one is opened for reading (a last-read file the user may not
// write, or a read-only file system, stops no posting), and a missing one is
// made empty, so that no base is left without it. A base this open makes
// new had none a moment ago: it is made at once, and only one that another
// process made meanwhile is opened. false with errno when it can be neither
// opened nor made.
bool LastReadFileThere(const char *basePath, bool makingNew) {
  int fd = -1;
  if (makingNew) {
    char path[JAM_FILE_PATH_SIZE];
    JamFilePath(path, basePath, "jlr");
    fd = OpenUnlocked(path, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      oscalls.close(fd);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  fd = OpenFile(basePath, "jlr", O_RDONLY, false);
  if (fd < 0 && errno == ENOENT) fd = OpenFile(basePath, "jlr", O_RDWR, true);
  if (fd < 0) return false;
  oscalls.close(fd);
  return true;
}

// Makes the base new under the byte (with the files' lengths taken): a
// header file that is still empty gets
// its base header (a base whose creation stopped before it is finished here),
// and AREAMODE_CREATE empties all three files first. An index that holds
// records is never put behind a new header: those records would name
// messages of another header file. 0, or -1 with ferrolerr.
int MakeNewBase(MSGAREA *area, bool cut) {
  JAMAREADATA *jd = JamData(area);
  if (!cut && jd->hdrLength != 0) return 0;  // another program made it meanwhile
  if (!cut && jd->idxLength != 0) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  if (cut && (oscalls.ftruncate(jd->idxFd, 0) != 0 || oscalls.ftruncate(jd->txtFd, 0) != 0 ||
              oscalls.ftruncate(jd->hdrFd, 0) != 0)) {
    ferrolerr = MBERR_WRITEFAIL;
    return -1;
  }
  if (cut) jd->hdrLength = jd->txtLength = jd->idxLength = 0;
  NewBase(&jd->base);
  return JamWriteBase(area);
}

// Makes the base new in files this open has just made itself, all three
// empty (OpenNewFile), under the byte. Only base.jhr's length is looked at:
// a process that opened the empty header file meanwhile writes nothing but
// under the byte and its base header first, so while base.jhr is still
// empty the other two are as this open made them, and nothing can have been
// put in place of files that hold no base yet. The header goes out without
// the stamp (JamWriteBase): an empty index has nothing a recount could find
// missing. *made when this open wrote the header, which it then has as the
// base (nothing to read back). 0, or -1 with ferrolerr.
int MakeFreshBase(MSGAREA *area, bool *made) {
  JAMAREADATA *jd = JamData(area);
  *made = false;
  if (JamTakeFreshByte(area) != 0) return -1;
  struct stat hdr;
  int rc = 0;
  if (oscalls.fstat(jd->hdrFd, &hdr) != 0) {
    ferrolerr = MBERR_BADFILE;
    rc = -1;
  } else if (hdr.st_size == 0) {
    jd->hdrLength = jd->txtLength = jd->idxLength = 0;
    NewBase(&jd->base);
    rc = JamPutBase(area);
    *made = rc == 0;
  }
  JamEndChange(area);
  return rc;
}

uint16_t JamValidateArea(const char *path) {
  if (path == nullptr || strnlen(path, JAM_MAX_PATH + 1) > JAM_MAX_PATH) return 0;
  char name[JAM_FILE_PATH_SIZE];
  JamFilePath(name, path, "jhr");
  return DirFileExists(name) ? 1 : 0;
}

}  // namespace

extern const AREAOPS kJamOps;

// ---------------------------------------------------------------------------
// Transfers.

int64_t JamFileLength(int fd) { return static_cast<int64_t>(oscalls.lseek(fd, 0, SEEK_END)); }

int JamReadAt(int fd, void *buf, size_t count, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return 0;
  return oscalls.pread(fd, buf, count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
}

int JamWriteAt(int fd, const void *buf, size_t count, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return 0;
  return oscalls.pwrite(fd, buf, count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
}

// ---------------------------------------------------------------------------
// The index.

int JamReadIndex(MSGAREA *area, uint32_t number, JAMINDEX *record) {
  JAMAREADATA *jd = JamData(area);
  if (number < jd->base.base_msg_num || number - jd->base.base_msg_num >= jd->indexRecords) {
    ferrolerr = MBERR_NOTFOUND;
    return -1;
  }
  if (jd->readOnly) return JamWindowIndex(area, number - jd->base.base_msg_num, record);
  uint8_t buf[JAMINDEX_SIZE];
  const uint64_t at = static_cast<uint64_t>(number - jd->base.base_msg_num) * JAMINDEX_SIZE;
  if (!JamReadAt(jd->idxFd, buf, sizeof buf, at)) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  read_jamindex(buf, sizeof buf, record);
  return 0;
}

int JamCheckLastMessage(MSGAREA *area, int64_t hdrLength, int64_t txtLength) {
  JAMAREADATA *jd = JamData(area);
  constexpr uint64_t kChunk = 512;
  uint8_t chunk[JAMINDEX_SIZE * kChunk];
  for (uint64_t end = jd->indexRecords; end > 0;) {
    const uint64_t first = end > kChunk ? end - kChunk : 0;
    if (!JamReadAt(jd->idxFd, chunk, (end - first) * JAMINDEX_SIZE, first * JAMINDEX_SIZE)) {
      ferrolerr = MBERR_BADFILE;
      return -1;
    }
    for (uint64_t k = end; k > first; --k) {
      JAMINDEX index;
      const uint32_t number = jd->base.base_msg_num + static_cast<uint32_t>(k - 1);
      read_jamindex(chunk + (k - 1 - first) * JAMINDEX_SIZE, JAMINDEX_SIZE, &index);
      if (index.header_offset == JAMINDEX_DELETED) continue;
      uint8_t buf[JAMHDR_SIZE];
      JAMHDR hdr{};
      const int64_t at = index.header_offset;
      const bool whole = at >= static_cast<int64_t>(JAMBASE_SIZE) &&
                         at + static_cast<int64_t>(JAMHDR_SIZE) <= hdrLength &&
                         JamReadAt(jd->hdrFd, buf, sizeof buf, index.header_offset) &&
                         read_jamhdr(buf, sizeof buf, &hdr) != nullptr &&
                         hdr.signature == JAM_SIGNATURE &&
                         ((hdr.attribute & JAMATTR_DELETED) != 0 ||
                          (at + static_cast<int64_t>(JAMHDR_SIZE) + hdr.subfield_len <= hdrLength &&
                           static_cast<int64_t>(hdr.txt_offset) + hdr.txt_len <= txtLength));
      if (whole) return 0;
      const bool headerIn = at >= static_cast<int64_t>(JAMBASE_SIZE) &&
                            at + static_cast<int64_t>(JAMHDR_SIZE) <= hdrLength;
      if (!headerIn || hdr.signature != JAM_SIGNATURE) {
        MbNoteDamage("%s.jhr: the last message (%u) has no header at %u", jd->basePath, number,
                     index.header_offset);
      } else if (at + static_cast<int64_t>(JAMHDR_SIZE) + hdr.subfield_len > hdrLength) {
        MbNoteDamage("%s.jhr: the last message's (%u) subfields run past the end of the file",
                     jd->basePath, number);
      } else {
        MbNoteDamage("%s.jdt: the last message's (%u) text runs past the end of the file",
                     jd->basePath, number);
      }
      ferrolerr = MBERR_BADFILE;
      return -1;
    }
    end = first;
  }
  return 0;
}

bool JamSetDomains(MSGAREA *area, const char *origDomain, const char *destDomain) {
  if (CheckAreaHandle(area) || area->ops == nullptr || area->ops->CloseArea != JamCloseArea) {
    return false;
  }
  JAMAREADATA *jd = JamData(area);
  std::snprintf(jd->origDomain, sizeof jd->origDomain, "%s", origDomain ? origDomain : "");
  std::snprintf(jd->destDomain, sizeof jd->destDomain, "%s", destDomain ? destDomain : "");
  return true;
}

int JamRefusedReadOnly(MSGAREA *area) { return AreaRefusesChange(JamData(area)->readOnly) ? 1 : 0; }

// ---------------------------------------------------------------------------
// Open and close.

MSGAREA *JamOpenArea(const char *path, uint16_t mode, uint16_t type) {
  if (path == nullptr || strnlen(path, JAM_MAX_PATH + 1) > JAM_MAX_PATH) {
    ferrolerr = MBERR_NOTFOUND;
    return nullptr;
  }
  MSGAREA *area = NewAreaHead(type);
  if (area == nullptr) return nullptr;  // MBERR_NOMEM
  JAMAREADATA *jd = new (std::nothrow) JAMAREADATA{};
  area->driverData = jd;
  if (jd == nullptr) {
    FreeArea(area);
    ferrolerr = MBERR_NOMEM;
    return nullptr;
  }
  jd->hdrFd = jd->txtFd = jd->idxFd = -1;
  std::memcpy(jd->basePath, path, std::strlen(path) + 1);
  jd->typeBit = (type & AREA_ECHO)    ? JAMATTR_TYPEECHO
                : (type & AREA_LOCAL) ? JAMATTR_TYPELOCAL
                                      : JAMATTR_TYPENET;
  if (mode != AREAMODE_CREATE && mode != AREAMODE_OPEN_OR_CREATE && mode != AREAMODE_READONLY) {
    mode = AREAMODE_EXISTING;
  }
  jd->readOnly = mode == AREAMODE_READONLY ? 1 : 0;
  const bool mayCreate = mode == AREAMODE_CREATE || mode == AREAMODE_OPEN_OR_CREATE;
  const int access = jd->readOnly ? O_RDONLY : O_RDWR;

  // The header file decides whether the base exists; the other files of an
  // existing base must be there, and a writer makes a missing last-read file
  // (a base is never left without it) but only reads an existing one. A file
  // that cannot be opened for any other reason than being missing (no
  // permission) leaves its errno.
  // A header file this open made (fresh) is empty, and so are the text and
  // index files it then makes: nothing of them needs a look.
  bool hdrFresh = false, txtFresh = false, idxFresh = false;
  jd->hdrFd = OpenHeaderFile(path, access, mayCreate, &hdrFresh);
  if (jd->hdrFd < 0) {
    FreeArea(area);
    return nullptr;
  }
  struct stat hdr;
  if (!hdrFresh && oscalls.fstat(jd->hdrFd, &hdr) != 0) {
    ferrolerr = MBERR_BADFILE;
    FreeArea(area);
    return nullptr;
  }
  const bool makeNew = mode == AREAMODE_CREATE || (mayCreate && (hdrFresh || hdr.st_size == 0));
  if (hdrFresh) {
    jd->txtFd = OpenNewFile(path, "jdt", access, &txtFresh);
    if (jd->txtFd >= 0) jd->idxFd = OpenNewFile(path, "jdx", access, &idxFresh);
  } else {
    jd->txtFd = OpenFile(path, "jdt", access, makeNew);
    if (jd->txtFd >= 0) jd->idxFd = OpenFile(path, "jdx", access, makeNew);
  }
  if (jd->txtFd < 0 || jd->idxFd < 0) {
    OpenFailed(true);
    FreeArea(area);
    return nullptr;
  }
  if (!jd->readOnly && !LastReadFileThere(path, hdrFresh)) {
    OpenFailed(true);
    FreeArea(area);
    return nullptr;
  }

  bool made = false;
  if (makeNew) {
    int rc = 0;
    if (hdrFresh && txtFresh && idxFresh) {
      rc = MakeFreshBase(area, &made);
    } else {
      rc = JamBeginChange(area);
      if (rc == 0) rc = JamTakeLengths(area, false);
      if (rc == 0) rc = MakeNewBase(area, mode == AREAMODE_CREATE);
      JamEndChange(area);
    }
    if (rc != 0) {
      FreeArea(area);
      return nullptr;
    }
  }
  if (made) {
    // The base this open wrote, with an empty index: nothing to read back
    // or check.
    jd->indexRecords = 0;
    jd->baseRead = 1;
    area->msgCount = 0;
    area->highestMsg = 0;
  }
  // A reader keeps to the base as it is now: the lengths taken here bound
  // every read it makes (a message added later is not seen).
  if (jd->readOnly && JamTakeLengths(area, true) != 0) {
    FreeArea(area);
    return nullptr;
  }
  // The base header is outside input: a base it describes wrongly is
  // refused here rather than followed into a wild offset later.
  // A writer appends after the last message, which must lie inside the
  // files (a reader reports each message it cannot read instead).
  if (!made && (JamReadBase(area) != 0 ||
                (!jd->readOnly && JamCheckLastMessage(area, JamFileLength(jd->hdrFd),
                                                      JamFileLength(jd->txtFd)) != 0))) {
    FreeArea(area);
    return nullptr;
  }
  area->kind = AREA_JAM;
  area->headerSize = static_cast<uint16_t>(JAMHDR_SIZE);
  area->currentMsg = 0;
  *area->ops = kJamOps;
  return area;
}

int JamCloseArea(MSGAREA *area) {
  if (CheckAreaHandle(area)) return -1;
  JAMAREADATA *jd = JamData(area);
  if (AreaRefusesClose(jd->openMsgCount)) return -1;
  JamEndChange(area);
  JamSettleBatch(area);
  // A close that fails may have lost what the system still held for the
  // file; the caller learns of it.
  int rc = 0;
  for (int *fd : {&jd->hdrFd, &jd->txtFd, &jd->idxFd}) {
    if (*fd >= 0 && oscalls.close(*fd) != 0) rc = -1;
    *fd = -1;
  }
  FreeArea(area);
  if (rc != 0) ferrolerr = MBERR_WRITEFAIL;
  return rc;
}

// ---------------------------------------------------------------------------
// The area lock: a batch mark only (see the top of this file).

int JamLockArea(MSGAREA *area) {
  if (CheckAreaHandle(area)) return -1;
  if (JamRefusedReadOnly(area)) return -1;
  area->locked = 1;
  JamData(area)->batchWritten = 0;
  return 0;
}

int JamUnlockArea(MSGAREA *area) {
  if (CheckAreaHandle(area)) return -1;
  if (!area->locked) return -1;
  area->locked = 0;
  JamSettleBatch(area);
  return 0;
}

// ---------------------------------------------------------------------------
// The table and the driver.

const AREAOPS kJamOps = {
    // 0: closes the three files and frees the area; refused (MBERR_MSGSOPEN)
    //    while messages are open. Nothing is pending: every change reached
    //    the files when it was made (a batch's stamp is settled here).
    JamCloseArea,
    // 1: MSGMODE_CREATE with number 0 makes a handle for a new message;
    //    any other mode opens message number (its uid) or the current,
    //    previous or next one, skipping deleted numbers.
    JamOpenMsg,
    // 2: stores a new message whose text is not yet whole, then frees the
    //    handle.
    JamCloseMsg,
    // 3: the header (names, subject, addresses and dates from the
    //    subfields), the control information rebuilt from the kludge
    //    subfields, and the text from an offset with the SEEN-BY and PATH
    //    lines behind it.
    JamReadMsg,
    // 4: the first write gives header and control information, later ones
    //    append text; the message is stored as one change once its text is
    //    whole. Existing messages are not rewritten.
    JamWriteMsg,
    // 5: marks the message DELETED, clears its index record and lowers
    //    ActiveMsgs, as one change.
    JamKillMsg,
    // 6: marks the area taken for a batch; takes no byte (see above).
    JamLockArea,
    // 7: ends the batch, and stamps base.jhr later than base.jdx as the
    //    batch's last change left it (JamSettleBatch).
    JamUnlockArea,
    // 8: sets the read position in the text, as every area keeps it.
    AreaSetMsgPos,
    // 9: the read position, as every area keeps it.
    AreaGetMsgPos,
    // 10: a message's uid is its number: the number when it names a
    //     message that is not deleted, else 0.
    JamNumToUid,
    // 11: the number of the message with that uid, or the next or previous
    //     one by lookup kind.
    JamUidToNum,
    // 12: a JAM base keeps no high-water mark: 0.
    JamGetHighWaterMark,
    // 13: nothing to keep; 0 (refused on a read-only area).
    JamSetHighWaterMark,
    // 14: the text's length, SEEN-BY and PATH lines included.
    JamGetTextLength,
    // 15: the rebuilt control information's length with its NUL.
    JamGetControlLength,
};

// A read-only open reads the base header and the files' lengths, and each
// message is then found through its own index record and header, read in
// windows: it lists nothing, so it serves one message as it is.
MSGAREA *JamOpenForOne(const char *path, uint16_t type, uint32_t number) {
  if (number == 0) {
    ferrolerr = MBERR_NOTFOUND;
    return nullptr;
  }
  return JamOpenArea(path, AREAMODE_READONLY, type);
}

namespace {

const char *const kJamOpenFiles[] = {".jhr", ".jdt", ".jdx", nullptr};
const char *const kJamFiles[] = {".jhr", ".jdt", ".jdx", ".jlr", nullptr};

}  // namespace

const MBDRIVER kJamDriver = {
    .name = "jam",
    .OpenArea = JamOpenArea,
    .ValidateArea = JamValidateArea,
    .type = AREA_JAM,
    .prefix = '!',
    .displayName = "JAM",
    .flags = MBDRIVER_BARE_NAME,
    .kindBits = AREA_ECHO | AREA_LOCAL,
    .maxPath = JAM_MAX_PATH,
    .baseFile = ".jhr",
    .messageFile = nullptr,
    .originFile = ".JAO",
    .indexFile = nullptr,
    .indexRecordSize = 0,
    .openFiles = kJamOpenFiles,
    .files = kJamFiles,
    .Check = JamCheck,
    .RepairNote = JamRepairNote,
    .RepairArea = JamRepairArea,
    .FailureNote = nullptr,
    .SetDomains = JamSetDomains,
    .ListMsgs = JamListMsgs,
    .CheckMsgs = JamCheckMsgs,
    .MsgDeleted = JamMsgDeleted,
    .OpenForOne = JamOpenForOne,
};
