// The *.MSG area check: the directory is listed directly (the area's own
// listing folds names that read as one number together), every message the
// area lists is read through the library. Message 1 is judged like any
// other: a tosser keeps its own high-water mark there, in its own words.
#include "msgbase/msgdir/msgcheck.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "msgbase/msgdir/msgformat.h"
#include "msgbase/structrw/omsg.h"

namespace {

constexpr uint32_t kMaxNumber = 65535;

// How the area reads a name's stem: its leading decimal digits, low 16 bits.
// digitsOnly tells whether the stem holds nothing else.
struct STEM {
  uint32_t number;
  bool digitsOnly;
  bool overflow;  // the digits stand for more than 65535
};

STEM ReadStem(std::string_view stem) {
  STEM s{0, !stem.empty(), false};
  // The area's conversion: blanks and a sign may lead, a value beyond the
  // range of a long stays at its limit, and the number is its low 16 bits.
  size_t i = 0;
  while (i < stem.size() && (stem[i] == ' ' || (stem[i] >= '\t' && stem[i] <= '\r'))) ++i;
  const bool negative = i < stem.size() && stem[i] == '-';
  if (i < stem.size() && (stem[i] == '-' || stem[i] == '+')) ++i;
  if (i != 0) s.digitsOnly = false;
  const uint64_t limit = static_cast<uint64_t>(LONG_MAX) + (negative ? 1 : 0);
  uint64_t value = 0;
  for (; i < stem.size() && stem[i] >= '0' && stem[i] <= '9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(stem[i] - '0');
    value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
  }
  if (i < stem.size()) s.digitsOnly = false;
  s.overflow = value > kMaxNumber;
  if (negative) value = 0 - value;
  s.number = static_cast<uint32_t>(value & 0xFFFFu);
  return s;
}

bool EndsWithMsgAnyCase(const std::string &name) {
  return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".msg") == 0;
}

}  // namespace

MBCHECKRESULT MsgDirCheck(const char *path, MBCHECKREADER *reader, ProblemList *problems,
                          std::string *error) {
  if (reader->Area() == nullptr) return MBCHECK_UNREADABLE;
  const std::string area = path;
  std::string dir = area;
  if (dir.back() != '/') dir += '/';

  DIR *stream = opendir(path);
  if (stream == nullptr) {
    problems->push_back(area + ": cannot be listed: " + std::strerror(errno));
    return MBCHECK_PROBLEMS;
  }
  std::map<uint32_t, std::vector<std::string>> claims;  // number -> names
  // Numbers whose own file (N.msg) the listing gave as a regular file.
  std::vector<bool> listedRegular(kMaxNumber + 1, false);
  // The names that are problems in themselves, in name order: only as many
  // as the list keeps (the first by name), the others counted.
  std::map<std::string, std::string> odd;  // name -> problem
  uint64_t oddDropped = 0;
  auto addOdd = [&](const std::string &name, std::string problem) {
    odd[name] = std::move(problem);
    if (odd.size() > PROBLEMS_KEPT) {
      odd.erase(std::prev(odd.end()));
      ++oddDropped;
    }
  };
  errno = 0;
  while (struct dirent *entry = readdir(stream)) {
    std::string name = entry->d_name;
    if (!EndsWithMsgAnyCase(name)) continue;
    if (name.compare(name.size() - 4, 4, ".msg") != 0) {
      addOdd(name, "not listed by the area (message files end in lower-case .msg)");
      continue;
    }
    STEM stem = ReadStem(std::string_view(name).substr(0, name.size() - 4));
    if (!stem.digitsOnly) {
      addOdd(name,
             "not a message number" + (stem.number == 0 ? std::string(" (the area ignores it)")
                                                        : " (the area reads it as message " +
                                                              std::to_string(stem.number) + ")"));
      continue;
    }
    if (stem.overflow) {
      addOdd(name, "number beyond 65535 (the area reads it as message " +
                       std::to_string(stem.number) + ")");
    } else if (stem.number == 0) {
      addOdd(name, "message number 0 does not exist (the area ignores it)");
      continue;
    }
    if (stem.number != 0) {
      if (entry->d_type == DT_REG && stem.digitsOnly && !stem.overflow && name[0] != '0') {
        listedRegular[stem.number] = true;
      }
      claims[stem.number].push_back(name);
    }
  }
  if (errno != 0) {
    problems->push_back(area + ": listing ended early: " + std::strerror(errno));
  }
  closedir(stream);

  for (auto &[name, problem] : odd) problems->push_back(dir + name + ": " + problem);
  problems->CountDropped(oddDropped);

  // A file that another program adds while the check runs is not in the
  // area's listing yet; it is left for the next check.
  const std::vector<uint32_t> listed = reader->Numbers();
  for (auto &[number, names] : claims) {
    const std::string canonical = std::to_string(number) + ".msg";
    if (names.size() > 1) {
      std::sort(names.begin(), names.end());
      std::string list;
      for (const std::string &n : names) list += (list.empty() ? "" : ", ") + n;
      problems->push_back(dir + canonical + ": duplicate message number " + std::to_string(number) +
                          " (" + list + ")");
    }
    bool present = false;
    for (const std::string &n : names) present = present || n == canonical;
    if (!present) {
      problems->push_back(dir + names.front() + ": read as message " + std::to_string(number) +
                          ", which the area opens as " + canonical + " (missing)");
      continue;
    }

    if (!std::binary_search(listed.begin(), listed.end(), number)) continue;
    const std::string file = dir + canonical;
    // What the file is and its length come first; a file the listing gave
    // as a regular one is asked about only when it does not read.
    auto statusProblem = [&]() -> std::string {
      struct stat st;
      if (lstat(file.c_str(), &st) != 0) return file + ": " + std::strerror(errno);
      if (!S_ISREG(st.st_mode)) return file + ": not a regular file";
      if (st.st_size < static_cast<off_t>(OMSG_SIZE)) {
        return file + ": " + std::to_string(st.st_size) +
               " bytes, shorter than the 190-byte message header";
      }
      return "";
    };
    if (!listedRegular[number]) {
      const std::string problem = statusProblem();
      if (!problem.empty()) {
        problems->push_back(problem);
        continue;
      }
    }
    bool locked = false;
    const std::string why = reader->ReadMsg(number, false, &locked);
    if (!why.empty() && listedRegular[number]) {
      const std::string problem = statusProblem();
      if (!problem.empty()) {
        problems->push_back(problem);
        continue;
      }
    }
    if (!why.empty()) {
      const std::string problem = locked ? reader->HeldLocked(file) : reader->DiagnoseFile(file);
      if (locked || problem.rfind(file + ": held locked by another program", 0) == 0) {
        *error = problem;
        return MBCHECK_BUSY;
      }
      problems->push_back(problem.empty() ? file + ": " + why : problem);
      continue;
    }
  }
  return problems->empty() ? MBCHECK_SOUND : MBCHECK_PROBLEMS;
}
