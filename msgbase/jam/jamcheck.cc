// The JAM consistency check (what it verifies is in jamcheck.h). Every read
// is bounded by the file it reads from, so a damaged base gives problems,
// never a wild read or an allocation its numbers ask for.
#include "msgbase/jam/jamcheck.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "msgbase/jam/jamdriver.h"
#include "msgbase/os/os.h"
#include "msgbase/os/oscalls.h"

namespace {

// The check goes through base.jdx and base.jhr in order, a window of this
// many bytes per read.
constexpr size_t kWindowBytes = 1u << 20;
constexpr size_t kIndexChunk = kWindowBytes / JAMINDEX_SIZE;

// base.jhr read forward in windows: a read fills the window from the first
// byte asked for that it does not hold, as far as the file's length at the
// start of the check, so that headers stored in index order take one read
// per window. Bytes more than a window holds (subfields of nearly
// JAM_MAX_SUBFIELDS) are read on their own.
class HeaderWindow {
 public:
  HeaderWindow(int fd, int64_t length) : fd_(fd), length_(static_cast<uint64_t>(length)) {}

  // The count bytes at offset, valid until the next call; null when they
  // cannot be read whole.
  const uint8_t *Get(uint64_t offset, size_t count) {
    if (offset >= at_ && offset - at_ <= held_ && count <= held_ - (offset - at_)) {
      return window_.data() + (offset - at_);
    }
    if (count > kWindowBytes) {
      large_.resize(count);
      return JamReadAt(fd_, large_.data(), count, offset) ? large_.data() : nullptr;
    }
    window_.resize(kWindowBytes);
    uint64_t want = offset < length_ ? length_ - offset : 0;
    if (want > kWindowBytes) want = kWindowBytes;
    if (want < count) want = count;
    const int64_t got = JamReadUpTo(fd_, window_.data(), want, offset);
    at_ = offset;
    held_ = got < 0 ? 0 : static_cast<uint64_t>(got);
    return count <= held_ ? window_.data() : nullptr;
  }

 private:
  int fd_;
  uint64_t length_;
  std::vector<uint8_t> window_, large_;
  uint64_t at_ = 0, held_ = 0;  // window_ holds base.jhr [at_, at_ + held_)
};

struct Files {
  int hdr = -1, txt = -1, idx = -1;
  ~Files() {
    for (int fd : {hdr, txt, idx}) {
      if (fd >= 0) oscalls.close(fd);
    }
  }
};

class Checker {
 public:
  explicit Checker(ProblemList *problems) : problems_(problems) {}

  // Where Message reads base.jhr from.
  void ReadFrom(HeaderWindow *headers) { headers_ = headers; }

  void Problem(const char *file, const std::string &text) {
    ++count_;
    if (problems_ != nullptr) problems_->push_back(std::string(file) + ": " + text);
  }

  uint64_t count() const { return count_; }

  // One message's header, text and subfields; n is its number. false when
  // its header is marked DELETED: a message another program deleted, whose
  // record it kept, is no problem and no live message.
  bool Message(uint32_t n, uint32_t offset, int64_t hdrLength, int64_t txtLength) {
    // The words of a problem are made only when there is one: a sound base
    // of a million messages makes none.
    auto who = [n] { return "message " + std::to_string(n); };
    auto at = [&] { return who() + " at " + std::to_string(offset); };
    if (offset < JAMBASE_SIZE || static_cast<int64_t>(offset) + 76 > hdrLength) {
      Problem("jdx", who() + ": header offset " + std::to_string(offset) +
                         " outside the headers of base.jhr");
      return true;
    }
    const uint8_t *bytes = headers_->Get(offset, JAMHDR_SIZE);
    JAMHDR h;
    if (bytes == nullptr || read_jamhdr(bytes, JAMHDR_SIZE, &h) == nullptr) {
      Problem("jhr", who() + ": header at " + std::to_string(offset) + " cannot be read");
      return true;
    }
    if (h.signature != JAM_SIGNATURE) {
      Problem("jhr", at() + ": no header signature");
      return true;
    }
    if (h.attribute & JAMATTR_DELETED) return false;
    if (h.revision != JAMHDR_REVISION) {
      Problem("jhr", at() + ": revision " + std::to_string(h.revision));
    }
    if (h.message_number != n) {
      Problem("jhr", at() + ": MessageNumber " + std::to_string(h.message_number));
    }
    if (static_cast<int64_t>(h.txt_offset) + h.txt_len > txtLength) {
      Problem("jdt", who() + ": text at " + std::to_string(h.txt_offset) + " of " +
                         std::to_string(h.txt_len) + " bytes runs past the end of base.jdt");
    }
    if (h.subfield_len > JAM_MAX_SUBFIELDS ||
        static_cast<int64_t>(offset) + 76 + h.subfield_len > hdrLength) {
      Problem("jhr", at() + ": SubfieldLen " + std::to_string(h.subfield_len) +
                         " runs past the end of base.jhr");
      return true;
    }
    if (h.subfield_len == 0) return true;
    const uint8_t *fields = headers_->Get(static_cast<uint64_t>(offset) + 76, h.subfield_len);
    if (fields == nullptr) {
      Problem("jhr", at() + ": subfields cannot be read");
      return true;
    }
    size_t pos = 0;
    while (pos < h.subfield_len) {
      JAMSUBFIELD sf;
      const uint8_t *next = read_jamsubfield(fields + pos, h.subfield_len - pos, &sf);
      if (next == nullptr) {
        Problem("jhr", at() + ": subfield at " + std::to_string(pos) + " runs past SubfieldLen");
        return true;
      }
      pos = static_cast<size_t>(next - fields);
    }
    return true;
  }

 private:
  HeaderWindow *headers_ = nullptr;
  ProblemList *problems_;
  uint64_t count_ = 0;
};

int OpenPart(const char *basePath, const char *extension) {
  char path[JAM_MAX_PATH + 16];
  std::snprintf(path, sizeof path, "%s.%s", basePath, extension);
  return OpenUnlocked(path, O_RDONLY, 0);
}

}  // namespace

MBCHECKRESULT JamCheckBase(const char *basePath, ProblemList *problems) {
  Files f;
  f.hdr = OpenPart(basePath, "jhr");
  f.txt = OpenPart(basePath, "jdt");
  f.idx = OpenPart(basePath, "jdx");
  if (f.hdr < 0 || f.txt < 0 || f.idx < 0) return MBCHECK_UNREADABLE;
  Checker check(problems);
  // A base is all four files; the last-read file is only looked for.
  int lastRead = OpenPart(basePath, "jlr");
  if (lastRead >= 0) {
    oscalls.close(lastRead);
  } else if (errno == ENOENT) {
    check.Problem("jlr", "missing (another program may take the base for absent and make it new)");
  }

  const int64_t hdrLength = JamFileLength(f.hdr);
  const int64_t txtLength = JamFileLength(f.txt);
  const int64_t idxLength = JamFileLength(f.idx);
  if (hdrLength < 0 || txtLength < 0 || idxLength < 0) return MBCHECK_UNREADABLE;
  HeaderWindow headers(f.hdr, hdrLength);
  check.ReadFrom(&headers);

  uint8_t baseBytes[JAMBASE_SIZE];
  JAMBASE base;
  if (hdrLength < static_cast<int64_t>(JAMBASE_SIZE) ||
      !JamReadAt(f.hdr, baseBytes, sizeof baseBytes, 0) ||
      read_jambase(baseBytes, sizeof baseBytes, &base) == nullptr) {
    check.Problem("jhr", "base header: " + std::to_string(hdrLength) + " bytes, shorter than 1024");
    return MBCHECK_PROBLEMS;
  }
  if (base.signature != JAM_SIGNATURE) {
    check.Problem("jhr", "base header: no JAM signature");
    return MBCHECK_PROBLEMS;
  }
  if (base.base_msg_num == 0) check.Problem("jhr", "base header: BaseMsgNum 0");
  if (idxLength % static_cast<int64_t>(JAMINDEX_SIZE) != 0) {
    check.Problem(
        "jdx", "length " + std::to_string(idxLength) + " is not a whole number of 8-byte records");
  }

  const uint64_t records = static_cast<uint64_t>(idxLength) / JAMINDEX_SIZE;
  uint64_t live = 0;
  std::vector<uint8_t> chunk(kIndexChunk * JAMINDEX_SIZE);
  for (uint64_t first = 0; first < records; first += kIndexChunk) {
    const uint64_t n = records - first < kIndexChunk ? records - first : kIndexChunk;
    if (!JamReadAt(f.idx, chunk.data(), n * JAMINDEX_SIZE, first * JAMINDEX_SIZE)) {
      check.Problem("jdx", "cannot be read");
      break;
    }
    for (uint64_t i = 0; i < n; ++i) {
      JAMINDEX rec;
      read_jamindex(chunk.data() + i * JAMINDEX_SIZE, JAMINDEX_SIZE, &rec);
      if (rec.header_offset == JAMINDEX_DELETED) continue;
      const uint64_t number = base.base_msg_num + first + i;
      if (number > 0xFFFFFFFFull) {
        ++live;
        check.Problem("jdx", "record " + std::to_string(first + i) + " has no message number");
        continue;
      }
      if (check.Message(static_cast<uint32_t>(number), rec.header_offset, hdrLength, txtLength)) {
        ++live;
      }
    }
  }
  if (live != base.active_msgs) {
    check.Problem("jhr", "base header: ActiveMsgs " + std::to_string(base.active_msgs) +
                             ", but the index names " + std::to_string(live) + " messages");
  }
  return check.count() == 0 ? MBCHECK_SOUND : MBCHECK_PROBLEMS;
}

MBCHECKRESULT JamCheck(const char *path, MBCHECKREADER *reader, ProblemList *problems,
                       std::string * /*error*/) {
  ProblemList found;
  const MBCHECKRESULT result = JamCheckBase(path, &found);
  if (result == MBCHECK_UNREADABLE) return result;
  for (const std::string &line : found) problems->push_back(path + std::string(".") + line);
  problems->CountDropped(found.dropped());
  if (reader->Area() != nullptr && result == MBCHECK_SOUND) {
    MbCheckEveryMessage(reader, path + std::string(".jhr"), problems);
  }
  return result;
}
