// Log lines: "<date> <time> vantop[<pid>] <event> <field>=<value> ...",
// texts quoted with their control bytes escaped.
#include "front/postlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "front/diag.h"
#include "msgbase/dates.h"
#include "msgbase/os/os.h"

namespace {

unsigned messagesLogged = 0;
bool failureReported = false;

const char *KindWord(int kind) {
  switch (kind) {
    case CONFERENCE:
      return "CONFERENCE";
    case LOCAL:
      return "LOCAL";
    case MATRIX:
      return "MATRIX";
    default:
      return "ECHOMAIL";
  }
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : EscapeBytes(text)) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The line's start: local date and time, the program and its process.
std::string Stamp(const char *event) {
  time_t now = MbClockNow();
  struct tm t;
  char text[64] = "0000-00-00 00:00:00";
  if (localtime_r(&now, &t) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
  return std::string(text) + " vantop[" + std::to_string(OsProcessId()) + "] " + event;
}

// Whether this run keeps a log: without one no line is even made, so a run
// asks neither the clock nor the time zone nor its process id for one.
bool Logging(const POSTCONFIG &pc) { return pc.log_path[0] != '\0' && !pc.dry_run; }

void Append(const POSTCONFIG &pc, const std::string &line) {
  if (!Logging(pc)) return;
  int fd = open(pc.log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  bool written =
      fd >= 0 && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  int err = errno;
  if (fd >= 0 && close(fd) != 0) written = false;
  if (!written && !failureReported) {
    Diagnose("%s: %s; the log misses this run's lines", pc.log_path, SystemReason(err));
    failureReported = true;
  }
}

}  // namespace

void PostingLogged(const POSTCONFIG &pc, const char *control, int part, int parts) {
  ++messagesLogged;
  if (!Logging(pc)) return;
  std::string_view c(control);
  std::string msgid;
  size_t at = c.find("\x01MSGID: ");
  if (at != std::string_view::npos) {
    c.remove_prefix(at + 8);
    msgid = c.substr(0, c.find('\x01'));
  }
  Append(pc, Stamp("message") + " area=" + Quoted(pc.area_path) + " kind=" + KindWord(pc.msg_kind) +
                 " to=" + Quoted(pc.to_name) + " subject=" + Quoted(pc.subject) +
                 " part=" + std::to_string(part) + "/" + std::to_string(parts) +
                 " msgid=" + Quoted(msgid) + "\n");
}

void RunLogged(const POSTCONFIG &pc, int status) {
  const unsigned messages = messagesLogged;
  messagesLogged = 0;  // the next area's line counts its own
  if (!Logging(pc)) return;
  Append(pc, Stamp("run") + " area=" + Quoted(pc.area_path) + " kind=" + KindWord(pc.msg_kind) +
                 " messages=" + std::to_string(messages) + " exit=" + std::to_string(status) +
                 "\n");
}
