// What the minimal listers of the benchmarks share: ferrol list's columns
// made by hand in place (numbers right-aligned, fields cut or padded to
// their width, the two forms of the date written), the heading above them,
// and the buffer that gathers the lines and writes them out 64 KB at a
// time; and a stream that sums what is written to it, with which a
// benchmark checks that its floor's listing is ferrol's. The fields are
// written as they are stored: the bases the benchmarks
// list hold no control bytes, which ferrol would show in two characters.
#ifndef VANTO_BENCH_LIST_FORMAT_H
#define VANTO_BENCH_LIST_FORMAT_H

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

// The heading of ferrol list's text listing.
inline constexpr char kListHeading[] =
    " Msg#     UID  Written              From                  To      "
    "              Subject                                   Size\n";

// value right-aligned in width columns at p; gives the end.
inline char *PutNumber(char *p, uint32_t value, int width) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = n; i < width; ++i) *p++ = ' ';
  while (n > 0) *p++ = digits[--n];
  return p;
}

// text (ended by a NUL or by width bytes) cut or padded with blanks to
// width at p; gives the end.
inline char *PutColumn(char *p, const char *text, size_t width) {
  const size_t n = strnlen(text, width);
  std::memcpy(p, text, n);
  std::memset(p + n, ' ', width - n);
  return p + width;
}

// The last two decimal digits of value at p; gives the end.
inline char *PutTwo(char *p, uint32_t value) {
  *p++ = static_cast<char>('0' + value / 10 % 10);
  *p++ = static_cast<char>('0' + value % 10);
  return p;
}

// "hh:mm:ss" at p; gives the end.
inline char *PutClock(char *p, uint32_t hours, uint32_t minutes, uint32_t seconds) {
  p = PutTwo(p, hours);
  *p++ = ':';
  p = PutTwo(p, minutes);
  *p++ = ':';
  return PutTwo(p, seconds);
}

// "YYYY-MM-DD hh:mm:ss" of a JAM date (seconds since 1970), the date part
// worked out once a day.
class DateColumn {
 public:
  char *Put(char *p, uint32_t seconds) {
    if (seconds / 86400 != day_ || !made_) {
      day_ = seconds / 86400;
      made_ = true;
      const time_t t = static_cast<time_t>(day_) * 86400;
      struct tm broken;
      gmtime_r(&t, &broken);
      std::snprintf(date_, sizeof date_, "%04d-%02d-%02d ", broken.tm_year + 1900,
                    broken.tm_mon + 1, broken.tm_mday);
    }
    std::memcpy(p, date_, 11);
    const uint32_t in = seconds % 86400;
    return PutClock(p + 11, in / 3600, in / 60 % 60, in % 60);
  }

 private:
  uint32_t day_ = 0;
  bool made_ = false;
  char date_[48];
};

// The 19 columns of a DOS date and time ("YYYY-MM-DD hh:mm:ss"), or "-"
// and blanks for a date never set (both words 0); gives the end.
inline char *PutDosDate(char *p, uint16_t date, uint16_t time) {
  if (date == 0 && time == 0) {
    *p = '-';
    std::memset(p + 1, ' ', 18);
    return p + 19;
  }
  const uint32_t year = 1980u + (date >> 9u);
  p = PutTwo(p, year / 100);
  p = PutTwo(p, year);
  *p++ = '-';
  p = PutTwo(p, (date >> 5u) & 15u);
  *p++ = '-';
  p = PutTwo(p, date & 31u);
  *p++ = ' ';
  return PutClock(p, time >> 11u, (time >> 5u) & 63u, (time & 31u) * 2u);
}

// The lines of a listing gathered and written to a stream 64 KB at a time.
class ListOut {
 public:
  explicit ListOut(std::FILE *sink) : sink_(sink) { out_.reserve(kChunk + 256); }
  ~ListOut() { Flush(); }
  ListOut(const ListOut &) = delete;
  ListOut &operator=(const ListOut &) = delete;

  void Add(const char *line, size_t length) {
    out_.append(line, length);
    if (out_.size() >= kChunk) Flush();
  }
  void Flush() {
    std::fwrite(out_.data(), 1, out_.size(), sink_);
    out_.clear();
  }

 private:
  static constexpr size_t kChunk = 64 * 1024;
  std::FILE *sink_;
  std::string out_;
};

// A stream that keeps only the length and a hash (64-bit FNV-1a) of what
// is written to it: enough to tell two large outputs apart (a floor's
// listing from ferrol's) without holding them.
class HashedOutput {
 public:
  HashedOutput() {
    cookie_io_functions_t io{};
    io.write = [](void *cookie, const char *bytes, size_t size) -> ssize_t {
      auto *self = static_cast<HashedOutput *>(cookie);
      for (size_t i = 0; i < size; ++i) {
        self->hash_ = (self->hash_ ^ static_cast<unsigned char>(bytes[i])) * 0x100000001B3u;
      }
      self->length_ += size;
      return static_cast<ssize_t>(size);
    };
    stream_ = fopencookie(this, "w", io);
  }
  ~HashedOutput() {
    if (stream_ != nullptr) std::fclose(stream_);
  }
  HashedOutput(const HashedOutput &) = delete;
  HashedOutput &operator=(const HashedOutput &) = delete;

  // The stream, null when it could not be made.
  FILE *stream() { return stream_; }
  // Length and hash of everything written, the stream flushed first.
  std::pair<uint64_t, uint64_t> Sum() {
    std::fflush(stream_);
    return {length_, hash_};
  }

 private:
  FILE *stream_ = nullptr;
  uint64_t length_ = 0;
  uint64_t hash_ = 0xCBF29CE484222325u;
};

#endif  // VANTO_BENCH_LIST_FORMAT_H
