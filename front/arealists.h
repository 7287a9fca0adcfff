// Area lists: the sysop's AREAS.BBS-style lists and tosser configurations,
// read to find an area by its echo tag, and the lookup that says which area
// a tag names or why it may not be posted into.
//
// How a list is read:
// - Lines end with LF or CR LF; blanks at both ends are dropped; empty lines
//   and lines whose first non-blank character is ";" are skipped.
// - Each line is told apart on its own. A tosser line starts with an area
//   keyword: EchoArea, NetmailArea, LocalArea, BadArea or DupeArea followed
//   by a tag, a path and options (-b <type> gives the type, *.MSG without
//   it; a "#" at the start of a field begins a comment); or AREA, NETMAIL or
//   LOCALAREA followed by a quoted tag, an address, a type and a quoted path.
//   A line "include <path>" reads that file at this point; a relative path
//   is taken from the directory of the file that names it, includes nest at
//   most AREALIST_MAX_INCLUDE_DEPTH deep, and a file that includes itself,
//   directly or not, is a loop. Keywords and types are matched without
//   regard to case; a value in double quotes may hold blanks.
// - A file that holds a tosser line is a tosser configuration: its other
//   lines (addresses, links, descriptions, "#" comments) are skipped. A file
//   without one is an AREAS.BBS list: its first line is the system's own,
//   and each other line is "<location> <TAG> [links...]" with the location
//   "$path" (Squish), "!path" (JAM), "#path" or "P" (passthrough) or a *.MSG
//   directory. A file read through include is always a tosser configuration.
// - Types: Msg is a *.MSG directory; any other type is the name of one of
//   the library's drivers (Squish, Jam), whose mark then leads the path;
//   Passthrough, a path "passthrough" and an empty type are passthrough
//   areas; a type no driver has is one this program cannot write.
// - Kinds: NetmailArea and NETMAIL lines are netmail, LocalArea and
//   LOCALAREA local; in an AREAS.BBS list the tag NETMAIL is netmail. BadArea,
//   DupeArea and the quoted areas BAD and DEFAULT are the tosser's own.
//
// What a sysop would expect of a damaged setup:
// - A list, or a file it includes, that cannot be read whole (not there, not
//   a file, an include too deep or in a loop, an include line whose quote is
//   not closed or that is too long) refuses the lookup when the search
//   reaches it: the area the tag really names may be in the part that was not
//   read. A tag found in an earlier list is still found. "include" alone
//   names nothing to read and is only a warning.
// - A damaged area line whose tag can be read (no path, a path too long for
//   an area name, an unclosed quote, "-b" without a type, a line longer than
//   AREALIST_MAX_LINE characters or holding a NUL byte) refuses a lookup of
//   that tag with the file, the line and the fault; other tags are unharmed.
// - A damaged line whose tag cannot be read is skipped, and kept as a
//   warning ("file:line: fault") for the caller to show on standard error.
// - The first line that carries a tag decides it, in list order; a later
//   line with the same tag is not looked at.
#ifndef VANTO_AREALISTS_H
#define VANTO_AREALISTS_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The longest line read, as for the other input files, and how deep
// includes may nest below the list named by the caller.
constexpr size_t AREALIST_MAX_LINE = 4095;
constexpr int AREALIST_MAX_INCLUDE_DEPTH = 8;
// The longest area name a found area may have: the area path of a posting.
constexpr size_t AREALIST_MAX_AREA_NAME = 79;

// What a lookup (or one area line) gives.
enum : int {
  LOOKUP_FOUND = 0,
  LOOKUP_NOT_FOUND,     // no list carries the tag
  LOOKUP_PASSTHROUGH,   // the area has no message base here
  LOOKUP_TOSSER_AREA,   // BadArea, DupeArea, BAD or DEFAULT: the tosser's own
  LOOKUP_UNKNOWN_TYPE,  // a type of base this program cannot write
  LOOKUP_DAMAGED_LINE,  // the line that carries the tag is damaged
  LOOKUP_LIST_ERROR,    // a list or an included file cannot be read whole
};

// What kind of mail a listed area carries.
enum LISTEDKIND : int {
  LISTED_ECHO = 0,
  LISTED_NETMAIL,
  LISTED_LOCAL,
};

// One area line of a list.
struct LISTEDAREA {
  std::string tag;
  // The area name as a posting takes it ("$path", "!path" or a *.MSG
  // path); empty unless status is LOOKUP_FOUND.
  std::string name;
  LISTEDKIND kind = LISTED_ECHO;
  int status = LOOKUP_FOUND;
  // For a refusal, why, in words without the file and line.
  std::string fault;
  std::string file;  // the list file (or included file) and line it is on
  size_t line = 0;
};

// One list as read, its includes at their places.
struct AREALIST {
  std::vector<LISTEDAREA> areas;
  // The files read: the list first, then each include as it was reached.
  std::vector<std::string> files;
  // "file:line: fault" of each damaged line whose tag could not be read.
  std::vector<std::string> warnings;
};

// Reads the list at path with its includes, adding to list. False with
// error set ("file: reason" or "file:line: fault") when it cannot be read
// whole; what was read up to there stays in list.
bool ReadAreaList(const std::string &path, AREALIST &list, std::string &error);

// The outcome of a lookup.
struct ECHOTAGLOOKUP {
  int status = LOOKUP_NOT_FOUND;
  // The line that carries the tag (when status is neither LOOKUP_NOT_FOUND
  // nor LOOKUP_LIST_ERROR); area.name is the area to post into when found.
  LISTEDAREA area;
  // Why the lookup is refused, naming the file and line or the lists
  // searched; empty when found.
  std::string reason;
  // The files read, in order, includes with them, for the error text.
  std::vector<std::string> searched;
  // The warnings of every file read.
  std::vector<std::string> warnings;
};

// Looks tag up, without regard to case, in each list of lists in turn,
// stopping at the first line that carries it.
ECHOTAGLOOKUP LookUpEchoTag(std::string_view tag, const std::vector<std::string> &lists);

#endif  // VANTO_AREALISTS_H
