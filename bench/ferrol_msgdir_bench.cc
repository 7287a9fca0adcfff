// `ferrol list`, `ferrol check` and `ferrol show N` of a *.MSG area, each
// beside a floor measured in the same run, alternately. The list floor is
// the minimal correct reader: the directory read in large pieces, the
// numbers sorted, every message file opened, read whole in one read (the
// text it sizes included) and closed, and a line formatted per message. The
// check floor reads the same bytes and checks each file's structure (a whole
// header, fields ended within it, and a body ended by its NUL). `show` has
// no floor: a show in an area of 60,000 files is set beside one in an area
// of 1,000. The areas hold postings of about 2 KB each, written once in a
// scratch directory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ferrol/ferrol.h"
#include "msgbase/structrw/omsg.h"
#include "tests/support/scratch_dir.h"

namespace {

void Must(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "ferrol_msgdir_bench: %s failed\n", what);
    std::exit(1);
  }
}

// Message files 2.msg .. files+1.msg: a header, MSGID and PID kludges and
// 2 KB of text with an echomail trailer.
struct Area {
  ScratchDir dir;
  int files;

  explicit Area(int count) : files(count) {
    OMSG h{};
    std::snprintf(h.from_name, sizeof h.from_name, "Vanto Poster");
    std::snprintf(h.subject, sizeof h.subject, "Weekly notes");
    std::snprintf(h.date_text, sizeof h.date_text, "01 Jan 25  12:00:00");
    h.date_written = h.date_arrived = {0x5A21, 0x6000};
    h.attr = 0x0100;
    std::string body = "\x01MSGID: 2:250/10 65f0a1b2\r\x01PID: Vanto 1.22\r";
    while (body.size() < 2048)
      body += "The quick brown fox jumps over the lazy dog, again and again.\r";
    body += "--- Vanto/UNX v1.22\r * Origin: Bench (2:250/10)\rSEEN-BY: 250/10\r";
    body += '\0';
    for (int i = 2; i <= files + 1; ++i) {
      std::snprintf(h.to_name, sizeof h.to_name, "Reader %d", i % 97);
      uint8_t head[OMSG_SIZE];
      pack_omsg(head, &h);
      const std::string name = dir / (std::to_string(i) + ".msg");
      int fd = open(name.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
      Must(fd >= 0 && write(fd, head, sizeof head) == static_cast<ssize_t>(sizeof head) &&
               write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size()),
           "writing a message file");
      close(fd);
    }
  }
};

// The message numbers of the directory: read in pieces of 1 MB, every
// name of digits and ".msg" taken, sorted.
std::vector<uint32_t> ListNumbers(const std::string &dir) {
  std::vector<uint32_t> numbers;
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return numbers;
  static std::vector<char> buffer(1 << 20);
  for (;;) {
    const long got = syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const char *record = buffer.data() + at;
      unsigned short length;
      std::memcpy(&length, record + 16, sizeof length);
      const char *name = record + 19;
      uint32_t n = 0;
      const char *p = name;
      for (; *p >= '0' && *p <= '9'; ++p) n = n * 10 + static_cast<uint32_t>(*p - '0');
      if (p != name && std::strcmp(p, ".msg") == 0) numbers.push_back(n);
      at += length;
    }
  }
  close(fd);
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// Reads the file of number whole into buffer with one read; its length, or
// -1.
ssize_t ReadWhole(const std::string &dir, uint32_t number, std::vector<char> *buffer) {
  char name[512];
  std::snprintf(name, sizeof name, "%s/%u.msg", dir.c_str(), number);
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const ssize_t got = read(fd, buffer->data(), buffer->size());
  close(fd);
  return got;
}

// The list floor: false when a message cannot be read.
bool ListFloor(const Area &area, std::FILE *sink) {
  std::vector<char> buffer(64 * 1024);
  std::string out;
  for (uint32_t number : ListNumbers(area.dir.path())) {
    const ssize_t got = ReadWhole(area.dir.path(), number, &buffer);
    if (got < static_cast<ssize_t>(OMSG_SIZE)) return false;
    OMSG h;
    unpack_omsg(reinterpret_cast<const uint8_t *>(buffer.data()), &h);
    char line[200];
    const int n = std::snprintf(
        line, sizeof line, "%5u %7u  %-20.20s %-21.21s %-21.21s %-37.37s %7zu\n", number, number,
        h.date_text, h.from_name, h.to_name, h.subject, static_cast<size_t>(got) - OMSG_SIZE);
    out.append(line, static_cast<size_t>(n));
    if (out.size() >= 64 * 1024) {
      std::fwrite(out.data(), 1, out.size(), sink);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), sink);
  return true;
}

// The check floor: every byte of every message file read and its structure
// checked; false when one is found wrong.
bool CheckFloor(const Area &area) {
  std::vector<char> buffer(64 * 1024);
  for (uint32_t number : ListNumbers(area.dir.path())) {
    const ssize_t got = ReadWhole(area.dir.path(), number, &buffer);
    if (got < static_cast<ssize_t>(OMSG_SIZE)) return false;
    OMSG h;
    unpack_omsg(reinterpret_cast<const uint8_t *>(buffer.data()), &h);
    if (strnlen(h.from_name, sizeof h.from_name) == sizeof h.from_name ||
        strnlen(h.to_name, sizeof h.to_name) == sizeof h.to_name ||
        strnlen(h.subject, sizeof h.subject) == sizeof h.subject) {
      return false;
    }
    const char *body = buffer.data() + OMSG_SIZE;
    const size_t bodyLength = static_cast<size_t>(got) - OMSG_SIZE;
    if (std::memchr(body, '\0', bodyLength) == nullptr) return false;
  }
  return true;
}

// Processor time of this thread (user and system), which other programs
// on a busy machine do not inflate as they do the wall clock.
double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A ferrol run and its floor alternately, each timed on its own, so that
// both see the same cache and the same moment of a noisy machine; reports
// both times per run and their ratios (ferrol / floor; 1 is the floor) by
// the wall clock and by processor time.
template <typename FloorFn>
void RunVsFloor(benchmark::State &state, const Area &area, const std::vector<std::string> &args,
                int expectedExit, FloorFn floorFn) {
  using Clock = std::chrono::steady_clock;
  FILE *sink = std::fopen("/dev/null", "w");
  Must(sink != nullptr, "opening /dev/null");
  Must(FerrolRun(args, sink, sink) == expectedExit && floorFn(sink), "warming up");
  Clock::duration ours{}, floor{};
  double oursCpu = 0, floorCpu = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    const double c0 = CpuSeconds();
    const bool ran = FerrolRun(args, sink, sink) == expectedExit;
    const Clock::time_point t1 = Clock::now();
    const double c1 = CpuSeconds();
    const bool read = floorFn(sink);
    const Clock::time_point t2 = Clock::now();
    const double c2 = CpuSeconds();
    if (!ran || !read) {
      state.SkipWithError("ferrol or floor failed");
      break;
    }
    ours += t1 - t0;
    floor += t2 - t1;
    oursCpu += c1 - c0;
    floorCpu += c2 - c1;
  }
  std::fclose(sink);
  const double n = static_cast<double>(state.iterations());
  state.counters["files"] = static_cast<double>(area.files);
  state.counters["ferrol_ms"] = std::chrono::duration<double, std::milli>(ours).count() / n;
  state.counters["floor_ms"] = std::chrono::duration<double, std::milli>(floor).count() / n;
  state.counters["ferrol_cpu_ms"] = oursCpu * 1e3 / n;
  state.counters["floor_cpu_ms"] = floorCpu * 1e3 / n;
  state.counters["ratio"] =
      std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(floor).count();
  state.counters["cpu_ratio"] = oursCpu / floorCpu;
}

void BM_ListVsFloor(benchmark::State &state, bool json) {
  Area area(static_cast<int>(state.range(0)));
  std::vector<std::string> args = {"list", area.dir.path()};
  if (json) args.insert(args.begin(), "--json");
  RunVsFloor(state, area, args, FERROL_EXIT_OK,
             [&](std::FILE *sink) { return ListFloor(area, sink); });
}

void BM_ListTextVsFloor(benchmark::State &state) { BM_ListVsFloor(state, false); }
void BM_ListJsonVsFloor(benchmark::State &state) { BM_ListVsFloor(state, true); }

void BM_CheckVsFloor(benchmark::State &state) {
  Area area(static_cast<int>(state.range(0)));
  RunVsFloor(state, area, {"check", area.dir.path()}, FERROL_EXIT_OK,
             [&](std::FILE *) { return CheckFloor(area); });
}

// `ferrol show` of a message in the middle of an area of 1,000 files and of
// one of 60,000, alternately; reports both times and their ratio (large /
// small; 1 is flat).
void BM_ShowSmallVsLarge(benchmark::State &state) {
  Area small(1000), large(60000);
  const std::vector<std::string> smallArgs = {"show", small.dir.path(), "500"};
  const std::vector<std::string> largeArgs = {"show", large.dir.path(), "30000"};
  FILE *sink = std::fopen("/dev/null", "w");
  Must(sink != nullptr, "opening /dev/null");
  double smallCpu = 0, largeCpu = 0;
  for (auto _ : state) {
    const double c0 = CpuSeconds();
    const bool smallShown = FerrolRun(smallArgs, sink, sink) == FERROL_EXIT_OK;
    const double c1 = CpuSeconds();
    const bool largeShown = FerrolRun(largeArgs, sink, sink) == FERROL_EXIT_OK;
    const double c2 = CpuSeconds();
    if (!smallShown || !largeShown) {
      state.SkipWithError("show failed");
      break;
    }
    smallCpu += c1 - c0;
    largeCpu += c2 - c1;
  }
  std::fclose(sink);
  const double n = static_cast<double>(state.iterations());
  state.counters["small_cpu_us"] = smallCpu * 1e6 / n;
  state.counters["large_cpu_us"] = largeCpu * 1e6 / n;
  state.counters["cpu_ratio"] = largeCpu / smallCpu;
}

}  // namespace

BENCHMARK(BM_ListTextVsFloor)
    ->Arg(10000)
    ->Arg(60000)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListJsonVsFloor)->Arg(60000)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckVsFloor)->Arg(60000)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowSmallVsLarge)->Iterations(200)->Unit(benchmark::kMicrosecond);
