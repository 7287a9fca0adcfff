// Dates: packing broken-down time into DOSSTAMP and back, the FTS-0001 date
// text, and the date-text parser with its forms, century rule and fallbacks,
// all on a scripted clock so no result depends on today's date.
#include "msgbase/dates.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "msgbase/os/osclock.h"
#include "tests/support/fake_clock.h"

namespace {

// Calendar values as people write them, with the full year and months from 1. Packed and Tm each
// convert them to their own base.
struct Fields {
  int year, month, day, hours, minutes, seconds;
};

// The stamp of a date, packed here bit by bit rather than through TmToStamp.
DOSSTAMP Packed(const Fields &f) {
  // The date holds the day in bits 0-4, the month in bits 5-8 and the years since 1980 above them.
  // 5 March 1998 is 5 + 3 * 32 + 18 * 512 = 9317, or 0x2465.
  DOSSTAMP s;
  s.date = static_cast<uint16_t>(f.day | (f.month << 5) | ((f.year - 1980) << 9));
  // Seconds are stored in units of two, so an odd second is rounded down: 01:02:03 comes back as
  // 01:02:02.
  s.time = static_cast<uint16_t>((f.seconds / 2) | (f.minutes << 5) | (f.hours << 11));
  return s;
}

struct tm Tm(const Fields &f) {
  struct tm t = {};
  t.tm_year = f.year - 1900;
  t.tm_mon = f.month - 1;
  t.tm_mday = f.day;
  t.tm_hour = f.hours;
  t.tm_min = f.minutes;
  t.tm_sec = f.seconds;
  return t;
}

// Day 1, month 1 and year field 0 (1 + 1 * 32 = 0x21) at midnight: 1 January 1980, which the
// parser tests expect for text that gives no usable date.
const DOSSTAMP kFallback = {0x0021, 0x0000};

TEST(TmToStamp, PacksEveryField) {
  struct Case {
    Fields time;
    // The year has seven bits, so 1979 gives -1, kept as 127, the same as 2107. In the first case
    // the clock is 29 + 59 * 32 + 23 * 2048 = 0xBF7D.
    uint16_t date, clock;
  } cases[] = {
      {{1999, 12, 31, 23, 59, 59}, 0x279F, 0xBF7D},
      {{1980, 1, 1, 0, 0, 0}, 0x0021, 0x0000},
      {{1979, 1, 1, 0, 0, 0}, 0xFE21, 0x0000},  // wraps to 2107
      {{2107, 1, 1, 0, 0, 0}, 0xFE21, 0x0000},
      {{2108, 1, 1, 0, 0, 0}, 0x0021, 0x0000},   // wraps to 1980
      {{1980, 1, 1, 0, 0, 60}, 0x0021, 0x001E},  // leap second: 30 units
  };
  for (const Case &c : cases) {
    struct tm t = Tm(c.time);
    // Filled with a pattern no case expects, so a field left unwritten fails the comparison.
    DOSSTAMP s = {0xAAAA, 0xAAAA};
    EXPECT_EQ(TmToStamp(&t, &s), &s);
    EXPECT_EQ(s.date, c.date) << c.time.year;
    EXPECT_EQ(s.time, c.clock) << c.time.year;
  }
}

TEST(CurrentStamp, ReadsTheClockAsLocalTime) {
  FakeClock clock(LocalTime(1999, 3, 15, 12, 34, 56));
  DOSSTAMP s;
  CurrentStamp(&s);
  EXPECT_EQ(s.date, 0x266F);
  EXPECT_EQ(s.time, (12 << 11) | (34 << 5) | 28);
  // A single read keeps date and time from the same instant; two reads could fall on either side
  // of midnight.
  EXPECT_EQ(clock.reads(), 1);
}

TEST(FakeClock, PlaysItsScriptAndRestoresTheSystemClock) {
  {
    FakeClock clock({100, 200});
    EXPECT_EQ(MbClockNow(), 100);
    EXPECT_EQ(MbClockNow(), 200);
    // Once the script has run out, its last value repeats.
    EXPECT_EQ(MbClockNow(), 200);
  }
  EXPECT_TRUE(OsClockIsSystem());
}

TEST(StampToTm, UnpacksAndFillsTheCalendarFields) {
  DOSSTAMP s = Packed({1999, 3, 15, 12, 34, 56});
  struct tm t;
  EXPECT_EQ(StampToTm(&s, &t), &t);
  EXPECT_EQ(t.tm_year, 99);
  EXPECT_EQ(t.tm_mon, 2);
  EXPECT_EQ(t.tm_mday, 15);
  EXPECT_EQ(t.tm_hour, 12);
  EXPECT_EQ(t.tm_min, 34);
  EXPECT_EQ(t.tm_sec, 56);
  EXPECT_EQ(t.tm_wday, 1);  // a Monday
  // Days since 1 January, counted from 0: 31 + 28 + 14 = 73.
  EXPECT_EQ(t.tm_yday, 73);

  // Back through the system's own conversion to the same stamp.
  t.tm_isdst = -1;
  time_t back = mktime(&t);
  struct tm local;
  ASSERT_NE(localtime_r(&back, &local), nullptr);
  DOSSTAMP again;
  TmToStamp(&local, &again);
  EXPECT_EQ(again.date, s.date);
  EXPECT_EQ(again.time, s.time);

  // Impossible fields are unpacked as they stand, not clamped: month 0 becomes -1 and the all-ones
  // time gives hour 31. Code that uses the result as an index has to check it first.
  DOSSTAMP damaged = {0x0000, 0xFFFF};  // day 0, month 0
  StampToTm(&damaged, &t);
  EXPECT_EQ(t.tm_mon, -1);
  EXPECT_EQ(t.tm_wday, 0);
  EXPECT_EQ(t.tm_hour, 31);
}

TEST(StampToDateText, FormatsNineteenCharacters) {
  struct Case {
    DOSSTAMP stamp;
    // The two texts differ only for a stamp whose year field is 0, where the plain form is empty
    // and the message form still prints the date. A month outside 1 to 12 prints as Jan and day 0
    // as 01.
    const char *plain;
    const char *msg;
  } cases[] = {
      {Packed({1998, 3, 5, 14, 7, 32}), "05 Mar 98  14:07:32", "05 Mar 98  14:07:32"},
      {Packed({2003, 12, 31, 23, 59, 58}), "31 Dec 03  23:59:58", "31 Dec 03  23:59:58"},
      {kFallback, "", "01 Jan 80  00:00:00"},                            // year field 0
      {{0x0200, 0x0000}, "01 Jan 81  00:00:00", "01 Jan 81  00:00:00"},  // day 0, month 0
      {{0x03A5, 0x0000}, "05 Jan 81  00:00:00", "05 Jan 81  00:00:00"},  // month 13
      {{0xFFFF, 0xFFFF}, "31 Jan 07  31:63:62", "31 Jan 07  31:63:62"},
  };
  for (const Case &c : cases) {
    // Four bytes more than the formatters may use, filled with '#', so a write just past
    // XMSG_DATE_SIZE shows up in the checks below.
    char text[XMSG_DATE_SIZE + 4];
    std::memset(text, '#', sizeof text);
    EXPECT_STREQ(StampToDateText(&c.stamp, text), c.plain);
    EXPECT_EQ(text[XMSG_DATE_SIZE], '#');
    EXPECT_STREQ(StampToMsgDateText(&c.stamp, text), c.msg);
    EXPECT_EQ(text[XMSG_DATE_SIZE], '#');
  }
}

DOSSTAMP Parse(const std::string &text) {
  // An exact-size copy without a NUL: the field's end is the text's end.
  std::vector<char> field(text.begin(), text.end());
  DOSSTAMP s = {0xAAAA, 0xAAAA};
  // The buffer has to be writable, because the parser fills in an empty field.
  DateTextToStamp(field.data(), field.size(), &s);
  return s;
}

void ExpectStamp(const DOSSTAMP &got, const DOSSTAMP &want, const std::string &text) {
  EXPECT_EQ(got.date, want.date) << '"' << text << '"';
  EXPECT_EQ(got.time, want.time) << '"' << text << '"';
}

TEST(DateTextToStamp, ReadsTheFourForms) {
  // The clock year decides the century of two-digit years, so it is fixed here: from 2025, 98
  // means 1998 and 10 means 2010.
  FakeClock clock(LocalTime(2025, 6, 15, 12, 0, 0));
  struct Case {
    const char *text;
    Fields want;
  } cases[] = {
      {"05 Mar 98  14:07:32", {1998, 3, 5, 14, 7, 32}},
      {"5 mar 98 14:07", {1998, 3, 5, 14, 7, 0}},
      {"Thu 05 MAR 98 14:07", {1998, 3, 5, 14, 7, 0}},
      {"03/05/98 14:07:32", {1998, 3, 5, 14, 7, 32}},
      {"05 Xyz 98 14:07:32", {1998, 1, 5, 14, 7, 32}},  // no such month: January
      {"05 Dec 2010 01:02:03", {2010, 12, 5, 1, 2, 2}},
      {"05 Mar 10 14:07:32 trailing", {2010, 3, 5, 14, 7, 32}},
  };
  for (const Case &c : cases) ExpectStamp(Parse(c.text), Packed(c.want), c.text);
}

TEST(DateTextToStamp, TwoDigitYearsFollowTheClock) {
  struct Case {
    int clockYear;
    const char *text;
    // With the clock in 1999, 48 is read as 2048, 49 years ahead, and 49 as 1949, 50 years back.
    // That is before 1980, so the fallback is expected. A four-digit year is taken as written.
    int year;  // 0: outside what a stamp holds, the fallback
  } cases[] = {
      {1999, "01 Jan 98 10:00:00", 1998},   {1999, "01 Jan 30 10:00:00", 2030},
      {1999, "01 Jan 48 10:00:00", 2048},   {1999, "01 Jan 49 10:00:00", 0},  // 1949
      {2090, "01 Jan 98 10:00:00", 2098},   {2090, "01 Jan 45 10:00:00", 2045},
      {2090, "01 Jan 1998 10:00:00", 1998},
  };
  for (const Case &c : cases) {
    FakeClock clock(LocalTime(c.clockYear, 6, 1, 12, 0, 0));
    DOSSTAMP want = c.year == 0 ? kFallback : Packed({c.year, 1, 1, 10, 0, 0});
    ExpectStamp(Parse(c.text), want, std::to_string(c.clockYear) + ": " + c.text);
  }
}

TEST(DateTextToStamp, UnreadableTextFallsBackTo1980) {
  FakeClock clock(LocalTime(2025, 6, 15, 12, 0, 0));
  for (const char *text :
       {"garbage", "05 Mar", "05 Mar 98 14", "32 Jan 98 00:00:00", "00 Jan 98 00:00:00",
        "05 Mar 98 24:00:00", "05 Mar 98 10:60:00", "13/01/98 00:00:00",
        "99999999999999999999 Jan 98 10:00:00", "05 Jan 98 10:00:-99999999999999999999",
        "-5 Jan 98 10:00:00", "05 Mar 1979 10:00:00", "05 Mar 2108 10:00:00", "   ", "\x01\xff"}) {
    // A month number out of range, as in 13/01/98, makes the whole text unreadable, unlike an
    // unknown month name, which counts as January.
    ExpectStamp(Parse(text), kFallback, text);
  }
}

TEST(DateTextToStamp, StopsAtTheFieldEndOrItsNul) {
  FakeClock clock(LocalTime(2025, 6, 15, 12, 0, 0));
  char field[20];
  // The 20 bytes are 15 of date text, the NUL, ":45" and the literal's own NUL. Had the parser
  // read on past the first NUL, the stamp would hold seconds.
  std::memcpy(field, "05 Mar 98 14:07\0:45", 20);
  DOSSTAMP s;
  DateTextToStamp(field, sizeof field, &s);
  ExpectStamp(s, Packed({1998, 3, 5, 14, 7, 0}), "NUL before the seconds");
  // The same field seen through a size that ends it before the minutes.
  DateTextToStamp(field, 13, &s);
  ExpectStamp(s, kFallback, "cut at 13 bytes");
}

TEST(DateTextToStamp, EmptyTextGetsTheCurrentTimeAndTheStampTheFallback) {
  FakeClock clock(LocalTime(2024, 2, 29, 13, 5, 9));
  char field[XMSG_DATE_SIZE] = {};
  DOSSTAMP s;
  DateTextToStamp(field, sizeof field, &s);
  // The odd second 09 survives, so this text cannot have been made from a stamp, which would give
  // 08. It also has one space before the time, where StampToDateText writes two.
  EXPECT_STREQ(field, "29 Feb 24 13:05:09");
  ExpectStamp(s, kFallback, "empty");

  char small[8] = {};
  DateTextToStamp(small, sizeof small, &s);
  // The text is cut to the field's size with room kept for the NUL: 7 characters and the
  // terminator fill the 8 bytes.
  EXPECT_EQ(std::string(small, sizeof small), std::string("29 Feb \0", 8));
}

}  // namespace
