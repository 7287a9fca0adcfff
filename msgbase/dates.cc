// Dates and time stamps: the clock's reading, DOSSTAMP packing and
// unpacking, the FTS-0001 date text and the parser of date texts found in
// message headers.
// Date texts are outside input: they are scanned by hand within their field.
#include "msgbase/dates.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "msgbase/os/osclock.h"

const char months_ab[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

time_t MbClockNow() { return osclock.now(); }

namespace {

// Stamp fields: date word day 0-4, month 5-8, years since 1980 9-15; time
// word two-second units 0-4, minutes 5-10, hours 11-15.
unsigned StampDay(const DOSSTAMP &s) { return s.date & 0x1Fu; }
unsigned StampMonth(const DOSSTAMP &s) { return (s.date >> 5) & 0x0Fu; }
unsigned StampYear(const DOSSTAMP &s) { return (s.date >> 9) & 0x7Fu; }
unsigned StampSeconds2(const DOSSTAMP &s) { return s.time & 0x1Fu; }
unsigned StampMinutes(const DOSSTAMP &s) { return (s.time >> 5) & 0x3Fu; }
unsigned StampHours(const DOSSTAMP &s) { return (s.time >> 11) & 0x1Fu; }

// 1 January 1980 00:00:00, what a stamp falls back to.
void SetFallback(DOSSTAMP *stamp) {
  stamp->date = 1 | (1 << 5);
  stamp->time = 0;
}

bool LocalTimeNow(struct tm *out) {
  const time_t now = MbClockNow();
  return localtime_r(&now, out) != nullptr;
}

// The local daylight-saving flag, read once; -1 (unknown) when the clock
// cannot be converted.
int LocalDstFlag() {
  static const int flag = [] {
    struct tm now;
    return LocalTimeNow(&now) ? now.tm_isdst : -1;
  }();
  return flag;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, unsigned month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1 January 1970 to the given date (proleptic Gregorian).
long DaysFromCivil(int year, unsigned month, unsigned day) {
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<long>(era) * 146097 + static_cast<long>(doe) - 719468;
}

// Two decimal digits of v (below 100).
char *PutTwoDigits(char *p, unsigned v) {
  *p++ = static_cast<char>('0' + v / 10 % 10);
  *p++ = static_cast<char>('0' + v % 10);
  return p;
}

// A reader over [p, end) with the matching rules of the scanf directives the
// date forms use; a NUL ends the text as the field's end does.
class DateScanner {
 public:
  DateScanner(const char *begin, const char *end) : p_(begin), end_(end) {}

  // %d: blanks, an optional sign, at least one digit. Values beyond the int
  // range are held at its ends.
  bool Int(int *value) {
    SkipSpace();
    bool negative = false;
    if (Peek() == '+' || Peek() == '-') {
      negative = Peek() == '-';
      ++p_;
    }
    if (!IsDigit(Peek())) return false;
    long long v = 0;
    for (; IsDigit(Peek()); ++p_) {
      if (v <= INT_MAX) v = v * 10 + (*p_ - '0');
    }
    if (v > INT_MAX) v = INT_MAX;
    *value = static_cast<int>(negative ? -v : v);
    return true;
  }

  // %s: blanks, then a run of at least one non-blank byte.
  bool Word(const char **word, size_t *length) {
    SkipSpace();
    const char *start = p_;
    while (p_ < end_ && *p_ != '\0' && !IsSpace(*p_)) ++p_;
    *word = start;
    *length = static_cast<size_t>(p_ - start);
    return *length > 0;
  }

  // An ordinary character of the format: must come next, blanks not skipped.
  bool Literal(char c) {
    if (Peek() != c) return false;
    ++p_;
    return true;
  }

 private:
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
  char Peek() const { return p_ < end_ ? *p_ : '\0'; }
  void SkipSpace() {
    while (p_ < end_ && IsSpace(*p_)) ++p_;
  }

  const char *p_;
  const char *end_;
};

struct DateFields {
  int day = 0;
  int month = 0;  // 1-12
  int year = 0;
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
};

// Month number of a name, compared with "Jan".."Dec" without regard to
// case; 1 (January) when none matches.
int MonthFromName(const char *word, size_t length) {
  if (length != 3) return 1;
  for (int m = 0; m < 12; ++m) {
    bool same = true;
    for (size_t i = 0; i < 3 && same; ++i) {
      const char a = word[i] >= 'A' && word[i] <= 'Z' ? static_cast<char>(word[i] + 32) : word[i];
      const char b = months_ab[m][i] >= 'A' && months_ab[m][i] <= 'Z'
                         ? static_cast<char>(months_ab[m][i] + 32)
                         : months_ab[m][i];
      same = a == b;
    }
    if (same) return m + 1;
  }
  return 1;
}

bool ScanDate(const char *begin, const char *end, DateFields *f) {
  const char *word = nullptr;
  size_t length = 0;
  {  // "%d %s %d %d:%d:%d"
    DateScanner s(begin, end);
    if (s.Int(&f->day) && s.Word(&word, &length) && s.Int(&f->year) && s.Int(&f->hours) &&
        s.Literal(':') && s.Int(&f->minutes) && s.Literal(':') && s.Int(&f->seconds)) {
      f->month = MonthFromName(word, length);
      return true;
    }
  }
  f->seconds = 0;
  {  // "%d %s %d %d:%d"
    DateScanner s(begin, end);
    if (s.Int(&f->day) && s.Word(&word, &length) && s.Int(&f->year) && s.Int(&f->hours) &&
        s.Literal(':') && s.Int(&f->minutes)) {
      f->month = MonthFromName(word, length);
      return true;
    }
  }
  {  // "%*s %d %s %d %d:%d"
    DateScanner s(begin, end);
    const char *skipped = nullptr;
    size_t skippedLength = 0;
    if (s.Word(&skipped, &skippedLength) && s.Int(&f->day) && s.Word(&word, &length) &&
        s.Int(&f->year) && s.Int(&f->hours) && s.Literal(':') && s.Int(&f->minutes)) {
      f->month = MonthFromName(word, length);
      return true;
    }
  }
  {  // "%d/%d/%d %d:%d:%d", month first
    DateScanner s(begin, end);
    if (s.Int(&f->month) && s.Literal('/') && s.Int(&f->day) && s.Literal('/') && s.Int(&f->year) &&
        s.Int(&f->hours) && s.Literal(':') && s.Int(&f->minutes) && s.Literal(':') &&
        s.Int(&f->seconds)) {
      return true;
    }
  }
  return false;
}

// A two-digit year moved by whole centuries into [current - 50, current + 50].
long long ExpandYear(int year) {
  if (year < 0 || year >= 100) return year;
  struct tm now;
  // A clock that cannot be read as local time leaves the turn of the century.
  const long long current = LocalTimeNow(&now) ? now.tm_year + 1900LL : 2000;
  long long full = 1900LL + year;
  if (full < current - 50) {
    full += (current - 50 - full + 99) / 100 * 100;
  } else if (full > current + 50) {
    full -= (full - current - 50 + 99) / 100 * 100;
  }
  return full;
}

// The current local time as "%d %b %y %H:%M:%S" in the C locale, into a
// field of size bytes.
void FillCurrentDateText(char *text, size_t size) {
  if (size == 0) return;
  struct tm now;
  if (!LocalTimeNow(&now)) {
    now = {};
    now.tm_mday = 1;
    now.tm_year = 80;
  }
  char line[XMSG_DATE_SIZE];
  char *p = PutTwoDigits(line, static_cast<unsigned>(now.tm_mday));
  *p++ = ' ';
  std::memcpy(p, months_ab[now.tm_mon], 3);
  p += 3;
  *p++ = ' ';
  p = PutTwoDigits(p, static_cast<unsigned>((now.tm_year % 100 + 100) % 100));
  *p++ = ' ';
  p = PutTwoDigits(p, static_cast<unsigned>(now.tm_hour));
  *p++ = ':';
  p = PutTwoDigits(p, static_cast<unsigned>(now.tm_min));
  *p++ = ':';
  p = PutTwoDigits(p, static_cast<unsigned>(now.tm_sec));
  const size_t length = static_cast<size_t>(p - line);
  const size_t kept = length < size - 1 ? length : size - 1;
  std::memcpy(text, line, kept);
  text[kept] = '\0';
}

}  // namespace

DOSSTAMP *TmToStamp(const struct tm *time, DOSSTAMP *stamp) {
  // Unsigned arithmetic: a field out of its range wraps instead of overflowing.
  const unsigned day = static_cast<unsigned>(time->tm_mday) & 0x1Fu;
  const unsigned month = (static_cast<unsigned>(time->tm_mon) + 1u) & 0x0Fu;
  const unsigned year = (static_cast<unsigned>(time->tm_year) - 80u) & 0x7Fu;
  const unsigned hours = static_cast<unsigned>(time->tm_hour) & 0x1Fu;
  const unsigned minutes = static_cast<unsigned>(time->tm_min) & 0x3Fu;
  const unsigned seconds2 = (static_cast<unsigned>(time->tm_sec) >> 1) & 0x1Fu;
  stamp->date = static_cast<uint16_t>(day | (month << 5) | (year << 9));
  stamp->time = static_cast<uint16_t>(seconds2 | (minutes << 5) | (hours << 11));
  return stamp;
}

DOSSTAMP *CurrentStamp(DOSSTAMP *stamp) {
  struct tm now;
  if (LocalTimeNow(&now)) return TmToStamp(&now, stamp);
  SetFallback(stamp);
  return stamp;
}

struct tm *StampToTm(const DOSSTAMP *stamp, struct tm *time) {
  *time = {};
  const unsigned day = StampDay(*stamp);
  const unsigned month = StampMonth(*stamp);
  const int year = static_cast<int>(StampYear(*stamp)) + 1980;
  time->tm_mday = static_cast<int>(day);
  time->tm_mon = static_cast<int>(month) - 1;
  time->tm_year = year - 1900;
  time->tm_hour = static_cast<int>(StampHours(*stamp));
  time->tm_min = static_cast<int>(StampMinutes(*stamp));
  time->tm_sec = static_cast<int>(StampSeconds2(*stamp) * 2);
  if (month >= 1 && month <= 12 && day >= 1 && static_cast<int>(day) <= DaysInMonth(year, month)) {
    const long days = DaysFromCivil(year, month, day);
    time->tm_yday = static_cast<int>(days - DaysFromCivil(year, 1, 1));
    time->tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1 Jan 1970 was a Thursday
  }
  time->tm_isdst = LocalDstFlag();
  return time;
}

char *StampToMsgDateText(const DOSSTAMP *stamp, char *text) {
  const unsigned day = StampDay(*stamp);
  const unsigned month = StampMonth(*stamp);
  char *p = PutTwoDigits(text, day == 0 ? 1 : day);
  *p++ = ' ';
  std::memcpy(p, months_ab[month >= 1 && month <= 12 ? month - 1 : 0], 3);
  p += 3;
  *p++ = ' ';
  p = PutTwoDigits(p, (StampYear(*stamp) + 80) % 100);
  *p++ = ' ';
  *p++ = ' ';
  p = PutTwoDigits(p, StampHours(*stamp));
  *p++ = ':';
  p = PutTwoDigits(p, StampMinutes(*stamp));
  *p++ = ':';
  p = PutTwoDigits(p, StampSeconds2(*stamp) * 2);
  *p = '\0';
  return text;
}

char *StampToDateText(const DOSSTAMP *stamp, char *text) {
  if (StampYear(*stamp) == 0) {
    text[0] = '\0';
    return text;
  }
  return StampToMsgDateText(stamp, text);
}

DOSSTAMP *DateTextToStamp(char *text, size_t size, DOSSTAMP *stamp) {
  SetFallback(stamp);
  if (text == nullptr || size == 0) return stamp;
  const char *end = static_cast<const char *>(std::memchr(text, '\0', size));
  if (end == nullptr) end = text + size;
  if (end == text) {
    FillCurrentDateText(text, size);
    return stamp;
  }

  DateFields f;
  if (!ScanDate(text, end, &f)) return stamp;
  const long long year = ExpandYear(f.year);
  if (f.day < 1 || f.day > 31 || f.month < 1 || f.month > 12 || f.hours < 0 || f.hours > 23 ||
      f.minutes < 0 || f.minutes > 59 || f.seconds < 0 || f.seconds > 60 || year < 1980 ||
      year > 2107) {
    return stamp;
  }
  struct tm time = {};
  time.tm_mday = f.day;
  time.tm_mon = f.month - 1;
  time.tm_year = static_cast<int>(year - 1900);
  time.tm_hour = f.hours;
  time.tm_min = f.minutes;
  time.tm_sec = f.seconds;
  return TmToStamp(&time, stamp);
}
