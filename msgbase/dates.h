// Dates and time stamps: the reading of the clock, the DOS-packed DOSSTAMP
// and its conversions from and to broken-down local time, FTS-0001 date text
// ("%02d %s %02d  %02d:%02d:%02d", 19 characters) and free-form date texts.
#ifndef FERROL_DATES_H
#define FERROL_DATES_H

#include <cstddef>
#include <ctime>

#include "msgbase/msgbase.h"

// The month abbreviations, "Jan" to "Dec"; entry m - 1 names month m.
extern const char months_ab[12][4];

// The current calendar seconds, read from the platform's clock
// (osclock.now, msgbase/os/osclock.h), which tests script.
time_t MbClockNow();

// Packs a broken-down local time into stamp and gives stamp. Each field
// keeps its low bits only: years wrap modulo 128 from 1980, and a leap
// second (60) is stored as 30 two-second units. Never fails.
DOSSTAMP *TmToStamp(const struct tm *time, DOSSTAMP *stamp);

// The current local time as a stamp; gives stamp. When the clock cannot be
// converted to local time, 1 January 1980 00:00:00.
DOSSTAMP *CurrentStamp(DOSSTAMP *stamp);

// Unpacks stamp into a broken-down time and gives time: tm_mon is the month
// field minus 1, tm_year the year field plus 80, tm_sec twice the two-second
// count; tm_wday and tm_yday are filled when the date is a real one, else 0.
// tm_isdst is the local daylight-saving flag, read once per process at the
// first call.
struct tm *StampToTm(const DOSSTAMP *stamp, struct tm *time);

// The FTS-0001 date text of stamp, 19 characters and a NUL, into text (at
// least XMSG_DATE_SIZE bytes); gives text. The day 1 stands for a day field
// of 0 and "Jan" for a month field of 0 or 13 to 15, so the text is always
// well formed (the *.MSG header's rule).
char *StampToMsgDateText(const DOSSTAMP *stamp, char *text);

// As StampToMsgDateText, but an empty text when the stamp's year field is 0.
char *StampToDateText(const DOSSTAMP *stamp, char *text);

// Reads the date text in the field text of size bytes (up to its first NUL
// or the end of the field, whichever comes first) into stamp; gives stamp.
// Tries in turn "%d %s %d %d:%d:%d", "%d %s %d %d:%d", "%*s %d %s %d %d:%d"
// and "%d/%d/%d %d:%d:%d" (month/day/year). The month name is looked up in
// months_ab without regard to case, January when none matches. A year below
// 100 is moved by centuries until it lies within 50 years of the current
// year. A text that fits no form, or whose day, month, hour, minute, second
// or year lies outside what a stamp holds, gives 1 January 1980 00:00:00.
// An empty text gives that stamp too, and the field receives the current
// local time as "%d %b %y %H:%M:%S" (cut, NUL-terminated, to the field).
DOSSTAMP *DateTextToStamp(char *text, size_t size, DOSSTAMP *stamp);

#endif  // FERROL_DATES_H
