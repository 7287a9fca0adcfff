// The consistency check of a Squish base (what it checks: sqcheck.h). Every
// walk is bounded by the frames found between 256 and end_offset, so a
// damaged base gives problem lines, never a hang.
#include "msgbase/squish/sqcheck.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <memory>

#include "msgbase/os/os.h"
#include "msgbase/os/oscalls.h"
#include "msgbase/squish/sqdriver.h"
#include "msgbase/structrw/squishrec.h"
#include "msgbase/structrw/structrw.h"

namespace {

// What the check keeps of each frame between its walks: 24 bytes, so that
// a base of a million messages is checked in some 28 MB (with the message
// chain's order). Everything else of a frame is read again when a problem
// with it is reported.
struct Frame {
  uint32_t offset;
  uint32_t next;
  uint32_t prev;
  uint32_t frameSize;
  uint32_t nameHash;  // the index record's hash of its message header
  uint8_t chains;     // how many chains hold it
  uint8_t flags;      // kHaveXmsg, kUsedProblem and the chain walks' marks
};

constexpr uint8_t kHaveXmsg = 1;     // a message header could be read
constexpr uint8_t kUsedProblem = 2;  // used_size too large or too small
// Marks of the chain walks: frame visited from the head, from the tail.
constexpr uint8_t kFromHead = 4;
constexpr uint8_t kFromTail = 8;

// Both files are read in windows of this many bytes; index records are
// compared as many at a time.
constexpr uint32_t kWindow = 1u << 20;
constexpr uint32_t kIndexBatch = kWindow / SQINDEX_SIZE;

// A file read forward in windows of kWindow bytes.
class ForwardWindow {
 public:
  explicit ForwardWindow(int fd) : fd_(fd), buf_(new uint8_t[kWindow]) {}

  // Bytes [at, at + length) at *out, length at most kWindow: how many the
  // file holds there (fewer at its end), or -1 when it cannot be read.
  ssize_t Get(uint64_t at, size_t length, const uint8_t **out) {
    const uint64_t end = at_ + length_;
    if (length_ != 0 && at >= at_ && (at + length <= end || (short_ && at <= end))) {
      *out = buf_.get() + (at - at_);
      return static_cast<ssize_t>(std::min<uint64_t>(at + length, end) - at);
    }
    length_ = 0;
    const ssize_t got = oscalls.pread(fd_, buf_.get(), kWindow, static_cast<off_t>(at));
    if (got < 0) return -1;
    at_ = at;
    length_ = static_cast<uint64_t>(got);
    short_ = got < static_cast<ssize_t>(kWindow);
    *out = buf_.get();
    return static_cast<ssize_t>(std::min<uint64_t>(length, length_));
  }

 private:
  int fd_;
  std::unique_ptr<uint8_t[]> buf_;
  uint64_t at_ = 0;
  uint64_t length_ = 0;
  bool short_ = false;
};

class Checker {
 public:
  Checker(int dataFd, int indexFd, ProblemList *out)
      : dataFd_(dataFd), indexFd_(indexFd), out_(out) {}

  MBCHECKRESULT Run() {
    off_t dataLength = oscalls.lseek(dataFd_, 0, SEEK_END);
    if (dataLength < static_cast<off_t>(SQBASE_SIZE)) {
      Problem("data file is %lld bytes, shorter than its 256-byte header",
              static_cast<long long>(dataLength));
      return MBCHECK_PROBLEMS;
    }
    if (oscalls.lseek(dataFd_, 0, SEEK_SET) != 0 || !read_sqbase(dataFd_, &base_)) {
      Problem("base header cannot be read");
      return MBCHECK_PROBLEMS;
    }
    CheckHeader();
    WalkFrames();
    CheckDataLength(dataLength);
    std::deque<uint32_t> messages;
    WalkChain("message", base_.first_message_frame, base_.last_message_frame, &messages);
    WalkChain("free", base_.first_free_frame, base_.last_free_frame, nullptr);
    for (const Frame &f : frames_) {
      if (f.chains == 0) Problem("frame at %u is in no chain", f.offset);
      if (f.chains > 1) Problem("frame at %u is in both chains", f.offset);
    }
    CheckMessages(messages);
    CheckIndex(messages);
    return problems_ == 0 ? MBCHECK_SOUND : MBCHECK_PROBLEMS;
  }

 private:
  void Problem(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    ++problems_;
    if (out_ == nullptr) return;
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    out_->emplace_back(line);
  }

  void CheckHeader() {
    if (base_.base_header_length != SQBASE_SIZE) {
      Problem("base_header_length is %u, not 256", base_.base_header_length);
    }
    if (base_.frame_header_size != SQHDR_SIZE) {
      Problem("frame_header_size is %u, not 28", base_.frame_header_size);
    }
    if (base_.end_offset < SQBASE_SIZE)
      Problem("end_offset %u is inside the header", base_.end_offset);
    if (base_.next_uid == 0) Problem("next_uid is 0");
    if (base_.next_uid == UINT32_MAX) {
      Problem("next_uid is 4294967295: no uid is left for a new message");
    }
    if (base_.high_water_uid >= base_.next_uid && base_.high_water_uid != 0) {
      Problem("high_water_uid %u is not below next_uid %u", base_.high_water_uid, base_.next_uid);
    }
    if (base_.highest_message != base_.message_count) {
      Problem("highest_message %u differs from message_count %u", base_.highest_message,
              base_.message_count);
    }
  }

  // The data file may stop short of end_offset only inside the body of the
  // frame that ends there, the last message or the free chain's tail, with
  // that frame's header in the file: the rule the library's open applies.
  void CheckDataLength(off_t dataLength) {
    if (dataLength >= static_cast<off_t>(base_.end_offset)) return;
    for (uint32_t last : {base_.last_message_frame, base_.last_free_frame}) {
      const Frame *found = Find(last);
      if (last != 0 && found != nullptr &&
          static_cast<off_t>(last) + static_cast<off_t>(SQHDR_SIZE) <= dataLength &&
          static_cast<uint64_t>(last) + SQHDR_SIZE + found->frameSize == base_.end_offset) {
        return;
      }
    }
    Problem("data file is %lld bytes, shorter than end_offset %u",
            static_cast<long long>(dataLength), base_.end_offset);
  }

  // The frame of the walk at offset, or null. Chains mostly run in file
  // order, so the frames beside the one found last are tried first.
  Frame *Find(uint32_t offset) {
    for (size_t near : {lastFound_ + 1, lastFound_ - 1, lastFound_}) {
      if (near < frames_.size() && frames_[near].offset == offset) {
        lastFound_ = near;
        return &frames_[near];
      }
    }
    auto at = std::lower_bound(frames_.begin(), frames_.end(), offset,
                               [](const Frame &f, uint32_t o) { return f.offset < o; });
    if (at == frames_.end() || at->offset != offset) return nullptr;
    lastFound_ = static_cast<size_t>(at - frames_.begin());
    return &*at;
  }

  // Frame by frame from 256: each header where the one before it ends, read
  // in one transfer with the message header behind it.
  void WalkFrames() {
    uint64_t end = base_.end_offset;
    uint64_t at = SQBASE_SIZE;
    ForwardWindow window(dataFd_);
    constexpr size_t kHead = SQHDR_SIZE + XMSG_SIZE;
    while (at < end) {
      if (at + SQHDR_SIZE > end) {
        Problem("frame at %llu: header runs past end_offset %u",
                static_cast<unsigned long long>(at), base_.end_offset);
        return;
      }
      const uint8_t *buf = nullptr;
      const ssize_t got = window.Get(at, kHead, &buf);
      if (got < static_cast<ssize_t>(SQHDR_SIZE)) {
        Problem("frame at %llu: header cannot be read", static_cast<unsigned long long>(at));
        return;
      }
      SQHDR h;
      unpack_sqhdr(buf, &h);
      if (h.frame_id != SQHDR_FRAME_ID) {
        Problem("frame at %llu: frame_id is 0x%08X", static_cast<unsigned long long>(at),
                h.frame_id);
        return;
      }
      uint64_t next = at + SQHDR_SIZE + h.frame_size;
      if (next > end) {
        Problem("frame at %llu: frame_size %u runs past end_offset %u",
                static_cast<unsigned long long>(at), h.frame_size, base_.end_offset);
        return;
      }
      Frame f{static_cast<uint32_t>(at), h.next_offset, h.prev_offset, h.frame_size, 0, 0, 0};
      if (h.used_size > h.frame_size ||
          static_cast<uint64_t>(h.used_size) < XMSG_SIZE + static_cast<uint64_t>(h.control_size)) {
        f.flags |= kUsedProblem;
      }
      if (h.frame_size >= XMSG_SIZE && got == static_cast<ssize_t>(kHead)) {
        XMSG x;
        unpack_xmsg(buf + SQHDR_SIZE, &x);
        f.nameHash = SquishIndexRecord(f.offset, 0, &x).name_hash;
        f.flags |= kHaveXmsg;
      }
      frames_.push_back(f);
      at = next;
    }
  }

  // Follows one chain from its head by next links and from its tail by prev
  // links; order (when not null) gets the frames in head-to-tail order.
  void WalkChain(const char *name, uint32_t head, uint32_t tail, std::deque<uint32_t> *order) {
    if ((head == 0) != (tail == 0)) {
      Problem("%s chain: head %u and tail %u disagree on whether it is empty", name, head, tail);
    }
    for (Frame &f : frames_) f.flags &= static_cast<uint8_t>(~(kFromHead | kFromTail));
    uint32_t forwardEnd = 0;
    const size_t forward = Follow(name, head, true, order, &forwardEnd);
    const size_t backward = Follow(name, tail, false, nullptr, nullptr);
    if (forward != 0 && forwardEnd != tail) {
      Problem("%s chain: walked from its head it ends at %u, the header says %u", name, forwardEnd,
              tail);
    }
    // Every back link was checked on the way from the head: walked from the
    // tail, the chain is the same frames when it reaches as many and only
    // those.
    bool same = forward == backward;
    for (Frame &f : frames_) {
      const bool fromHead = (f.flags & kFromHead) != 0, fromTail = (f.flags & kFromTail) != 0;
      if (fromHead != fromTail) same = false;
      if (fromHead || fromTail) ++f.chains;
    }
    if (!same) {
      Problem("%s chain: %zu frames walked from the head, %zu from the tail, not the same", name,
              forward, backward);
    }
  }

  // The number of frames followed; the last one into *last.
  size_t Follow(const char *name, uint32_t start, bool byNext, std::deque<uint32_t> *order,
                uint32_t *last) {
    const uint8_t mark = byNext ? kFromHead : kFromTail;
    size_t seen = 0;
    uint32_t from = 0;
    for (uint32_t at = start; at != 0;) {
      Frame *found = Find(at);
      if (found == nullptr) {
        Problem("%s chain: %u (reached from %u) is not a frame", name, at, from);
        break;
      }
      if (found->flags & mark) {
        Problem("%s chain: loops back to %u from %u", name, at, from);
        break;
      }
      found->flags |= mark;
      uint32_t back = byNext ? found->prev : found->next;
      if (back != from) {
        Problem("%s chain: frame at %u has %s %u, expected %u", name, at,
                byNext ? "prev_offset" : "next_offset", back, from);
      }
      if (order != nullptr) order->push_back(at);
      if (last != nullptr) *last = at;
      ++seen;
      from = at;
      at = byNext ? found->next : found->prev;
    }
    return seen;
  }

  void CheckMessages(const std::deque<uint32_t> &messages) {
    for (uint32_t offset : messages) {
      const Frame &f = *Find(offset);
      SQHDR h;
      if ((f.flags & kUsedProblem) &&
          oscalls.pread(dataFd_, buf_, SQHDR_SIZE, offset) == static_cast<ssize_t>(SQHDR_SIZE)) {
        unpack_sqhdr(buf_, &h);
        if (h.used_size > h.frame_size) {
          Problem("message frame at %u: used_size %u exceeds frame_size %u", offset, h.used_size,
                  h.frame_size);
        }
        if (static_cast<uint64_t>(h.used_size) <
            XMSG_SIZE + static_cast<uint64_t>(h.control_size)) {
          Problem(
              "message frame at %u: used_size %u leaves no room for the header and %u control "
              "bytes",
              offset, h.used_size, h.control_size);
        }
      }
      if (!(f.flags & kHaveXmsg)) {
        Problem("message frame at %u: message header cannot be read", offset);
      }
    }
    if (base_.message_count != messages.size()) {
      Problem("message_count %u, but the message chain holds %zu frames", base_.message_count,
              messages.size());
    }
  }

  void CheckIndex(const std::deque<uint32_t> &messages) {
    off_t length = oscalls.lseek(indexFd_, 0, SEEK_END);
    if (length < 0) {
      Problem("index file cannot be read");
      return;
    }
    if (length % static_cast<off_t>(SQINDEX_SIZE) != 0) {
      Problem("index file is %lld bytes, not a whole number of 12-byte records",
              static_cast<long long>(length));
    }
    uint32_t records = static_cast<uint32_t>(length / static_cast<off_t>(SQINDEX_SIZE));
    if (records < base_.message_count) {
      Problem("index holds %u records for %u messages", records, base_.message_count);
    }
    uint32_t count = std::min(records, base_.message_count);
    std::vector<uint8_t> batch(static_cast<size_t>(std::min(count, kIndexBatch)) * SQINDEX_SIZE);
    uint32_t previousUid = 0;
    for (uint32_t k = 0; k < count; ++k) {
      if (k % kIndexBatch == 0) {
        const size_t want = static_cast<size_t>(std::min(count - k, kIndexBatch)) * SQINDEX_SIZE;
        if (oscalls.pread(indexFd_, batch.data(), want,
                          static_cast<off_t>(k) * static_cast<off_t>(SQINDEX_SIZE)) !=
            static_cast<ssize_t>(want)) {
          Problem("index records cannot be read");
          return;
        }
      }
      SQINDEX r;
      unpack_sqindex(batch.data() + static_cast<size_t>(k % kIndexBatch) * SQINDEX_SIZE, &r);
      if (k < messages.size() && r.frame_offset != messages[k]) {
        Problem("index record %u: frame_offset %u, but message %u of the chain is at %u", k,
                r.frame_offset, k + 1, messages[k]);
      } else if (k >= messages.size()) {
        Problem("index record %u: frame_offset %u has no message in the chain", k, r.frame_offset);
      }
      if (r.message_uid <= previousUid) {
        Problem("index record %u: uid %u does not ascend (previous %u)", k, r.message_uid,
                previousUid);
      }
      if (r.message_uid >= base_.next_uid) {
        Problem("index record %u: uid %u is not below next_uid %u", k, r.message_uid,
                base_.next_uid);
      }
      previousUid = r.message_uid;
      const Frame *found = Find(r.frame_offset);
      if (found != nullptr && (found->flags & kHaveXmsg) && found->nameHash != r.name_hash) {
        Problem("index record %u: name_hash 0x%08X, the message's header gives 0x%08X", k,
                r.name_hash, found->nameHash);
      }
    }
  }

  int dataFd_;
  int indexFd_;
  ProblemList *out_;
  int problems_ = 0;
  SQBASE base_{};
  std::deque<Frame> frames_;  // in file order, so ascending offsets
  size_t lastFound_ = 0;      // where Find found the last frame
  uint8_t buf_[SQHDR_SIZE];
};

}  // namespace

MBCHECKRESULT SquishCheckBase(const char *basePath, ProblemList *problems) {
  std::string data = std::string(basePath) + ".sqd";
  std::string index = std::string(basePath) + ".sqi";
  int dataFd = ShareOpen(data.c_str(), O_RDONLY, 0, 0);
  if (dataFd < 0) {
    if (problems != nullptr) problems->push_back("cannot open " + data);
    return MBCHECK_UNREADABLE;
  }
  int indexFd = ShareOpen(index.c_str(), O_RDONLY, 0, 0);
  if (indexFd < 0) {
    oscalls.close(dataFd);
    if (problems != nullptr) problems->push_back("cannot open " + index);
    return MBCHECK_UNREADABLE;
  }
  MBCHECKRESULT result = Checker(dataFd, indexFd, problems).Run();
  oscalls.close(indexFd);
  oscalls.close(dataFd);
  return result;
}

MBCHECKRESULT SquishCheckArea(MSGAREA *area, ProblemList *problems) {
  if (CheckAreaHandle(area) || area->kind != AREA_SQUISH || area->ops == nullptr ||
      area->ops->CloseArea != SquishCloseArea) {
    return MBCHECK_UNREADABLE;
  }
  SQAREADATA *sd = SqData(area);
  MBCHECKRESULT result = Checker(sd->dataFd, sd->indexFd, problems).Run();
  sd->dataPos = -1;  // the check moved the descriptor
  return result;
}

MBCHECKRESULT SquishCheck(const char *path, MBCHECKREADER *reader, ProblemList *problems,
                          std::string * /*error*/) {
  MSGAREA *area = reader->Area();
  ProblemList found;
  errno = 0;
  const MBCHECKRESULT result =
      area != nullptr ? SquishCheckArea(area, &found) : SquishCheckBase(path, &found);
  if (area == nullptr && result == MBCHECK_UNREADABLE) {
    return errno == EAGAIN || errno == EWOULDBLOCK ? MBCHECK_BUSY : result;
  }
  for (const std::string &line : found) {
    const bool index = line.rfind("index", 0) == 0;
    problems->push_back(path + std::string(index ? ".sqi: " : ".sqd: ") + line);
  }
  problems->CountDropped(found.dropped());
  if (area != nullptr && result == MBCHECK_SOUND) {
    MbCheckEveryMessage(reader, path + std::string(".sqd"), problems);
  }
  return result;
}
