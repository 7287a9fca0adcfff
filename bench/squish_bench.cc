// Messages posted per second into a Squish base through the library, beside
// a floor measured in the same run: the same bytes appended to a data file
// and a 12-byte record to an index file with plain system calls. Bases of
// 0, 100,000 and 1,000,000 messages are written directly with the record
// writers in a scratch directory (old messages' bodies left as holes) and
// removed after each benchmark.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/structrw/squishrec.h"
#include "msgbase/structrw/structrw.h"
#include "tests/support/scratch_dir.h"

namespace {

// A posting as the front end makes it: control information and text sizes
// of a typical message.
constexpr uint32_t kControl = 60;
constexpr uint32_t kText = 1000;
constexpr uint32_t kNeed = XMSG_SIZE + kControl + kText;

// Body size of the messages already in a built base.
constexpr uint32_t kOldBody = 300;

constexpr uint32_t kFreeFrames = 10000;

// Index records the base builder writes per call.
constexpr size_t kIndexBatch = 4096;

enum FreeChain { kNoFreeChain, kFreeFramesFit, kFreeFramesTooSmall };

struct BaseSpec {
  uint32_t messages = 0;
  FreeChain freeChain = kNoFreeChain;
  uint32_t limit = 0;  // message_limit; 0 = none
};

void Die(const char *what) {
  std::fprintf(stderr, "squish_bench: %s\n", what);
  std::abort();
}

void Check(int ok, const char *what) {
  if (!ok) Die(what);
}

// Writes a base of shape.messages message frames (uids 1..n), then the free
// frames: ones that fit a posting, linked in file order, or ones just too
// small, linked in reverse file order so that no two of them merge and every
// posting walks the whole chain.
void BuildBase(const std::string &base, const BaseSpec &shape) {
  int data = ::open((base + ".sqd").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  int index = ::open((base + ".sqi").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  Check(data >= 0 && index >= 0, "cannot create the base");

  // The index goes out in small batches: a buffer the size of the whole
  // index, freed here, would make the allocator keep later allocations of
  // that size (the driver's index cache) off mmap, where no process that
  // only posts would put them.
  std::vector<SQINDEX> records;
  records.reserve(kIndexBatch);
  uint32_t at = SQBASE_SIZE;
  uint32_t prev = 0;
  for (uint32_t i = 0; i < shape.messages; ++i) {
    uint32_t next = i + 1 < shape.messages ? at + SQHDR_SIZE + kOldBody : 0;
    SQHDR h = {SQHDR_FRAME_ID, next, prev, kOldBody, kOldBody, 0, SQFRAME_MESSAGE, 0};
    Check(::lseek(data, at, SEEK_SET) == at && write_sqhdr(data, &h), "frame write");
    records.push_back({at, i + 1, 0});
    if (records.size() == kIndexBatch || i + 1 == shape.messages) {
      Check(write_sqindex_records(index, records.data(), static_cast<uint32_t>(records.size())),
            "index");
      records.clear();
    }
    prev = at;
    at += SQHDR_SIZE + kOldBody;
  }
  uint32_t lastMessage = prev;
  uint32_t firstMessage = shape.messages ? SQBASE_SIZE : 0;

  std::vector<uint32_t> free;
  uint32_t freeBody = shape.freeChain == kFreeFramesFit ? kNeed : kNeed - 1;
  if (shape.freeChain != kNoFreeChain) {
    for (uint32_t i = 0; i < kFreeFrames; ++i) {
      free.push_back(at);
      at += SQHDR_SIZE + freeBody;
    }
    if (shape.freeChain == kFreeFramesTooSmall) std::reverse(free.begin(), free.end());
    for (size_t i = 0; i < free.size(); ++i) {
      uint32_t p = i > 0 ? free[i - 1] : 0;
      uint32_t n = i + 1 < free.size() ? free[i + 1] : 0;
      SQHDR h = {SQHDR_FRAME_ID, n, p, freeBody, 0, 0, SQFRAME_FREE, 0};
      Check(::lseek(data, free[i], SEEK_SET) == free[i] && write_sqhdr(data, &h), "free frame");
    }
  }
  Check(::ftruncate(data, at) == 0, "truncate");

  SQBASE b{};
  b.base_header_length = SQBASE_SIZE;
  b.message_count = b.highest_message = shape.messages;
  b.next_uid = shape.messages + 1;
  std::strncpy(b.base_path, base.c_str(), SQBASE_PATH_SIZE - 1);
  b.first_message_frame = firstMessage;
  b.last_message_frame = lastMessage;
  b.first_free_frame = free.empty() ? 0 : free.front();
  b.last_free_frame = free.empty() ? 0 : free.back();
  b.end_offset = at;
  b.message_limit = shape.limit;
  b.frame_header_size = SQHDR_SIZE;
  Check(::lseek(data, 0, SEEK_SET) == 0 && write_sqbase(data, &b), "header");
  ::close(data);
  ::close(index);
}

struct Posting {
  XMSG header{};
  std::string control;
  std::string text;
  Posting() {
    std::strcpy(header.fromName, "Vanto Poster");
    std::strcpy(header.toName, "All");
    std::strcpy(header.subject, "Automated Posting");
    control = "\x01MSGID: 2:280/5 12345678";
    control.resize(kControl - 1, 'k');
    text.assign(kText - 1, 't');
  }
};

bool Post(MSGAREA *area, const Posting &p) {
  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_CREATE, 0);
  if (msg == nullptr) return false;
  bool ok =
      area->ops->WriteMsg(msg, 0, &p.header, nullptr, 0, kText, kControl, p.control.c_str()) == 0 &&
      area->ops->WriteMsg(msg, 1, nullptr, p.text.c_str(), kText, kText, 0, nullptr) == 0;
  return area->ops->CloseMsg(msg) == 0 && ok;
}

// Bases are built once per shape and copied for each benchmark, which then
// works on its own copy; the copies and the originals go with their
// scratch directories.
std::string BaseFor(const ScratchDir &dir, const BaseSpec &shape) {
  static std::map<std::tuple<uint32_t, int, uint32_t>, std::unique_ptr<ScratchDir>> built;
  std::unique_ptr<ScratchDir> &original = built[{shape.messages, shape.freeChain, shape.limit}];
  if (!original) {
    original = std::make_unique<ScratchDir>();
    BuildBase(*original / "base", shape);
  }
  std::string base = dir / "base";
  for (const char *ext : {".sqd", ".sqi"}) {
    std::filesystem::copy_file(*original / (std::string("base") + ext), base + ext);
  }
  return base;
}

MSGAREA *OpenBase(const std::string &base) {
  MBINIT init = {0, 2, 1};
  MbOpenLibrary(&init);
  return MbOpenArea(base.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_SQUISH);
}

// Postings into a base held locked for the whole run, as the front end
// holds it for a batch.
void PostLocked(benchmark::State &state, const BaseSpec &shape) {
  ScratchDir dir;
  std::string base = BaseFor(dir, shape);
  MSGAREA *area = OpenBase(base);
  if (area == nullptr || area->ops->LockArea(area) != 0) {
    state.SkipWithError("open or lock failed");
    return;
  }
  Posting p;
  for (auto _ : state) {
    if (!Post(area, p)) {
      state.SkipWithError("posting failed");
      break;
    }
  }
  area->ops->UnlockArea(area);
  area->ops->CloseArea(area);
  state.SetItemsProcessed(state.iterations());
}

void BM_PostLocked(benchmark::State &state) {
  PostLocked(state, {static_cast<uint32_t>(state.range(0)), kNoFreeChain, 0});
}

void BM_PostLockedFreeChainFits(benchmark::State &state) {
  PostLocked(state, {static_cast<uint32_t>(state.range(0)), kFreeFramesFit, 0});
}

void BM_PostLockedFreeChainTooSmall(benchmark::State &state) {
  PostLocked(state, {static_cast<uint32_t>(state.range(0)), kFreeFramesTooSmall, 0});
}

// message_limit = the base's size: every posting deletes one message first.
void BM_PostLockedAtLimit(benchmark::State &state) {
  uint32_t n = static_cast<uint32_t>(state.range(0));
  PostLocked(state, {n, kNoFreeChain, n});
}

// One posting per run of the program: open, lock (which reads the whole
// index), post, unlock, close.
void BM_PostOpenLockClose(benchmark::State &state) {
  ScratchDir dir;
  std::string base = BaseFor(dir, {static_cast<uint32_t>(state.range(0)), kNoFreeChain, 0});
  Posting p;
  for (auto _ : state) {
    MSGAREA *area = OpenBase(base);
    if (area == nullptr || area->ops->LockArea(area) != 0 || !Post(area, p)) {
      state.SkipWithError("posting failed");
      break;
    }
    area->ops->UnlockArea(area);
    area->ops->CloseArea(area);
  }
  state.SetItemsProcessed(state.iterations());
}

// The floor: the frame's bytes appended to the data file and a 12-byte
// record to the index file, two plain writes per message.
void BM_Floor(benchmark::State &state) {
  ScratchDir dir;
  std::string base = BaseFor(dir, {static_cast<uint32_t>(state.range(0)), kNoFreeChain, 0});
  int data = ::open((base + ".sqd").c_str(), O_WRONLY | O_APPEND);
  int index = ::open((base + ".sqi").c_str(), O_WRONLY | O_APPEND);
  Check(data >= 0 && index >= 0, "floor open");
  std::vector<uint8_t> frame(SQHDR_SIZE + kNeed, 0x5A);
  uint8_t record[SQINDEX_SIZE] = {};
  for (auto _ : state) {
    if (::write(data, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()) ||
        ::write(index, record, sizeof record) != static_cast<ssize_t>(sizeof record)) {
      state.SkipWithError("floor write failed");
      break;
    }
  }
  ::close(data);
  ::close(index);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Fixed iteration counts: each benchmark runs once, so its base is set up
// once, and the whole program stays within about a minute.
BENCHMARK(BM_Floor)->Arg(0)->Arg(1000000)->Iterations(100000)->UseRealTime();
BENCHMARK(BM_PostLocked)->Arg(0)->Arg(100000)->Arg(1000000)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_PostLockedFreeChainFits)->Arg(0)->Arg(1000000)->Iterations(kFreeFrames)->UseRealTime();
BENCHMARK(BM_PostLockedFreeChainTooSmall)->Arg(0)->Iterations(50)->UseRealTime();
BENCHMARK(BM_PostLockedAtLimit)->Arg(1000)->Arg(100000)->Iterations(5000)->UseRealTime();
BENCHMARK(BM_PostLockedAtLimit)->Arg(1000000)->Iterations(1000)->UseRealTime();
BENCHMARK(BM_PostOpenLockClose)->Arg(0)->Arg(100000)->Iterations(1000)->UseRealTime();
BENCHMARK(BM_PostOpenLockClose)->Arg(1000000)->Iterations(100)->UseRealTime();
