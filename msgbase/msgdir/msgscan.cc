// Listing an area: the message numbers behind the *.msg names of its
// directory, gathered through the build's directory search and kept in
// ascending order.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "msgbase/msgdir/msgdir.h"
#include "msgbase/msgdir/msgfile.h"
#include "msgbase/os/dirfind.h"
#include "msgbase/structrw/omsg.h"

namespace {

// The number a listed name stands for: the standard conversion of its
// leading decimal digits (blanks and a sign may come first; a value beyond
// the range of a long stays at its limit), low 16 bits, so 007.msg is 7 and
// 65537.msg is 1. 0 for a name without digits. Written out rather than
// strtol, whose locale handling weighs on the listing of a large area.
uint32_t NameToNumber(const char *name) {
  const char *p = name;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  unsigned long value = 0;
  const unsigned long limit = negative ? static_cast<unsigned long>(LONG_MAX) + 1 : LONG_MAX;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const unsigned digit = static_cast<unsigned>(*p - '0');
    value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
  }
  if (negative) value = 0 - value;
  return static_cast<uint32_t>(value & 0xFFFFu);
}

// true when name is the file name the driver opens for number: its decimal
// digits without a leading zero, then ".msg". Only such a name's type tells
// anything about the file an open of the number reaches.
bool IsFileNameOf(const char *name, uint32_t number) {
  uint32_t value = 0;
  int digits = 0;
  for (; name[digits] >= '0' && name[digits] <= '9' && digits < 6; ++digits) {
    value = value * 10 + static_cast<uint32_t>(name[digits] - '0');
  }
  return digits > 0 && name[0] != '0' && value == number && std::strcmp(name + digits, ".msg") == 0;
}

// Bytes of a bit map with one bit per message number.
constexpr size_t kRegularMapSize = (MSGDIR_MAX_NUMBER + 1) / 8;

// Puts the listed numbers (each at most MSGDIR_MAX_NUMBER) in ascending
// order. A long list of numbers each listed once is put in order through a
// map of the numbers seen, without comparing; a short one, or one holding a
// number twice (two names read as one number), is sorted.
void OrderListed(uint32_t *list, uint32_t count) {
  constexpr uint32_t kWords = (MSGDIR_MAX_NUMBER + 1) / 64;
  if (count < 1024) {
    SortNumbers(list, count);
    return;
  }
  uint64_t seen[kWords] = {};
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t bit = uint64_t{1} << (list[i] % 64);
    if ((seen[list[i] / 64] & bit) != 0) {
      SortNumbers(list, count);
      return;
    }
    seen[list[i] / 64] |= bit;
  }
  uint32_t at = 0;
  for (uint32_t word = 0; word < kWords; ++word) {
    for (uint64_t bits = seen[word]; bits != 0; bits &= bits - 1) {
      list[at++] = word * 64 + static_cast<uint32_t>(std::countr_zero(bits));
    }
  }
}

}  // namespace

bool MsgDirListedRegular(const MSGDIRDATA *data, uint32_t number) {
  return data->listedRegular != nullptr && number <= MSGDIR_MAX_NUMBER &&
         (data->listedRegular[number / 8] & (1u << (number % 8))) != 0;
}

bool MsgDirGrowList(uint32_t **list, uint32_t *capacity) {
  const uint32_t step = std::max(*capacity, MSGDIR_LIST_STEP);
  if (*capacity > UINT32_MAX - step) return false;
  const uint32_t grown = *capacity + step;
  auto *p = static_cast<uint32_t *>(std::realloc(*list, grown * sizeof(uint32_t)));
  if (p == nullptr) return false;
  *list = p;
  *capacity = grown;
  return true;
}

int MsgDirScan(MSGAREA *area, MSGDIRLEFTOVERS *leftovers) {
  auto *data = static_cast<MSGDIRDATA *>(area->driverData);
  uint32_t capacity = MSGDIR_LIST_STEP;
  auto *list = static_cast<uint32_t *>(std::malloc(capacity * sizeof(uint32_t)));
  if (list == nullptr) {
    ferrolerr = MBERR_NOMEM;
    return 0;
  }

  uint32_t count = 0;
  uint32_t highest = area->highestMsg;
  uint8_t *regular = nullptr;  // made at the first regular file the search reports
  // Gives up the scan for want of memory; the area stays as it was.
  auto refuse = [&](DIRFIND *find) {
    DirFindClose(find);
    std::free(list);
    std::free(regular);
    ferrolerr = MBERR_NOMEM;
    return 0;
  };
  char pattern[MSGDIR_PATH_SIZE + 8];
  std::snprintf(pattern, sizeof pattern, "%s*.msg", data->dirPath);
  char tempPattern[MSGDIR_FILE_NAME_SIZE];
  std::snprintf(tempPattern, sizeof tempPattern, "%s%s", data->dirPath, kMsgDirTempPattern);
  if (leftovers != nullptr) *leftovers = MSGDIRLEFTOVERS{};
  if (DIRFIND *find = DirFindFirstOf(pattern, leftovers != nullptr ? tempPattern : nullptr, 0)) {
    do {
      if (DirFindWhich(find) == 1) {
        // A temporary file, for the writer's removal of leftovers.
        if (leftovers->count == MSGDIRLEFTOVERS::kKept) {
          leftovers->more = true;
        } else {
          std::snprintf(leftovers->names[leftovers->count++], sizeof leftovers->names[0], "%s",
                        DirFindName(find));
        }
        continue;
      }
      const uint32_t number = NameToNumber(DirFindName(find));
      // Where the search tells sizes (OS/2, DOS), a file too short to hold
      // a header is no message (yet: another program may be writing it), so
      // it is not listed. Its number is still taken: a new message must not
      // be created over it.
      const int64_t size = DirFindSize(find);
      const bool complete = size < 0 || size >= static_cast<int64_t>(OMSG_SIZE);
      if (number > highest) highest = number;
      if (number != 0 && complete) {
        if (count == capacity && !MsgDirGrowList(&list, &capacity)) return refuse(find);
        list[count++] = number;
        if (DirFindRegular(find) && IsFileNameOf(DirFindName(find), number)) {
          if (regular == nullptr) {
            regular = static_cast<uint8_t *>(std::calloc(kRegularMapSize, 1));
            if (regular == nullptr) return refuse(find);
          }
          regular[number / 8] = static_cast<uint8_t>(regular[number / 8] | (1u << (number % 8)));
        }
      }
      OsScanPause(count);
    } while (DirFindNext(find) == 0);
    DirFindClose(find);
  }

  OrderListed(list, count);
  // Swapped in only now, so a refused rescan leaves the area as it was.
  std::free(data->numbers);
  std::free(data->listedRegular);
  data->numbers = list;
  data->capacity = capacity;
  data->listedRegular = regular;
  area->msgCount = count;
  area->highestMsg = highest;
  return 1;
}

void SortNumbers(uint32_t *list, uint32_t count) {
  // Quicksort around the middle entry. The smaller side is sorted by
  // recursion and the larger one by the loop, so the stack stays within
  // log2(count) frames. When a split comes out lopsided, the entries equal
  // to the pivot are set aside beside it, so that a list of many equal
  // numbers does not go quadratic. Short runs are finished by insertion.
  constexpr uint32_t kInsertionRun = 16;
  while (count >= kInsertionRun) {
    std::swap(list[0], list[(count - 1) / 2]);
    const uint32_t pivot = list[0];
    uint32_t last = 0;
    for (uint32_t i = 1; i < count; ++i) {
      if (list[i] < pivot) std::swap(list[++last], list[i]);
    }
    std::swap(list[0], list[last]);
    uint32_t upperStart = last + 1;
    if (last < count / 16) {
      for (uint32_t i = upperStart; i < count; ++i) {
        if (list[i] == pivot) std::swap(list[upperStart++], list[i]);
      }
    }

    uint32_t *upper = list + upperStart;
    uint32_t upperCount = count - upperStart;
    if (last < upperCount) {
      SortNumbers(list, last);
      list = upper;
      count = upperCount;
    } else {
      SortNumbers(upper, upperCount);
      count = last;
    }
  }
  for (uint32_t i = 1; i < count; ++i) {
    const uint32_t value = list[i];
    uint32_t j = i;
    for (; j > 0 && list[j - 1] > value; --j) list[j] = list[j - 1];
    list[j] = value;
  }
}
