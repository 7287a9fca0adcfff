// JAM bases: messages posted per second through the library into bases of
// 0, 100,000 and 1,000,000 messages, beside a floor measured in the same run
// (the same bytes written with plain system calls: text, header and index
// record appended, the base header rewritten), and the two in turn on the
// same moment of the machine; one posting per open as a run of the program
// makes it; runs of the real vantop posting into an empty and a
// 1,000,000-message base, with the processor time and peak memory of each
// run; and ferrol list of a 100,000-message base beside a sequential read of
// its index and header files (raw bytes) and beside a minimal lister, which
// reads them in large chunks too and decodes what a listing shows,
// formatting nothing. Bases are written with the record writers in a
// scratch directory and removed afterwards.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/program_run.h"
#include "ferrol/ferrol.h"
#include "ferrol/reader.h"
#include "msgbase/msgbase.h"
#include "msgbase/structrw/jamrec.h"
#include "tests/support/scratch_dir.h"

namespace {

constexpr uint32_t kControl = 60;
constexpr uint32_t kText = 1000;
constexpr uint32_t kListMessages = 100000;

void Must(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "jam_bench: %s failed\n", what);
    std::exit(1);
  }
}

void Field(std::string &out, uint16_t id, const std::string &value) {
  uint8_t buf[512];
  JAMSUBFIELD f{id, 0, static_cast<uint32_t>(value.size()),
                reinterpret_cast<const uint8_t *>(value.data())};
  uint8_t *end = write_jamsubfield(buf, sizeof buf, &f);
  out.append(reinterpret_cast<char *>(buf), static_cast<size_t>(end - buf));
}

// A sound base of n messages: each a header with its subfields and a short
// echomail text. The headers and texts go out in large writes.
void BuildBase(const std::string &base, uint32_t n) {
  int hdr = ::open((base + ".jhr").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  int txt = ::open((base + ".jdt").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  int idx = ::open((base + ".jdx").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  int jlr = ::open((base + ".jlr").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  Must(hdr >= 0 && txt >= 0 && idx >= 0 && jlr >= 0, "creating the base");
  const std::string text =
      "A message of the benchmark base, one of many.\r\r--- Vanto/UNX v1.22\r"
      " * Origin: Benchmark (2:280/5555)\r";
  std::string headers, texts, index;
  uint32_t hdrAt = JAMBASE_SIZE;
  uint8_t buf[JAMHDR_SIZE];
  for (uint32_t i = 0; i < n; ++i) {
    std::string fields;
    Field(fields, JAMSFLD_OADDRESS, "2:280/5555");
    Field(fields, JAMSFLD_SENDERNAME, "Vanto Poster");
    const std::string to = "Reader " + std::to_string(i % 97);
    Field(fields, JAMSFLD_RECEIVERNAME, to);
    Field(fields, JAMSFLD_SUBJECT, "Benchmark posting");
    Field(fields, JAMSFLD_MSGID, "2:280/5555 12345678");
    Field(fields, JAMSFLD_FTSKLUDGE, "CHRS: IBMPC 2");
    Field(fields, JAMSFLD_SEENBY2D, "280/5555");
    JAMHDR h{};
    h.signature = JAM_SIGNATURE;
    h.revision = JAMHDR_REVISION;
    h.subfield_len = static_cast<uint32_t>(fields.size());
    h.msgid_crc = h.reply_crc = h.password_crc = JAM_NO_CRC;
    h.date_written = h.date_processed = 1700000000;
    h.message_number = i + 1;
    h.attribute = JAMATTR_LOCAL | JAMATTR_TYPEECHO;
    h.txt_offset = static_cast<uint32_t>(i * text.size());
    h.txt_len = static_cast<uint32_t>(text.size());
    write_jamhdr(buf, &h);
    headers.append(reinterpret_cast<char *>(buf), JAMHDR_SIZE);
    headers += fields;
    texts += text;
    JAMINDEX rec{JamNameCrc(to.data(), to.size()), hdrAt};
    uint8_t ib[JAMINDEX_SIZE];
    write_jamindex(ib, &rec);
    index.append(reinterpret_cast<char *>(ib), JAMINDEX_SIZE);
    hdrAt += static_cast<uint32_t>(JAMHDR_SIZE + fields.size());
    if (headers.size() > (1u << 20) || i + 1 == n) {
      Must(::pwrite(hdr, headers.data(), headers.size(), hdrAt - headers.size()) ==
               static_cast<ssize_t>(headers.size()),
           "writing headers");
      Must(::write(txt, texts.data(), texts.size()) == static_cast<ssize_t>(texts.size()),
           "writing texts");
      Must(::write(idx, index.data(), index.size()) == static_cast<ssize_t>(index.size()),
           "writing the index");
      headers.clear();
      texts.clear();
      index.clear();
    }
  }
  JAMBASE b{};
  b.signature = JAM_SIGNATURE;
  b.active_msgs = n;
  b.mod_counter = n;
  b.password_crc = JAM_NO_CRC;
  b.base_msg_num = 1;
  uint8_t bb[JAMBASE_SIZE];
  write_jambase(bb, &b);
  Must(::pwrite(hdr, bb, sizeof bb, 0) == static_cast<ssize_t>(sizeof bb), "base header");
  for (int fd : {hdr, txt, idx, jlr}) ::close(fd);
}

// Bases are built once per size and copied for each benchmark.
std::string BaseFor(const ScratchDir &dir, uint32_t n) {
  static std::map<uint32_t, std::unique_ptr<ScratchDir>> built;
  std::unique_ptr<ScratchDir> &original = built[n];
  if (!original) {
    original = std::make_unique<ScratchDir>();
    BuildBase(*original / "base", n);
  }
  const std::string base = dir / "base";
  for (const char *ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
    std::filesystem::copy_file(*original / (std::string("base") + ext), base + ext);
  }
  return base;
}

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
  MSGAREA *area = OpenBase(BaseFor(dir, static_cast<uint32_t>(state.range(0))));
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
  const std::string base = BaseFor(dir, static_cast<uint32_t>(state.range(0)));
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

// Runs of the real vantop, each posting one short echomail message into the
// base: the processor time and peak memory the system counted for the
// process, per run (the cost of a run that posts into a large base should
// be that of a run into an empty one). A run that follows another waits
// for the clock to pass the last one's stamp: that is sleep, which the
// processor time leaves out, and why the runs are few.
void BM_VantopPost(benchmark::State &state) {
  ScratchDir dir;
  BaseFor(dir, static_cast<uint32_t>(state.range(0)));
  dir.Write("Vanto.Cfg",
            "ADDRESS: 2:280/5555\nAREA: !base\nORIGIN: Benchmark\nFROM: Vanto Poster\n");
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

// The floor: a posting's bytes with plain calls and no lock: the text, a
// header of the size the driver writes and an index record appended, the
// base header rewritten.
class FloorWriter {
 public:
  explicit FloorWriter(const std::string &base)
      : hdr_(::open((base + ".jhr").c_str(), O_RDWR)),
        txt_(::open((base + ".jdt").c_str(), O_WRONLY | O_APPEND)),
        idx_(::open((base + ".jdx").c_str(), O_WRONLY | O_APPEND)),
        text_(kText - 1, 't'),
        header_(JAMHDR_SIZE + 160, 'h') {
    Must(hdr_ >= 0 && txt_ >= 0 && idx_ >= 0, "floor open");
    hdrEnd_ = ::lseek(hdr_, 0, SEEK_END);
  }
  ~FloorWriter() {
    for (int fd : {hdr_, txt_, idx_}) ::close(fd);
  }
  FloorWriter(const FloorWriter &) = delete;
  FloorWriter &operator=(const FloorWriter &) = delete;

  bool Append() {
    const bool ok =
        ::write(txt_, text_.data(), text_.size()) == static_cast<ssize_t>(text_.size()) &&
        ::pwrite(hdr_, header_.data(), header_.size(), hdrEnd_) ==
            static_cast<ssize_t>(header_.size()) &&
        ::write(idx_, record_, sizeof record_) == static_cast<ssize_t>(sizeof record_) &&
        ::pwrite(hdr_, baseHeader_, sizeof baseHeader_, 0) ==
            static_cast<ssize_t>(sizeof baseHeader_);
    hdrEnd_ += static_cast<off_t>(header_.size());
    return ok;
  }

 private:
  int hdr_, txt_, idx_;
  std::vector<uint8_t> text_, header_;
  uint8_t record_[JAMINDEX_SIZE] = {};
  uint8_t baseHeader_[JAMBASE_SIZE] = {};
  off_t hdrEnd_ = 0;
};

void BM_Floor(benchmark::State &state) {
  ScratchDir dir;
  FloorWriter floor(BaseFor(dir, static_cast<uint32_t>(state.range(0))));
  for (auto _ : state) {
    if (!floor.Append()) {
      state.SkipWithError("floor write failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Postings and floor appends in turn, 100 of each per iteration into two
// copies of the same base, each block timed on its own so that both see the
// same moment of a noisy machine. of_floor is the postings' rate over the
// floor's (1 is the floor).
void BM_PostVsFloor(benchmark::State &state) {
  using Clock = std::chrono::steady_clock;
  constexpr int kBlock = 100;
  ScratchDir postDir, floorDir;
  const uint32_t messages = static_cast<uint32_t>(state.range(0));
  MSGAREA *area = OpenBase(BaseFor(postDir, messages));
  FloorWriter floor(BaseFor(floorDir, messages));
  if (area == nullptr || area->ops->LockArea(area) != 0) {
    state.SkipWithError("open failed");
    return;
  }
  Posting p;
  Clock::duration posting{}, floored{};
  for (auto _ : state) {
    bool ok = true;
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; ok && i < kBlock; ++i) ok = Post(area, p);
    const Clock::time_point t1 = Clock::now();
    for (int i = 0; ok && i < kBlock; ++i) ok = floor.Append();
    const Clock::time_point t2 = Clock::now();
    if (!ok) {
      state.SkipWithError("posting or floor failed");
      break;
    }
    posting += t1 - t0;
    floored += t2 - t1;
  }
  area->ops->UnlockArea(area);
  area->ops->CloseArea(area);
  const double n = static_cast<double>(state.iterations()) * kBlock;
  state.counters["post_us"] = std::chrono::duration<double, std::micro>(posting).count() / n;
  state.counters["floor_us"] = std::chrono::duration<double, std::micro>(floored).count() / n;
  state.counters["of_floor"] =
      std::chrono::duration<double>(floored).count() / std::chrono::duration<double>(posting).count();
}

ScratchDir &ListDir() {
  static ScratchDir dir;
  static bool built = false;
  if (!built) {
    BuildBase(dir / "big", kListMessages);
    built = true;
  }
  return dir;
}

void BM_FerrolList(benchmark::State &state) {
  std::string area = ListDir() / "big";
  area.insert(area.begin(), '!');
  FILE *sink = std::fopen("/dev/null", "w");
  Must(sink != nullptr, "opening /dev/null");
  for (auto _ : state) Must(FerrolRun({"list", area}, sink, stderr) == FERROL_EXIT_OK, "ferrol");
  std::fclose(sink);
  state.counters["messages/s"] = benchmark::Counter(
      static_cast<double>(kListMessages) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

// What list must at least do: read the index and the header file through.
void SequentialRead(const std::string &base) {
  std::vector<char> chunk(1 << 16);
  for (const char *ext : {".jdx", ".jhr"}) {
    int fd = ::open((base + ext).c_str(), O_RDONLY);
    Must(fd >= 0, "open");
    while (::read(fd, chunk.data(), chunk.size()) > 0) {
    }
    ::close(fd);
  }
}

void BM_SequentialRead(benchmark::State &state) {
  const std::string base = ListDir() / "big";
  for (auto _ : state) SequentialRead(base);
  state.counters["messages/s"] = benchmark::Counter(
      static_cast<double>(kListMessages) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

// The index read through, then one positional read per message at its
// header (1 KB, which holds a header of this base whole): a reader that
// goes through the headers one by one, as the Squish benchmarks' minimal
// reader does, without decoding them.
void HeaderReads(const std::string &base) {
  int idx = ::open((base + ".jdx").c_str(), O_RDONLY);
  int hdr = ::open((base + ".jhr").c_str(), O_RDONLY);
  Must(idx >= 0 && hdr >= 0, "open");
  std::vector<uint8_t> records(1 << 16);
  uint8_t header[1024];
  uint64_t sum = 0;
  ssize_t got;
  while ((got = ::read(idx, records.data(), records.size())) > 0) {
    for (size_t r = 0; r + JAMINDEX_SIZE <= static_cast<size_t>(got); r += JAMINDEX_SIZE) {
      JAMINDEX record;
      read_jamindex(records.data() + r, JAMINDEX_SIZE, &record);
      if (record.header_offset == JAMINDEX_DELETED) continue;
      sum += static_cast<uint64_t>(::pread(hdr, header, sizeof header, record.header_offset));
    }
  }
  benchmark::DoNotOptimize(sum);
  ::close(idx);
  ::close(hdr);
}

// What a listing shows of one message.
struct Listed {
  char from[36], to[36], subject[72];
  uint32_t written;
};

void TakeValue(char *field, size_t size, const JAMSUBFIELD &f) {
  const size_t n = f.dat_len < size - 1 ? f.dat_len : size - 1;
  std::memcpy(field, f.data, n);
  field[n] = '\0';
}

// The minimal lister: base.jdx read in 64 KB chunks; base.jhr in 1 MB chunks,
// the next read starting at the first header the chunk did not hold whole.
// For each index record the header's fixed part is decoded and its
// subfields walked to the names, the subject and the date. false when a
// read fails or a header is not where its record says.
bool MinimalList(const std::string &base) {
  int idx = ::open((base + ".jdx").c_str(), O_RDONLY);
  int hdr = ::open((base + ".jhr").c_str(), O_RDONLY);
  if (idx < 0 || hdr < 0) return false;
  std::vector<uint8_t> records(1 << 16), headers(1 << 20);
  uint64_t at = 0, held = 0;  // headers holds base.jhr [at, at + held)
  uint64_t sum = 0;
  bool ok = true;
  ssize_t got;
  while (ok && (got = ::read(idx, records.data(), records.size())) > 0) {
    for (size_t r = 0; ok && r + JAMINDEX_SIZE <= static_cast<size_t>(got); r += JAMINDEX_SIZE) {
      JAMINDEX record;
      read_jamindex(records.data() + r, JAMINDEX_SIZE, &record);
      if (record.header_offset == JAMINDEX_DELETED) continue;
      JAMHDR h;
      const uint64_t offset = record.header_offset;
      auto hold = [&](uint64_t length) {
        if (offset >= at && offset + length <= at + held) return true;
        const ssize_t n = ::pread(hdr, headers.data(), headers.size(), static_cast<off_t>(offset));
        at = offset;
        held = n > 0 ? static_cast<uint64_t>(n) : 0;
        return length <= held;
      };
      ok = hold(JAMHDR_SIZE) &&
           read_jamhdr(headers.data() + (offset - at), JAMHDR_SIZE, &h) != nullptr &&
           hold(JAMHDR_SIZE + static_cast<uint64_t>(h.subfield_len));
      if (!ok) break;
      Listed listed{};
      listed.written = h.date_written;
      const uint8_t *p = headers.data() + (offset - at) + JAMHDR_SIZE;
      const uint8_t *end = p + h.subfield_len;
      while (p < end) {
        JAMSUBFIELD f;
        p = read_jamsubfield(p, static_cast<size_t>(end - p), &f);
        if (p == nullptr) {
          ok = false;
          break;
        }
        if (f.lo_id == JAMSFLD_SENDERNAME) TakeValue(listed.from, sizeof listed.from, f);
        if (f.lo_id == JAMSFLD_RECEIVERNAME) TakeValue(listed.to, sizeof listed.to, f);
        if (f.lo_id == JAMSFLD_SUBJECT) TakeValue(listed.subject, sizeof listed.subject, f);
      }
      sum += listed.written + static_cast<uint8_t>(listed.from[0]) +
             static_cast<uint8_t>(listed.to[0]) + static_cast<uint8_t>(listed.subject[0]);
    }
  }
  benchmark::DoNotOptimize(sum);
  ::close(idx);
  ::close(hdr);
  return ok;
}

void BM_MinimalList(benchmark::State &state) {
  const std::string base = ListDir() / "big";
  for (auto _ : state) Must(MinimalList(base), "minimal lister");
  state.counters["messages/s"] = benchmark::Counter(
      static_cast<double>(kListMessages) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

// ferrol list's reading without its formatting: the area opened read-only,
// its numbers, and each message's header and text length read as list reads
// them. Shows how much of ferrol list is the library's.
void BM_LibraryRead(benchmark::State &state) {
  const std::string base = ListDir() / "big";
  for (auto _ : state) {
    MBINIT init = {0, 2, 1};
    MbOpenLibrary(&init);
    ReadArea area;
    std::string error;
    Must(area.Open(ParseAreaName("!" + base), &error), "opening the base");
    MSGVIEW view;
    uint64_t sum = 0;
    for (uint32_t number : area.Numbers()) {
      Must(ReadMessage(area.area(), number, false, &view, &error), "reading a message");
      sum += view.textLength + static_cast<uint8_t>(view.header.subject[0]);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["messages/s"] = benchmark::Counter(
      static_cast<double>(kListMessages) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

// Processor time of this thread (user and system), which other programs on
// a busy machine do not inflate as they do the wall clock.
double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// ferrol list, the minimal lister, the raw read and the header-by-header
// read in turn, each timed by the wall clock and by processor time. The
// ratios are ferrol list's time over the minimal lister's (ratio,
// cpu_ratio), over the raw read's (raw_ratio, raw_cpu_ratio) and over the
// header-by-header read's (headers_ratio).
void BM_ListVsMinimal(benchmark::State &state) {
  using Clock = std::chrono::steady_clock;
  const std::string base = ListDir() / "big";
  const std::string area = "!" + base;
  FILE *sink = std::fopen("/dev/null", "w");
  Must(sink != nullptr, "opening /dev/null");
  Must(FerrolRun({"list", area}, sink, stderr) == FERROL_EXIT_OK && MinimalList(base),
       "warming up");
  double wall[4] = {}, cpu[4] = {};
  for (auto _ : state) {
    for (int which = 0; which < 4; ++which) {
      const Clock::time_point t0 = Clock::now();
      const double c0 = CpuSeconds();
      if (which == 0) Must(FerrolRun({"list", area}, sink, stderr) == FERROL_EXIT_OK, "ferrol");
      if (which == 1) Must(MinimalList(base), "minimal lister");
      if (which == 2) SequentialRead(base);
      if (which == 3) HeaderReads(base);
      wall[which] += std::chrono::duration<double>(Clock::now() - t0).count();
      cpu[which] += CpuSeconds() - c0;
    }
  }
  std::fclose(sink);
  const double n = static_cast<double>(state.iterations());
  state.counters["messages"] = kListMessages;
  state.counters["ferrol_ms"] = wall[0] * 1000 / n;
  state.counters["minimal_ms"] = wall[1] * 1000 / n;
  state.counters["raw_ms"] = wall[2] * 1000 / n;
  state.counters["ratio"] = wall[0] / wall[1];
  state.counters["cpu_ratio"] = cpu[0] / cpu[1];
  state.counters["raw_ratio"] = wall[0] / wall[2];
  state.counters["raw_cpu_ratio"] = cpu[0] / cpu[2];
  state.counters["headers_ms"] = wall[3] * 1000 / n;
  state.counters["headers_ratio"] = wall[0] / wall[3];
}

}  // namespace

// Fixed iteration counts: each benchmark sets its base up once.
BENCHMARK(BM_Floor)->Arg(0)->Arg(100000)->Arg(1000000)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_Post)->Arg(0)->Arg(100000)->Arg(1000000)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_PostVsFloor)->Arg(0)->Arg(100000)->Arg(1000000)->Iterations(200)->UseRealTime();
BENCHMARK(BM_PostOpenClose)->Arg(0)->Arg(100000)->Arg(1000000)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_VantopPost)->Arg(0)->Arg(1000000)->Iterations(10)->UseRealTime();
BENCHMARK(BM_FerrolList)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SequentialRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_MinimalList)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LibraryRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ListVsMinimal)->Unit(benchmark::kMillisecond)->Iterations(5);
