// The OS/2 and DOS open of a state file that every run on the machine shares
// (the MSGID serial file). Those systems know no owners, so what is checked
// is that the name opens a regular file: not a device or a directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "msgbase/os/os.h"
#include "msgbase/os/oscalls.h"

namespace {

// Makes path whole with text: written into a temporary file beside it and
// put in place under path, so that no run ever finds it empty; readable and
// writable by all who share it (0660), whatever the umask. A file that
// another run made meanwhile is left as that run made it. 0, or -1 with
// errno.
int MakeWhole(const char *path, const char *text) {
  // An 8.3 name in the same directory, as DOS requires.
  const std::string text_path(path);
  const size_t cut = text_path.find_last_of(std::string("/") + OsPathSeparator());
  const std::string temp =
      (cut == std::string::npos ? std::string() : text_path.substr(0, cut + 1)) + "VSER" +
      std::to_string(OsProcessId() % 10000) + ".TMP";
  oscalls.unlink(temp.c_str());  // a leftover of an ended process with this number
  int fd = oscalls.open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0660);
  if (fd < 0) return -1;
  const size_t length = std::strlen(text);
  bool written = fchmod(fd, 0660) == 0 &&
                 oscalls.write(fd, text, length) == static_cast<ssize_t>(length);
  int error = errno;
  oscalls.close(fd);
  if (written && PublishFile(temp.c_str(), path, 0) != 0) {
    error = errno;
    written = error == EEXIST;
  }
  oscalls.unlink(temp.c_str());
  errno = error;
  return written ? 0 : -1;
}

// Opens path with the access mode in flags, making it first with the text
// initial when it is missing and initial is not null.
int OpenState(const char *path, int flags, const char *initial, const char **reason) {
  flags |= O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = oscalls.open(path, flags, 0);
  if (fd < 0 && errno == ENOENT && initial == nullptr) {
    *reason = nullptr;
    return -1;
  }
  if (fd < 0 && errno == ENOENT && MakeWhole(path, initial) == 0) fd = oscalls.open(path, flags, 0);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *reason = "not a regular file";
    oscalls.close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int OsOpenStateFile(const char *path, const char *initial, const char **reason) {
  return OpenState(path, O_RDWR, initial, reason);
}

int OsOpenStateFileToRead(const char *path, const char **reason) {
  return OpenState(path, O_RDONLY, nullptr, reason);
}
