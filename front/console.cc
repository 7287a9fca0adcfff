// The banner and the error-message printer.
#include "front/console.h"

#include <cstdarg>
#include <cstdio>

#include "msgbase/os/os.h"

namespace {

constexpr int kBell = 7;

}  // namespace

void PrintBanner() {
  std::printf("\nVanto/%s v%s TE - the Fidonet/Squish Message Base Writer\n", OsPlatformTag(),
              VANTO_VERSION);
  std::printf("   Copyright (C) 2026 The Vanto developers. All rights reserved.\n\n");
}

void PrintError(const char *format, ...) {
  std::printf("\n%cERROR: ", kBell);
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::printf("!\n\n");
}
