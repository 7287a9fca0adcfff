// Inside the *.MSG driver: a message file reached through its handle, which
// remembers where the file stands and how long it is so that the posting
// road makes no seek that would not move the position; and the temporary
// file a new message is written to before it is put in place.
#ifndef FERROL_MSGDIR_MSGFILE_H
#define FERROL_MSGDIR_MSGFILE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "msgbase/msgdir/msgdir.h"

// Room for the directory, five digits (or a temporary name) and the suffix.
constexpr size_t MSGDIR_FILE_NAME_SIZE = MSGDIR_PATH_SIZE + 16;

inline MSGDIRDATA *MsgDirData(const MSGAREA *area) {
  return static_cast<MSGDIRDATA *>(area->driverData);
}

// The head is the first member, so the two pointers are interchangeable.
inline MSGDIRMSG *MsgDirMsg(MSGHANDLE *msg) { return reinterpret_cast<MSGDIRMSG *>(msg); }

// "%s%u.msg": the file of message number in the area's directory.
void MsgDirFileName(const MSGDIRDATA *data, uint32_t number, char *name);

// Moves the file position to offset; false (MBERR_BADFILE) when refused.
bool MsgSeekTo(MSGDIRMSG *m, int64_t offset);

// The file's length, or -1 (MBERR_BADFILE) when it cannot be measured.
int64_t MsgFileLength(MSGDIRMSG *m);

// Writes count bytes in one write at the current position; false
// (MBERR_WRITEFAIL) when short.
bool MsgWriteAll(MSGDIRMSG *m, const void *buf, size_t count);

// Writes the bytes a new message's handle holds back (MSGDIRMSG::held) and
// frees them; false (MBERR_WRITEFAIL, the handle marked failed) when short.
// Every use of a handle but the text's write that follows its header calls
// it first, so the file is as if the bytes had been written at once.
bool MsgWriteHeld(MSGDIRMSG *m);

// Reads up to count bytes at offset, continuing after partial reads; the
// number read (short only at the end of the file), or -1.
ssize_t MsgReadAt(MSGDIRMSG *m, int64_t offset, void *buf, size_t count);

// A new message file is written whole under a temporary name in the area's
// directory, "vtXXXXXX.tmp" (six hex digits), and only then put in place
// under its number, so no reader ever sees a message file that is not
// complete. The name is one that neither this area's listing nor any other
// program's *.msg search takes for a message. While the file is being
// written this process holds it open and, where the build locks, holds a
// lock on its first byte: that tells a live writer's file from the leftover
// of a run that was killed.

// Creates a temporary file for a new message; its descriptor, with its path
// in name (MSGDIR_FILE_NAME_SIZE bytes), or -1 with errno. Another run's
// leftover removal may still have taken the file between its create and the
// hold, which leaves it without a name: putting it in place tells
// (MsgDirPublishTemp), and the file is then copied to a new one
// (MsgDirCopyToNewTemp). Once held, no other run removes it.
int MsgDirCreateTemp(const MSGDIRDATA *data, char *name);

// Puts a held temporary file (fd, named name) in place under target: a new
// message (replace 0) never replaces an existing file (-1 with EEXIST). -1
// with ESTALE when the file has no name left, with nothing changed.
int MsgDirPublishTemp(int fd, const char *name, const char *target, int replace);

// A new held temporary file with the same bytes as fd's, for a file that
// lost its name; its descriptor, with its path in name, or -1.
int MsgDirCopyToNewTemp(const MSGDIRDATA *data, int fd, char *name);

// Removes the temporary file name, while it still names fd's file, and
// closes fd: a file this run gives up.
void MsgDirDropTemp(int fd, const char *name);

// The wildcard name of the temporary files, for a search of the directory.
extern const char kMsgDirTempPattern[];

// Removes the temporary files that runs which ended before putting them in
// place left in the area's directory: those a scan found (found, unless it
// found more than it kept), or else those a search of the directory finds. A
// file that a live writer holds is never touched; where the build takes no
// locks (sharing off) no writer can be told from a leftover, and every
// temporary file counts as a leftover.
void MsgDirRemoveLeftovers(const MSGDIRDATA *data, const MSGDIRLEFTOVERS *found = nullptr);

#endif  // FERROL_MSGDIR_MSGFILE_H
