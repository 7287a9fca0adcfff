// What one run of vantop costs before and around its posting: the system
// calls of a one-part run into a new JAM base, a new Squish base and a new
// *.MSG area, and what each further part of a *.MSG posting adds (a
// three-part run less a two-part run), each counted with strace -f on the
// real program; and the processor time of a one-part run into a new JAM
// base, vantop (C and C++ runtimes linked in: a static PIE where the
// toolchain makes one) and vantop-shared-runtime (the same program on the
// shared C library, libstdc++ and libgcc) in turn. Every run finds its
// configuration and its serial file (as every run but a machine's first
// does) in a fresh scratch directory. A measurement, never a test: the
// counts are figures to read, and nothing here fails on one.
//
// There is no floor program here: what is measured is the run's own fixed
// cost, compared with itself on the shared runtime. The per-message floors
// are in jam_bench, squish_bench and msgdir_bench.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "bench/program_run.h"
#include "tests/support/scratch_dir.h"

namespace {

const char *const kStrace = "/usr/bin/strace";

// The areas of the three formats, as -M names them.
const char *const kAreas[] = {"!base", "$base", "area"};
const char *const kFormats[] = {"JAM", "Squish", "*.MSG"};

// A directory set up for one run: the configuration, a serial file as an
// earlier run leaves it and a text of parts lines of 700 characters, which
// a split size of 1 KB posts as one message each.
void SetUp(const ScratchDir &dir, int parts) {
  dir.Write("Vanto.Cfg", "ADDRESS: 2:280/5555\nFROM: Bench\nORIGIN: Run cost\nSPLIT: 1\n");
  chmod(dir.Write("Vanto.Ser", "00000000\n").c_str(), 0660);
  std::string text;
  for (int i = 0; i < parts; ++i) text += std::string(700, 'a') + "\n";
  dir.Write("t.txt", text);
}

// The system calls of one run of program into area, counted from the trace
// strace -f writes: one line per call, less the lines that tell of a
// signal or an exit. -1 when strace or the run failed.
long CountCalls(const std::string &program, const char *area, int parts) {
  ScratchDir dir;
  SetUp(dir, parts);
  const std::string trace = dir / "trace";
  const ProgramUsage run = RunProgram(
      kStrace, {"-f", "-o", trace, program, "-Tt.txt", std::string("-M") + area}, dir.path());
  if (run.exitCode != 0) return -1;
  std::ifstream in(trace);
  long calls = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(" +++ ") == std::string::npos && line.find(" --- ") == std::string::npos) {
      ++calls;
    }
  }
  return calls;
}

// One run of each format (range 0: JAM, 1: Squish, 2: *.MSG) and program.
void BM_RunSystemCalls(benchmark::State &state) {
  if (access(kStrace, X_OK) != 0) {
    state.SkipWithError("needs strace");
    return;
  }
  const char *area = kAreas[state.range(0)];
  long calls = 0, shared = 0;
  for (auto _ : state) {
    calls = CountCalls(BuiltProgram("vantop"), area, 1);
    shared = CountCalls(BuiltProgram("vantop-shared-runtime"), area, 1);
  }
  if (calls < 0 || shared < 0) {
    state.SkipWithError("a run failed");
    return;
  }
  state.SetLabel(kFormats[state.range(0)]);
  state.counters["calls"] = static_cast<double>(calls);
  state.counters["calls_shared_runtime"] = static_cast<double>(shared);
}

// What each further part of a *.MSG posting adds: its pacing, its serial
// and its message file.
void BM_MsgFurtherPartSystemCalls(benchmark::State &state) {
  if (access(kStrace, X_OK) != 0) {
    state.SkipWithError("needs strace");
    return;
  }
  long two = 0, three = 0;
  for (auto _ : state) {
    two = CountCalls(BuiltProgram("vantop"), "area", 2);
    three = CountCalls(BuiltProgram("vantop"), "area", 3);
  }
  if (two < 0 || three < 0) {
    state.SkipWithError("a run failed");
    return;
  }
  state.counters["calls_2_parts"] = static_cast<double>(two);
  state.counters["calls_3_parts"] = static_cast<double>(three);
  state.counters["per_further_part"] = static_cast<double>(three - two);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The processor time of one-part runs into a new JAM base, vantop and
// vantop-shared-runtime in turn, so that both meet the machine as it is at
// that moment. Each run sleeps to the next clock second twice (its split
// identifier, its serial), which the processor time leaves out, and why the
// runs are few.
void BM_RunCpu(benchmark::State &state) {
  const std::string programs[] = {BuiltProgram("vantop"), BuiltProgram("vantop-shared-runtime")};
  std::vector<double> cpu[2];
  int turn = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const int which = (turn + k) % 2;
      ScratchDir dir;
      SetUp(dir, 1);
      const ProgramUsage run = RunProgram(programs[which], {"-Tt.txt", "-M!base"}, dir.path());
      if (run.exitCode != 0) {
        state.SkipWithError("vantop failed");
        return;
      }
      cpu[which].push_back(run.cpuSeconds * 1e3);
    }
    turn ^= 1;
  }
  state.counters["cpu_ms"] = Median(cpu[0]);
  state.counters["cpu_ms_shared_runtime"] = Median(cpu[1]);
}

}  // namespace

BENCHMARK(BM_RunSystemCalls)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MsgFurtherPartSystemCalls)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunCpu)->Iterations(15)->Unit(benchmark::kMillisecond);
