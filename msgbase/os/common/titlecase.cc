// Title case for the paths the OS/2 and DOS builds show and use.
#include "msgbase/os/os.h"

char *TitleCasePath(char *path) {
  if (path == nullptr) return path;
  bool inRun = false;
  for (char *p = path; *p != '\0'; ++p) {
    const bool upper = *p >= 'A' && *p <= 'Z';
    const bool lower = *p >= 'a' && *p <= 'z';
    if (!upper && !lower) {
      inRun = false;
      continue;
    }
    if (!inRun && lower) *p = static_cast<char>(*p - 'a' + 'A');
    if (inRun && upper) *p = static_cast<char>(*p - 'A' + 'a');
    inRun = true;
  }
  return path;
}
