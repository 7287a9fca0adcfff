// The stop of a record routine that did not cover exactly its stored size:
// a fault in the routine itself, never in the data it was given.
#include "msgbase/structrw/coding.h"

#include <cstdio>
#include <cstdlib>

void StructrwAssertFail(const char *routine, const char *condition) {
  std::fprintf(stderr, "structrw: %s: Assertion `%s' failed.\n", routine, condition);
  std::fflush(stderr);
  std::abort();
}
