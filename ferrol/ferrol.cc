// ferrol's command line and its three commands, each with a text form for
// people and a JSON form for scripts. Only this file prints.
#include "ferrol/ferrol.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "ferrol/areacheck.h"
#include "ferrol/interrupted.h"
#include "ferrol/listing.h"
#include "ferrol/reader.h"
#include "msgbase/dates.h"
#include "msgbase/driver.h"
#include "msgbase/msgbase.h"
#include "render/render.h"

namespace {

const char kUsage[] =
    "Usage: ferrol [--json] [--zone=N] COMMAND AREA [N]\n"
    "Lists, shows and checks the messages of a message area; changes nothing.\n"
    "\n"
    "Commands:\n"
    "  list AREA     one line per message: number, uid, date written, from, to,\n"
    "                subject, text size\n"
    "  show AREA N   message N in full: header, control information, text, trailer\n"
    "  check AREA    check the area's files, one problem per line\n"
    "\n"
    "AREA is a *.MSG directory, $BASE for the Squish base BASE.sqd/BASE.sqi, or\n"
    "!BASE (or BASE when BASE.jhr exists) for the JAM base BASE.jhr/.jdt/.jdx;\n"
    "a BASE that does not exist beside BASE.sqd and BASE.sqi is that Squish base.\n"
    "\n"
    "Options:\n"
    "  --json        write JSON instead of text\n"
    "  --zone=N      zone of addresses that *.MSG files do not store (default 0)\n"
    "  --help        show this text\n"
    "  --version     show the version\n"
    "\n"
    "Exit codes: 0 done (check: sound), 1 check found problems, 2 bad command line,\n"
    "3 area missing or unreadable, 4 no such message, 5 a message unreadable,\n"
    "6 check found only an interrupted change, which the next posting repairs.\n";

void Write(std::FILE *out, const std::string &text) {
  std::fwrite(text.data(), 1, text.size(), out);
}

void Error(std::FILE *err, const std::string &text) { Write(err, "ferrol: " + text + "\n"); }

int UsageError(std::FILE *err, const std::string &text) {
  Error(err, text);
  Write(err, "Try 'ferrol --help'.\n");
  return FERROL_EXIT_USAGE;
}

// Output that could not be written (a full disk, a closed pipe) is a failure.
int Finish(std::FILE *out, std::FILE *err, int code) {
  if (std::fflush(out) != 0 || std::ferror(out)) {
    Error(err, std::string("output: ") + std::strerror(errno));
    return FERROL_EXIT_UNREADABLE;
  }
  return code;
}

// A decimal number without sign or blanks, at most max.
bool ParseNumber(const std::string &text, uint64_t max, uint64_t *value) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > max) return false;
  *value = v;
  return true;
}

// The area named on the command line. A base named without its "$" or "!"
// is read as that base, and standard error says so: vantop refuses such a
// name.
AREANAME NameArea(const std::string &given, std::FILE *err) {
  AREANAME name = ParseAreaName(given);
  if (name.inferred) {
    Error(err, Printable(given) + ": read as the " + name.driver->displayName + " base " +
                   name.driver->prefix + Printable(name.path));
  }
  return name;
}

void OpenLibrary(uint16_t zone) {
  MBINIT init = {0, zone, 1};
  MbOpenLibrary(&init);
}

const char *FormatName(const AREANAME &name) { return name.driver->displayName; }

// The file a message lives in, for error messages.
std::string MessageFile(const AREANAME &name, uint32_t number) {
  if (name.base()) return AreaFileName(name) + ": message " + std::to_string(number);
  std::string dir = name.path;
  if (dir.back() != '/') dir += '/';
  return dir + std::to_string(number) + name.driver->messageFile;
}

// The error line of a message that could not be read: what is wrong with
// its file when that can be seen, else what the library said.
std::string MessageError(const AREANAME &name, uint32_t number, const std::string &error) {
  const std::string file = MessageFile(name, number);
  if (!name.base()) {
    std::string why = DiagnoseFile(file);
    if (!why.empty()) return why;
  }
  return file + ": " + error;
}

std::string Json(std::string_view bytes) {
  std::string s;
  AppendJsonString(&s, bytes);
  return s;
}

std::string JsonStamp(const DOSSTAMP &stamp) {
  std::string text = FormatStamp(stamp);
  return text.empty() ? "null" : Json(text);
}

std::string JsonAddr(const FIDOADDR &a) {
  return "{\"zone\":" + std::to_string(a.zone) + ",\"net\":" + std::to_string(a.net) +
         ",\"node\":" + std::to_string(a.node) + ",\"point\":" + std::to_string(a.point) + "}";
}

std::string JsonList(const std::vector<std::string> &items) {
  std::string s = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) s += ",";
    AppendJsonString(&s, items[i]);
  }
  return s + "]";
}

std::string Pad(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

}  // namespace

int FerrolList(const FERROLOPTIONS &options, std::FILE *out, std::FILE *err) {
  OpenLibrary(options.zone);
  ReadArea area;
  std::string error;
  if (!area.Open(NameArea(options.area, err), &error)) {
    Error(err, error);
    return FERROL_EXIT_NOAREA;
  }
  const AREANAME &name = area.name();
  const int outFd = fileno(out);
  const size_t chunk = outFd >= 0 && isatty(outFd) ? 0 : kListChunk;
  Listing listing(out, options.json, chunk);
  if (options.json) {
    listing.Append("{\"area\":" + Json(name.given) + ",\"format\":" + Json(FormatName(name)) +
                   ",\"messages\":[");
  } else {
    listing.Append(" Msg#     UID  Written              " + Pad("From", 22) + Pad("To", 22) +
                   Pad("Subject", 38) + "    Size\n");
  }
  int code = FERROL_EXIT_OK;
  auto fail = [&](uint32_t number, const std::string &why) {
    listing.Flush();
    Error(err, MessageError(name, number, why));
    code = FERROL_EXIT_UNREADABLE;
  };
  if (name.driver->ListMsgs != nullptr) {
    // A base whose driver lists on its own gives its summaries many at a
    // time.
    std::vector<MSGSUMMARY> batch(256);
    for (uint32_t from = 1;;) {
      const uint32_t got =
          MbListMsgs(area.area(), from, batch.data(), static_cast<uint32_t>(batch.size()));
      for (uint32_t i = 0; i < got; ++i) {
        const MSGSUMMARY &m = batch[i];
        if (m.error != MBERR_NONE) {
          fail(m.number,
               std::string(m.headerFailed ? "header unreadable (" : "cannot be opened (") +
                   MbErrorText(m.error) + ")");
        } else {
          listing.Add(m);
        }
      }
      if (got == 0 || batch[got - 1].number == UINT32_MAX) break;
      from = batch[got - 1].number + 1;
    }
  } else {
    MSGVIEW view;
    for (uint32_t number : area.Numbers()) {
      if (ReadMessage(area.area(), number, false, &view, &error)) {
        listing.Add(Summary(view));
      } else {
        fail(number, error);
      }
    }
  }
  listing.End();
  if (area.Unindexed() != 0) {
    Error(err, name.path + name.driver->indexFile + ": no index record for the last " +
                   std::to_string(area.Unindexed()) + " of " +
                   std::to_string(area.area()->msgCount) + " messages");
    code = FERROL_EXIT_UNREADABLE;
  }
  return Finish(out, err, code);
}

namespace {

// Reads message number of the area named given, found the one way every
// format offers: the area opened for that message alone
// (MbOpenAreaForOne), at a cost that does not grow with the area. true when
// the message was read whole; anything else is left to the reading of the
// whole area, which tells why.
bool ReadAlone(const AREANAME &given, uint32_t number, MSGVIEW *view) {
  if (number == 0 || given.driver == nullptr) return false;
  ReadArea area;
  std::string error;
  return area.Open(given, &error, number) && ReadMessage(area.area(), number, true, view, &error);
}

// The area opened whole, for a message its reading alone did not give: the
// message is read into *view after all (it may have come since), or its
// absence or damage is reported.
int ShowListed(const AREANAME &given, const FERROLOPTIONS &options, MSGVIEW *viewOut,
               std::FILE *err) {
  ReadArea area;
  std::string error;
  if (!area.Open(given, &error)) {
    Error(err, error);
    return FERROL_EXIT_NOAREA;
  }
  const AREANAME &name = area.name();
  // The area's numbers are listed only to tell why a message is not there,
  // and a base numbered 1 to its count is not listed even then.
  if (!area.Holds(options.number)) {
    uint32_t count = 0, first = 0, last = 0;
    if (area.DenseLast(&last)) {
      count = last;
      first = last != 0 ? 1 : 0;
    } else {
      const std::vector<uint32_t> numbers = area.Numbers();
      count = static_cast<uint32_t>(numbers.size());
      if (count != 0) {
        first = numbers.front();
        last = numbers.back();
      }
    }
    if (area.Unindexed() != 0 && options.number > count &&
        options.number <= area.area()->msgCount) {
      Error(err, name.path + name.driver->indexFile + ": no index record for message " +
                     std::to_string(options.number));
      return FERROL_EXIT_UNREADABLE;
    }
    std::string held = count == 0 ? "the area holds no messages"
                                  : "the area holds " + std::to_string(count) +
                                        (count == 1 ? " message" : " messages") + ", numbered " +
                                        std::to_string(first) + " to " + std::to_string(last);
    // A message another program deleted may keep its number's place in
    // the index until the base is packed: said as such, as no message.
    const std::string what = MbMsgDeleted(area.area(), options.number)
                                 ? ": message " + std::to_string(options.number) + " is deleted ("
                                 : ": no message " + std::to_string(options.number) + " (";
    Error(err, AreaFileName(name) + what + held + ")");
    return FERROL_EXIT_NOMESSAGE;
  }
  if (!ReadMessage(area.area(), options.number, true, viewOut, &error)) {
    Error(err, MessageError(name, options.number, error));
    return FERROL_EXIT_UNREADABLE;
  }
  return FERROL_EXIT_OK;
}

int ShowMessage(const AREANAME &name, const FERROLOPTIONS &options, const MSGVIEW &view,
                std::FILE *out, std::FILE *err) {
  const XMSG &h = view.header;
  const std::vector<std::string> control = ControlItems(view.control);
  const TEXTPARTS parts = SplitText(view.text);
  std::vector<std::string> replies;
  for (uint32_t r : h.replies) {
    if (r != 0) replies.push_back(std::to_string(r));
  }
  std::string s;
  if (options.json) {
    s = "{\"area\":" + Json(name.given) + ",\"format\":" + Json(FormatName(name)) +
        ",\"number\":" + std::to_string(view.number) + ",\"uid\":" + std::to_string(view.uid) +
        ",\n\"from\":" + Json(FieldText(h.fromName, sizeof h.fromName)) +
        ",\"to\":" + Json(FieldText(h.toName, sizeof h.toName)) +
        ",\"subject\":" + Json(FieldText(h.subject, sizeof h.subject)) +
        ",\n\"orig\":" + JsonAddr(h.origAddr) + ",\"dest\":" + JsonAddr(h.destAddr) +
        ",\n\"attributes\":{\"value\":" + std::to_string(h.attributes) + ",\"names\":[";
    std::string names = AttributeNames(h.attributes);
    bool firstName = true;
    for (size_t at = 0; at < names.size();) {
      size_t end = names.find(' ', at);
      if (end == std::string::npos) end = names.size();
      if (!firstName) s += ',';
      AppendJsonString(&s, std::string_view(names).substr(at, end - at));
      firstName = false;
      at = end + 1;
    }
    s += "]},\n\"written\":" + JsonStamp(h.dateWritten) +
         ",\"arrived\":" + JsonStamp(h.dateArrived) +
         ",\"date_text\":" + Json(FieldText(h.dateText, sizeof h.dateText)) +
         ",\"reply_to\":" + std::to_string(h.replyTo) + ",\"replies\":[";
    for (size_t i = 0; i < replies.size(); ++i) s += (i ? "," : "") + replies[i];
    s += "],\"text_size\":" + std::to_string(view.textLength) +
         ",\n\"control\":" + JsonList(control) + ",\n\"text\":" + JsonList(parts.lines) +
         ",\n\"trailer\":{\"tear\":" + (parts.hasTear ? Json(parts.tear) : "null") +
         ",\"origin\":" + (parts.hasOrigin ? Json(parts.origin) : "null") +
         ",\"seen_by\":" + JsonList(parts.seenBy) + ",\"path\":" + JsonList(parts.path) + "}}\n";
  } else {
    s = "Message " + std::to_string(view.number) + " of " + Printable(name.given) + " (" +
        FormatName(name) + ", uid " + std::to_string(view.uid) + ")\n";
    s += RenderMessage(h, view.textLength, view.control, view.text);
  }
  Write(out, s);
  return Finish(out, err, FERROL_EXIT_OK);
}

}  // namespace

int FerrolShow(const FERROLOPTIONS &options, std::FILE *out, std::FILE *err) {
  OpenLibrary(options.zone);
  const AREANAME given = NameArea(options.area, err);
  MSGVIEW view;
  if (!ReadAlone(given, options.number, &view)) {
    const int code = ShowListed(given, options, &view, err);
    if (code != FERROL_EXIT_OK) return code;
  }
  return ShowMessage(given, options, view, out, err);
}

int FerrolCheck(const FERROLOPTIONS &options, std::FILE *out, std::FILE *err) {
  OpenLibrary(options.zone);
  const AREANAME name = NameArea(options.area, err);
  ProblemList problems;
  std::string error;
  if (!CheckArea(name, &problems, &error)) {
    Error(err, error);
    return FERROL_EXIT_NOAREA;
  }
  const bool sound = problems.empty();
  // Problems that the next writer's repair clears are an interrupted
  // change, not damage: said on a line of their own, with an exit code of
  // their own, so that a nightly check does not raise an alarm for them.
  std::string repair;
  const bool interrupted = !sound && RepairedByNextWriter(name, &repair);
  const std::string verdict =
      interrupted ? "interrupted change, repaired by the next posting" : std::string();
  // Only the first problems are kept (a damaged base may have millions);
  // how many more there were is said after them.
  const std::string more = std::to_string(problems.dropped());
  std::string s;
  if (options.json) {
    s = "{\"area\":" + Json(name.given) + ",\"format\":" + Json(FormatName(name)) +
        ",\"sound\":" + (sound ? "true" : "false") +
        (interrupted ? ",\"interrupted\":" + Json(repair) : std::string()) +
        ",\n\"problems\":" + JsonList(problems.lines()) +
        (problems.dropped() != 0 ? ",\n\"more_problems\":" + more : std::string()) + "}\n";
  } else {
    for (const std::string &p : problems) s += Printable(p) + "\n";
    if (problems.dropped() != 0) {
      s += Printable(name.given) + ": " + more +
           (problems.dropped() == 1 ? " more problem" : " more problems") + " not shown\n";
    }
    s += Printable(name.given) + ": " +
         (sound         ? std::string("sound")
          : interrupted ? verdict + " (" + Printable(repair) + ")"
                        : std::to_string(problems.count()) +
                              (problems.count() == 1 ? " problem" : " problems")) +
         "\n";
  }
  Write(out, s);
  return Finish(out, err,
                sound         ? FERROL_EXIT_OK
                : interrupted ? FERROL_EXIT_INTERRUPTED
                              : FERROL_EXIT_PROBLEMS);
}

int FerrolRun(const std::vector<std::string> &args, std::FILE *out, std::FILE *err) {
  FERROLOPTIONS options;
  std::vector<std::string> words;
  bool optionsEnd = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (optionsEnd || a.size() < 2 || a[0] != '-') {
      words.push_back(a);
    } else if (a == "--") {
      optionsEnd = true;
    } else if (a == "--help" || a == "-h") {
      Write(out, kUsage);
      return Finish(out, err, FERROL_EXIT_OK);
    } else if (a == "--version" || a == "-V") {
      Write(out, std::string("ferrol ") + FERROL_VERSION + "\n");
      return Finish(out, err, FERROL_EXIT_OK);
    } else if (a == "--json") {
      options.json = true;
    } else if (a == "--zone" || a.rfind("--zone=", 0) == 0) {
      std::string value;
      if (a == "--zone") {
        if (i + 1 == args.size()) return UsageError(err, "--zone needs a number");
        value = args[++i];
      } else {
        value = a.substr(7);
      }
      uint64_t zone;
      if (!ParseNumber(value, 0xFFFF, &zone)) {
        return UsageError(err, "--zone: not a zone number: " + Printable(value));
      }
      options.zone = static_cast<uint16_t>(zone);
    } else {
      return UsageError(err, "unknown option " + Printable(a));
    }
  }
  if (words.empty()) return UsageError(err, "no command given");
  options.command = words[0];
  const size_t wanted = options.command == "show" ? 3 : 2;
  if (options.command != "list" && options.command != "show" && options.command != "check") {
    return UsageError(err, "unknown command " + Printable(options.command));
  }
  if (words.size() < wanted) {
    return UsageError(err, options.command + (wanted == 3 ? " needs an area and a message number"
                                                          : " needs an area"));
  }
  if (words.size() > wanted) return UsageError(err, "too many arguments");
  options.area = words[1];
  if (wanted == 3) {
    uint64_t number;
    // The top three values are the library's relative numbers, not messages.
    if (!ParseNumber(words[2], MSGNUM_NEXT - 1, &number) || number == 0) {
      return UsageError(err, "not a message number: " + Printable(words[2]));
    }
    options.number = static_cast<uint32_t>(number);
  }
  if (options.command == "list") return FerrolList(options, out, err);
  if (options.command == "show") return FerrolShow(options, out, err);
  return FerrolCheck(options, out, err);
}
