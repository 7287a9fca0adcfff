// The check of a *.MSG area: every message file's name and header, numbers
// that two files claim, and message 1 as the keeper of the high-water mark.
// It only reads.
#ifndef FERROL_MSGDIR_MSGCHECK_H
#define FERROL_MSGDIR_MSGCHECK_H

#include <string>

#include "msgbase/driver.h"
#include "msgbase/problems.h"

// Checks the *.MSG area open in area and appends one line per problem, each
// naming the file it is about:
// - every *.msg name is a message number the area reads as that number:
//   1 to 65535, digits only, no leading zeros (the area opens message N as
//   N.msg), and no two files claim one number (1.msg and 01.msg);
// - names ending in .MSG or another case are not listed by the area;
// - every message file is a regular file that opens under the sharing rule
//   and holds a readable header (at least 190 bytes);
// - 1.msg, when present, is the high-water-mark message.
// Checks the *.MSG area at path, open in the reader, into problems (the
// *.MSG row's MBDRIVER::Check). UNREADABLE when the reader has no open area;
// BUSY, with *error naming the file, when a message file is held locked by
// another program (a writer putting a new message in place): the check
// cannot be finished now, which is no problem of the area.
MBCHECKRESULT MsgDirCheck(const char *path, MBCHECKREADER *reader, ProblemList *problems,
                          std::string *error);

#endif  // FERROL_MSGDIR_MSGCHECK_H
