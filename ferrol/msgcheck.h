// The check of a *.MSG area: every message file's name and header, numbers
// that two files claim, and message 1 as the keeper of the high-water mark.
// It only reads.
#ifndef FERROL_TOOL_MSGCHECK_H
#define FERROL_TOOL_MSGCHECK_H

#include <string>

#include "ferrol/reader.h"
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
// Checks the open *.MSG area into problems. false, with *error naming the
// file, when a message file is held locked by another program (a writer
// putting a new message in place): the check cannot be finished now, which
// is no problem of the area.
bool CheckMsgDir(const ReadArea &area, ProblemList *problems, std::string *error);

#endif  // FERROL_TOOL_MSGCHECK_H
