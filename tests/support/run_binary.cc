// Fork, exec and two pipes: the child's standard output and error are read
// until both close, then its status is collected.
#include "tests/support/run_binary.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

// Runs a child with its output on two pipes, drains both through one poll loop until each reaches
// end of file or the deadline passes, then reaps the child and turns its wait status into an exit
// code. The several-at-once form forks one helper per argument vector; each makes such a run and
// passes the code on as its own exit status, and the parent collects these in order.
RunResult RunBinary(const std::string &program, const std::vector<std::string> &argv,
                    const std::string &dir, int timeout_seconds,
                    const std::vector<std::string> &env) {
  RunResult result{-1, "", ""};
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0) return result;
  if (pipe(err_pipe) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    // A failed chdir shows up as exit code 126 and a failed exec as 127, just as if the program
    // had returned them.
    if (chdir(dir.c_str()) != 0) _exit(126);
    unsetenv("VANTO_CONFIG_DIR");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", dir.c_str(), 1);
    for (const std::string &e : env) {
      // The split is at the first '=', so "A=b=c" sets A to "b=c"; an entry without '=' is set to
      // the empty string.
      size_t eq = e.find('=');
      setenv(e.substr(0, eq).c_str(), eq == std::string::npos ? "" : e.c_str() + eq + 1, 1);
    }
    execv(program.c_str(), args.data());
    _exit(127);
  }
  // While the parent held these write ends open, the reads below would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
  }

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string *sinks[2] = {&result.out, &result.err};
  int open_pipes = 2;
  bool killed = false;
  while (open_pipes > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips a negative descriptor, and the clean-up after the loop does too.
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (pollfd &f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A run killed at the deadline normally gives 128 + 9 = 137; one that exited by itself just
  // before the kill keeps -1.
  if (WIFEXITED(status) && !killed) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exit_code = 128 + WTERMSIG(status);
  }
  return result;
}

std::vector<int> RunBinariesAtOnce(const std::string &program,
                                   const std::vector<std::vector<std::string>> &argvs,
                                   const std::string &dir) {
  std::vector<pid_t> kids;
  for (const auto &argv : argvs) {
    pid_t kid = fork();
    if (kid == 0) _exit(RunBinary(program, argv, dir).exit_code);
    kids.push_back(kid);
  }
  std::vector<int> codes;
  for (pid_t kid : kids) {
    int status = 0;
    bool ended = kid > 0 && waitpid(kid, &status, 0) == kid && WIFEXITED(status);
    codes.push_back(ended ? WEXITSTATUS(status) : -1);
  }
  return codes;
}
