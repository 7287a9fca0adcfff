// Where the default configuration file and names list are looked for when
// no switch names them: the program's directory first, then
// $VANTO_CONFIG_DIR, $XDG_CONFIG_HOME/vanto (~/.config/vanto without it) and
// the installation's etc/vanto.
#ifndef VANTO_CONFIGSEARCH_H
#define VANTO_CONFIGSEARCH_H

#include <string>
#include <vector>

#include "front/postconfig.h"

// The directories to look in, in order, each ending with a separator.
// Places whose variable is unset or empty are left out.
std::vector<std::string> ConfigPlaces(const char *program_dir);

// Sets field to the first place's file of that name that exists, or leaves
// it at the program directory's (where it already points) when none does.
// A found path too long for the field sets too_long. places receives the
// paths tried, for the message when none is found.
void FindDefaultFile(const char *program_dir, const char *name, char (&field)[PATH_SIZE],
                     bool &too_long, std::vector<std::string> &tried);

#endif  // VANTO_CONFIGSEARCH_H
