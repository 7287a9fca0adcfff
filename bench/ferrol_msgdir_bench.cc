// `ferrol list` of a *.MSG area beside the floor measured in the same run:
// every message file opened, its header fetched with one positional read,
// and closed. The area holds postings of about 2 KB each, written once in a
// scratch directory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// Open, one pread of the header and close for every message file of the
// area; false when one cannot be read.
bool Floor(const Area &area) {
  uint8_t head[OMSG_SIZE];
  char name[512];
  for (int i = 2; i <= area.files + 1; ++i) {
    std::snprintf(name, sizeof name, "%s/%d.msg", area.dir.path().c_str(), i);
    int fd = open(name, O_RDONLY);
    if (fd < 0) return false;
    const bool read = pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head);
    close(fd);
    if (!read) return false;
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

// The two alternately, each timed on its own, so that both see the same
// cache and the same moment of a noisy machine; reports both times per run
// and their ratios (list / floor; 1 is the floor) by the wall clock and by
// processor time.
void BM_ListVsFloor(benchmark::State &state, bool json) {
  using Clock = std::chrono::steady_clock;
  Area area(static_cast<int>(state.range(0)));
  std::vector<std::string> args = {"list", area.dir.path()};
  if (json) args.insert(args.begin(), "--json");
  FILE *sink = std::fopen("/dev/null", "w");
  Must(sink != nullptr, "opening /dev/null");
  Must(FerrolRun(args, sink, stderr) == FERROL_EXIT_OK && Floor(area), "warming up");
  Clock::duration listing{}, floor{};
  double listingCpu = 0, floorCpu = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    const double c0 = CpuSeconds();
    const bool listed = FerrolRun(args, sink, stderr) == FERROL_EXIT_OK;
    const Clock::time_point t1 = Clock::now();
    const double c1 = CpuSeconds();
    const bool read = Floor(area);
    const Clock::time_point t2 = Clock::now();
    const double c2 = CpuSeconds();
    if (!listed || !read) {
      state.SkipWithError("list or floor failed");
      break;
    }
    listing += t1 - t0;
    floor += t2 - t1;
    listingCpu += c1 - c0;
    floorCpu += c2 - c1;
  }
  std::fclose(sink);
  const double n = static_cast<double>(state.iterations());
  state.counters["files"] = static_cast<double>(area.files);
  state.counters["list_ms"] = std::chrono::duration<double, std::milli>(listing).count() / n;
  state.counters["floor_ms"] = std::chrono::duration<double, std::milli>(floor).count() / n;
  state.counters["ratio"] =
      std::chrono::duration<double>(listing).count() / std::chrono::duration<double>(floor).count();
  state.counters["cpu_ratio"] = listingCpu / floorCpu;
}

void BM_ListTextVsFloor(benchmark::State &state) { BM_ListVsFloor(state, false); }
void BM_ListJsonVsFloor(benchmark::State &state) { BM_ListVsFloor(state, true); }

}  // namespace

BENCHMARK(BM_ListTextVsFloor)->Arg(10000)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListJsonVsFloor)->Arg(10000)->Iterations(20)->Unit(benchmark::kMillisecond);
