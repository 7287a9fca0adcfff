// The stderr lines that explain a failure or an ignored setting.
#include "front/diag.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

void PrintTail(const char *format, va_list args) {
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
}

}  // namespace

void Diagnose(const char *format, ...) {
  // Standard output first, so that a terminal shows both in the order made.
  std::fflush(stdout);
  std::fputs("vantop: ", stderr);
  va_list args;
  va_start(args, format);
  PrintTail(format, args);
  va_end(args);
}

void DiagnoseAt(const SETTINGSOURCE &source, const char *format, ...) {
  std::fflush(stdout);
  std::fprintf(stderr, "vantop: %s:%zu: ", source.path, source.line);
  va_list args;
  va_start(args, format);
  PrintTail(format, args);
  va_end(args);
}

const char *SystemReason(int err) {
  if (err == EAGAIN || err == EWOULDBLOCK) return "locked by another program";
  if (err == 0) return "cannot be opened";
  if (err == ENODEV) return "not a regular file";  // the sharing open refuses FIFOs and devices
  return std::strerror(err);
}

std::string EscapeBytes(std::string_view text) {
  std::string out;
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return out;
}

void DiagnoseFile(const char *path, int err) { Diagnose("%s: %s", path, SystemReason(err)); }
