// The configuration places and the search for a default file in them.
#include "front/configsearch.h"

#include <cstdlib>

#include "front/strings.h"
#include "msgbase/os/dirfind.h"

#ifndef VANTO_SYSCONF_DIR
#define VANTO_SYSCONF_DIR "/usr/local/etc/vanto"
#endif

namespace {

// A directory from the environment, with its separator; empty when unset.
std::string Place(const char *value, const char *below = "") {
  if (value == nullptr || value[0] == '\0') return "";
  std::string dir = value;
  if (dir.back() != '/') dir += '/';
  dir += below;
  return dir;
}

}  // namespace

std::vector<std::string> ConfigPlaces(const char *program_dir) {
  std::vector<std::string> places = {program_dir};
  std::string from_env = Place(std::getenv("VANTO_CONFIG_DIR"));
  if (!from_env.empty()) places.push_back(from_env);
  std::string xdg = Place(std::getenv("XDG_CONFIG_HOME"), "vanto/");
  if (xdg.empty()) xdg = Place(std::getenv("HOME"), ".config/vanto/");
  if (!xdg.empty()) places.push_back(xdg);
  places.push_back(Place(VANTO_SYSCONF_DIR));
  return places;
}

void FindDefaultFile(const char *program_dir, const char *name, char (&field)[PATH_SIZE],
                     bool &too_long, std::vector<std::string> &tried) {
  tried.clear();
  for (const std::string &dir : ConfigPlaces(program_dir)) {
    std::string path = dir + name;
    tried.push_back(path);
    // Only a name that is not there sends the search on: a file that is
    // there but cannot be read is reported, not passed over for another.
    // The test is this build's, so the OS/2 and DOS programs find names as
    // their file systems do.
    if (!DirFileExists(path.c_str())) continue;
    if (tried.size() > 1) StorePath(field, sizeof field, too_long, path, PATH_SIZE - 1);
    return;
  }
}
