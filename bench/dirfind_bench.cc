// Cost of the existence test the *.MSG driver makes before each new message:
// an exact name is one status query, flat in the size of the area; a wildcard
// lists the directory and grows with it (shown for contrast).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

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

}  // namespace

BENCHMARK(BM_ExactNameAbsent)->Arg(10)->Arg(50000);
BENCHMARK(BM_ExactNamePresent)->Arg(10)->Arg(50000);
BENCHMARK(BM_WildcardNoMatch)->Arg(10)->Arg(50000)->Unit(benchmark::kMicrosecond);
