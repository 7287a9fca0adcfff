// The files that tell the sysop's tosser what a run stored, so that its
// next scan exports exactly that: ECHOLOG: gets the echo tag of each echo
// area stored into (one line per area per run), JAMLOG: one line per JAM
// message stored, "<base path> <number>". Each file is appended to, never
// rewritten, with one write under an exclusive lock of the whole file, so
// that a tosser that reads and empties it under the same lock never sees
// half a line. A log that cannot be written is a warning: the messages are
// stored, and the tosser's next full scan finds them.
#ifndef VANTO_TOSSLOG_H
#define VANTO_TOSSLOG_H

#include <cstdint>
#include <string>

#include "front/postconfig.h"

// A message stored into the area being posted into, by its number, for the
// JAM log.
void NoteStoredMessage(uint32_t number);

// Forgets the messages noted: an area's posting starts.
void ForgetStoredMessages();

// After an area's posting was stored whole, for an echo area (netmail and
// local areas are not exported as echomail): its tag goes to the echo log
// when the area was named by tag, and the messages noted go to the JAM log
// when it is a JAM base (jam_base: its path without the mark, else null).
// Nothing for a dry run.
void TossLogged(const POSTCONFIG &pc, const std::string &tag, bool echo_area, const char *jam_base);

// Appends text (whole lines) to the file at path in one write under an
// exclusive lock of the whole file, made when missing; false with errno.
// A lock held by another program is waited for, up to a few seconds.
bool AppendWholeLines(const char *path, const std::string &text);

#endif  // VANTO_TOSSLOG_H
