// OS/2: a finished file goes into place with DosMove, which never replaces
// an existing name; replacing deletes first.
#include <cerrno>

#include "msgbase/os/os.h"
#include "msgbase/os/os2/os2api.h"

int PublishFile(const char *temp, const char *name, int replace) {
  if (replace) DosDelete(name);  // a name that was not there is no error
  APIRET rc = DosMove(temp, name);
  if (rc == NO_ERROR) return 0;
  // The system tells an existing name only as a refusal.
  errno = rc == ERROR_ACCESS_DENIED ? EEXIST : ENOENT;
  return -1;
}
