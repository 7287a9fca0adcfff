// The areas a run posts into: the area path of -M, or the areas of the echo
// tags (-A, ECHOTAG:) as the sysop's area lists (AREAS:) name them, or the
// area path of AREA:. Every tag is looked up before anything is written.
#ifndef VANTO_AREATAGS_H
#define VANTO_AREATAGS_H

#include <string>
#include <vector>

#include "front/postconfig.h"

// One area of the run.
struct POSTTARGET {
  std::string area;  // the area name as -M takes it ("$path", "!path", a directory)
  std::string tag;   // the echo tag it was named by; empty for a path
  bool netmail;      // a netmail area: its messages are netmail
  bool echo;         // an echo area, whose postings the tosser exports
};

// The run's areas, in the order given: -M's path alone when given (it wins
// over every tag), else one per tag (the same area named twice is posted
// into once), else the area path of AREA:. 0, or the exit code after the
// area error line (standard output) and why (standard error: the tag and
// every list searched).
int ResolveTargets(const POSTCONFIG &pc, std::vector<POSTTARGET> &targets);

#endif  // VANTO_AREATAGS_H
