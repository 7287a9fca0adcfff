// Linux: a finished file goes into place under its name by link(), which
// refuses a name that exists, so a name another program took in the meantime
// is never replaced; rename() where replacing is meant.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "msgbase/os/os.h"
#include "msgbase/os/oscalls.h"

namespace {

// Link refusals that mean the file system keeps no second names, rather
// than a problem with this file.
bool NoHardLinks(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK;
}

}  // namespace

int PublishFile(const char *temp, const char *name, int replace) {
  if (replace) return oscalls.rename(temp, name);
  if (oscalls.link(temp, name) == 0) {
    // A temp name that stays behind (the unlink failed or the run ended
    // here) is a second name of a message already in place; a later run
    // removes it.
    oscalls.unlink(temp);
    return 0;
  }
  if (!NoHardLinks(errno)) return -1;
  // Without links the name is claimed by an exclusive create and the whole
  // file renamed over that claim: only the empty claim is ever seen, and
  // only for the moment between the two calls.
  int claim = oscalls.open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (claim < 0) return -1;
  oscalls.close(claim);
  if (oscalls.rename(temp, name) != 0) {
    int saved = errno;
    oscalls.unlink(name);
    errno = saved;
    return -1;
  }
  return 0;
}
