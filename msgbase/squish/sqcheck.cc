// The consistency check of a Squish base (what it checks: sqcheck.h). Every
// walk is bounded by the frames found between 256 and end_offset, so a
// damaged base gives problem lines, never a hang.
#include "msgbase/squish/sqcheck.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <set>

#include "msgbase/os/os.h"
#include "msgbase/os/oscalls.h"
#include "msgbase/squish/sqdriver.h"
#include "msgbase/structrw/squishrec.h"
#include "msgbase/structrw/structrw.h"

namespace {

struct FrameInfo {
  SQHDR header;
  int chains = 0;         // how many chains hold it
  bool haveXmsg = false;  // a message frame whose header could be read
  XMSG xmsg;
};

class Checker {
 public:
  Checker(int dataFd, int indexFd, std::vector<std::string> *out)
      : dataFd_(dataFd), indexFd_(indexFd), out_(out) {}

  SQCHECKRESULT Run() {
    off_t dataLength = oscalls.lseek(dataFd_, 0, SEEK_END);
    if (dataLength < static_cast<off_t>(SQBASE_SIZE)) {
      Problem("data file is %lld bytes, shorter than its 256-byte header",
              static_cast<long long>(dataLength));
      return SQCHECK_PROBLEMS;
    }
    if (oscalls.lseek(dataFd_, 0, SEEK_SET) != 0 || !read_sqbase(dataFd_, &base_)) {
      Problem("base header cannot be read");
      return SQCHECK_PROBLEMS;
    }
    CheckHeader();
    WalkFrames();
    CheckDataLength(dataLength);
    std::vector<uint32_t> messages;
    std::vector<uint32_t> frees;
    WalkChain("message", base_.first_message_frame, base_.last_message_frame, &messages);
    WalkChain("free", base_.first_free_frame, base_.last_free_frame, &frees);
    for (auto &[offset, info] : frames_) {
      if (info.chains == 0) Problem("frame at %u is in no chain", offset);
      if (info.chains > 1) Problem("frame at %u is in both chains", offset);
    }
    CheckMessages(messages);
    CheckIndex(messages);
    return problems_ == 0 ? SQCHECK_SOUND : SQCHECK_PROBLEMS;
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
      auto found = frames_.find(last);
      if (last != 0 && found != frames_.end() &&
          static_cast<off_t>(last) + static_cast<off_t>(SQHDR_SIZE) <= dataLength &&
          static_cast<uint64_t>(last) + SQHDR_SIZE + found->second.header.frame_size ==
              base_.end_offset) {
        return;
      }
    }
    Problem("data file is %lld bytes, shorter than end_offset %u",
            static_cast<long long>(dataLength), base_.end_offset);
  }

  // Frame by frame from 256: each header where the one before it ends.
  void WalkFrames() {
    uint64_t end = base_.end_offset;
    uint64_t at = SQBASE_SIZE;
    while (at < end) {
      if (at + SQHDR_SIZE > end) {
        Problem("frame at %llu: header runs past end_offset %u",
                static_cast<unsigned long long>(at), base_.end_offset);
        return;
      }
      FrameInfo info;
      if (oscalls.lseek(dataFd_, static_cast<off_t>(at), SEEK_SET) != static_cast<off_t>(at) ||
          !read_sqhdr(dataFd_, &info.header)) {
        Problem("frame at %llu: header cannot be read", static_cast<unsigned long long>(at));
        return;
      }
      if (info.header.frame_id != SQHDR_FRAME_ID) {
        Problem("frame at %llu: frame_id is 0x%08X", static_cast<unsigned long long>(at),
                info.header.frame_id);
        return;
      }
      uint64_t next = at + SQHDR_SIZE + info.header.frame_size;
      if (next > end) {
        Problem("frame at %llu: frame_size %u runs past end_offset %u",
                static_cast<unsigned long long>(at), info.header.frame_size, base_.end_offset);
        return;
      }
      frames_.emplace(static_cast<uint32_t>(at), info);
      at = next;
    }
  }

  // Follows one chain from its head by next links and from its tail by prev
  // links; order gets the frames in head-to-tail order.
  void WalkChain(const char *name, uint32_t head, uint32_t tail, std::vector<uint32_t> *order) {
    if ((head == 0) != (tail == 0)) {
      Problem("%s chain: head %u and tail %u disagree on whether it is empty", name, head, tail);
    }
    std::vector<uint32_t> forward = Follow(name, head, true);
    std::vector<uint32_t> backward = Follow(name, tail, false);
    std::reverse(backward.begin(), backward.end());
    if (!forward.empty() && forward.back() != tail) {
      Problem("%s chain: walked from its head it ends at %u, the header says %u", name,
              forward.back(), tail);
    }
    if (forward != backward) {
      Problem("%s chain: %zu frames walked from the head, %zu from the tail, not the same", name,
              forward.size(), backward.size());
    }
    std::set<uint32_t> members(forward.begin(), forward.end());
    members.insert(backward.begin(), backward.end());
    for (uint32_t offset : members) {
      auto found = frames_.find(offset);
      if (found == frames_.end()) continue;
      ++found->second.chains;
    }
    *order = forward;
  }

  std::vector<uint32_t> Follow(const char *name, uint32_t start, bool byNext) {
    std::vector<uint32_t> seen;
    std::set<uint32_t> visited;
    uint32_t from = 0;
    for (uint32_t at = start; at != 0;) {
      auto found = frames_.find(at);
      if (found == frames_.end()) {
        Problem("%s chain: %u (reached from %u) is not a frame", name, at, from);
        break;
      }
      if (!visited.insert(at).second) {
        Problem("%s chain: loops back to %u from %u", name, at, from);
        break;
      }
      const SQHDR &h = found->second.header;
      uint32_t back = byNext ? h.prev_offset : h.next_offset;
      if (back != from) {
        Problem("%s chain: frame at %u has %s %u, expected %u", name, at,
                byNext ? "prev_offset" : "next_offset", back, from);
      }
      seen.push_back(at);
      from = at;
      at = byNext ? h.next_offset : h.prev_offset;
    }
    return seen;
  }

  void CheckMessages(const std::vector<uint32_t> &messages) {
    for (uint32_t offset : messages) {
      FrameInfo &info = frames_.at(offset);
      const SQHDR &h = info.header;
      if (h.used_size > h.frame_size) {
        Problem("message frame at %u: used_size %u exceeds frame_size %u", offset, h.used_size,
                h.frame_size);
      }
      if (static_cast<uint64_t>(h.used_size) < XMSG_SIZE + static_cast<uint64_t>(h.control_size)) {
        Problem(
            "message frame at %u: used_size %u leaves no room for the header and %u control bytes",
            offset, h.used_size, h.control_size);
      }
      off_t body = static_cast<off_t>(offset) + SQHDR_SIZE;
      if (h.frame_size >= XMSG_SIZE && oscalls.lseek(dataFd_, body, SEEK_SET) == body &&
          read_xmsg(dataFd_, &info.xmsg)) {
        info.haveXmsg = true;
      } else {
        Problem("message frame at %u: message header cannot be read", offset);
      }
    }
    if (base_.message_count != messages.size()) {
      Problem("message_count %u, but the message chain holds %zu frames", base_.message_count,
              messages.size());
    }
  }

  void CheckIndex(const std::vector<uint32_t> &messages) {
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
    std::vector<SQINDEX> index(count);
    if (count != 0 && (oscalls.lseek(indexFd_, 0, SEEK_SET) != 0 ||
                       !read_sqindex_records(indexFd_, index.data(), count))) {
      Problem("index records cannot be read");
      return;
    }
    uint32_t previousUid = 0;
    for (uint32_t k = 0; k < count; ++k) {
      const SQINDEX &r = index[k];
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
      auto found = frames_.find(r.frame_offset);
      if (found != frames_.end() && found->second.haveXmsg) {
        SQINDEX expected = SquishIndexRecord(r.frame_offset, r.message_uid, &found->second.xmsg);
        if (expected.name_hash != r.name_hash) {
          Problem("index record %u: name_hash 0x%08X, the message's header gives 0x%08X", k,
                  r.name_hash, expected.name_hash);
        }
      }
    }
  }

  int dataFd_;
  int indexFd_;
  std::vector<std::string> *out_;
  int problems_ = 0;
  SQBASE base_{};
  std::map<uint32_t, FrameInfo> frames_;
};

}  // namespace

SQCHECKRESULT SquishCheckBase(const char *basePath, std::vector<std::string> *problems) {
  std::string data = std::string(basePath) + ".sqd";
  std::string index = std::string(basePath) + ".sqi";
  int dataFd = ShareOpen(data.c_str(), O_RDONLY, 0, 0);
  if (dataFd < 0) {
    if (problems != nullptr) problems->push_back("cannot open " + data);
    return SQCHECK_UNREADABLE;
  }
  int indexFd = ShareOpen(index.c_str(), O_RDONLY, 0, 0);
  if (indexFd < 0) {
    oscalls.close(dataFd);
    if (problems != nullptr) problems->push_back("cannot open " + index);
    return SQCHECK_UNREADABLE;
  }
  SQCHECKRESULT result = Checker(dataFd, indexFd, problems).Run();
  oscalls.close(indexFd);
  oscalls.close(dataFd);
  return result;
}

SQCHECKRESULT SquishCheckArea(MSGAREA *area, std::vector<std::string> *problems) {
  if (CheckAreaHandle(area) || area->kind != AREA_SQUISH || area->ops == nullptr ||
      area->ops->CloseArea != SquishCloseArea) {
    return SQCHECK_UNREADABLE;
  }
  SQAREADATA *sd = SqData(area);
  SQCHECKRESULT result = Checker(sd->dataFd, sd->indexFd, problems).Run();
  sd->dataPos = -1;  // the check moved the descriptor
  return result;
}
