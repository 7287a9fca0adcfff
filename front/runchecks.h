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

// False, after the area-open error and a line that says how such a base is
// named, for an area path whose mark calls for a base name and that names
// none ("$" or "$dir/" for a Squish base): the driver would make hidden
// files (".sqd" and ".sqi").
bool AreaNamesABase(const POSTCONFIG &pc);

// False, after the area-open error and a line that names the base and how
// to write it, for an area path without a mark that does not exist but
// names a base that has one: the run would make a *.MSG area beside it.
bool AreaPathNamesItsKind(const POSTCONFIG &pc);

// How a serial file every posting user can write is set up, for the error
// of a run that could not take a MSGID serial.
void ExplainSerialSetup();

// A base refused as damaged (MBERR_BADFILE): the damage the library named,
// and that ferrol check tells the rest.
void ExplainDamage(const POSTCONFIG &pc);

// Why MbOpenArea refused the area, from ferrolerr and the errno it left.
void ExplainAreaOpenFailure(const POSTCONFIG &pc, int err);

// A configuration file not found: the path given, or every place the default
// one was looked for (tried).
void ExplainMissingConfiguration(const POSTCONFIG &pc, const std::vector<std::string> &tried,
                                 int err);

#endif  // VANTO_RUNCHECKS_H
