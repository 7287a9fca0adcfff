// The log of LOG: <path>: one line per posted message and one per run,
// appended to the file. Each line goes to the file in one write to its end,
// so that runs logging at the same time never mix parts of their lines.
#ifndef VANTO_POSTLOG_H
#define VANTO_POSTLOG_H

#include "front/postconfig.h"

// After a message was stored: time, area, kind, to, subject, part of parts,
// and its MSGID (from the control information).
void PostingLogged(const POSTCONFIG &pc, const char *control, int part, int parts);

// At the end of an area's posting (or of a run that reached none): time,
// area, the messages posted into it and the exit code.
void RunLogged(const POSTCONFIG &pc, int status);

#endif  // VANTO_POSTLOG_H
