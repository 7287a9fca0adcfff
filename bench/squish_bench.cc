// Messages posted into a Squish base through the library, beside the
// minimal correct writer measured alternately in the same process: per
// posting it takes the byte lock of the data file, re-reads the base header,
// writes the new frame whole at end_offset, the previous last frame's next
// link, the index record and the base header, and gives the lock back.
// Bases of 0, 100,000 and 1,000,000 messages are written directly with the
// record writers in a scratch directory (old messages' bodies left as
// holes) and removed after each benchmark. Also the batch postings under
// one lock (free chain, message limit) and runs of the real vantop.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "bench/program_run.h"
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

// One posting per run of the program: open, lock, post, unlock, close.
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

// The minimal correct writer: one posting with the lock taken and given
// back around it, everything it writes at its offset, the header re-read
// under the lock so that another writer's postings are kept.
class FloorWriter {
 public:
  explicit FloorWriter(const std::string &base)
      : data_(::open((base + ".sqd").c_str(), O_RDWR)),
        index_(::open((base + ".sqi").c_str(), O_RDWR)) {
    Check(data_ >= 0 && index_ >= 0, "floor open");
    Posting p;
    frame_.resize(SQHDR_SIZE + kNeed, 't');
    SQHDR h = {SQHDR_FRAME_ID, 0, 0, kNeed, kNeed, kControl, SQFRAME_MESSAGE, 0};
    pack_sqhdr(frame_.data(), &h);
    pack_xmsg(frame_.data() + SQHDR_SIZE, &p.header);
    std::memcpy(frame_.data() + SQHDR_SIZE + XMSG_SIZE, p.control.c_str(), kControl);
  }
  ~FloorWriter() {
    ::close(data_);
    ::close(index_);
  }
  FloorWriter(const FloorWriter &) = delete;
  FloorWriter &operator=(const FloorWriter &) = delete;

  bool Post() {
    if (!Lock(F_WRLCK)) return false;
    uint8_t header[SQBASE_SIZE];
    bool ok = ::pread(data_, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    const uint32_t count = Get32(header + 4);
    const uint32_t uid = Get32(header + 20);
    const uint32_t last = Get32(header + 108);
    const uint32_t at = Get32(header + 120);
    Put32(frame_.data() + 8, last);  // prev_offset
    uint8_t link[4];
    Put32(link, at);
    uint8_t record[SQINDEX_SIZE];
    Put32(record, at);
    Put32(record + 4, uid);
    Put32(record + 8, SquishNameHash("All"));
    Put32(header + 4, count + 1);
    Put32(header + 8, count + 1);
    Put32(header + 20, uid + 1);
    if (Get32(header + 104) == 0) Put32(header + 104, at);
    Put32(header + 108, at);
    Put32(header + 120, at + static_cast<uint32_t>(frame_.size()));
    ok = ok &&
         ::pwrite(data_, frame_.data(), frame_.size(), at) == static_cast<ssize_t>(frame_.size()) &&
         (last == 0 || ::pwrite(data_, link, sizeof link, last + 4) == 4) &&
         ::pwrite(index_, record, sizeof record, static_cast<off_t>(count) * SQINDEX_SIZE) ==
             static_cast<ssize_t>(SQINDEX_SIZE) &&
         ::pwrite(data_, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    return Lock(F_UNLCK) && ok;
  }

 private:
  bool Lock(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return ::fcntl(data_, F_SETLK, &lock) == 0;
  }
  static uint32_t Get32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
  static void Put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }

  int data_;
  int index_;
  std::vector<uint8_t> frame_;
};

// Processor time of this thread, which other programs on a busy machine do
// not inflate as they do the wall clock.
double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One posting through the library (the area open, its lock taken and given
// back around the posting, as each run of the front end does) and one by
// the minimal correct writer, alternately, each into its own copy of the
// base. ratio is floor time / library time: 1 is as fast as the floor.
void BM_PostVsFloor(benchmark::State &state) {
  const BaseSpec shape{static_cast<uint32_t>(state.range(0)), kNoFreeChain, 0};
  ScratchDir oursDir, floorDir;
  std::string base = BaseFor(oursDir, shape);
  FloorWriter floor(BaseFor(floorDir, shape));
  MSGAREA *area = OpenBase(base);
  if (area == nullptr) {
    state.SkipWithError("open failed");
    return;
  }
  Posting p;
  double ours = 0, floorCpu = 0, oursWall = 0, floorWall = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    const double c0 = CpuSeconds();
    const bool posted =
        area->ops->LockArea(area) == 0 && Post(area, p) && area->ops->UnlockArea(area) == 0;
    const Clock::time_point t1 = Clock::now();
    const double c1 = CpuSeconds();
    const bool floorPosted = floor.Post();
    const Clock::time_point t2 = Clock::now();
    const double c2 = CpuSeconds();
    if (!posted || !floorPosted) {
      state.SkipWithError("posting failed");
      break;
    }
    ours += c1 - c0;
    floorCpu += c2 - c1;
    oursWall += std::chrono::duration<double>(t1 - t0).count();
    floorWall += std::chrono::duration<double>(t2 - t1).count();
  }
  area->ops->CloseArea(area);
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_us"] = oursWall * 1e6 / n;
  state.counters["floor_us"] = floorWall * 1e6 / n;
  state.counters["ratio"] = floorWall / oursWall;
  state.counters["cpu_ratio"] = floorCpu / ours;
}

// Runs of the real vantop, each posting one message of kText bytes into
// the base: the processor time and peak memory the system counted for the
// process, per run. A run that follows another waits for the clock to pass
// the last one's stamp: that is sleep, which the processor time leaves out,
// and why the runs are few.
void BM_VantopPost(benchmark::State &state) {
  ScratchDir dir;
  BaseFor(dir, {static_cast<uint32_t>(state.range(0)), kNoFreeChain, 0});
  dir.Write("Vanto.Cfg",
            "ADDRESS: 2:280/5555\nAREA: $base\nORIGIN: Benchmark\nFROM: Vanto Poster\n");
  dir.Write("t.txt", std::string(kText - 1, 't') + "\n");
  const std::string vantop = BuiltProgram("vantop");
  double cpu = 0;
  long peak = 0;
  for (auto _ : state) {
    const ProgramUsage run = RunProgram(vantop, {"-Tt.txt"}, dir.path());
    if (run.exitCode != 0) {
      state.SkipWithError("vantop failed");
      break;
    }
    cpu += run.cpuSeconds;
    if (run.peakKb > peak) peak = run.peakKb;
  }
  state.counters["cpu_us"] = cpu * 1e6 / static_cast<double>(state.iterations());
  state.counters["peak_kb"] = static_cast<double>(peak);
}

}  // namespace

// Fixed iteration counts: each benchmark runs once, so its base is set up
// once, and the whole program stays within about a minute.
BENCHMARK(BM_PostVsFloor)->Arg(0)->Arg(100000)->Arg(1000000)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_PostLocked)->Arg(0)->Arg(100000)->Arg(1000000)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_PostLockedFreeChainFits)->Arg(0)->Arg(1000000)->Iterations(kFreeFrames)->UseRealTime();
BENCHMARK(BM_PostLockedFreeChainTooSmall)->Arg(0)->Iterations(50)->UseRealTime();
BENCHMARK(BM_PostLockedAtLimit)->Arg(1000)->Arg(100000)->Iterations(5000)->UseRealTime();
BENCHMARK(BM_PostLockedAtLimit)->Arg(1000000)->Iterations(1000)->UseRealTime();
BENCHMARK(BM_PostOpenLockClose)->Arg(0)->Arg(100000)->Iterations(1000)->UseRealTime();
BENCHMARK(BM_PostOpenLockClose)->Arg(1000000)->Iterations(100)->UseRealTime();
BENCHMARK(BM_VantopPost)->Arg(1000)->Arg(100000)->Arg(1000000)->Iterations(5)->UseRealTime();
