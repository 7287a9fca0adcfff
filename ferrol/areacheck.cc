// Dispatch of the check by area format. A JAM base is checked on its own
// descriptors. A Squish base is checked through
// the descriptors of its read-only open, so the shared locks of that open
// stay in place throughout; a base the library refuses to open is checked
// on its own to say why.
#include "ferrol/areacheck.h"

#include <cerrno>

#include "ferrol/msgcheck.h"
#include "msgbase/jam/jamcheck.h"
#include "msgbase/squish/sqcheck.h"

namespace {

// The base's problems, each led by the file it is about: the index file for
// what the check says of the index, the data file for the rest.
void AddBaseProblems(const AREANAME &name, const ProblemList &found, ProblemList *problems) {
  for (const std::string &line : found) {
    const bool index = line.rfind("index", 0) == 0;
    problems->push_back(name.path + (index ? ".sqi: " : ".sqd: ") + line);
  }
  problems->CountDropped(found.dropped());
}

bool CheckSquish(const AREANAME &name, ProblemList *problems, std::string *error) {
  ReadArea area;
  ProblemList found;
  if (area.Open(name, error)) {
    if (SquishCheckArea(area.area(), &found) == SQCHECK_SOUND) {
      // Sound by the format's rules: every message must then read through
      // the library as list and show read it.
      MSGVIEW view;
      std::string why;
      for (uint32_t number : area.Numbers()) {
        if (!ReadMessage(area.area(), number, true, &view, &why)) {
          found.push_back("message " + std::to_string(number) + ": " + why);
        }
      }
    }
    AddBaseProblems(name, found, problems);
    return true;
  }
  // Missing, unreadable or locked files end the check, as the open found
  // them (a lock let go of since is still the reason the open failed); a
  // base whose files are there but which the library refuses is damaged, and
  // the check tells how.
  if (area.unopenable() || !DiagnoseFile(name.path + ".sqd").empty() ||
      !DiagnoseFile(name.path + ".sqi").empty()) {
    return false;
  }
  if (name.path.size() > 79) return false;
  errno = 0;
  if (SquishCheckBase(name.path.c_str(), &found) == SQCHECK_UNREADABLE) {
    if (LockRefused(errno)) *error = name.given + ": held locked by another program";
    return false;
  }
  AddBaseProblems(name, found, problems);
  if (problems->empty()) problems->push_back(*error);
  error->clear();
  return true;
}

// A JAM base is checked on its own descriptors (no JAM file carries a lock
// of this process that closing them could drop); each problem is led by the
// file it is in. When the check finds the base sound, every message must
// also read through the library.
bool CheckJam(const AREANAME &name, ProblemList *problems, std::string *error) {
  ReadArea area;
  const bool opened = area.Open(name, error);
  if (!opened) {
    if (area.unopenable()) return false;
    for (const char *ext : {".jhr", ".jdt", ".jdx"}) {
      if (!DiagnoseFile(name.path + ext).empty()) return false;
    }
  }
  ProblemList found;
  const JAMCHECKRESULT result =
      name.path.size() > 79 ? JAMCHECK_UNREADABLE : JamCheckBase(name.path.c_str(), &found);
  if (result == JAMCHECK_UNREADABLE) return opened;
  for (const std::string &line : found) problems->push_back(name.path + "." + line);
  problems->CountDropped(found.dropped());
  if (opened && result == JAMCHECK_SOUND) {
    MSGVIEW view;
    std::string why;
    for (uint32_t number : area.Numbers()) {
      if (!ReadMessage(area.area(), number, true, &view, &why)) {
        problems->push_back(name.path + ".jhr: message " + std::to_string(number) + ": " + why);
      }
    }
  }
  if (!opened) {
    if (problems->empty()) problems->push_back(*error);
    error->clear();
  }
  return true;
}

}  // namespace

bool CheckArea(const AREANAME &name, ProblemList *problems, std::string *error) {
  if (name.squish) return CheckSquish(name, problems, error);
  if (name.jam) return CheckJam(name, problems, error);
  ReadArea area;
  if (!area.Open(name, error)) return false;
  return CheckMsgDir(area, problems, error);
}
