// Listing an area: the message numbers behind the *.msg names of its
// directory, gathered through the build's directory search and kept in
// ascending order.
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "msgbase/msgdir/msgdir.h"
#include "msgbase/os/dirfind.h"

namespace {

// Makes room for one more entry; false when memory is refused or the count
// cannot grow further.
bool Grow(uint32_t **list, uint32_t *capacity) {
  if (*capacity > UINT32_MAX - MSGDIR_LIST_STEP) return false;
  uint32_t grown = *capacity + MSGDIR_LIST_STEP;
  auto *p = static_cast<uint32_t *>(std::realloc(*list, grown * sizeof(uint32_t)));
  if (p == nullptr) return false;
  *list = p;
  *capacity = grown;
  return true;
}

// The number a listed name stands for: its leading decimal digits, low 16
// bits, so 007.msg is 7 and 65537.msg is 1. 0 for a name without digits.
uint32_t NameToNumber(const char *name) {
  long value = std::strtol(name, nullptr, 10);
  return static_cast<uint32_t>(static_cast<unsigned long>(value) & 0xFFFFu);
}

}  // namespace

int MsgDirScan(MSGAREA *area) {
  auto *data = static_cast<MSGDIRDATA *>(area->driverData);
  uint32_t capacity = MSGDIR_LIST_STEP;
  auto *list = static_cast<uint32_t *>(std::malloc(capacity * sizeof(uint32_t)));
  if (list == nullptr) {
    ferrolerr = MBERR_NOMEM;
    return 0;
  }

  uint32_t count = 0;
  uint32_t highest = area->highestMsg;
  char pattern[MSGDIR_PATH_SIZE + 8];
  std::snprintf(pattern, sizeof pattern, "%s*.msg", data->dirPath);
  if (DIRFIND *find = DirFindFirst(pattern, 0)) {
    do {
      uint32_t number = NameToNumber(DirFindName(find));
      if (number == 0) continue;
      if (count == capacity && !Grow(&list, &capacity)) {
        DirFindClose(find);
        std::free(list);
        ferrolerr = MBERR_NOMEM;
        return 0;
      }
      list[count++] = number;
      if (number > highest) highest = number;
    } while (DirFindNext(find) == 0);
    DirFindClose(find);
  }

  SortNumbers(list, count);
  // Swapped in only now, so a refused rescan leaves the area as it was.
  std::free(data->numbers);
  data->numbers = list;
  data->capacity = capacity;
  area->msgCount = count;
  area->highestMsg = highest;
  return 1;
}

void SortNumbers(uint32_t *list, uint32_t count) {
  // Quicksort around the middle entry. The smaller side is sorted by
  // recursion and the larger one by the loop, so the stack stays within
  // log2(count) frames; entries equal to the pivot are set aside beside it,
  // so a list of many equal numbers does not go quadratic.
  while (count >= 2) {
    std::swap(list[0], list[(count - 1) / 2]);
    const uint32_t pivot = list[0];
    uint32_t last = 0;
    for (uint32_t i = 1; i < count; ++i) {
      if (list[i] < pivot) std::swap(list[++last], list[i]);
    }
    std::swap(list[0], list[last]);
    uint32_t equalEnd = last + 1;
    for (uint32_t i = last + 1; i < count; ++i) {
      if (list[i] == pivot) std::swap(list[equalEnd++], list[i]);
    }

    uint32_t *upper = list + equalEnd;
    uint32_t upperCount = count - equalEnd;
    if (last < upperCount) {
      SortNumbers(list, last);
      list = upper;
      count = upperCount;
    } else {
      SortNumbers(upper, upperCount);
      count = last;
    }
  }
}
