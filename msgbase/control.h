// Control information: the buffer of kludge items (each item the byte 0x01
// and its text, the whole NUL-terminated) that travels between caller and
// driver, its conversion to and from the kludge lines of a message body, and
// the lookups the drivers make in it.
#ifndef FERROL_CONTROL_H
#define FERROL_CONTROL_H

#include <cstddef>
#include <cstdint>

#include "msgbase/msgbase.h"

// Texts and buffers these routines return are allocated with malloc; the
// caller releases them with MbFreeText (null is fine).
void MbFreeText(void *text);

// Number of 0x01 bytes in the NUL-terminated buffer; 0 for null. A count
// beyond 0xFFFF stays at 0xFFFF.
uint16_t CountKludges(const char *buffer);

// The items of the buffer as body lines, each ending in CR: an item keeps its
// 0x01 unless its text begins with "AREA:". A buffer that does not begin with
// 0x01 (or null) gives an empty text; a lone 0x01 before the NUL gives no
// line. Newly allocated; null when the allocation fails (ferrolerr is left
// alone).
char *ControlToKludgeLines(const char *buffer);

// Replaces every byte with a code from 1 to 31 by a blank, up to the first
// NUL and never beyond size bytes (a name or subject field).
void BlankControlChars(char *field, size_t size);

// Collects the kludge lines at the start of a message body of length bytes
// (it need not end with a NUL; nothing past length is read). After any
// leading CR, LF and 0x8D bytes, each consecutive line beginning with 0x01 or
// with "AREA:" becomes an item; a line ends at CR, LF, 0x8D or NUL, and one
// line end (CR LF counting as one) separates it from the next line. The run
// stops at the first other line, an empty line included.
// Gives a newly allocated control buffer ("" when there are no kludge lines)
// and sets *textOffset to where the text proper begins: behind the line end
// of the last kludge line, at the NUL that ended it, or 0 when there were
// none. Null with ferrolerr MBERR_NOMEM when the allocation fails.
char *CollectBodyKludges(const char *body, size_t length, size_t *textOffset);

// A newly allocated copy of the text (without its 0x01) of the first item in
// control whose text begins with name. Null with ferrolerr MBERR_NOTFOUND
// when there is none, MBERR_NOMEM when the allocation fails.
char *GetControlItem(const char *control, const char *name);

// Deletes, in place, every item whose text begins with name; the buffer
// stays NUL-terminated. Gives the number of items deleted.
size_t RemoveControlItems(char *control, const char *name);

// Reads an address "zone:net/node.point" at text; zone and point may be
// left out ("net/node", "zone:net/node"), and the parts left out keep the
// values *addr had. Leading blanks are skipped. Gives the position behind
// the address, or null (with *addr untouched) when none can be read or a
// number exceeds 65535.
const char *ParseFidoAddr(const char *text, FIDOADDR *addr);

// Sets the zones and points of header's addresses from the first INTL
// (destination address, then origin address; their zones only), FMPT (origin
// point) and TOPT (destination point) items of control. An item that cannot
// be read changes nothing. Null control is fine.
void ApplyAddressKludges(const char *control, XMSG *header);

#endif  // FERROL_CONTROL_H
