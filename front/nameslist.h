// The names list: its opening, the rules of its lines, and the list read
// whole before the area is touched, so that entries the area cannot carry
// are refused before anything is written.
#ifndef VANTO_NAMESLIST_H
#define VANTO_NAMESLIST_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "front/postconfig.h"

// What opening the names list gives; PostNamesList hands a failure on to the
// driver, which prints the matching message and ends with exit code 6.
enum : int {
  LIST_OPENED = 0,
  LIST_NOT_FOUND = 6,      // "List file not found!"
  LIST_PATH_TOO_LONG = 7,  // "List file path too long!"
};

// Prints "Reading <list_path>" and opens the names list; null with result
// set when it cannot be opened or its path was too long to hold.
FILE *OpenNamesList(POSTCONFIG &pc, int &result);

// True for a names-list comment: its first non-blank character is ";" or
// "%", as in the configuration file.
bool IsNamesListComment(const char *line);

// Applies one names-list line: a comma makes the entry MATRIX netmail to the
// address after it, no comma restores base_kind. True when the line names a
// recipient (to_name then holds it); false for an empty name or a comment,
// which change nothing.
bool ApplyNamesListLine(POSTCONFIG &pc, const char *line, int base_kind);

// The list's pieces as read, with the line each came from.
struct NAMESLIST {
  std::vector<std::string> lines;
  std::vector<size_t> line_numbers;
};

// Reads list_path whole, printing nothing. LIST_OPENED, LIST_NOT_FOUND
// (errno tells why) or LIST_PATH_TOO_LONG.
int ReadNamesList(const POSTCONFIG &pc, NAMESLIST &list);

// Checks every entry against the posting: an address must parse (else the
// exit code EXIT_BADDEST), and an addressed entry, which is netmail, may not
// go into an echomail or conference posting (else EXIT_NOLIST). Prints the
// list's "Reading" line and the error before giving such a code; 0 when the
// list is sound. netmail_entries tells whether any entry has an address.
int CheckNamesList(const POSTCONFIG &pc, const NAMESLIST &list, bool &netmail_entries);

#endif  // VANTO_NAMESLIST_H
