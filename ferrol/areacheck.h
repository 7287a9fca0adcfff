// The check command's work for any format: open the area read-only under
// the sharing rule, then check it by the rules of its format.
#ifndef FERROL_TOOL_AREACHECK_H
#define FERROL_TOOL_AREACHECK_H

#include <string>

#include "ferrol/reader.h"
#include "msgbase/problems.h"

// Checks the area, appending one line per problem. false with *error set
// ("FILE: problem") when the area does not exist or cannot be opened at all;
// true otherwise, sound when no problem was appended. Writes nothing.
bool CheckArea(const AREANAME &name, ProblemList *problems, std::string *error);

#endif  // FERROL_TOOL_AREACHECK_H
