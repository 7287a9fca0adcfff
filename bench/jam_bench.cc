// Posting into JAM bases through the library, at 0, 100,000 and 1,000,000
// messages, beside a floor measured in the same run: the minimal correct
// writer, which does under the base's lock what any writer sharing the base
// must (byte 0 of base.jhr locked, the base header read again, the ends of
// the three files found, the text, the header, the index record and the base
// header written, the byte let go), and the two in turn on the same moment
// of the machine; one posting per open as a run of the program makes it;
// and runs of the real vantop posting into a 1,000-message and a
// 1,000,000-message base in turn, with the processor time and peak memory
// of each. Reading (list, check, show) is in jam_read_bench.cc.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench/jam_base.h"
#include "bench/program_run.h"
#include "msgbase/msgbase.h"
#include "msgbase/structrw/jamrec.h"
#include "tests/support/scratch_dir.h"

namespace {

constexpr uint32_t kControl = 60;
constexpr uint32_t kText = 1000;

struct Posting {
  XMSG header{};
  std::string control;
  std::string text;
  Posting() {
    std::strcpy(header.fromName, "Vanto Poster");
    std::strcpy(header.toName, "All");
    std::strcpy(header.subject, "Automated Posting");
    header.origAddr = header.destAddr = {2, 280, 5555, 0};
    header.dateWritten = {0x586F, 0x6000};
    control = "\x01MSGID: 2:280/5 12345678\x01";
    control.resize(kControl - 1, 'k');
    text.assign(kText - 1, 't');
  }
};

MSGAREA *OpenBase(const std::string &base) {
  MBINIT init = {0, 2, 1};
  MbOpenLibrary(&init);
  return MbOpenArea(base.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_JAM | AREA_ECHO);
}

bool Post(MSGAREA *area, const Posting &p) {
  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_CREATE, 0);
  if (msg == nullptr) return false;
  bool ok =
      area->ops->WriteMsg(msg, 0, &p.header, nullptr, 0, kText, kControl, p.control.c_str()) == 0 &&
      area->ops->WriteMsg(msg, 1, nullptr, p.text.c_str(), kText, kText, 0, nullptr) == 0;
  return area->ops->CloseMsg(msg) == 0 && ok;
}

// Postings into an area locked for a batch, as the front end posts.
void BM_Post(benchmark::State &state) {
  ScratchDir dir;
  MSGAREA *area = OpenBase(CopiedJamBase(dir, static_cast<uint32_t>(state.range(0))));
  if (area == nullptr || area->ops->LockArea(area) != 0) {
    state.SkipWithError("open failed");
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

// One posting per open, as one run of the program makes it.
void BM_PostOpenClose(benchmark::State &state) {
  ScratchDir dir;
  const std::string base = CopiedJamBase(dir, static_cast<uint32_t>(state.range(0)));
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

// Runs of the real vantop, each posting one short echomail message, into a
// base of 1,000 messages and one of range(0) messages in turn: the
// processor time and peak memory the system counted for each process (a
// run into a large base should cost what a run into a small one does:
// cpu_ratio is the large base's processor time over the small one's). A run
// that follows another into the same base waits for the clock to pass the
// last one's stamp: that is sleep, which the processor time leaves out, and
// why the runs are few.
void BM_VantopPost(benchmark::State &state) {
  ScratchDir small, large;
  CopiedJamBase(small, 1000);
  CopiedJamBase(large, static_cast<uint32_t>(state.range(0)));
  for (ScratchDir *dir : {&small, &large}) {
    dir->Write("Vanto.Cfg",
               "ADDRESS: 2:280/5555\nAREA: !base\nORIGIN: Benchmark\nFROM: Vanto Poster\n");
    dir->Write("t.txt", std::string(kText - 1, 't') + "\n");
  }
  const std::string vantop = BuiltProgram("vantop");
  double cpu[2] = {};
  long peak[2] = {};
  for (auto _ : state) {
    for (int which = 0; which < 2; ++which) {
      const ProgramUsage run = RunProgram(vantop, {"-Tt.txt"}, (which == 0 ? small : large).path());
      Must(run.exitCode == 0, "vantop");
      cpu[which] += run.cpuSeconds;
      if (run.peakKb > peak[which]) peak[which] = run.peakKb;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["small_cpu_us"] = cpu[0] * 1e6 / n;
  state.counters["cpu_us"] = cpu[1] * 1e6 / n;
  state.counters["cpu_ratio"] = cpu[1] / cpu[0];
  state.counters["small_peak_kb"] = static_cast<double>(peak[0]);
  state.counters["peak_kb"] = static_cast<double>(peak[1]);
}

// The floor: the minimal correct writer. What any program that appends a
// message to a base others share must do for it: byte 0 of base.jhr
// locked; the base header read again and the ends of base.jdt, base.jhr and
// base.jdx found (another program may have posted since); the text, the
// header (its fixed part made for this message, with subfields of the size
// the driver writes), the index record and the base header (count and
// ModCounter raised) written; the byte let go.
class MinimalWriter {
 public:
  explicit MinimalWriter(const std::string &base)
      : hdr_(::open((base + ".jhr").c_str(), O_RDWR)),
        txt_(::open((base + ".jdt").c_str(), O_RDWR)),
        idx_(::open((base + ".jdx").c_str(), O_RDWR)),
        text_(kText - 1, 't') {
    Must(hdr_ >= 0 && txt_ >= 0 && idx_ >= 0, "floor open");
    AppendField(fields_, JAMSFLD_OADDRESS, "2:280/5555");
    AppendField(fields_, JAMSFLD_SENDERNAME, "Vanto Poster");
    AppendField(fields_, JAMSFLD_RECEIVERNAME, "All");
    AppendField(fields_, JAMSFLD_SUBJECT, "Automated Posting");
    AppendField(fields_, JAMSFLD_MSGID, "2:280/5 12345678");
    AppendField(fields_, JAMSFLD_PID, "Vanto/UNX 1.22");
    header_.resize(JAMHDR_SIZE + fields_.size());
    std::memcpy(header_.data() + JAMHDR_SIZE, fields_.data(), fields_.size());
  }
  ~MinimalWriter() {
    for (int fd : {hdr_, txt_, idx_}) ::close(fd);
  }
  MinimalWriter(const MinimalWriter &) = delete;
  MinimalWriter &operator=(const MinimalWriter &) = delete;

  bool Append() {
    struct flock byte = {};
    byte.l_type = F_WRLCK;
    byte.l_whence = SEEK_SET;
    byte.l_start = 0;
    byte.l_len = 1;
    if (::fcntl(hdr_, F_SETLK, &byte) != 0) return false;
    uint8_t image[JAMBASE_SIZE];
    JAMBASE base;
    const off_t txtEnd = ::lseek(txt_, 0, SEEK_END);
    const off_t hdrEnd = ::lseek(hdr_, 0, SEEK_END);
    const off_t idxEnd = ::lseek(idx_, 0, SEEK_END);
    bool ok = ::pread(hdr_, image, sizeof image, 0) == static_cast<ssize_t>(sizeof image) &&
              read_jambase(image, sizeof image, &base) != nullptr && txtEnd >= 0 && hdrEnd >= 0 &&
              idxEnd >= 0;
    if (ok) {
      JAMHDR h{};
      h.signature = JAM_SIGNATURE;
      h.revision = JAMHDR_REVISION;
      h.subfield_len = static_cast<uint32_t>(fields_.size());
      h.msgid_crc = h.reply_crc = h.password_crc = JAM_NO_CRC;
      h.date_written = h.date_processed = 1700000000;
      h.message_number = base.base_msg_num + static_cast<uint32_t>(idxEnd / JAMINDEX_SIZE);
      h.attribute = JAMATTR_LOCAL | JAMATTR_TYPEECHO;
      h.txt_offset = static_cast<uint32_t>(txtEnd);
      h.txt_len = static_cast<uint32_t>(text_.size());
      write_jamhdr(header_.data(), &h);
      JAMINDEX rec{JAM_NO_CRC, static_cast<uint32_t>(hdrEnd)};
      uint8_t record[JAMINDEX_SIZE];
      write_jamindex(record, &rec);
      ++base.active_msgs;
      ++base.mod_counter;
      write_jambase(image, &base);
      ok = ::pwrite(txt_, text_.data(), text_.size(), txtEnd) ==
               static_cast<ssize_t>(text_.size()) &&
           ::pwrite(hdr_, header_.data(), header_.size(), hdrEnd) ==
               static_cast<ssize_t>(header_.size()) &&
           ::pwrite(idx_, record, sizeof record, idxEnd) == static_cast<ssize_t>(sizeof record) &&
           ::pwrite(hdr_, image, sizeof image, 0) == static_cast<ssize_t>(sizeof image);
    }
    byte.l_type = F_UNLCK;
    return ::fcntl(hdr_, F_SETLK, &byte) == 0 && ok;
  }

 private:
  int hdr_, txt_, idx_;
  std::string text_, fields_;
  std::vector<uint8_t> header_;
};

void BM_Floor(benchmark::State &state) {
  ScratchDir dir;
  MinimalWriter floor(CopiedJamBase(dir, static_cast<uint32_t>(state.range(0))));
  for (auto _ : state) {
    if (!floor.Append()) {
      state.SkipWithError("floor write failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Postings and floor appends in turn, 100 of each per iteration into two
// copies of a base of range(0) messages, each block timed on its own so
// that both see the same moment of a noisy machine. With range(1) 0 the
// area is locked once for all postings, as the front end locks it for a
// run's parts; with 1 it is locked and let go around each posting, as a
// run of one part does. of_floor is the postings' rate over the floor's by
// the wall clock (1 is the floor), cpu_of_floor by processor time.
void BM_PostVsFloor(benchmark::State &state) {
  using Clock = std::chrono::steady_clock;
  constexpr int kBlock = 100;
  ScratchDir postDir, floorDir;
  const uint32_t messages = static_cast<uint32_t>(state.range(0));
  MSGAREA *area = OpenBase(CopiedJamBase(postDir, messages));
  MinimalWriter floor(CopiedJamBase(floorDir, messages));
  const bool lockEach = state.range(1) != 0;
  if (area == nullptr || (!lockEach && area->ops->LockArea(area) != 0)) {
    state.SkipWithError("open failed");
    return;
  }
  Posting p;
  Clock::duration posting{}, floored{};
  double cpu[2] = {};
  for (auto _ : state) {
    bool ok = true;
    const Clock::time_point t0 = Clock::now();
    const double c0 = ThreadCpuSeconds();
    for (int i = 0; ok && i < kBlock; ++i) {
      if (!lockEach) {
        ok = Post(area, p);
      } else {
        ok = area->ops->LockArea(area) == 0 && Post(area, p) && area->ops->UnlockArea(area) == 0;
      }
    }
    const Clock::time_point t1 = Clock::now();
    const double c1 = ThreadCpuSeconds();
    for (int i = 0; ok && i < kBlock; ++i) ok = floor.Append();
    const Clock::time_point t2 = Clock::now();
    const double c2 = ThreadCpuSeconds();
    if (!ok) {
      state.SkipWithError("posting or floor failed");
      break;
    }
    posting += t1 - t0;
    floored += t2 - t1;
    cpu[0] += c1 - c0;
    cpu[1] += c2 - c1;
  }
  if (!lockEach) area->ops->UnlockArea(area);
  area->ops->CloseArea(area);
  const double n = static_cast<double>(state.iterations()) * kBlock;
  state.counters["post_us"] = std::chrono::duration<double, std::micro>(posting).count() / n;
  state.counters["floor_us"] = std::chrono::duration<double, std::micro>(floored).count() / n;
  state.counters["of_floor"] = std::chrono::duration<double>(floored).count() /
                               std::chrono::duration<double>(posting).count();
  state.counters["cpu_of_floor"] = cpu[1] / cpu[0];
}

}  // namespace

// Fixed iteration counts: each benchmark sets its base up once.
BENCHMARK(BM_Floor)->Arg(0)->Arg(100000)->Arg(1000000)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_Post)->Arg(0)->Arg(100000)->Arg(1000000)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_PostVsFloor)
    ->ArgsProduct({{0, 100000, 1000000}, {0, 1}})
    ->Iterations(200)
    ->UseRealTime();
BENCHMARK(BM_PostOpenClose)->Arg(0)->Arg(100000)->Arg(1000000)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_VantopPost)->Arg(1000000)->Iterations(10)->UseRealTime();
