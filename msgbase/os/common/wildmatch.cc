// The wildcard matcher of the directory search. Pure, so every build may use
// it; the Linux search matches entry names with it byte for byte.
#include "msgbase/os/dirfind.h"

// "*" followed by a character c means "any run of characters, then c", with c
// taken literally even when it is itself "*"; a final "*" takes any rest.
// Each unit matches exactly one name character after its run, so the usual
// greedy scan that backs up only to the most recent "*" finds a match when
// there is one, in at most (name length + 1) x (pattern length) steps and
// without recursion, whatever the pattern.
int WildMatch(const char *name, const char *pattern) {
  if (name == nullptr || pattern == nullptr) return 0;
  const char *n = name;
  const char *p = pattern;
  const char *starP = nullptr;  // the last "*" taken, to back up to
  const char *starN = nullptr;  // where that star's run currently ends
  for (;;) {
    if (*p == '*') {
      if (p[1] == '\0') return 1;
      starP = p;
      starN = n;
      ++p;  // the star's character, compared literally below
    }
    if (*p == '\0') {
      if (*n == '\0') return 1;
    } else if (*n != '\0' && (*p == '?' || *p == *n)) {
      ++p;
      ++n;
      continue;
    }
    // Mismatch: let the last star's run take one more character.
    if (starP == nullptr || *starN == '\0') return 0;
    n = ++starN;
    p = starP;
  }
}
