// Dispatch of the check by area format.
#include "ferrol/areacheck.h"

#include "ferrol/msgcheck.h"

bool CheckArea(const AREANAME &name, std::vector<std::string> *problems, std::string *error) {
  ReadArea area;
  if (!area.Open(name, error)) return false;
  CheckMsgDir(area, problems);
  return true;
}
