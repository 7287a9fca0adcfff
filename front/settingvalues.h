// The values a setting takes, read the same way whether a switch or a line
// of the configuration file (or of a text file's head) gives them: the
// attribute letters, addresses, the split size, the wait and the area path.
#ifndef VANTO_SETTINGVALUES_H
#define VANTO_SETTINGVALUES_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "front/postconfig.h"

// Applies the attribute letters to attr.
void ApplyAttrLetters(POSTCONFIG &pc, std::string_view letters);

// The characters of letters that are no attribute letter, in their order.
std::string UnknownAttrLetters(std::string_view letters);

// Reads "zone:net/node.point@domain"; a missing zone or net comes from
// primary_addr. out may be pc.primary_addr itself.
void ParseAddress(const POSTCONFIG &pc, std::string_view text, DOMAINADDR &out);

// True when text is an address in full: [zone:][net/]node[.point][@domain],
// each number written in digits and at most 65535. ParseAddress reads any
// text; this tells the text that names an address from one that does not.
bool AddressTextValid(std::string_view text);

// An origin address must also name a system: not net 0 and node 0.
bool OriginAddressValid(std::string_view text, const DOMAINADDR &parsed);

// Keeps the note of an address text that does not parse, quoted, with the
// place it came from; clears the note when valid.
void NoteAddress(char (&note)[ADDRESS_NOTE_SIZE], std::string_view text, const std::string &place,
                 bool valid);

// The split size of a -S or SPLIT: value: below 0 or above 16 gives 12.
int SplitValue(std::string_view text);

// Adds the echo tags of a -A or ECHOTAG: value to tags: tags separated by
// commas, blanks around each dropped, empty ones skipped.
void AddEchoTags(std::vector<std::string> &tags, std::string_view text);

// The seconds of a -B or WAIT: value: below 0 gives 0, above a day a day.
int WaitValue(std::string_view text);

// Sets area_path from a value (trailing backslashes removed) that may hold at
// most limit characters; a longer one marks the area path too long.
void StoreAreaPath(POSTCONFIG &pc, std::string_view value, size_t limit);

#endif  // VANTO_SETTINGVALUES_H
