// Checks before the area is touched, and the explanations of failed opens.
#include "front/runchecks.h"

#include <cerrno>

#include "front/console.h"
#include "front/diag.h"
#include "msgbase/driver.h"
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

bool AreaNamesABase(const POSTCONFIG &pc) {
  const MBAREAKIND kind = MbAreaKind(pc.area_path);
  if (kind.driver == nullptr || (kind.driver->flags & MBDRIVER_NAMES_FILE) == 0) return true;
  std::string base(kind.path);
  size_t sep = base.find_last_of(std::string("/") + OsPathSeparator());
  if (sep == std::string::npos ? !base.empty() : sep + 1 < base.size()) return true;
  const char mark = kind.driver->prefix;
  PrintError("Message base open failed with error code %d", MBERR_NOTFOUND);
  Diagnose("%s: no base name after the %c (a %s base is %cpath/name)", pc.area_path, mark,
           kind.driver->displayName, mark);
  return false;
}

bool AreaPathNamesItsKind(const POSTCONFIG &pc) {
  const char *path = pc.area_path;
  const MBAREAKIND named = MbAreaKind(path);
  if (named.path != path || named.driver == nullptr) return true;
  const MBDRIVER *driver = MbDriverForType(MbBaseBeside(path));
  if (driver == nullptr || driver->prefix == '\0') return true;
  const char *kind = driver->displayName;
  const char mark = driver->prefix;
  PrintError("Message base open failed with error code %d", MBERR_NOTFOUND);
  Diagnose(
      "%s: no such %s area, and a %s base of that name is there: write %c%s to post into "
      "it, quoted on a command line ('-M%c%s'), where the shell takes an unquoted %c",
      path, named.driver->displayName, kind, mark, path, mark, path, mark);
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
