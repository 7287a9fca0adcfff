// The names list read whole before the area is touched, so that entries the
// area cannot carry are refused before anything is written.
#ifndef VANTO_NAMESLIST_H
#define VANTO_NAMESLIST_H

#include <cstddef>
#include <string>
#include <vector>

#include "front/postconfig.h"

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
