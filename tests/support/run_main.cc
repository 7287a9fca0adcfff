// The program's main in a child with a short write injected.
#include "tests/support/run_main.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "front/driver.h"
#include "tests/support/oscalls_guard.h"

// Forks so that the changed directory, redirected output and altered system-call table stay in the
// child, which runs the program's main and hands its result back as exit status.
int RunMainWithShortWrite(const std::string &dir, std::vector<std::string> args,
                          const std::string &outPath, int nthWrite) {
  pid_t kid = fork();
  if (kid < 0) return -1;
  if (kid == 0) {
    if (chdir(dir.c_str()) != 0 || !std::freopen(outPath.c_str(), "w", stdout)) _exit(99);
    OsCallsGuard guard;
    guard.ShortWriteOn(nthWrite);
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int code = VantoMain(static_cast<int>(args.size()), argv.data());
    // _exit does not flush stdio buffers, so output still held there would be lost.
    std::fflush(stdout);
    _exit(code);
  }
  int status = 0;
  if (waitpid(kid, &status, 0) != kid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
