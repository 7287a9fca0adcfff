// DOS: a finished file goes into place with the system's rename (function
// 56h), which never replaces an existing name; replacing deletes first.
#include <cerrno>

#include "msgbase/os/dos/dosapi.h"
#include "msgbase/os/os.h"

int PublishFile(const char *temp, const char *name, int replace) {
  if (replace) DosDeleteFile(name);  // a name that was not there is no error
  unsigned rc = DosRenameFile(temp, name);
  if (rc == DOSERR_NONE) return 0;
  // The system tells an existing name only as a refusal.
  errno = rc == DOSERR_ACCESS_DENIED ? EEXIST : ENOENT;
  return -1;
}
