// Cost of the existence test the *.MSG driver makes before each new message:
// an exact name is one status query, flat in the size of the area; a wildcard
// lists the directory and grows with it (shown for contrast). And the search
// an area scan makes, every *.msg name of a directory of 60,000 files handed
// out, beside its floor: a bare listing of the same directory through the C
// library's directory stream, every entry read once and nothing kept.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "msgbase/os/dirfind.h"
#include "tests/support/scratch_dir.h"

namespace {

// A directory holding 1.msg .. files.msg, made once per size and removed at
// exit.
const ScratchDir &Area(int files) {
  static std::map<int, std::unique_ptr<ScratchDir>> areas;
  std::unique_ptr<ScratchDir> &area = areas[files];
  if (!area) {
    area = std::make_unique<ScratchDir>();
    for (int i = 1; i <= files; ++i) {
      int fd = open((*area / (std::to_string(i) + ".msg")).c_str(), O_CREAT | O_WRONLY, 0644);
      if (fd < 0) std::abort();
      close(fd);
    }
  }
  return *area;
}

void Run(benchmark::State &state, const std::string &path, int expected) {
  for (auto _ : state) {
    int exists = DirFileExists(path.c_str());
    if (exists != expected) state.SkipWithError("wrong answer");
    benchmark::DoNotOptimize(exists);
  }
  state.counters["files"] = static_cast<double>(state.range(0));
}

// The driver's usual question: is the number after the highest one free?
void BM_ExactNameAbsent(benchmark::State &state) {
  int files = static_cast<int>(state.range(0));
  Run(state, Area(files) / (std::to_string(files + 1) + ".msg"), 0);
}

void BM_ExactNamePresent(benchmark::State &state) {
  int files = static_cast<int>(state.range(0));
  Run(state, Area(files) / (std::to_string(files / 2) + ".msg"), 1);
}

void BM_WildcardNoMatch(benchmark::State &state) {
  Run(state, Area(static_cast<int>(state.range(0))) / "*.xyz", 0);
}

// The search and the bare listing alternately, each timed on its own;
// reports both and their ratio (search / listing; 1 is the floor).
void BM_SearchVsListing(benchmark::State &state) {
  using Clock = std::chrono::steady_clock;
  const int files = static_cast<int>(state.range(0));
  const ScratchDir &dir = Area(files);
  const std::string pattern = dir / "*.msg";
  Clock::duration search{}, listing{};
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    int found = 0;
    if (DIRFIND *find = DirFindFirst(pattern.c_str(), 0)) {
      do ++found;
      while (DirFindNext(find) == 0);
      DirFindClose(find);
    }
    const Clock::time_point t1 = Clock::now();
    int entries = 0;
    if (DIR *stream = opendir(dir.path().c_str())) {
      while (readdir(stream) != nullptr) ++entries;
      closedir(stream);
    }
    const Clock::time_point t2 = Clock::now();
    if (found != files || entries < files) {
      state.SkipWithError("wrong listing");
      break;
    }
    search += t1 - t0;
    listing += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["files"] = files;
  state.counters["search_ms"] = std::chrono::duration<double, std::milli>(search).count() / n;
  state.counters["list_ms"] = std::chrono::duration<double, std::milli>(listing).count() / n;
  state.counters["ratio"] = std::chrono::duration<double>(search).count() /
                            std::chrono::duration<double>(listing).count();
}

}  // namespace

BENCHMARK(BM_ExactNameAbsent)->Arg(10)->Arg(60000);
BENCHMARK(BM_ExactNamePresent)->Arg(10)->Arg(60000);
BENCHMARK(BM_WildcardNoMatch)->Arg(10)->Arg(60000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchVsListing)->Arg(60000)->Iterations(40)->Unit(benchmark::kMillisecond);
