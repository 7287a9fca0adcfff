// Cost of the *.MSG driver on the posting road: messages created through
// the library beside the floor, the minimal writer as crash-safe as ours (the
// bytes written whole into a new temporary file, which is then linked to its
// message name, refused if taken, and its temporary name removed), in areas of
// 0, 10,000 and 60,000 files; the area open (a full listing) beside a bare
// directory listing; and runs of the real vantop into an area of 1,000 files
// and one of 60,000, alternately.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "bench/program_run.h"
#include "msgbase/msgbase.h"
#include "msgbase/msgdir/msgdir.h"
#include "tests/support/scratch_dir.h"

namespace {

// A typical posting: full header, MSGID/PID/CHRS kludges and 2 KB of text
// in lines of about 70 characters.
struct Posting {
  XMSG header = {};
  std::string control;
  std::string text;

  Posting() {
    std::strcpy(header.fromName, "Vanto Poster");
    std::strcpy(header.toName, "All");
    std::strcpy(header.subject, "Weekly notes");
    header.origAddr = {2, 250, 10, 0};
    header.destAddr = {2, 250, 0, 0};
    header.attributes = A_LOCAL;
    header.dateWritten = {static_cast<uint16_t>(29 | 2 << 5 | 44 << 9), 0x68A4};
    header.dateArrived = header.dateWritten;
    control = "\001MSGID: 2:250/10 65f0a1b2\001PID: Vanto 1.0\001CHRS: LATIN-1 2";
    while (text.size() < 2048)
      text += "The quick brown fox jumps over the lazy dog, again and again.\r";
    text.resize(2047);
  }
};

const Posting &ThePosting() {
  static const Posting posting;
  return posting;
}

bool Post(MSGAREA *area) {
  const Posting &p = ThePosting();
  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_CREATE, 0);
  if (msg == nullptr) return false;
  const uint32_t total = static_cast<uint32_t>(p.text.size() + 1);
  bool ok =
      area->ops->WriteMsg(msg, 0, &p.header, nullptr, 0, total,
                          static_cast<uint32_t>(p.control.size() + 1), p.control.c_str()) == 0 &&
      area->ops->WriteMsg(msg, 1, nullptr, p.text.c_str(), total, total, 0, nullptr) == 0;
  return area->ops->CloseMsg(msg) == 0 && ok;
}

// The bytes the library writes for one posting, taken from a real file.
const std::string &PostedBytes() {
  static const std::string bytes = [] {
    ScratchDir dir;
    MSGAREA *area =
        MbOpenArea(dir.path().c_str(), AREAMODE_OPEN_OR_CREATE, AREA_MSGDIR | AREA_ECHO);
    if (area == nullptr || !Post(area)) std::abort();
    area->ops->CloseArea(area);
    std::ifstream in(dir / "2.msg", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }();
  return bytes;
}

void OpenLibrary() {
  MBINIT init = {0, 2, 0};
  MbOpenLibrary(&init);
}

// A directory holding 1.msg .. files.msg (each a small message), made once
// per size and removed at exit.
const ScratchDir &Area(int files) {
  static std::map<int, std::unique_ptr<ScratchDir>> areas;
  std::unique_ptr<ScratchDir> &area = areas[files];
  if (!area) {
    area = std::make_unique<ScratchDir>();
    const std::string &bytes = PostedBytes();
    for (int i = 1; i <= files; ++i) {
      int fd = open((*area / (std::to_string(i) + ".msg")).c_str(), O_CREAT | O_WRONLY, 0644);
      if (fd < 0 || write(fd, bytes.data(), 190) != 190) std::abort();
      close(fd);
    }
  }
  return *area;
}

void BM_PostThroughLibrary(benchmark::State &state) {
  OpenLibrary();
  const int files = static_cast<int>(state.range(0));
  const ScratchDir &dir = Area(files);
  MSGAREA *area = MbOpenArea(dir.path().c_str(), AREAMODE_EXISTING, AREA_MSGDIR | AREA_ECHO);
  if (area == nullptr) {
    state.SkipWithError("area open failed");
    return;
  }
  for (auto _ : state) {
    if (!Post(area)) {
      state.SkipWithError("post failed");
      break;
    }
  }
  const uint32_t last = area->highestMsg;
  area->ops->CloseArea(area);
  for (uint32_t n = static_cast<uint32_t>(files) + 1; n <= last; ++n) {
    unlink((dir / (std::to_string(n) + ".msg")).c_str());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["files"] = files;
}

// The floor's message n: an exclusive create of a temporary file, one write
// of the same bytes, a close, a link to its message name (which refuses a
// name that is taken) and the removal of the temporary name.
bool FloorPost(const std::string &prefix, uint32_t n, const std::string &bytes) {
  char temp[256], name[256];
  std::snprintf(temp, sizeof temp, "%stmp", prefix.c_str());
  std::snprintf(name, sizeof name, "%s%u", prefix.c_str(), n);
  int fd = open(temp, O_RDWR | O_CREAT | O_EXCL, 0666);
  const bool written =
      fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  if (fd >= 0) close(fd);
  const bool linked = written && link(temp, name) == 0;
  unlink(temp);
  return linked;
}

void BM_PostFloor(benchmark::State &state) {
  const int files = static_cast<int>(state.range(0));
  const ScratchDir &dir = Area(files);
  const std::string &bytes = PostedBytes();
  const std::string prefix = dir.path() + "/floor";
  char name[256];
  uint32_t n = 0;
  for (auto _ : state) {
    if (!FloorPost(prefix, ++n, bytes)) {
      state.SkipWithError("floor write failed");
      break;
    }
  }
  for (uint32_t i = 1; i <= n; ++i) {
    std::snprintf(name, sizeof name, "%s%u", prefix.c_str(), i);
    unlink(name);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["files"] = files;
}

// The two side by side: each iteration posts one message through the
// library and writes one floor file, each timed on its own, so that both
// see the same directory and the same moment of a noisy machine. Reports
// both rates and their ratio (library / floor; 1 is the floor).
void BM_PostLibraryVsFloor(benchmark::State &state) {
  using Clock = std::chrono::steady_clock;
  OpenLibrary();
  const int files = static_cast<int>(state.range(0));
  const ScratchDir &dir = Area(files);
  const std::string &bytes = PostedBytes();
  MSGAREA *area = MbOpenArea(dir.path().c_str(), AREAMODE_EXISTING, AREA_MSGDIR | AREA_ECHO);
  if (area == nullptr) {
    state.SkipWithError("area open failed");
    return;
  }
  const std::string prefix = dir.path() + "/floor";
  char name[256];
  uint32_t n = 0;
  Clock::duration library{}, floor{};
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    const bool posted = Post(area);
    const Clock::time_point t1 = Clock::now();
    const bool written = FloorPost(prefix, ++n, bytes);
    const Clock::time_point t2 = Clock::now();
    if (!posted || !written) {
      state.SkipWithError("write failed");
      break;
    }
    library += t1 - t0;
    floor += t2 - t1;
  }
  const uint32_t last = area->highestMsg;
  area->ops->CloseArea(area);
  for (uint32_t i = static_cast<uint32_t>(files) + 1; i <= last; ++i) {
    unlink((dir / (std::to_string(i) + ".msg")).c_str());
  }
  for (uint32_t i = 1; i <= n; ++i) {
    std::snprintf(name, sizeof name, "%s%u", prefix.c_str(), i);
    unlink(name);
  }
  const double libSeconds = std::chrono::duration<double>(library).count();
  const double floorSeconds = std::chrono::duration<double>(floor).count();
  state.counters["files"] = files;
  state.counters["library_per_s"] = static_cast<double>(n) / libSeconds;
  state.counters["floor_per_s"] = static_cast<double>(n) / floorSeconds;
  state.counters["ratio"] = floorSeconds / libSeconds;
}

void BM_OpenArea(benchmark::State &state) {
  OpenLibrary();
  const int files = static_cast<int>(state.range(0));
  const ScratchDir &dir = Area(files);
  for (auto _ : state) {
    MSGAREA *area = MbOpenArea(dir.path().c_str(), AREAMODE_EXISTING, AREA_MSGDIR);
    if (area == nullptr || area->msgCount != static_cast<uint32_t>(files)) {
      state.SkipWithError("wrong listing");
      break;
    }
    area->ops->CloseArea(area);
  }
  state.counters["files"] = files;
}

// A bare listing of the same directory: every entry read once, nothing kept.
void BM_ListDirectory(benchmark::State &state) {
  const int files = static_cast<int>(state.range(0));
  const ScratchDir &dir = Area(files);
  for (auto _ : state) {
    DIR *stream = opendir(dir.path().c_str());
    int entries = 0;
    while (readdir(stream) != nullptr) ++entries;
    closedir(stream);
    if (entries < files) {
      state.SkipWithError("short listing");
      break;
    }
    benchmark::DoNotOptimize(entries);
  }
  state.counters["files"] = files;
}

// Open and bare listing alternately, each timed on its own; reports the
// ratio open / listing (1 is the bare listing).
void BM_OpenAreaVsListing(benchmark::State &state) {
  using Clock = std::chrono::steady_clock;
  OpenLibrary();
  const int files = static_cast<int>(state.range(0));
  const ScratchDir &dir = Area(files);
  Clock::duration opening{}, listing{};
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    MSGAREA *area = MbOpenArea(dir.path().c_str(), AREAMODE_EXISTING, AREA_MSGDIR);
    const bool listed = area != nullptr && area->msgCount == static_cast<uint32_t>(files);
    if (area != nullptr) area->ops->CloseArea(area);
    const Clock::time_point t1 = Clock::now();
    DIR *stream = opendir(dir.path().c_str());
    int entries = 0;
    while (readdir(stream) != nullptr) ++entries;
    closedir(stream);
    const Clock::time_point t2 = Clock::now();
    if (!listed || entries < files) {
      state.SkipWithError("wrong listing");
      break;
    }
    opening += t1 - t0;
    listing += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["files"] = files;
  state.counters["open_ms"] = std::chrono::duration<double, std::milli>(opening).count() / n;
  state.counters["list_ms"] = std::chrono::duration<double, std::milli>(listing).count() / n;
  state.counters["ratio"] = std::chrono::duration<double>(opening).count() /
                            std::chrono::duration<double>(listing).count();
}

// Runs of the real vantop, each posting one short echomail message, into
// an area of 1,000 files and into one of 60,000, alternately: the processor
// time the system counted for each process, per run, and their ratio (large
// / small; 1 is flat). A run that follows another waits for the clock to
// pass the last one's stamp: that is sleep, which the processor time leaves
// out, and why the runs are few.
void BM_VantopRunSmallVsLarge(benchmark::State &state) {
  const ScratchDir &small = Area(1000);
  const ScratchDir &large = Area(60000);
  ScratchDir smallRun, largeRun;
  for (const auto &[run, area] : {std::pair{&smallRun, &small}, std::pair{&largeRun, &large}}) {
    run->Write("Vanto.Cfg", "ADDRESS: 2:280/5555\nAREA: " + area->path() +
                                "\nORIGIN: Benchmark\nFROM: Vanto Poster\n");
    run->Write("t.txt", "A short weekly note.\n");
  }
  const std::string vantop = BuiltProgram("vantop");
  double smallCpu = 0, largeCpu = 0;
  for (auto _ : state) {
    const ProgramUsage a = RunProgram(vantop, {"-Tt.txt"}, smallRun.path());
    const ProgramUsage b = RunProgram(vantop, {"-Tt.txt"}, largeRun.path());
    if (a.exitCode != 0 || b.exitCode != 0) {
      state.SkipWithError("vantop failed");
      break;
    }
    smallCpu += a.cpuSeconds;
    largeCpu += b.cpuSeconds;
  }
  for (const auto &[area, files] : {std::pair{&small, 1000}, std::pair{&large, 60000}}) {
    for (int n = files + 1; n <= files + 1 + static_cast<int>(state.iterations()); ++n) {
      unlink((*area / (std::to_string(n) + ".msg")).c_str());
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["small_cpu_ms"] = smallCpu * 1e3 / n;
  state.counters["large_cpu_ms"] = largeCpu * 1e3 / n;
  state.counters["cpu_ratio"] = largeCpu / smallCpu;
}

}  // namespace

// Numbers end at 65,535: the largest area takes no more than 5,000 new
// messages.
BENCHMARK(BM_PostThroughLibrary)
    ->Arg(0)
    ->Arg(10000)
    ->Arg(60000)
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostFloor)
    ->Arg(0)
    ->Arg(10000)
    ->Arg(60000)
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostLibraryVsFloor)
    ->Arg(0)
    ->Arg(10000)
    ->Arg(60000)
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenArea)->Arg(60000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListDirectory)->Arg(60000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAreaVsListing)->Arg(60000)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VantopRunSmallVsLarge)->Iterations(10)->Unit(benchmark::kMillisecond);
