// ferrol on a large Squish base: `list` (text and JSON) and `check` over
// 100,000 messages; list, the reading of every message as `show` reads it,
// and check, each beside its minimal reader measured alternately in the
// same run; `show N` of the real ferrol at 1,000 messages beside the large
// base; and the peak memory of the real ferrol checking a base. The minimal
// readers read the index and the data file in windows of 1 MB and decode
// from memory. The listing's reader checks each frame's id and sizes,
// decodes its headers and makes the listing's line by hand (number, uid,
// date, names, subject and text size in ferrol's columns, under its
// heading; bench/list_format.h), 64 KB written at a time: its output is
// ferrol's byte for byte, which the benchmark checks before it times them.
// Where ferrol shows a control byte of a field in two characters the floor
// writes the byte as it is; the benchmark's base has none. The reader of
// every message also takes whole frames; the check's reader reads every
// byte of both files and checks the structure: each frame where the one
// before ends, its id and sizes, the chain's links both ways, each index
// record naming the frame of its message with ascending uids and the
// header's hash.
// Bases are written once per size, record by record with the library's
// record writers, rather than posted message by message. The
// 1,000,000-message runs take minutes and a 420 MB scratch base: they run
// only with VANTO_BENCH_LARGE=1 in the environment.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/list_format.h"
#include "bench/program_run.h"
#include "ferrol/ferrol.h"
#include "ferrol/reader.h"
#include "msgbase/msgbase.h"
#include "msgbase/squish/sqcheck.h"
#include "msgbase/structrw/squishrec.h"
#include "msgbase/structrw/structrw.h"
#include "tests/support/scratch_dir.h"

namespace {

constexpr uint32_t kMessages = 100000;
constexpr uint32_t kLargeMessages = 1000000;

void Must(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "ferrol_bench: %s failed\n", what);
    std::exit(1);
  }
}

// A sound base of count messages, each with a header, MSGID and CHRS
// kludges and a short echomail text with its trailer.
struct LargeBase {
  ScratchDir dir;
  std::string base = dir / "big";
  uint32_t messages;

  explicit LargeBase(uint32_t count) : messages(count) {
    const std::string control =
        "\x01MSGID: 2:280/5555 12345678\x01"
        "CHRS: IBMPC 2";
    const std::string text =
        "A message of the benchmark base, one of many.\r\r--- Vanto/UNX v1.22\r"
        " * Origin: Benchmark (2:280/5555)\rSEEN-BY: 280/5555\r";
    const uint32_t k = static_cast<uint32_t>(control.size() + 1);
    const uint32_t t = static_cast<uint32_t>(text.size() + 1);
    const uint32_t need = static_cast<uint32_t>(XMSG_SIZE) + k + t;
    const uint32_t frame = static_cast<uint32_t>(SQHDR_SIZE) + need;

    int data = open((base + ".sqd").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    int index = open((base + ".sqi").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    Must(data >= 0 && index >= 0, "creating the base");
    Must(lseek(data, SQBASE_SIZE, SEEK_SET) == static_cast<off_t>(SQBASE_SIZE), "seek");

    std::vector<SQINDEX> records(count);
    XMSG x{};
    std::strcpy(x.fromName, "Vanto Poster");
    std::strcpy(x.subject, "Benchmark posting");
    x.origAddr = {2, 280, 5555, 0};
    x.destAddr = {2, 280, 0, 0};
    x.attributes = A_LOCAL;
    x.dateWritten = x.dateArrived = {0x586F, 0x6000};
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t at = static_cast<uint32_t>(SQBASE_SIZE) + i * frame;
      SQHDR h{SQHDR_FRAME_ID,
              i + 1 < count ? at + frame : 0,
              i == 0 ? 0 : at - frame,
              need,
              need,
              k,
              SQFRAME_MESSAGE,
              0};
      std::snprintf(x.toName, sizeof x.toName, "Reader %u", i % 97);
      Must(write_sqhdr(data, &h) == 1 && write_xmsg(data, &x) == 1, "writing a frame");
      Must(write(data, control.c_str(), k) == static_cast<ssize_t>(k), "writing control");
      Must(write(data, text.c_str(), t) == static_cast<ssize_t>(t), "writing text");
      records[i] = {at, i + 1, SquishNameHash(x.toName)};
    }
    Must(write_sqindex_records(index, records.data(), count) == 1, "writing the index");

    SQBASE b{};
    b.base_header_length = SQBASE_SIZE;
    b.message_count = b.highest_message = count;
    b.next_uid = count + 1;
    std::snprintf(b.base_path, sizeof b.base_path, "%s", base.c_str());
    b.first_message_frame = SQBASE_SIZE;
    b.last_message_frame = static_cast<uint32_t>(SQBASE_SIZE) + (count - 1) * frame;
    b.end_offset = static_cast<uint32_t>(SQBASE_SIZE) + count * frame;
    b.frame_header_size = SQHDR_SIZE;
    Must(lseek(data, 0, SEEK_SET) == 0 && write_sqbase(data, &b) == 1, "writing the header");
    close(data);
    close(index);
    Must(SquishCheckBase(base.c_str(), nullptr) == MBCHECK_SOUND, "checking the base");
  }
};

// One base per size, kept for the run: the larger one is built only when a
// benchmark of its size runs.
LargeBase &Base(uint32_t messages = kMessages) {
  static std::map<uint32_t, std::unique_ptr<LargeBase>> bases;
  std::unique_ptr<LargeBase> &base = bases[messages];
  if (!base) base = std::make_unique<LargeBase>(messages);
  return *base;
}

void Ferrol(benchmark::State &state, std::vector<std::string> args) {
  args.back() = "$" + Base().base;
  FILE *sink = std::fopen("/dev/null", "w");
  Must(sink != nullptr, "opening /dev/null");
  for (auto _ : state) {
    int code = FerrolRun(args, sink, stderr);
    Must(code == FERROL_EXIT_OK, "ferrol");
  }
  std::fclose(sink);
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(kMessages) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_ListText(benchmark::State &state) { Ferrol(state, {"list", ""}); }
void BM_ListJson(benchmark::State &state) { Ferrol(state, {"--json", "list", ""}); }
void BM_Check(benchmark::State &state) { Ferrol(state, {"check", ""}); }

// Processor time of this thread (user and system), which other programs on
// a busy machine do not inflate as they do the wall clock.
double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

constexpr size_t kWindow = 1 << 20;

uint32_t Get32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A file read forward in windows of kWindow bytes; At gives length bytes
// at an offset at or past the last one asked for (null when the file ends).
class Window {
 public:
  explicit Window(int fd) : fd_(fd), buf_(kWindow) {}
  const uint8_t *At(uint64_t at, size_t length) {
    if (at < at_ || at + length > at_ + length_) {
      const ssize_t got = pread(fd_, buf_.data(), kWindow, static_cast<off_t>(at));
      at_ = at;
      length_ = got > 0 ? static_cast<size_t>(got) : 0;
      if (length > length_) return nullptr;
    }
    return buf_.data() + (at - at_);
  }

 private:
  int fd_;
  std::vector<uint8_t> buf_;
  uint64_t at_ = 0;
  size_t length_ = 0;
};

// The minimal reader of a listing or of every message: the index in 1 MB
// windows, each record's frame from the data file's windows (the frame
// header and message header, or the whole frame when body is set), its id
// and sizes checked and its headers decoded; a listing's line made by hand
// for each, under the listing's heading, and written to sink 64 KB at a
// time. false when a read fails or a frame is not sound.
bool MinimalRead(const std::string &base, bool body, std::FILE *sink) {
  int data = open((base + ".sqd").c_str(), O_RDONLY);
  int index = open((base + ".sqi").c_str(), O_RDONLY);
  if (data < 0 || index < 0) return false;
  const off_t length = lseek(index, 0, SEEK_END);
  const size_t records = static_cast<size_t>(length) / SQINDEX_SIZE;
  Window indexWindow(index), dataWindow(data);
  ListOut out(sink);
  out.Add(kListHeading, sizeof kListHeading - 1);
  uint64_t sum = 0;
  bool ok = true;
  for (size_t i = 0; ok && i < records; ++i) {
    const uint8_t *r = indexWindow.At(i * SQINDEX_SIZE, SQINDEX_SIZE);
    ok = r != nullptr;
    if (!ok) break;
    SQINDEX record;
    unpack_sqindex(r, &record);
    const uint8_t *frame = dataWindow.At(record.frame_offset, SQHDR_SIZE + XMSG_SIZE);
    ok = frame != nullptr;
    if (!ok) break;
    SQHDR h;
    XMSG x;
    unpack_sqhdr(frame, &h);
    ok = h.frame_id == SQHDR_FRAME_ID && h.used_size <= h.frame_size &&
         h.used_size >= XMSG_SIZE + h.control_size;
    if (!ok) break;
    if (body) {
      frame = dataWindow.At(record.frame_offset, SQHDR_SIZE + h.used_size);
      ok = frame != nullptr;
      if (!ok) break;
      for (uint32_t b = 0; b < h.used_size; b += 64) sum += frame[SQHDR_SIZE + b];
    }
    unpack_xmsg(frame + SQHDR_SIZE, &x);
    char line[256];
    char *end = PutNumber(line, static_cast<uint32_t>(i + 1), 5);
    *end++ = ' ';
    end = PutNumber(end, record.message_uid, 7);
    *end++ = ' ';
    *end++ = ' ';
    end = PutDosDate(end, x.dateWritten.date, x.dateWritten.time);
    for (const char *field : {x.fromName, x.toName}) {
      *end++ = ' ';
      *end++ = ' ';
      end = PutColumn(end, field, 20);
    }
    *end++ = ' ';
    *end++ = ' ';
    end = PutColumn(end, x.subject, 36);
    *end++ = ' ';
    *end++ = ' ';
    end = PutNumber(end, h.used_size - XMSG_SIZE - h.control_size, 7);
    *end++ = '\n';
    out.Add(line, static_cast<size_t>(end - line));
  }
  benchmark::DoNotOptimize(sum);
  close(data);
  close(index);
  return ok;
}

// The minimal check: every byte of both files read in 1 MB windows; the
// frames walked from 256 to end_offset, each with its id, its size inside
// end_offset, used_size within it, and its prev link naming the frame
// before (the frames of a sound base of this benchmark are its chain);
// every index record naming its message's frame, with ascending uids below
// next_uid and the hash of the message's addressee. false when the base is
// not sound or cannot be read.
bool MinimalCheck(const std::string &base) {
  int data = open((base + ".sqd").c_str(), O_RDONLY);
  int index = open((base + ".sqi").c_str(), O_RDONLY);
  if (data < 0 || index < 0) return false;
  uint8_t head[SQBASE_SIZE];
  bool ok = pread(data, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head);
  const uint32_t count = Get32(head + 4), nextUid = Get32(head + 20), end = Get32(head + 120);
  std::vector<uint32_t> frames;
  std::vector<uint32_t> hashes;
  frames.reserve(count);
  hashes.reserve(count);
  Window dataWindow(data);
  uint32_t prev = 0;
  uint64_t sum = 0;
  for (uint64_t at = SQBASE_SIZE; ok && at < end;) {
    const uint8_t *p = dataWindow.At(at, SQHDR_SIZE + XMSG_SIZE);
    SQHDR h;
    ok = p != nullptr;
    if (!ok) break;
    unpack_sqhdr(p, &h);
    ok = h.frame_id == SQHDR_FRAME_ID && at + SQHDR_SIZE + h.frame_size <= end &&
         h.used_size <= h.frame_size && h.prev_offset == prev &&
         h.used_size >= XMSG_SIZE + h.control_size;
    if (!ok) break;
    XMSG x;
    unpack_xmsg(p + SQHDR_SIZE, &x);
    char name[XMSG_NAME_SIZE + 1];
    std::memcpy(name, x.toName, XMSG_NAME_SIZE);
    name[XMSG_NAME_SIZE] = '\0';
    hashes.push_back(SquishNameHash(name) | ((x.attributes & A_READ) ? 0x80000000u : 0));
    // The frames lie back to back: every byte of the file passes through
    // the windows once.
    sum += p[SQHDR_SIZE + XMSG_SIZE - 1];
    frames.push_back(static_cast<uint32_t>(at));
    prev = static_cast<uint32_t>(at);
    at += SQHDR_SIZE + h.frame_size;
  }
  ok = ok && frames.size() == count;
  Window indexWindow(index);
  uint32_t previousUid = 0;
  for (uint32_t k = 0; ok && k < count; ++k) {
    const uint8_t *r = indexWindow.At(static_cast<uint64_t>(k) * SQINDEX_SIZE, SQINDEX_SIZE);
    ok = r != nullptr;
    if (!ok) break;
    SQINDEX record;
    unpack_sqindex(r, &record);
    ok = record.frame_offset == frames[k] && record.message_uid > previousUid &&
         record.message_uid < nextUid && record.name_hash == hashes[k];
    previousUid = record.message_uid;
  }
  benchmark::DoNotOptimize(sum);
  close(data);
  close(index);
  return ok;
}

// Every message of the base read as `show` reads it (header, control
// information, text), in one open of the area.
bool ShowEvery(const std::string &base) {
  MBINIT init = {0, 0, 1};
  MbOpenLibrary(&init);
  ReadArea area;
  std::string error;
  if (!area.Open(ParseAreaName("$" + base), &error)) return false;
  MSGVIEW view;
  for (uint32_t number : area.Numbers()) {
    if (!ReadMessage(area.area(), number, true, &view, &error)) return false;
  }
  return true;
}

// One of ferrol's readings and the minimal reader alternately, each timed on
// its own by the wall clock and by processor time; the ratios are ferrol /
// minimal (1 is the minimal reader).
template <typename Run, typename Minimal>
void VersusMinimal(benchmark::State &state, Run run, Minimal minimalRun) {
  using Clock = std::chrono::steady_clock;
  const uint32_t messages = static_cast<uint32_t>(state.range(0));
  const std::string &base = Base(messages).base;
  Must(run(base) && minimalRun(base), "warming up");
  Clock::duration ours{}, minimal{};
  double oursCpu = 0, minimalCpu = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    const double c0 = CpuSeconds();
    const bool done = run(base);
    const Clock::time_point t1 = Clock::now();
    const double c1 = CpuSeconds();
    const bool read = minimalRun(base);
    const Clock::time_point t2 = Clock::now();
    const double c2 = CpuSeconds();
    Must(done && read, "reading the base");
    ours += t1 - t0;
    minimal += t2 - t1;
    oursCpu += c1 - c0;
    minimalCpu += c2 - c1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["messages"] = messages;
  state.counters["ferrol_ms"] = std::chrono::duration<double, std::milli>(ours).count() / n;
  state.counters["minimal_ms"] = std::chrono::duration<double, std::milli>(minimal).count() / n;
  state.counters["ratio"] =
      std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(minimal).count();
  state.counters["cpu_ratio"] = oursCpu / minimalCpu;
}

// ferrol's command on the base, its output written to sink (to /dev/null
// when none is given).
bool FerrolCommand(const char *command, const std::string &base, FILE *sink = nullptr) {
  FILE *null = sink == nullptr ? std::fopen("/dev/null", "w") : nullptr;
  Must(sink != nullptr || null != nullptr, "opening /dev/null");
  const int code = FerrolRun({command, "$" + base}, sink != nullptr ? sink : null, stderr);
  if (null != nullptr) std::fclose(null);
  return code == FERROL_EXIT_OK;
}

// The minimal reader writing to /dev/null, the listing or every message.
bool MinimalTo(const std::string &base, bool body) {
  FILE *sink = std::fopen("/dev/null", "w");
  Must(sink != nullptr, "opening /dev/null");
  const bool ok = MinimalRead(base, body, sink);
  std::fclose(sink);
  return ok;
}

bool MinimalList(const std::string &base) { return MinimalTo(base, false); }
bool MinimalEvery(const std::string &base) { return MinimalTo(base, true); }

void BM_ListVsMinimal(benchmark::State &state) {
  // The floor does the listing's whole work: its output is ferrol's, byte
  // for byte.
  HashedOutput ferrol, minimal;
  const std::string &base = Base(static_cast<uint32_t>(state.range(0))).base;
  Must(ferrol.stream() != nullptr && minimal.stream() != nullptr, "opening hashed streams");
  Must(FerrolCommand("list", base, ferrol.stream()) && MinimalRead(base, false, minimal.stream()) &&
           ferrol.Sum() == minimal.Sum(),
       "listing the base as ferrol lists it");
  VersusMinimal(
      state, [](const std::string &base) { return FerrolCommand("list", base); }, MinimalList);
}

void BM_ShowEveryVsMinimal(benchmark::State &state) {
  VersusMinimal(state, ShowEvery, MinimalEvery);
}

void BM_CheckVsMinimal(benchmark::State &state) {
  VersusMinimal(
      state, [](const std::string &base) { return FerrolCommand("check", base); }, MinimalCheck);
}

// The real ferrol showing one message (the middle one) of a base of 1,000
// messages and of the large base, alternately: the processor time of each
// run and their ratio (large / small), which stays near 1 when showing a
// message reads only what it needs.
void BM_ShowOneFlat(benchmark::State &state) {
  const std::string ferrol = BuiltProgram("ferrol");
  const uint32_t messages = static_cast<uint32_t>(state.range(0));
  const std::string small = Base(1000).base, large = Base(messages).base;
  double smallCpu = 0, largeCpu = 0;
  for (auto _ : state) {
    const ProgramUsage a = RunProgram(ferrol, {"show", "$" + small, "500"}, "/tmp");
    const ProgramUsage b =
        RunProgram(ferrol, {"show", "$" + large, std::to_string(messages / 2)}, "/tmp");
    Must(a.exitCode == 0 && b.exitCode == 0, "ferrol show");
    smallCpu += a.cpuSeconds;
    largeCpu += b.cpuSeconds;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["small_cpu_us"] = smallCpu * 1e6 / n;
  state.counters["large_cpu_us"] = largeCpu * 1e6 / n;
  state.counters["ratio"] = largeCpu / smallCpu;
}

// The peak memory of the real ferrol checking a base, as its own process,
// beside that of checking a base of 1,000 messages: per_frame is what each
// further frame adds (the rest is the program's constant).
void BM_CheckPeakMemory(benchmark::State &state) {
  auto peak = [&](uint32_t messages) {
    const long kb = CheckPeakKb("$" + Base(messages).base);
    Must(kb >= 0, "ferrol check");
    return kb;
  };
  CheckPeakCounters(state, peak, "per_frame");
}

bool Large() {
  const char *large = std::getenv("VANTO_BENCH_LARGE");
  return large != nullptr && std::strcmp(large, "1") == 0;
}

// The sizes the comparisons run at: 100,000, and 1,000,000 when asked for.
void Sizes(benchmark::internal::Benchmark *b) {
  b->Arg(kMessages);
  if (Large()) b->Arg(kLargeMessages);
}

BENCHMARK(BM_ListText)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ListJson)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Check)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK(BM_ListVsMinimal)->Apply(Sizes)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowEveryVsMinimal)->Apply(Sizes)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckVsMinimal)->Apply(Sizes)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowOneFlat)->Apply(Sizes)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckPeakMemory)->Apply(Sizes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
