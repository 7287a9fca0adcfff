// The checks a run makes before it touches the area, and the stderr lines
// that explain why a file or the area could not be opened.
#ifndef VANTO_RUNCHECKS_H
#define VANTO_RUNCHECKS_H

#include <string>
#include <vector>

#include "front/postconfig.h"

// The origin address, and for netmail the destination, must parse: 0, or
// the exit code after the error (EXIT_NOADDRESS, EXIT_BADDEST).
int CheckAddresses(const POSTCONFIG &pc);

// False for an area path "$" or "$dir/": it names no Squish base, and the
// driver would make the hidden files ".sqd" and ".sqi".
bool SquishBaseNamed(const char *area_path);

// Why MbOpenArea refused the area, from ferrolerr and the errno it left.
void ExplainAreaOpenFailure(const POSTCONFIG &pc, int err);

// A configuration file not found: the path given, or every place the default
// one was looked for (tried).
void ExplainMissingConfiguration(const POSTCONFIG &pc, const std::vector<std::string> &tried,
                                 int err);

#endif  // VANTO_RUNCHECKS_H
