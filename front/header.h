// What the front end stores with every message part: the XMSG header, the
// control information (MSGID, PID, CHRS, SPLIT) and the trailer (tear line,
// origin line, SEEN-BY), with the MSGID serials and dates that go with them.
#ifndef VANTO_HEADER_H
#define VANTO_HEADER_H

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "front/postconfig.h"
#include "msgbase/msgbase.h"

constexpr size_t CONTROL_MAX = 255;  // characters, plus the NUL
constexpr size_t TRAILER_MAX = 255;  // characters, plus the NUL
constexpr size_t ORIGIN_LINE_MAX = 127;

// The text of an address, "%u:%u/%u" with ".%u" for a point and "@%s" for a
// domain, in one shared buffer that the next call overwrites.
const char *FormatAddress(const DOMAINADDR &a);

void FillHeader(const POSTCONFIG &pc, XMSG *header, int part, int parts);

// Writes the control information into buffer (CONTROL_MAX + 1 bytes) and its
// length with the NUL into length; raises and advances pc.msgid_serial.
// False, with nothing written, when no serial can be taken (TakeSerial).
bool BuildControlInfo(POSTCONFIG &pc, char *buffer, uint32_t *length, int part, int parts);

// Writes the trailer (possibly empty) into buffer (TRAILER_MAX + 1 bytes).
void BuildTrailer(const POSTCONFIG &pc, char *buffer);

// The level of a character set in the CHRS kludge: 4 for UTF-8, 1 for
// ASCII and the 7-bit national sets, 2 for every 8-bit set.
int CharsetLevel(const char *charset);

// The TZUTC kludge's value for a local time: the offset from UTC as hhmm,
// with a minus west of UTC and no sign east of it ("0100", "-0500").
void TzutcText(const struct tm &local, char *text, size_t size);

// Starts one posting's serial, posting time and split id.
void StartPosting(POSTCONFIG &pc);

#endif  // VANTO_HEADER_H
