// The consistency check of a JAM base: reads its files (never writes, takes
// no lock) and reports, one line each, every way in which the base header,
// the index, the message headers and the texts disagree.
#ifndef FERROL_JAM_JAMCHECK_H
#define FERROL_JAM_JAMCHECK_H

#include <string>

#include "msgbase/driver.h"
#include "msgbase/problems.h"

// Checks the base at basePath (without extension):
// - base.jhr: at least the 1024-byte base header, its signature, BaseMsgNum;
// - base.jdx: a whole number of 8-byte records;
// - base.jlr: present (a base without it may be taken for absent and made
//   new by another program);
// - every index record that names a message: its header inside base.jhr,
//   with the signature; unless the header is marked DELETED (a message
//   another program deleted, its record kept), revision 1, the
//   MessageNumber of its position, its subfields inside the file and adding
//   up to SubfieldLen exactly, and its text inside base.jdt;
// - ActiveMsgs against the messages the index names that are not deleted.
// Each problem is appended to problems (when not null) as one line that
// begins with the extension of the file it is in: "jhr: ", "jdx: ", "jdt: "
// or "jlr: "; the list keeps the first PROBLEMS_KEPT and counts them all.
// UNREADABLE when base.jhr, base.jdt or base.jdx cannot be opened.
MBCHECKRESULT JamCheckBase(const char *basePath, ProblemList *problems);

// The JAM row's check (MBDRIVER::Check): the base checked on its own
// descriptors (no JAM file carries a lock of this process that closing them
// could drop), each problem led by the file it is in; a sound base that the
// reader has open then has its messages read whole.
MBCHECKRESULT JamCheck(const char *path, MBCHECKREADER *reader, ProblemList *problems,
                       std::string *error);

#endif  // FERROL_JAM_JAMCHECK_H
