// Test helper: a second real process for lock tests. The child runs a
// function and talks to the parent through one-byte messages on a socket pair, so
// the tests order the two sides by messages, never by sleeping. Every wait is
// bounded: the child dies by alarm, the parent's reads time out.
#ifndef VANTO_TESTS_CHILD_PROCESS_H
#define VANTO_TESTS_CHILD_PROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// Seconds after which a stuck child is ended and a stuck parent gives up.
constexpr int kBoundSeconds = 10;

// One side's end of the socket pair.
class Channel {
 public:
  Channel() = default;
  explicit Channel(int fd) : fd_(fd) {}

  // A side that is gone raises no SIGPIPE here; the checks on its answers
  // (or its exit status) report it.
  void Send(char c) const { send(fd_, &c, 1, MSG_NOSIGNAL); }

  // The next message, or 0 when none arrives within timeoutMs or the other
  // side has closed its end (a negative timeout waits without bound).
  char Receive(int timeoutMs = kBoundSeconds * 1000) const {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return 0;
    char c;
    return recv(fd_, &c, 1, 0) == 1 ? c : 0;
  }

  // A message that is already waiting, or 0; never blocks.
  char Pending() const { return Receive(0); }

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Forks at construction. The child runs body(channel to the parent) under an
// alarm and ends with _exit of its result, never returning into the test
// framework; the child's checks therefore report through its exit status.
class ChildProcess {
 public:
  template <typename Body>
  explicit ChildProcess(Body body) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) std::abort();
    pid_ = fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      close(ends[0]);
      alarm(kBoundSeconds);
      Channel parent(ends[1]);
      _exit(body(parent));
    }
    close(ends[1]);
    channel_ = Channel(ends[0]);
  }
  ~ChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Finish();
    }
  }
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  const Channel &channel() const { return channel_; }

  // Closes the channel (a child waiting on it sees the end) and collects the
  // child: its exit status, or -1 when a signal (its alarm) ended it.
  int Finish() {
    channel_.Close();
    int status = 0;
    pid_t pid = pid_;
    pid_ = -1;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  Channel channel_;
};

// Interrupts this process's blocking system calls with SIGALRM, first after
// firstMs and then every 50 ms, until the scope ends. The handler is installed
// without SA_RESTART so the interrupted call fails with EINTR.
class ScopedInterrupt {
 public:
  explicit ScopedInterrupt(int firstMs) {
    struct sigaction action = {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &saved_);
    itimerval timer = {{0, 50 * 1000}, {firstMs / 1000, (firstMs % 1000) * 1000}};
    setitimer(ITIMER_REAL, &timer, nullptr);
  }
  ~ScopedInterrupt() {
    itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved_, nullptr);
  }
  ScopedInterrupt(const ScopedInterrupt &) = delete;
  ScopedInterrupt &operator=(const ScopedInterrupt &) = delete;

 private:
  struct sigaction saved_;
};

// A child's body that holds the area lock of a Squish base (an exclusive
// lock on byte 0 of its data file) as another program would: it sends '1'
// once the lock is held, then keeps it for holdSeconds, or until the parent
// closes the channel when holdSeconds is 0.
inline int HoldAreaLock(const std::string &dataFile, const Channel &parent, int holdSeconds = 0) {
  int fd = open(dataFile.c_str(), O_RDWR);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_len = 1;
  if (fd < 0 || fcntl(fd, F_SETLK, &lock) != 0) return 1;
  parent.Send('1');
  if (holdSeconds > 0) {
    sleep(static_cast<unsigned>(holdSeconds));
    return 0;
  }
  return parent.Receive(-1) == 0 ? 0 : 2;
}

// Descriptors this process has open; lets a test see that a failing open left
// none behind.
inline int OpenDescriptorCount() {
  int count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd");
       it != std::filesystem::directory_iterator(); ++it) {
    ++count;
  }
  return count;
}

#endif  // VANTO_TESTS_CHILD_PROCESS_H
