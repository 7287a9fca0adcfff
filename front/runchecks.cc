// Checks before the area is touched, and the explanations of failed opens.
#include "front/runchecks.h"

#include <cerrno>

#include "front/console.h"
#include "front/diag.h"
#include "msgbase/msgbase.h"
#include "msgbase/os/os.h"

namespace {

constexpr const char *kAddressForm =
    "an address is zone:net/node[.point][@domain], the numbers in digits";

}  // namespace

int CheckAddresses(const POSTCONFIG &pc) {
  // Addresses that do not parse would post from or to 0:0/0 and the like.
  if (pc.origin_addr_bad[0] != '\0') {
    PrintError("Origin address %s not valid", pc.origin_addr_bad);
    Diagnose("%s", kAddressForm);
    return EXIT_NOADDRESS;
  }
  if (pc.msg_kind == MATRIX && pc.dest_addr_bad[0] != '\0') {
    PrintError("Destination address %s not valid", pc.dest_addr_bad);
    Diagnose("%s", kAddressForm);
    return EXIT_BADDEST;
  }
  return 0;
}

bool SquishBaseNamed(const char *area_path) {
  if (area_path[0] != '$') return true;
  std::string base(area_path + 1);
  size_t sep = base.find_last_of(std::string("/") + OsPathSeparator());
  return sep == std::string::npos ? !base.empty() : sep + 1 < base.size();
}

bool AreaPathNamesItsKind(const POSTCONFIG &pc) {
  const char *path = pc.area_path;
  if (path[0] == '$' || path[0] == '!') return true;
  const uint16_t type = MbBaseBeside(path);
  if (type == 0) return true;
  const char *kind = type == AREA_SQUISH ? "Squish" : "JAM";
  const char mark = type == AREA_SQUISH ? '$' : '!';
  PrintError("Message base open failed with error code %d", MBERR_NOTFOUND);
  Diagnose(
      "%s: no such *.MSG area, and a %s base of that name is there: write %c%s to post into "
      "it, quoted on a command line ('-M%c%s'), where the shell takes an unquoted %c",
      path, kind, mark, path, mark, path, mark);
  return false;
}

void ExplainSerialSetup() {
  Diagnose(
      "to fix it, name with SERIALFILE: a serial file that every posting user may write, or give "
      "its directory a shared group with the set-group-ID bit (chgrp fido dir; chmod 2775 dir)");
}

void ExplainDamage(const POSTCONFIG &pc) {
  if (const char *damage = MbDamageNote()) {
    Diagnose("%s: damaged message base: %s (ferrol check tells what is wrong)", pc.area_path,
             damage);
  } else {
    Diagnose("%s: damaged message base (ferrol check tells what is wrong)", pc.area_path);
  }
}

void ExplainAreaOpenFailure(const POSTCONFIG &pc, int err) {
  if (pc.area_path[0] == '\0') {
    Diagnose("no AREA: set in %s and no -M given", pc.config_path);
  } else if (ferrolerr == MBERR_BADFILE) {
    ExplainDamage(pc);
  } else if (ferrolerr == MBERR_NOMEM) {
    Diagnose("%s: out of memory", pc.area_path);
  } else {
    DiagnoseFile(pc.area_path, err);
  }
}

void ExplainMissingConfiguration(const POSTCONFIG &pc, const std::vector<std::string> &tried,
                                 int err) {
  if (!pc.config_default || (err != ENOENT && err != ENOTDIR) || tried.empty()) {
    DiagnoseFile(pc.config_path, err);
    return;
  }
  std::string places;
  for (const std::string &path : tried) places += (places.empty() ? "" : ", ") + path;
  Diagnose("Vanto.Cfg not found; looked for %s", places.c_str());
}
