// The MSGID serial file: the last serial given to any run that shares it,
// kept under a lock, so that runs at the same time and runs after a restart
// never hand out a serial twice, and no run waits for another's serials.
#ifndef VANTO_SERIALFILE_H
#define VANTO_SERIALFILE_H

#include <cstdint>

// How long a run waits for the file's lock (held by another run only while
// it reads and rewrites eight digits) before it gives up with an error.
constexpr uint32_t SERIAL_LOCK_WAIT_MS = 2000;

// The file's whole text: the last serial given, eight hex digits (written
// in lower case, read in either) and a LF. A new file is made whole holding
// 00000000; an empty file is damaged.
constexpr int SERIAL_TEXT_SIZE = 9;

// Opens the serial file at path (OsOpenStateFile) and reads it under its
// lock: a handle, or -1 with the reason in *reason when it cannot be
// opened, its lock cannot be had or it holds something else than a serial.
int OpenSerialFile(const char *path, const char **reason);

// Takes the serial for one part under the file's lock: the larger of
// candidate and the file's last serial + 1, which becomes the file's last
// serial, written through to the disk before the lock is let go. False with
// the reason in *reason when the lock cannot be had within
// SERIAL_LOCK_WAIT_MS, the file holds something else than a serial, no
// serial is left above its last, or the file cannot be read or written; the
// file is then unchanged.
bool TakeFileSerial(int fd, uint32_t candidate, uint32_t *serial, const char **reason);

// Reads the last serial of the serial file at path without making,
// changing or locking it (OsOpenStateFileToRead), for a dry run: true with
// *empty when there is no file; false with the reason in
// *reason when it cannot be opened or read or holds something else than a
// serial, as a run would find it.
bool PeekSerialFile(const char *path, uint32_t *last, bool *empty, const char **reason);

#endif  // VANTO_SERIALFILE_H
