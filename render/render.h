// How a message is shown to a person, by `ferrol show` and by vantop's dry
// run alike: dates, addresses and attribute names, bytes made safe for a
// terminal or for JSON, and a message text split into its lines and its
// trailer (tear line, origin line, SEEN-BY and PATH lines).
#ifndef VANTO_RENDER_H
#define VANTO_RENDER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/digits.h"  // PutDecimal, for the listing's figures
#include "msgbase/msgbase.h"

// "YYYY-MM-DD HH:MM:SS" from the stamp's fields as stored (a month or day
// field of 0, or a month above 12, is shown as it is); "" for a stamp of
// all zeros.
std::string FormatStamp(const DOSSTAMP &stamp);

// Room PutStamp needs.
constexpr size_t STAMP_TEXT_SIZE = 20;

// FormatStamp's text written at p (no NUL); gives the end, which is p for a
// stamp of all zeros.
char *PutStamp(char *p, const DOSSTAMP &stamp);

// "zone:net/node.point".
std::string FormatAddr(const FIDOADDR &addr);

// The names of the set attribute bits, blank-separated, in bit order
// (PRIVATE CRASH READ SENT FILE FWD ORPHAN KILL LOCAL HOLD DIRECT FRQ RRQ CPT
// ARQ URQ); set bits above 0xFFFF follow as one hex number. "" when none.
std::string AttributeNames(uint32_t attributes);

// The text of a fixed-size field: up to its first NUL, never past size.
std::string_view FieldText(const char *field, size_t size);

// Bytes for a terminal: control bytes (below 0x20, and 0x7F) in caret form
// (0x01 is "^A", 0x7F "^?"), everything else as it is.
std::string Printable(std::string_view bytes);

// Printable's text appended to out.
void AppendPrintable(std::string *out, std::string_view bytes);

// Printable's text written at p, which has room for twice the bytes; gives
// the end.
char *PutPrintable(char *p, std::string_view bytes);

// Appends bytes as a JSON string, quotes included. '"' and '\' are escaped,
// and every byte below 0x20, 0x7F and every byte from 0x80 up is written as
// \u00XX, the Latin-1 character of that byte value; the result is ASCII.
void AppendJsonString(std::string *out, std::string_view bytes);

// A message text taken apart. Lines end at CR (a LF right behind a CR
// belongs to that line end); the text ends at its first NUL.
struct TEXTPARTS {
  std::vector<std::string> lines;  // the text before the trailer
  bool hasTear = false;
  std::string tear;  // "---" or "--- ..."
  bool hasOrigin = false;
  std::string origin;               // " * Origin: ..."
  std::vector<std::string> seenBy;  // "SEEN-BY: ..." lines
  std::vector<std::string> path;    // "\x01PATH: ..." lines, 0x01 included
  bool HasTrailer() const { return hasTear || hasOrigin || !seenBy.empty() || !path.empty(); }
};

// Splits text into its lines and the trailer at its end: empty lines at the
// very end are dropped, then SEEN-BY and PATH lines, the origin line before
// them and the tear line before that are taken from the end, each where it
// is present.
TEXTPARTS SplitText(std::string_view text);

// The control information's items (the text of each 0x01-introduced item,
// without the 0x01). Text before the first 0x01 is an item of its own.
std::vector<std::string> ControlItems(std::string_view control);

// A message in the text form of `ferrol show`, below its first line: the
// header fields one per line, the control information one item per line,
// the text and the trailer apart. vantop's dry run shows the messages it
// would write in the same form.
std::string RenderMessage(const XMSG &header, uint32_t textLength, std::string_view control,
                          std::string_view text);

#endif  // VANTO_RENDER_H
