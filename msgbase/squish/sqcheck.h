// The consistency check of a Squish base: reads both files (never writes)
// and reports, one line of text each, every way in which the frames, the two
// chains, the index and the header's counters disagree.
#ifndef FERROL_SQUISH_SQCHECK_H
#define FERROL_SQUISH_SQCHECK_H

#include <string>

#include "msgbase/driver.h"
#include "msgbase/msgbase.h"
#include "msgbase/problems.h"

// Checks the base at basePath (without extension):
// - the header: record sizes, end_offset, chain ends, next_uid below
//   0xFFFFFFFF (the counter would wrap), data file length (a
//   file that stops inside the last frame's body is what a writer leaves
//   between placing a message and writing its text, and passes, as the
//   library's open lets it);
// - the frame walk from 256 to end_offset: every frame header where the one
//   before it ends, with its id, its body inside end_offset;
// - the message chain and the free chain, each walked from both ends, every
//   link naming a frame of the walk, back links matching, no loops, and every
//   frame in exactly one chain (a frame's kind field is not judged: other
//   programs store other values there);
// - message frames: used_size <= frame_size, room for the XMSG and control;
// - the index: whole records, one per message in chain order, uids strictly
//   ascending and below next_uid, hashes (with the A_READ bit) matching each
//   message's header;
// - message_count and highest_message against the chain.
// Each problem is appended to problems (when not null) as one line; the
// list keeps the first PROBLEMS_KEPT and counts them all.
//
// The files are opened with the sharing rule of the build and closed again.
// On Linux, closing a descriptor drops every record lock this process holds
// on that file, so check a base that this process does not have open (or run
// the check in another process).
MBCHECKRESULT SquishCheckBase(const char *basePath, ProblemList *problems);

// The same check on a base this process has open (area must be a Squish
// area; any other gives MBCHECK_UNREADABLE): it reads through the area's own
// descriptors, so the locks they hold stay in place, and it writes nothing.
MBCHECKRESULT SquishCheckArea(MSGAREA *area, ProblemList *problems);

// The Squish row's check (MBDRIVER::Check): the base checked through the
// reader's open area when there is one (its locks stay), else on its own;
// each problem led by the index file for what is said of the index, the
// data file for the rest; a sound base's messages then read whole.
MBCHECKRESULT SquishCheck(const char *path, MBCHECKREADER *reader, ProblemList *problems,
                          std::string *error);

#endif  // FERROL_SQUISH_SQCHECK_H
