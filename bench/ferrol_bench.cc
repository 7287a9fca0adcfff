// ferrol on a large Squish base: `list` (text and JSON) and `check` over
// 100,000 messages, and list, the reading of every message as `show` reads
// it, and check beside a minimal reader measured in the same run: the index
// read in one go, then one positional read per message of its frame header
// and message header (of the whole frame for show); and the peak memory of
// the real ferrol checking a base. Bases are written once per size, record
// by record with the library's record writers, rather than posted message
// by message. The 1,000,000-message runs take minutes and a 420 MB scratch
// base: they run only with VANTO_BENCH_LARGE=1 in the environment.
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

// The minimal reader: the whole index in one read, then for each record one
// pread of the frame header and what follows it (the message header, or the
// whole frame when body is set), both decoded. false when a read fails.
bool MinimalRead(const std::string &base, bool body) {
  int data = open((base + ".sqd").c_str(), O_RDONLY);
  int index = open((base + ".sqi").c_str(), O_RDONLY);
  if (data < 0 || index < 0) return false;
  const off_t length = lseek(index, 0, SEEK_END);
  std::vector<SQINDEX> records(static_cast<size_t>(length) / SQINDEX_SIZE);
  bool ok = lseek(index, 0, SEEK_SET) == 0 &&
            read_sqindex_records(index, records.data(), static_cast<uint32_t>(records.size()));
  std::vector<uint8_t> frame(SQHDR_SIZE + XMSG_SIZE);
  uint64_t sum = 0;
  for (size_t i = 0; ok && i < records.size(); ++i) {
    SQHDR h;
    XMSG x;
    if (body) {
      ok = pread(data, frame.data(), SQHDR_SIZE, records[i].frame_offset) ==
           static_cast<ssize_t>(SQHDR_SIZE);
      unpack_sqhdr(frame.data(), &h);
      frame.resize(SQHDR_SIZE + h.used_size);
    }
    const ssize_t want = body ? static_cast<ssize_t>(SQHDR_SIZE + h.used_size)
                              : static_cast<ssize_t>(SQHDR_SIZE + XMSG_SIZE);
    ok = ok && want >= static_cast<ssize_t>(SQHDR_SIZE + XMSG_SIZE) &&
         pread(data, frame.data(), static_cast<size_t>(want), records[i].frame_offset) == want;
    unpack_sqhdr(frame.data(), &h);
    unpack_xmsg(frame.data() + SQHDR_SIZE, &x);
    sum += h.used_size + static_cast<uint8_t>(x.toName[0]);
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
template <typename Run>
void VersusMinimal(benchmark::State &state, Run run, bool body) {
  using Clock = std::chrono::steady_clock;
  const uint32_t messages = static_cast<uint32_t>(state.range(0));
  const std::string &base = Base(messages).base;
  Must(run(base) && MinimalRead(base, body), "warming up");
  Clock::duration ours{}, minimal{};
  double oursCpu = 0, minimalCpu = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    const double c0 = CpuSeconds();
    const bool done = run(base);
    const Clock::time_point t1 = Clock::now();
    const double c1 = CpuSeconds();
    const bool read = MinimalRead(base, body);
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

bool FerrolCommand(const char *command, const std::string &base) {
  FILE *sink = std::fopen("/dev/null", "w");
  Must(sink != nullptr, "opening /dev/null");
  const int code = FerrolRun({command, "$" + base}, sink, stderr);
  std::fclose(sink);
  return code == FERROL_EXIT_OK;
}

void BM_ListVsMinimal(benchmark::State &state) {
  VersusMinimal(
      state, [](const std::string &base) { return FerrolCommand("list", base); }, false);
}

void BM_ShowEveryVsMinimal(benchmark::State &state) { VersusMinimal(state, ShowEvery, true); }

void BM_CheckVsMinimal(benchmark::State &state) {
  VersusMinimal(
      state, [](const std::string &base) { return FerrolCommand("check", base); }, false);
}

// The peak memory of the real ferrol checking a base, as its own process,
// beside that of checking a base of 1,000 messages: per_frame is what each
// further frame adds (the rest is the program's constant).
void BM_CheckPeakMemory(benchmark::State &state) {
  const std::string ferrol = BuiltProgram("ferrol");
  auto peak = [&](uint32_t messages) {
    const ProgramUsage run = RunProgram(ferrol, {"check", "$" + Base(messages).base}, "/tmp");
    Must(run.exitCode == 0, "ferrol check");
    return run.peakKb;
  };
  const uint32_t messages = static_cast<uint32_t>(state.range(0));
  const long small = peak(1000);
  long large = 0;
  for (auto _ : state) large = peak(messages);
  state.counters["peak_kb"] = static_cast<double>(large);
  state.counters["small_peak_kb"] = static_cast<double>(small);
  state.counters["per_frame"] =
      static_cast<double>(large - small) * 1024.0 / static_cast<double>(messages - 1000);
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
BENCHMARK(BM_CheckPeakMemory)->Apply(Sizes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
