// Test helper: runs ferrol in this process, its two streams caught in memory,
// for the tests of the companion program that need no separate process.
#ifndef VANTO_TESTS_FERROL_RUN_H
#define VANTO_TESTS_FERROL_RUN_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ferrol/ferrol.h"

struct Output {
  int code;
  std::string out;
  std::string err;
};

inline Output Ferrol(const std::vector<std::string> &args) {
  char *outBuf = nullptr, *errBuf = nullptr;
  size_t outLen = 0, errLen = 0;
  FILE *out = open_memstream(&outBuf, &outLen);
  FILE *err = open_memstream(&errBuf, &errLen);
  Output r;
  r.code = FerrolRun(args, out, err);
  std::fclose(out);
  std::fclose(err);
  r.out.assign(outBuf, outLen);
  r.err.assign(errBuf, errLen);
  std::free(outBuf);
  std::free(errBuf);
  return r;
}

#endif  // VANTO_TESTS_FERROL_RUN_H
