// The tosser's logs: appended to in one write under a lock of the whole file.
#include "front/tosslog.h"

#include <fcntl.h>

#include <cerrno>
#include <vector>

#include "front/diag.h"
#include "msgbase/os/os.h"
#include "msgbase/os/oscalls.h"

namespace {

// How long a log held by another program (a tosser emptying it) is waited
// for before the run gives up on telling the tosser.
constexpr uint32_t kLogLockMs = 30000;

std::vector<uint32_t> storedNumbers;

void Append(const char *path, const std::string &text) {
  if (!AppendWholeLines(path, text)) {
    Diagnose("%s: %s; the tosser is not told of this posting", path, SystemReason(errno));
  }
}

}  // namespace

void NoteStoredMessage(uint32_t number) { storedNumbers.push_back(number); }

void ForgetStoredMessages() { storedNumbers.clear(); }

bool AppendWholeLines(const char *path, const std::string &text) {
  int fd = OpenUnlocked(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (fd < 0) return false;
  // Length 0: the whole file, however long it grows meanwhile.
  bool written = LockRangeWithin(fd, 0, 0, kLogLockMs) == 0 &&
                 oscalls.write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int err = errno;
  // Closing the file lets the lock go.
  if (oscalls.close(fd) != 0 && written) return false;
  errno = err;
  return written;
}

void TossLogged(const POSTCONFIG &pc, const std::string &tag, bool echo_area,
                const char *jam_base) {
  if (pc.dry_run) return;
  if (pc.echolog_path[0] != '\0' && echo_area && !tag.empty()) {
    Append(pc.echolog_path, tag + "\n");
  }
  if (pc.jamlog_path[0] != '\0' && echo_area && jam_base != nullptr && !storedNumbers.empty()) {
    std::string lines;
    for (uint32_t number : storedNumbers) {
      lines += jam_base;
      lines += ' ';
      lines += std::to_string(number);
      lines += '\n';
    }
    Append(pc.jamlog_path, lines);
  }
}
