// The bytes this system locks, named once: which byte of which file each lock
// takes, who takes it and when, and what it guards. Every lock request of the
// drivers and of the serial file goes through the names here.
//
// The policy. Programs that share a message area stay in step through files
// only, with exclusive, advisory byte-range locks (os.h). The drivers make a
// request only when mi.sharing is nonzero (the DOS build turns them off).
//
//   file          byte  taken by                    guards
//   base.sqd      0     Squish area lock, per-call  every change of the base:
//                       lock of a change            header, chains, index
//   base.jhr      0     one JAM change              every change of the base
//   vtNNNNNN.tmp  0     the *.MSG run that made it  the file, until it is in
//                                                   place under its number
//   serial file   0     a run taking a serial       the last serial given
//
// Beside these, every file opened through ShareOpen (a Squish base's two
// files, a *.MSG message file) carries a shared lock over the whole file
// while it is open (Linux): another program's exclusive request on any part
// of it is refused or waits until the file is closed. A JAM base is never
// locked whole (OpenUnlocked): a lock over base.jhr would refuse every other
// program's byte 0.
//
// POSIX record locks belong to the process and the file, not the
// descriptor: a process holds one lock per byte, never conflicts with
// itself, and closing any descriptor of a file drops every lock it holds on
// that file. So releasing byte 0 of base.sqd releases the open's shared hold
// on it too, and the hold is taken back (KeepByteShared); and a change that
// reopens a Squish base takes the byte again on the new descriptor
// (sqlock.cc).
//
// What a program sharing an area must do:
//  - Squish: take byte 0 of base.sqd before it changes the base, read the
//    header and the index again under it, and release it when the change (or
//    the batch) is done.
//  - JAM: take byte 0 of base.jhr without waiting for one change at a time,
//    read the base header again under it, and hold it no longer than the
//    change: others try the byte for a few seconds only.
//  - *.MSG: open message files under the sharing rule; a temp file whose byte
//    0 is held is another run's new message, never a leftover to remove.
#ifndef FERROL_OS_LOCKBYTES_H
#define FERROL_OS_LOCKBYTES_H

#include <cstdint>

#include "msgbase/os/os.h"

// Every lock of the table covers exactly one byte.
constexpr uint32_t LOCK_BYTE_LENGTH = 1;

// A range length of 0 reaches from its start to the end of the file and
// beyond: the sharing open's hold.
constexpr uint32_t LOCK_TO_END = 0;

// Byte 0 of a Squish base's data file (base.sqd). Taken without waiting by
// SquishLockArea for a batch of changes (held until SquishUnlockArea), and
// waited for by the per-call lock of a change to an unlocked base, from its
// reopening of both files to its end. Guards every change of the base: the
// header, the message and free chains, the index.
constexpr uint32_t SQUISH_LOCK_BYTE = 0;

// Byte 0 of a JAM base's header file (base.jhr). Tried without waiting,
// JAM_LOCK_TRIES times with a pause between (jam.h), for one change only: a
// message's appends and the base header's rewrite; a batch takes no byte.
// Guards every change of the base, which re-reads the base header under it.
constexpr uint32_t JAM_LOCK_BYTE = 0;

// Byte 0 of a *.MSG temporary file (vtNNNNNN.tmp). Taken by the run that made
// the file, right after the create, and held until the file is in place
// under its message number (closing it releases the byte); taken, without
// waiting, by another run's removal of leftovers, which removes only a file
// it could lock. Guards a new message against that removal.
constexpr uint32_t MSGDIR_TEMP_LOCK_BYTE = 0;

// Byte 0 of the MSGID serial file, waited for up to SERIAL_LOCK_WAIT_MS
// (front/serialfile.h) around each reading and rewriting of the serial.
// Guards the last serial given, so that two runs never give the same one.
constexpr uint32_t SERIAL_LOCK_BYTE = 0;

// The primitives of os.h for one of the bytes above.
inline int LockByte(int fd, uint32_t byte) { return LockRange(fd, byte, LOCK_BYTE_LENGTH); }
inline int LockByteWait(int fd, uint32_t byte) { return LockRangeWait(fd, byte, LOCK_BYTE_LENGTH); }
inline int LockByteWithin(int fd, uint32_t byte, uint32_t ms) {
  return LockRangeWithin(fd, byte, LOCK_BYTE_LENGTH, ms);
}
inline int UnlockByte(int fd, uint32_t byte) { return UnlockRange(fd, byte, LOCK_BYTE_LENGTH); }

// Takes the sharing open's hold on the byte back after its release took it
// away (ShareKeep).
inline int KeepByteShared(int fd, uint32_t byte) { return ShareKeep(fd, byte, LOCK_BYTE_LENGTH); }

// Releases the byte and keeps the sharing open's hold on it, in one request
// where the system allows (UnlockRangeKeepShared).
inline int UnlockByteKeepShared(int fd, uint32_t byte) {
  return UnlockRangeKeepShared(fd, byte, LOCK_BYTE_LENGTH);
}

#endif  // FERROL_OS_LOCKBYTES_H
