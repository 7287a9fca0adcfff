// The process's own id, asked of the system once per process: a run names
// its temporary files and its log lines by it, and the system would be asked
// again for every part otherwise.
#include <pthread.h>
#include <unistd.h>

#include "msgbase/os/os.h"

namespace {

pid_t cached = 0;

// A forked child is another process: it asks again.
void ForgetInChild() { cached = 0; }

}  // namespace

uint32_t OsProcessId() {
  if (cached == 0) {
    static const bool registered = pthread_atfork(nullptr, nullptr, ForgetInChild) == 0;
    (void)registered;
    cached = getpid();
  }
  return static_cast<uint32_t>(cached);
}
