// The run's areas, from -M, the echo tags or AREA:.
#include "front/areatags.h"

#include <set>

#include "front/arealists.h"
#include "front/console.h"
#include "front/diag.h"
#include "msgbase/msgbase.h"

namespace {

// The area error of a run that names no area it may post into, as the open
// of a missing area gives it.
int Refused() {
  PrintError("Message base open failed with error code %d", MBERR_NOTFOUND);
  return EXIT_AREAOPEN;
}

std::string Searched(const std::vector<std::string> &files) {
  std::string out;
  for (const std::string &file : files) out += (out.empty() ? "" : ", ") + file;
  return out.empty() ? std::string("no list") : out;
}

}  // namespace

int ResolveTargets(const POSTCONFIG &pc, std::vector<POSTTARGET> &targets) {
  targets.clear();
  const bool by_path =
      pc.area_from_command_line || (pc.echo_tags.empty() && !pc.tags_from_command_line);
  if (by_path) {
    if (pc.area_from_command_line && !pc.echo_tags.empty()) {
      Diagnose("-M%s given: the echo tags are not looked up", pc.area_path);
    }
    const bool echo = pc.msg_kind == ECHOMAIL || pc.msg_kind == CONFERENCE;
    targets.push_back(POSTTARGET{pc.area_path, "", pc.msg_kind == MATRIX, echo});
    return 0;
  }
  if (pc.echo_tags.empty()) {
    Diagnose("-A names no echo tag: give the tag of the area (-A<tag>, several as -A<tag>,<tag>)");
    return Refused();
  }

  std::set<std::string> warned;
  for (const std::string &tag : pc.echo_tags) {
    ECHOTAGLOOKUP found = LookUpEchoTag(tag, pc.area_lists);
    for (const std::string &warning : found.warnings) {
      if (warned.insert(warning).second) Diagnose("%s", warning.c_str());
    }
    if (found.status != LOOKUP_FOUND) {
      Diagnose("echo tag %s: %s", tag.c_str(), found.reason.c_str());
      // A tag not found is told with the lists searched already.
      if (found.status != LOOKUP_NOT_FOUND) {
        Diagnose("area lists searched: %s", Searched(found.searched).c_str());
      }
      targets.clear();
      return Refused();
    }
    bool seen = false;
    for (const POSTTARGET &t : targets) seen = seen || t.area == found.area.name;
    if (seen) {
      Diagnose("echo tag %s names %s again: posted into once", tag.c_str(),
               found.area.name.c_str());
      continue;
    }
    targets.push_back(POSTTARGET{found.area.name, found.area.tag, found.area.kind == LISTED_NETMAIL,
                                 found.area.kind == LISTED_ECHO});
  }
  return 0;
}
