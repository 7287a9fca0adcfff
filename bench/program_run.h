// Benchmark helper: runs one of the built programs (vantop, ferrol) as its
// own process, as a sysop's cron job runs it, and gives what the system
// counted for that process alone: its processor time and its peak resident
// memory. The programs are found beside the benchmark's own executable.
#ifndef VANTO_BENCH_PROGRAM_RUN_H
#define VANTO_BENCH_PROGRAM_RUN_H

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

struct ProgramUsage {
  int exitCode = -1;      // -1 when the program did not end normally
  double cpuSeconds = 0;  // user and system time of the process
  long peakKb = 0;        // its largest resident set, in kilobytes
};

// The path of the built program name, in the benchmark's own directory.
inline std::string BuiltProgram(const std::string &name) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return name;
  std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + name;
}

// Runs program with args in dir, its output thrown away; its configuration
// is the one in dir (HOME and VANTO_CONFIG_DIR), never the user's.
inline ProgramUsage RunProgram(const std::string &program, const std::vector<std::string> &args,
                               const std::string &dir) {
  ProgramUsage usage;
  // Everything the child needs is made before the fork: the child only
  // redirects, changes directory and executes.
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const std::string home = "HOME=" + dir, config = "VANTO_CONFIG_DIR=" + dir;
  char *envp[] = {const_cast<char *>(home.c_str()), const_cast<char *>(config.c_str()),
                  const_cast<char *>("TZ=UTC"), nullptr};
  const pid_t pid = fork();
  if (pid < 0) return usage;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || chdir(dir.c_str()) != 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(127);
    execve(program.c_str(), argv.data(), envp);
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) != pid) return usage;
  if (WIFEXITED(status)) usage.exitCode = WEXITSTATUS(status);
  usage.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                     static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
  usage.peakKb = ru.ru_maxrss;
  return usage;
}

// The peak resident memory, in kilobytes, of the real ferrol checking the
// area named, as its own process; -1 when the check did not end sound.
inline long CheckPeakKb(const std::string &area) {
  const ProgramUsage run = RunProgram(BuiltProgram("ferrol"), {"check", area}, "/tmp");
  return run.exitCode == 0 ? run.peakKb : -1;
}

// The check-memory counters: peak(n) gives the peak in kilobytes of checking
// a base of n messages; the base of state.range(0) messages is checked each
// iteration, one of 1,000 once beside it. per_name is what each further
// message adds, in bytes (the rest is the program's constant).
template <class Peak>
void CheckPeakCounters(benchmark::State &state, Peak peak, const char *per_name) {
  const uint32_t messages = static_cast<uint32_t>(state.range(0));
  const long small = peak(1000);
  long large = 0;
  for (auto _ : state) large = peak(messages);
  state.counters["peak_kb"] = static_cast<double>(large);
  state.counters["small_peak_kb"] = static_cast<double>(small);
  state.counters[per_name] =
      static_cast<double>(large - small) * 1024.0 / static_cast<double>(messages - 1000);
}

#endif  // VANTO_BENCH_PROGRAM_RUN_H
